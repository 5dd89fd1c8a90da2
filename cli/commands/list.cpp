#include "commands/list.h"

#include <ostream>

#include "commands/theme_context.h"
#include "platform/text.h"

namespace mw {

void ListOptions::declare(FlagSet& flags, const Environment&) { commonFlags(flags, store, path); }

void cmdList(const Args& args, Runtime& rt) { runList(parseOptions<ListOptions>("theme list", args, rt), rt); }

void runList(const ListOptions& options, Runtime& rt) {
    themeCtx ctx = openTheme(rt, options.store, options.path);
    std::vector<ThemeInfo> themes = ctx.client->Themes();
    if (themes.empty()) {
        rt.io.out << "No themes in this store.\n";
        return;
    }
    for (const ThemeInfo& t : themes) {
        std::string package = t.Package ? t.Package->Handle + " " + t.Package->Version : "";
        std::string role = t.Role;
        if (!t.Editable) role += ", read-only (" + t.License + ")";
        rt.io.out << (t.ID == ctx.project.Theme ? "*" : " ") << " " << printable(t.ID) << "  "
                  << padRight(printable(t.Name), 28) << "  " << padRight(printable(package), 22) << "  "
                  << printable(role) << "\n";
    }
}

}  // namespace mw

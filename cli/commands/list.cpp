#include <ostream>

#include "commands/commands.h"
#include "commands/theme_context.h"
#include "platform/system.h"
#include "platform/text.h"

namespace mw {

void cmdList(const Args& args, Console& io) {
    FlagSet flags("theme list", io.err);
    CommonFlags common = commonFlags(flags);
    flags.parse(args);

    themeCtx ctx = openTheme(common.store, common.path);
    std::vector<ThemeInfo> themes = ctx.client->Themes();
    if (themes.empty()) {
        io.out << "No themes in this store.\n";
        return;
    }
    for (const ThemeInfo& t : themes) {
        std::string package = t.Package ? t.Package->Handle + " " + t.Package->Version : "";
        std::string role = t.Role;
        if (!t.Editable) role += ", read-only (" + t.License + ")";
        io.out << (t.ID == ctx.project.Theme ? "*" : " ") << " " << t.ID << "  " << padRight(t.Name, 28) << "  "
               << padRight(package, 22) << "  " << role << "\n";
    }
}

namespace {

// Only web addresses are handed to the system's opener: another scheme (file:, a program's own)
// could start something other than a browser.
bool isWebAddress(const std::string& url) {
    std::string lower = lowerAscii(url.substr(0, 8));
    return startsWith(lower, "http://") || startsWith(lower, "https://");
}

}  // namespace

void openBrowser(const std::string& url) {
    if (isWebAddress(url)) startBrowser(url);
}

void cmdOpen(const Args& args, Console& io) {
    FlagSet flags("theme open", io.err);
    CommonFlags common = commonFlags(flags);
    std::string& themeFlag = flags.text("theme", "", "theme id");
    std::string& page = flags.text("page", "/", "store page to open, e.g. /products/example/");
    flags.parse(args);

    themeCtx ctx = openTheme(common.store, common.path);
    std::string id = ctx.themeID(themeFlag);
    std::string url = ctx.client->Preview(id, page);
    io.out << url << "\n" << std::flush;
    openBrowser(url);
}

}  // namespace mw

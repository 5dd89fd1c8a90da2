/*
 * Fetches the store's themes and prints them as an indented JSON array or as one text line each,
 * marking the theme the folder is bound to. cmdList turns the words into options, and runList
 * opens the theme context, asks its client for the themes and picks the form. JSON is handled
 * before the check for an empty list, so a script gets [] where a person gets a sentence.
 */
#include "commands/list.h"

#include <ostream>

#include "commands/theme_context.h"
#include "platform/json.h"
#include "platform/text.h"

namespace mw {

void ListOptions::declare(FlagSet& flags, const Environment&) {
    commonFlags(flags, store, path);
    flags.boolean(json, "json", false, "print JSON instead of text");
}

namespace {

// Every member is always there, so that a script can read a theme without testing for keys.
std::string themesJson(const std::vector<ThemeInfo>& themes, const std::string& current) {
    JsonWriter w(JsonWriter::Layout::Indented);
    w.beginArray();
    for (const ThemeInfo& t : themes) {
        w.beginObject().key("id").string(t.ID).key("name").string(t.Name).key("role").string(t.Role);
        w.key("editable").boolean(t.Editable).key("license").string(t.License).key("package");
        if (t.Package) {
            w.beginObject().key("handle").string(t.Package->Handle);
            w.key("version").string(t.Package->Version).endObject();
        } else {
            // A theme without a package keeps the key with null, so readers must test the value,
            // not the key.
            w.null();
        }
        w.key("current").boolean(t.ID == current).endObject();
    }
    w.endArray();
    return w.take() + "\n";
}

}  // namespace

void cmdList(const Args& args, Runtime& rt) { runList(parseOptions<ListOptions>("theme list", args, rt), rt); }

void runList(const ListOptions& options, Runtime& rt) {
    themeCtx ctx = openTheme(rt, options.store, options.path);
    std::vector<ThemeInfo> themes = ctx.client->Themes();
    if (options.json) {
        rt.io.out << themesJson(themes, ctx.project.Theme);
        return;
    }
    if (themes.empty()) {
        rt.io.out << "No themes in this store.\n";
        return;
    }
    for (const ThemeInfo& t : themes) {
        std::string package = t.Package ? t.Package->Handle + " " + t.Package->Version : "";
        std::string role = t.Role;
        if (!t.Editable) role += ", read-only (" + t.License + ")";
        // Text from the store is escaped before it is padded, so the column widths count the
        // characters that are really printed.
        rt.io.out << (t.ID == ctx.project.Theme ? "*" : " ") << " " << printable(t.ID) << "  "
                  << padRight(printable(t.Name), 28) << "  " << padRight(printable(package), 22) << "  "
                  << printable(role) << "\n";
    }
}

}  // namespace mw

/*
 * Decides what a sync may touch from the path or theme record alone: the path checks answer with a
 * bool, the theme check by throwing.
 */
#include "sync/rules.h"

#include <string>

#include "files/contract.h"
#include "platform/error.h"
#include "platform/text.h"

namespace mw {

// The slash belongs to the prefix: demo/a.css matches, demo.css does not.
bool isDemo(std::string_view path) { return startsWith(path, "demo/"); }

bool mayDelete(std::string_view path) { return !requiredFiles.count(std::string(path)) && !isDemo(path); }

void requireEditable(const ThemeInfo& theme, ReadOnlyHint hint) {
    if (theme.Editable) return;
    std::string message = quote(theme.Name) + " is read-only in this store (licence: " + theme.License + ")";
    if (hint == ReadOnlyHint::BuyOrDevelop) message += " - buy it, or work in a development store";
    throw Error(message);
}

}  // namespace mw

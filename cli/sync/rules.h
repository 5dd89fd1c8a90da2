// The rules every sync road shares: which store files a sync may delete, and which themes it
// may change at all.
#pragma once

#include <string_view>

#include "api/records.h"

namespace mw {

// Files under demo/ belong to the store's demo content and are never pushed or deleted.
bool isDemo(std::string_view path);

// Whether a sync may delete this store file when the folder lacks it: never a file every theme
// needs (the manifest, the layout, the editor's settings), never demo content.
bool mayDelete(std::string_view path);

// What the read-only error adds after the theme's licence.
enum class ReadOnlyHint { None, BuyOrDevelop };

// Throws "<name> is read-only in this store (licence: <licence>)" for a theme the store does
// not let this token change; push adds what to do about it.
void requireEditable(const ThemeInfo& theme, ReadOnlyHint hint);

}  // namespace mw

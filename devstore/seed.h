// Themes a newcomer finds in the local store at start, to see how the tool treats them: each
// holds the starter theme's files.
#pragma once

#include <string>

#include "devstore/server.h"

namespace devstore {

enum class SeedKind {
    ReadOnly,   // not editable, with the licence kSeedLicense: pushes to it are refused
    Published,  // editable, and the published theme
};

inline constexpr const char* kSeedLicense = "purchased";

// The id of the store's theme of this name and kind, added when the store has none, so that
// seeding at every start of the same data folder adds it once. A published seed that has lost
// its role since is published again.
std::string seedTheme(Server& server, SeedKind kind, const std::string& name);

}  // namespace devstore

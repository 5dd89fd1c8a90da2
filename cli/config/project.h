// The binding file ".merrowick.json" of a theme folder, and the choice of store for a command.
#pragma once

#include <string>

#include "platform/environment.h"

namespace mw {

struct Project {
    std::string Store;  // saved store the folder belongs to; "" when none is recorded
    std::string Theme;  // store theme the folder belongs to; "" when none yet
};

inline constexpr const char* kBindingFile = ".merrowick.json";

// The folder's binding; an unreadable or malformed file gives an empty one. Never fails.
Project loadProject(const std::string& dir);
// Writes the binding atomically (0644 for a new file); members only when not empty.
void saveProject(const std::string& dir, const std::string& store, const std::string& theme);
// The binding file's exact bytes.
std::string formatProject(const Project& project);

struct ResolvedStore {
    std::string name;  // "env" when MERROWICK_TOKEN supplied the token
    std::string api;
    std::string token;
};

// The store for a command: MERROWICK_TOKEN (with MERROWICK_API), else --store, the store of the
// folder's binding, the default store, or the only saved store.
ResolvedStore resolveStore(const std::string& storeFlag, const std::string& boundStore, const Environment& env);

}  // namespace mw

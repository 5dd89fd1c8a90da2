// The per-command theme context: folder, store, client and the folder's binding.
#pragma once

#include <memory>
#include <string>

#include "api/client.h"
#include "commands/runtime.h"
#include "config/project.h"

namespace mw {

struct themeCtx {
    std::string dir;        // absolute path of the theme folder
    std::string storeName;  // the chosen store, "env" when the environment gave the token
    std::unique_ptr<Client> client;
    Project project;        // the binding as read, replaced by remember after each write

    // Rewrites the binding with this theme id. A run under MERROWICK_TOKEN (or a saved store that
    // is itself named "env") keeps the store the folder already had. Write failures are ignored.
    void remember(const std::string& themeID);
    // remember, into the binding file of another folder (one that will take dir's place).
    void rememberIn(const std::string& folder, const std::string& themeID);
    // --theme when not empty, else the bound theme, else the "which theme?" error.
    std::string themeID(const std::string& themeFlag) const;
};

// Opens the context for --store and a folder ("" means the current folder; need not exist).
// The folder's binding is read once, here.
themeCtx openTheme(const Runtime& rt, const std::string& storeFlag, const std::string& path);

}  // namespace mw

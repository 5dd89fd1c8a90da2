/*
 * Ties a command to one theme folder. openTheme reads the folder's binding, lets the flag, that
 * binding and the environment choose the store, and builds the client from the result; the context
 * then answers which theme to use and writes the binding back.
 */
#include "commands/theme_context.h"

#include "platform/error.h"
#include "platform/fs.h"

namespace mw {

themeCtx openTheme(const Runtime& rt, const std::string& storeFlag, const std::string& path) {
    themeCtx ctx;
    ctx.dir = absolutePath(path.empty() ? "." : path);
    ctx.project = loadProject(ctx.dir);
    ResolvedStore store = resolveStore(storeFlag, ctx.project.Store, rt.env);
    ctx.storeName = store.name;
    ctx.client = rt.client(store.api, store.token);
    return ctx;
}

void themeCtx::remember(const std::string& themeID) { rememberIn(dir, themeID); }

void themeCtx::rememberIn(const std::string& folder, const std::string& themeID) {
    std::string store = storeName == "env" ? project.Store : storeName;
    try {
        saveProject(folder, store, themeID);
    } catch (const std::exception&) {
        return;
    }
    // Reached only when the write succeeded, so after a failed one themeID still answers from the
    // old binding.
    project = {store, themeID};
}

std::string themeCtx::themeID(const std::string& themeFlag) const {
    if (!themeFlag.empty()) return themeFlag;
    if (!project.Theme.empty()) return project.Theme;
    throw Error("which theme? Pass --theme ID (see `merrowick theme list`), or push --new to create one");
}

}  // namespace mw

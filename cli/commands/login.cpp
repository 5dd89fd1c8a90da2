/*
 * Adds a store's address and token to the saved configuration and removes them again. Both
 * commands load the whole configuration, change it in memory and write it back. Login first uses
 * the token to ask the store about itself, which also supplies a name when none was given. The
 * default store is shared state: login fills it when needed, and logout clears it if it named the
 * forgotten store.
 */
#include "commands/login.h"

#include <ostream>

#include "build_settings.h"
#include "config/config.h"
#include "platform/error.h"
#include "platform/system.h"
#include "platform/text.h"

namespace mw {

void LoginOptions::declare(FlagSet& flags, const Environment&) {
    flags.text(store, "store", "", "a name for this store, e.g. its handle");
    flags.text(token, "token", "",
               std::string("the ") + kTokenPrefix +
                   "\xE2\x80\xA6 token from Appearance \xE2\x86\x92 Themes \xE2\x86\x92 Developer access");
    flags.text(api, "api", kDefaultAPI, "theme API address");
}

void cmdLogin(const Args& args, Runtime& rt) { runLogin(parseOptions<LoginOptions>("login", args, rt), rt); }

void runLogin(const LoginOptions& options, Runtime& rt) {
    Console& io = rt.io;
    std::string token = options.token;
    if (token.empty()) {
        io.out << "Paste the token (" << kTokenPrefix
               << "\xE2\x80\xA6) from Appearance \xE2\x86\x92 Themes \xE2\x86\x92 Developer access: " << std::flush;
        // A token pasted at a terminal is not shown.
        token = trimSpace(readLine(io.in, Echo::Hidden));
    }
    // Checked before any request, so a wrong paste is not sent anywhere.
    if (!startsWith(token, kTokenPrefix)) throw Error(std::string("a theme token starts with ") + kTokenPrefix);

    // A failure here throws before the configuration is loaded, so a token that does not work is
    // never saved.
    StoreInfo info = rt.client(options.api, token)->Store();
    std::string name = options.store.empty() ? info.Store.Handle : options.store;

    std::string path = configPath(rt.env);
    Config config = loadConfig(path);
    // Logging in again under the same name replaces the old address and token.
    config.Stores[name] = Store{options.api, token};
    // A second store leaves the default alone; the only store becomes the default even if an older
    // name was still set.
    if (config.Default.empty() || config.Stores.size() == 1) config.Default = name;
    config.save(path, configFolder(rt.env));

    io.out << "Logged in to " << printable(info.Store.Name) << " (" << printable(info.Store.URL) << ") as "
           << quote(name) << ". "
           << info.Themes.size() << " themes in the store.\n";
}

void LogoutOptions::declare(FlagSet& flags, const Environment&) { flags.text(store, "store", "", "store name"); }

void cmdLogout(const Args& args, Runtime& rt) { runLogout(parseOptions<LogoutOptions>("logout", args, rt), rt); }

void runLogout(const LogoutOptions& options, Runtime& rt) {
    std::string path = configPath(rt.env);
    Config config = loadConfig(path);
    std::string name = options.store.empty() ? config.Default : options.store;
    if (config.Stores.find(name) == config.Stores.end()) throw Error("store " + quote(name) + " is not saved");
    config.Stores.erase(name);
    // No other store is chosen in its place; the next login sets the default.
    if (config.Default == name) config.Default.clear();
    rt.io.out << "Forgot " << quote(name) << ". Revoke the token in the store admin if nobody uses it any more.\n";
    config.save(path, configFolder(rt.env));
}

}  // namespace mw

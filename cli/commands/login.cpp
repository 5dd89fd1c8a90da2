#include <ostream>

#include "api/client.h"
#include "build_settings.h"
#include "commands/commands.h"
#include "config/config.h"
#include "platform/error.h"
#include "platform/system.h"
#include "platform/text.h"

namespace mw {

void cmdLogin(const Args& args, Console& io) {
    FlagSet flags("login", io.err);
    std::string& storeFlag = flags.text("store", "", "a name for this store, e.g. its handle");
    std::string& tokenFlag = flags.text(
        "token", "",
        std::string("the ") + kTokenPrefix + "\xE2\x80\xA6 token from Appearance \xE2\x86\x92 Themes \xE2\x86\x92 Developer access");
    std::string& api = flags.text("api", kDefaultAPI, "theme API address");
    flags.parse(args);

    std::string token = tokenFlag;
    if (token.empty()) {
        io.out << "Paste the token (" << kTokenPrefix
               << "\xE2\x80\xA6) from Appearance \xE2\x86\x92 Themes \xE2\x86\x92 Developer access: " << std::flush;
        // A token pasted at a terminal is not shown.
        token = trimSpace(readLine(io.in, true));
    }
    if (!startsWith(token, kTokenPrefix)) throw Error(std::string("a theme token starts with ") + kTokenPrefix);

    auto client = newClient(api, token);
    StoreInfo info = client->Store();
    std::string name = storeFlag.empty() ? info.Store.Handle : storeFlag;

    Config config = loadConfig();
    config.Stores[name] = Store{api, token};
    if (config.Default.empty() || config.Stores.size() == 1) config.Default = name;
    config.save();

    io.out << "Logged in to " << info.Store.Name << " (" << info.Store.URL << ") as " << quote(name) << ". "
           << info.Themes.size() << " themes in the store.\n";
}

void cmdLogout(const Args& args, Console& io) {
    FlagSet flags("logout", io.err);
    std::string& storeFlag = flags.text("store", "", "store name");
    flags.parse(args);

    Config config = loadConfig();
    std::string name = storeFlag.empty() ? config.Default : storeFlag;
    if (config.Stores.find(name) == config.Stores.end()) throw Error("store " + quote(name) + " is not saved");
    config.Stores.erase(name);
    if (config.Default == name) config.Default.clear();
    io.out << "Forgot " << quote(name) << ". Revoke the token in the store admin if nobody uses it any more.\n";
    config.save();
}

}  // namespace mw

/*
 * Prints one line per saved store with its API address, the default marked by an asterisk, or
 * points to the login command when none is saved.
 */
#include "commands/stores.h"

#include <ostream>

#include "config/config.h"

namespace mw {

void cmdStores(const Args&, Runtime& rt) {
    Config config = loadConfig(configPath(rt.env));
    if (config.Stores.empty()) {
        rt.io.out << "No stores - run `merrowick login`.\n";
        return;
    }
    for (const std::string& name : config.names()) {
        rt.io.out << (name == config.Default ? "*" : " ") << " " << name << "  " << config.Stores[name].API << "\n";
    }
}

}  // namespace mw

#include <ostream>

#include "commands/commands.h"
#include "config/config.h"

namespace mw {

// Lists the saved stores; its words are not looked at.
void cmdStores(const Args&, Console& io) {
    Config config = loadConfig();
    if (config.Stores.empty()) {
        io.out << "No stores - run `merrowick login`.\n";
        return;
    }
    for (const std::string& name : config.names()) {
        io.out << (name == config.Default ? "*" : " ") << " " << name << "  " << config.Stores[name].API << "\n";
    }
}

}  // namespace mw

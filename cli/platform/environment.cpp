/*
 * Builds an Environment around a lookup function: one calls getEnv at every lookup, the other
 * searches a map it owns.
 */
#include "platform/environment.h"

#include "platform/system.h"

namespace mw {

Environment Environment::process() {
    return Environment([](const std::string& name) { return getEnv(name.c_str()); });
}

Environment Environment::of(std::map<std::string, std::string> vars) {
    return Environment([vars = std::move(vars)](const std::string& name) {
        auto it = vars.find(name);
        return it == vars.end() ? std::string() : it->second;
    });
}

}  // namespace mw

#include "commands/commands.h"

#include <sstream>

#include "commands/check.h"
#include "commands/dev.h"
#include "commands/init.h"
#include "commands/list.h"
#include "commands/login.h"
#include "commands/open.h"
#include "commands/package.h"
#include "commands/pull.h"
#include "commands/push.h"
#include "commands/stores.h"

namespace mw {

namespace {

// The options an options record declares, read from a set that parses nothing.
template <class Options>
std::vector<FlagInfo> flagsOf(const Environment& env) {
    Options options;
    std::ostringstream unused;
    FlagSet flags("", unused);
    options.declare(flags, env);
    return flags.info();
}

template <class Options>
CommandInfo command(const std::string& words, void (*run)(const Args&, Runtime&)) {
    return {words, run, flagsOf<Options>};
}

}  // namespace

const std::vector<CommandInfo>& commandTable() {
    static const std::vector<CommandInfo> table = {
        command<LoginOptions>("login", cmdLogin),
        command<LogoutOptions>("logout", cmdLogout),
        {"stores", cmdStores, nullptr},
        command<InitOptions>("theme init", cmdInit),
        command<ListOptions>("theme list", cmdList),
        command<PullOptions>("theme pull", cmdPull),
        command<PushOptions>("theme push", cmdPush),
        command<DevOptions>("theme dev", cmdDev),
        command<CheckOptions>("theme check", cmdCheck),
        command<OpenOptions>("theme open", cmdOpen),
        command<PackageOptions>("theme package", cmdPackage),
    };
    return table;
}

const CommandInfo* findCommand(const std::string& words) {
    for (const CommandInfo& c : commandTable())
        if (c.words == words) return &c;
    return nullptr;
}

}  // namespace mw

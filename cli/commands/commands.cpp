/*
 * Holds the tool's commands in one table, which both lookup and the usage text can read. Each row
 * joins the words a user types to a function that runs the command and, where it takes options, to
 * one that lists them. That listing comes from the same declare method the options record offers
 * for parsing, so the two cannot drift apart.
 */
#include "commands/commands.h"

#include <sstream>

#include "build_settings.h"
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
    // The flags are bound to this record's fields, so it is declared before the set and outlives
    // it. The result is returned by value and can be kept after both are gone.
    Options options;
    std::ostringstream unused;
    FlagSet flags("", unused);
    options.declare(flags, env);
    return flags.info();
}

template <class Options>
CommandInfo command(const std::string& words, const std::string& synopsis, const std::string& summary,
                    void (*run)(const Args&, Runtime&)) {
    // Only the address of flagsOf is stored: building the table declares no flags, and the
    // environment is needed only when a listing is asked for.
    return {words, synopsis, summary, run, flagsOf<Options>};
}

}  // namespace

const std::vector<CommandInfo>& commandTable() {
    // Built on the first call and kept until the program ends, which keeps the pointers from
    // findCommand valid. The row for "stores" has a null flags pointer, so test it before calling.
    static const std::vector<CommandInfo> table = {
        command<LoginOptions>("login",
                              std::string("[--store NAME] [--token ") + kTokenPrefix + "\xE2\x80\xA6] [--api URL]",
                              "save a store token", cmdLogin),
        command<LogoutOptions>("logout", "[--store NAME]", "forget a store token", cmdLogout),
        {"stores", "", "list saved stores", cmdStores, nullptr},
        command<InitOptions>("theme init", "[DIR] [--store NAME]", "start a theme from the reference theme \"base\"",
                             cmdInit),
        command<ListOptions>("theme list", "[--store NAME]", "themes installed in the store", cmdList),
        command<PullOptions>("theme pull", "[--theme ID] [--path DIR]", "download a theme to a folder", cmdPull),
        command<PushOptions>("theme push", "[--theme ID | --new] [--publish] [--nodelete] [--only GLOB] [--dry-run]",
                             "upload local changes to a theme", cmdPush),
        command<DevOptions>("theme dev", "[--theme ID]", "push every change as you save, print the preview link",
                            cmdDev),
        command<CheckOptions>("theme check", "[--path DIR]", "check the theme against the platform rules", cmdCheck),
        command<OpenOptions>("theme open", "[--theme ID]", "open the theme preview in the browser", cmdOpen),
        command<PackageOptions>("theme package", "[--path DIR] [--out FILE]", "build the ZIP you upload or submit",
                                cmdPackage),
    };
    return table;
}

const CommandInfo* findCommand(const std::string& words) {
    // The whole string must match: "theme push" finds a row, "theme" alone gives null.
    for (const CommandInfo& c : commandTable())
        if (c.words == words) return &c;
    return nullptr;
}

}  // namespace mw

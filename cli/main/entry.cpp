#include "main/entry.h"

#include <functional>
#include <map>
#include <ostream>

#include "build_settings.h"
#include "commands/commands.h"
#include "platform/error.h"
#include "platform/text.h"

namespace mw {

const std::string& usageText() {
    static const std::string text =
        std::string("merrowick - build Merrowick themes from your terminal\n"
                    "\n"
                    "Usage:\n"
                    "  merrowick login [--store NAME] [--token ") +
        kTokenPrefix +
        "\xE2\x80\xA6] [--api URL]   save a store token\n"
        "  merrowick logout [--store NAME]                              forget a store token\n"
        "  merrowick stores                                             list saved stores\n"
        "\n"
        "  merrowick theme init [DIR] [--store NAME]       start a theme from the reference theme \"base\"\n"
        "  merrowick theme list [--store NAME]             themes installed in the store\n"
        "  merrowick theme pull [--theme ID] [--path DIR]  download a theme to a folder\n"
        "  merrowick theme push [--theme ID | --new] [--publish] [--nodelete] [--only GLOB] [--dry-run]\n"
        "                                                  upload local changes to a theme\n"
        "  merrowick theme dev [--theme ID]                push every change as you save, print the preview link\n"
        "  merrowick theme check [--path DIR]              check the theme against the platform rules\n"
        "  merrowick theme open [--theme ID]               open the theme preview in the browser\n"
        "  merrowick theme package [--path DIR] [--out FILE]   build the ZIP you upload or submit\n"
        "\n"
        "  merrowick version\n"
        "\n"
        "Options shared by theme commands:\n"
        "  --store NAME   which saved store to use (default: the theme folder's store, then the default store)\n"
        "  --path DIR     the theme folder (default: the current folder)\n"
        "\n"
        "Environment: MERROWICK_TOKEN and MERROWICK_API override the saved store.\n"
        "Docs: " +
        kDocsURL + "\n";
    return text;
}

namespace {

using Command = std::function<void(const Args&, Console&)>;

const std::map<std::string, Command>& themeCommands() {
    static const std::map<std::string, Command> table = {
        {"init", cmdInit},   {"list", cmdList},   {"pull", cmdPull},   {"push", cmdPush},
        {"dev", cmdDev},     {"check", cmdCheck}, {"open", cmdOpen},   {"package", cmdPackage},
    };
    return table;
}

}  // namespace

void runTheme(const std::string& sub, const Args& args, Console& io) {
    auto it = themeCommands().find(sub);
    if (it == themeCommands().end())
        throw Error("unknown theme command " + quote(sub) + " - run `merrowick help`");
    it->second(args, io);
}

int runMain(const Args& args, Console& io) {
    if (args.empty()) {
        io.out << usageText();
        return 0;
    }
    const std::string& first = args[0];
    if (first == "help" || first == "-h" || first == "--help") {
        io.out << usageText();
        return 0;
    }
    if (first == "version" || first == "-v" || first == "--version") {
        io.out << "merrowick " << kVersion << "\n";
        return 0;
    }
    Command command;
    Args rest(args.begin() + 1, args.end());
    if (first == "login") {
        command = cmdLogin;
    } else if (first == "logout") {
        command = cmdLogout;
    } else if (first == "stores") {
        command = cmdStores;
    } else if (first == "theme") {
        if (rest.empty()) {
            io.out << usageText();
            return 2;
        }
        std::string sub = rest[0];
        Args words(rest.begin() + 1, rest.end());
        command = [sub, words](const Args&, Console& c) { runTheme(sub, words, c); };
    } else {
        io.err << "Unknown command " << quote(first) << ".\n\n" << usageText() << std::flush;
        return 2;
    }
    try {
        command(rest, io);
    } catch (const ExitRequest& exit) {
        io.out.flush();
        return exit.status;
    } catch (const std::exception& e) {
        io.out.flush();
        io.err << "Error: " << e.what() << "\n" << std::flush;
        return 1;
    }
    io.out.flush();
    return 0;
}

}  // namespace mw

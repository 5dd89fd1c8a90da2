#include "main/entry.h"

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

void runTheme(const std::string& sub, const Args& args, Runtime& rt) {
    const CommandInfo* command = findCommand("theme " + sub);
    if (!command) throw Error("unknown theme command " + quote(sub) + " - run `merrowick help`");
    command->run(args, rt);
}

int runMain(const Args& args, Runtime& rt) {
    Console& io = rt.io;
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
    Args rest(args.begin() + 1, args.end());
    if (first == "theme" && rest.empty()) {
        io.out << usageText();
        return 2;
    }
    const CommandInfo* command = first == "theme" ? nullptr : findCommand(first);
    if (first != "theme" && !command) {
        io.err << "Unknown command " << quote(first) << ".\n\n" << usageText() << std::flush;
        return 2;
    }
    try {
        if (command)
            command->run(rest, rt);
        else
            runTheme(rest[0], Args(rest.begin() + 1, rest.end()), rt);
    } catch (const ExitRequest& exit) {
        io.out.flush();
        return exit.status;
    } catch (const std::exception& e) {
        io.out.flush();
        // Errors carry the store's own messages: what a store sends must not reach the terminal as
        // control characters.
        io.err << "Error: " << printableMessage(e.what()) << "\n" << std::flush;
        return 1;
    }
    io.out.flush();
    return 0;
}

}  // namespace mw

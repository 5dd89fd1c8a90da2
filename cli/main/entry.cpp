/*
 * Answers help and version directly and hands other words to an entry of the command table.
 * "theme" passes its next word to runTheme, which looks the two up as one name; another first word
 * is looked up alone. What a command throws becomes the exit status: the request's own for
 * ExitRequest, 1 for other exceptions.
 */
#include "main/entry.h"

#include <ostream>

#include "build_settings.h"
#include "commands/commands.h"
#include "main/usage.h"
#include "platform/error.h"
#include "platform/text.h"

namespace mw {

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
    // Null with "theme" sends the try block to runTheme, so an unknown theme command is thrown and
    // ends in status 1, not 2.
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
        // Flushed first so that what the command already printed comes before the error.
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

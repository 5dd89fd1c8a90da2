// What a command may touch besides the folders and files it is pointed at: the console, the
// environment, the store's HTTP transport, the clock and the browser. The entry hands in the
// real ones; a command test hands in fakes and runs the command in-process.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "api/client.h"
#include "console/console.h"
#include "options/flags.h"
#include "console/progress.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/http.h"
#include "platform/watcher.h"

namespace mw {

struct Runtime {
    Console io;
    Environment env;
    TransportFactory transport;
    Clock& clock;
    // Hands a web address to the desktop's browser and returns at once.
    std::function<void(const std::string& url)> startBrowser;
    // The progress line on a terminal; disabled everywhere else.
    Progress& progress;
    // Whether the user asked to stop (Ctrl+C) the work under way; never, when empty. Every
    // Client asks it before a call starts.
    std::function<bool()> interrupted = {};
    // Watches a folder by the system's file events (theme dev); null with the reason when the
    // system cannot. When empty, the folder is rescanned every interval without a word.
    std::function<std::unique_ptr<FolderWatcher>(const std::string& dir, std::string& why)> watchFolder = {};

    // A Client for this store address and token, on a transport of the factory, pacing with
    // the clock and reporting its waits on err. An http:// address whose host is not this
    // machine gets a warning on err first: the token would cross the network in the clear.
    std::unique_ptr<Client> client(const std::string& api, const std::string& token) const;
};

// The time allowed to connect to the store and with nothing moving: kExchangeTimeout, or
// MERROWICK_TIMEOUT when set (a duration such as 5m, for a link that stalls for longer; tests
// shorten it). Throws for a value that is not a positive duration.
Duration exchangeLimit(const Environment& env);

// Parses a command's words into its options record: a set named after the command words, the
// record's own declarations, the positional words handed to the record when it takes any.
template <class Options>
Options parseOptions(const std::string& commandWords, const Args& args, const Runtime& rt) {
    Options options;
    FlagSet flags(commandWords, rt.io.err);
    options.declare(flags, rt.env);
    Args words = flags.parse(args);
    if constexpr (requires { options.takeWords(words); }) options.takeWords(words);
    if constexpr (requires { options.validate(); }) options.validate();
    return options;
}

}  // namespace mw

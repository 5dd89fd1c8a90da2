// merrowick-devstore: the local store as a program, for demos and manual testing.
#include <signal.h>

#include <iostream>
#include <ostream>
#include <map>
#include <string>
#include <vector>

#include "devstore/seed.h"
#include "devstore/server.h"
#include "platform/error.h"
#include "platform/text.h"

namespace {

// One row of the option table in main. value starts out as the default and parseOptions overwrites
// it, so an option that was not given needs no test of its own; arg and help serve the usage text.
struct Option {
    std::string value;
    const char* arg;  // what the value is, in the usage
    const char* help;
};

const char* const kUsage = "Usage: merrowick-devstore --data DIR [--option value]...\n";

const char* const kAbout =
    "\nThe local store: the theme API of one store on 127.0.0.1, for trying and testing merrowick\n"
    "without a real store. It prints its API address, token, store address and data folder, then\n"
    "runs until interrupted.\n\nOptions:\n";

const char* const kReset =
    "\nEach seed option adds its theme once and prints its id on start (\"Read-only theme: ID NAME\",\n"
    "\"Published theme: ID NAME\"); a later start on the same --data folder finds it again and publishes\n"
    "the published one again. The store keeps its themes and token in the --data folder: to start\n"
    "again from an empty store, stop it and delete that folder.\n";

// The map hands out its entries sorted by name, so the usage lists the options alphabetically
// whatever their order in main's table.
void printUsage(const std::map<std::string, Option>& options, std::ostream& out) {
    out << kUsage << kAbout;
    for (const auto& [name, o] : options) out << "  " << mw::padRight("--" + name + " " + o.arg, 24) << o.help << "\n";
    out << kReset;
}

// "--name value" or "--name=value", with one dash or two; every option takes a value. false
// when the words ask for the usage (-h, --help).
bool parseOptions(const std::vector<std::string>& words, std::map<std::string, Option>& options) {
    for (size_t i = 0; i < words.size(); ++i) {
        std::string word = words[i];
        if (word.size() < 2 || word[0] != '-') throw mw::Error("unexpected argument " + word);
        // The second character tells the two forms apart: "-port" loses one character, "--port"
        // two, and both become "port". A lone "-" was refused above, so word[1] is there to read.
        word.erase(0, word[1] == '-' ? 2 : 1);
        std::string value;
        // Only the first "=" splits the word: "--name=a=b" gives the option "name" the value
        // "a=b". "--token=" counts as inline with an empty value and does not take the next word.
        size_t eq = word.find('=');
        bool inline_ = eq != std::string::npos;
        if (inline_) {
            value = word.substr(eq + 1);
            word.erase(eq);
        }
        // Help is tested before the table lookup because it is not an option of its own. It ends
        // the parsing at once, but a mistake in an earlier word has already been thrown by then.
        if (word == "h" || word == "help") return false;
        auto it = options.find(word);
        if (it == options.end()) throw mw::Error("unknown option --" + word);
        if (!inline_) {
            if (i + 1 >= words.size()) throw mw::Error("--" + word + " needs a value");
            // The next word is the value whatever it looks like, so "--name --x" stores "--x".
            // Moving i on keeps the loop from reading the value as an option.
            value = words[++i];
        }
        // An option given twice keeps its last value.
        it->second.value = value;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, Option> options = {
        {"port", {"0", "N", "port on 127.0.0.1 (0: any free port)"}},
        {"data", {"", "DIR", "folder that keeps the store's themes and token (required)"}},
        {"token", {"", "T", "theme token to accept (default: the saved one, else a new one)"}},
        {"tls-cert", {"", "FILE", "PEM certificate: serve HTTPS (with --tls-key)"}},
        {"tls-key", {"", "FILE", "PEM private key of the certificate"}},
        {"starter", {"", "DIR", "reference theme folder served as the starter archive"}},
        {"name", {"Dev Store", "NAME", "store name"}},
        {"handle", {"dev-store", "HANDLE", "store handle"}},
        {"seed-readonly", {"", "NAME", "add a read-only, purchased theme NAME holding the starter's files"}},
        {"seed-published", {"", "NAME", "add a published theme NAME holding the starter's files"}},
        {"templates", {"strict", "MODE", "strict: refuse a .twig file with an unclosed tag; lenient: store it"}},
    };
    // These references point into the map's own entries, so they show the defaults now and the
    // parsed values once parseOptions has run. That holds because parseOptions assigns to existing
    // entries and never removes or replaces one.
    const std::string &port = options["port"].value, &data = options["data"].value, &token = options["token"].value,
                      &cert = options["tls-cert"].value, &key = options["tls-key"].value,
                      &starter = options["starter"].value, &name = options["name"].value,
                      &handle = options["handle"].value, &seedReadOnly = options["seed-readonly"].value,
                      &seedPublished = options["seed-published"].value, &templates = options["templates"].value;
    try {
        if (!parseOptions(std::vector<std::string>(argv + 1, argv + argc), options)) {
            printUsage(options, std::cout);
            std::cout << std::flush;
            return 0;
        }
        if (data.empty()) throw mw::Error("--data is required");
        // The two sides differ when exactly one of the files is named; both or neither pass.
        if (cert.empty() != key.empty()) throw mw::Error("--tls-cert and --tls-key go together");
        if (templates != "strict" && templates != "lenient") throw mw::Error("--templates must be strict or lenient");
        // stoi throws invalid_argument for text without a leading number, which has its own
        // handler below. A number too big for an int throws out_of_range and ends in the general
        // handler.
        int portNumber = std::stoi(port);
        if (portNumber < 0 || portNumber > 65535) throw mw::Error("--port must be 0 to 65535");

        // Block the stop signals in every thread the server starts; this thread waits for them.
        sigset_t stopSignals;
        // A new thread inherits the signal mask of the thread that creates it, so this must come
        // before the server is started. sigwait below also needs the signals blocked: otherwise
        // their default action would end the process without server.stop().
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGINT);
        sigaddset(&stopSignals, SIGTERM);
        sigaddset(&stopSignals, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

        // From here to the end of the block this name hides the option map; the values still come
        // through the references bound above.
        devstore::Options options;
        options.dataDir = data;
        options.token = token;
        options.certFile = cert;
        options.keyFile = key;
        options.starterDir = starter;
        options.storeName = name;
        options.storeHandle = handle;
        options.refuseBrokenTemplates = templates == "strict";
        options.recordRequests = false;  // nobody reads the log here, and bodies add up
        devstore::Server server(options);
        // Seeds find the themes of an earlier start of the same data folder.
        std::string readOnlyId, publishedId;
        // Seeding works on the store directly and needs no listening server. Done before start, it
        // lets the first client already find the themes.
        if (!seedReadOnly.empty()) readOnlyId = devstore::seedTheme(server, devstore::SeedKind::ReadOnly, seedReadOnly);
        if (!seedPublished.empty())
            publishedId = devstore::seedTheme(server, devstore::SeedKind::Published, seedPublished);
        server.start(portNumber);
        // The addresses contain the bound port, which is known only after start; with --port 0
        // this is where the user learns it.
        std::cout << "API: " << server.baseURL() << "\n"
                  << "Token: " << server.token() << "\n"
                  << "Store: " << server.storeURL() << "\n"
                  << "Data: " << server.dataDir() << "\n";
        if (!readOnlyId.empty()) std::cout << "Read-only theme: " << readOnlyId << " " << mw::quote(seedReadOnly) << "\n";
        if (!publishedId.empty()) std::cout << "Published theme: " << publishedId << " " << mw::quote(seedPublished) << "\n";
        // sigwait blocks for as long as the store runs, so without the flush a script reading this
        // output through a pipe could wait for the address in vain.
        std::cout << std::flush;
        int sig = 0;
        sigwait(&stopSignals, &sig);
        server.stop();
    } catch (const std::invalid_argument&) {
        // A port that is not a number exits with 2, the failures caught below with 1.
        std::cerr << "Error: --port must be a number\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

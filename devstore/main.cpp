// merrowick-devstore: the local store as a program, for demos and manual testing.
#include <signal.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "devstore/server.h"
#include "platform/error.h"

namespace {

struct Option {
    std::string value;
    const char* help;
};

const char* const kUsage = "Usage: merrowick-devstore --data DIR [--option value]...\n";

// "--name value" or "--name=value", with one dash or two; every option takes a value.
void parseOptions(const std::vector<std::string>& words, std::map<std::string, Option>& options) {
    for (size_t i = 0; i < words.size(); ++i) {
        std::string word = words[i];
        if (word.size() < 2 || word[0] != '-') throw mw::Error("unexpected argument " + word);
        word.erase(0, word[1] == '-' ? 2 : 1);
        std::string value;
        size_t eq = word.find('=');
        bool inline_ = eq != std::string::npos;
        if (inline_) {
            value = word.substr(eq + 1);
            word.erase(eq);
        }
        if (word == "h" || word == "help") {
            std::cerr << kUsage;
            for (const auto& [name, o] : options) std::cerr << "  --" << name << "  " << o.help << "\n";
            throw mw::Error("help requested");
        }
        auto it = options.find(word);
        if (it == options.end()) throw mw::Error("unknown option --" + word);
        if (!inline_) {
            if (i + 1 >= words.size()) throw mw::Error("--" + word + " needs a value");
            value = words[++i];
        }
        it->second.value = value;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, Option> options = {
        {"port", {"0", "port on 127.0.0.1 (0: any free port)"}},
        {"data", {"", "folder that keeps the store's themes and token (required)"}},
        {"token", {"", "theme token to accept (default: the saved one, else a new one)"}},
        {"tls-cert", {"", "PEM certificate: serve HTTPS (with --tls-key)"}},
        {"tls-key", {"", "PEM private key of the certificate"}},
        {"starter", {"", "reference theme folder served as the starter archive"}},
        {"name", {"Dev Store", "store name"}},
        {"handle", {"dev-store", "store handle"}},
    };
    const std::string &port = options["port"].value, &data = options["data"].value, &token = options["token"].value,
                      &cert = options["tls-cert"].value, &key = options["tls-key"].value,
                      &starter = options["starter"].value, &name = options["name"].value,
                      &handle = options["handle"].value;
    try {
        parseOptions(std::vector<std::string>(argv + 1, argv + argc), options);
        if (data.empty()) throw mw::Error("--data is required");
        if (cert.empty() != key.empty()) throw mw::Error("--tls-cert and --tls-key go together");
        int portNumber = std::stoi(port);
        if (portNumber < 0 || portNumber > 65535) throw mw::Error("--port must be 0 to 65535");

        // Block the stop signals in every thread the server starts; this thread waits for them.
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGINT);
        sigaddset(&stopSignals, SIGTERM);
        sigaddset(&stopSignals, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

        devstore::Options options;
        options.dataDir = data;
        options.token = token;
        options.certFile = cert;
        options.keyFile = key;
        options.starterDir = starter;
        options.storeName = name;
        options.storeHandle = handle;
        options.recordRequests = false;  // nobody reads the log here, and bodies add up
        devstore::Server server(options);
        server.start(portNumber);
        std::cout << "API: " << server.baseURL() << "\n"
                  << "Token: " << server.token() << "\n"
                  << "Store: " << server.storeURL() << "\n"
                  << "Data: " << server.dataDir() << "\n"
                  << std::flush;
        int sig = 0;
        sigwait(&stopSignals, &sig);
        server.stop();
    } catch (const std::invalid_argument&) {
        std::cerr << "Error: --port must be a number\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

// merrowick-devstore: the local store as a program, for demos and manual testing.
#include <signal.h>

#include <iostream>

#include "commands/flags.h"
#include "devstore/server.h"
#include "platform/error.h"

int main(int argc, char** argv) {
    mw::Args words(argv + 1, argv + argc);
    mw::FlagSet flags("merrowick-devstore", std::cerr);
    std::string& port = flags.text("port", "0", "port on 127.0.0.1 (0: any free port)");
    std::string& data = flags.text("data", "", "folder that keeps the store's themes and token (required)");
    std::string& token = flags.text("token", "", "theme token to accept (default: the saved one, else a new one)");
    std::string& cert = flags.text("tls-cert", "", "PEM certificate: serve HTTPS (with --tls-key)");
    std::string& key = flags.text("tls-key", "", "PEM private key of the certificate");
    std::string& starter = flags.text("starter", "", "reference theme folder served as the starter archive");
    std::string& name = flags.text("name", "Dev Store", "store name");
    std::string& handle = flags.text("handle", "dev-store", "store handle");
    try {
        flags.parse(words);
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

#include <iostream>
#include <memory>

#include "main/entry.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/http.h"
#include "platform/fs.h"
#include "platform/interrupt.h"
#include "platform/watcher.h"
#include "platform/system.h"

int main(int argc, char** argv) {
    mw::initConsole();
    mw::Args args = mw::processArguments(argc, argv);
    mw::Environment env = mw::Environment::process();

    // A person at a terminal sees long work move on one line of standard error; anything else
    // the tool prints first erases it. Pipes, files and dumb terminals get none of it.
    mw::Progress progress;
    std::streambuf* coutBuffer = std::cout.rdbuf();
    std::streambuf* cerrBuffer = std::cerr.rdbuf();
    std::unique_ptr<mw::ProgressAwareBuffer> out, err;
    if (mw::stderrIsTerminal() && env.get("TERM") != "dumb") {
        mw::TerminalSize size = mw::terminalSize();
        progress.enable(cerrBuffer, mw::systemClock(), size.columns, size.rows);
        err = std::make_unique<mw::ProgressAwareBuffer>(cerrBuffer, progress);
        std::cerr.rdbuf(err.get());
        if (mw::stdoutIsTerminal()) {
            out = std::make_unique<mw::ProgressAwareBuffer>(coutBuffer, progress);
            std::cout.rdbuf(out.get());
        }
    }

    mw::Runtime rt{
        mw::Console{std::cout, std::cerr, std::cin},
        env,
        [env] { return mw::newHttpTransport(mw::exchangeLimit(env)); },
        mw::systemClock(),
        mw::startBrowser,
        progress,
        mw::interruptRequested,
        [](const std::string& dir, std::string& why) {
            // Version control and package folders change in bulk and are never the theme's.
            auto skip = [](const std::string& rel) {
                std::string name = rel.substr(rel.rfind('/') + 1);
                return name == ".git" || name == "node_modules" || mw::isTemporaryName(name);
            };
            return mw::watchFolder(dir, skip, why);
        },
    };
    int status = mw::runMain(args, rt);
    std::cout.flush();
    progress.end();
    // The streams outlive main (they are flushed once more at exit): they get their own
    // buffers back before the wrappers go.
    std::cout.rdbuf(coutBuffer);
    std::cerr.rdbuf(cerrBuffer);
    return status;
}

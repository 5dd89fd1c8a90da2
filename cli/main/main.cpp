#include <iostream>

#include "main/entry.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/http.h"
#include "platform/system.h"

int main(int argc, char** argv) {
    mw::initConsole();
    mw::Args args = mw::processArguments(argc, argv);
    mw::Environment env = mw::Environment::process();
    mw::Runtime rt{
        mw::Console{std::cout, std::cerr, std::cin},
        env,
        [env] { return mw::newHttpTransport(mw::exchangeLimit(env)); },
        mw::systemClock(),
        mw::startBrowser,
    };
    int status = mw::runMain(args, rt);
    std::cout.flush();
    return status;
}

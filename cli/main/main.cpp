#include <iostream>

#include "main/entry.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "api/client.h"
#include "platform/http.h"
#include "platform/system.h"

int main(int argc, char** argv) {
    mw::initConsole();
    mw::Args args = mw::processArguments(argc, argv);
    mw::Runtime rt{
        mw::Console{std::cout, std::cerr, std::cin},
        mw::Environment::process(),
        [] { return mw::newHttpTransport(mw::kExchangeTimeout); },
        mw::systemClock(),
        mw::startBrowser,
    };
    int status = mw::runMain(args, rt);
    std::cout.flush();
    return status;
}

#include <iostream>

#include "main/entry.h"
#include "platform/system.h"

int main(int argc, char** argv) {
    mw::initConsole();
    mw::Args args = mw::processArguments(argc, argv);
    mw::Console io{std::cout, std::cerr, std::cin};
    int status = mw::runMain(args, io);
    std::cout.flush();
    return status;
}

// theme init: a new theme folder from the platform's starter archive.
#pragma once

#include <string>

#include "commands/runtime.h"

namespace mw {

struct InitOptions {
    std::string store, path;  // --path is accepted and has no effect: the folder is the first word
    std::string folder = "example-theme";

    void declare(FlagSet& flags, const Environment& env);
    void takeWords(const Args& words);
};

void runInit(const InitOptions& options, Runtime& rt);
void cmdInit(const Args& args, Runtime& rt);

}  // namespace mw

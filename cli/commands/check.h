// theme check: the folder's own breaches of the file contract and the platform's findings.
#pragma once

#include <string>

#include "commands/runtime.h"

namespace mw {

struct CheckOptions {
    std::string store, path;
    bool strict = false;
    bool json = false;

    void declare(FlagSet& flags, const Environment& env);
};

// Ends with ExitRequest{1} when there are errors, or warnings with --strict.
void runCheck(const CheckOptions& options, Runtime& rt);
void cmdCheck(const Args& args, Runtime& rt);

}  // namespace mw

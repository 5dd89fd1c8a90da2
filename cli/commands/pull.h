// theme pull: downloads a store theme's files that the folder lacks or holds otherwise.
#pragma once

#include <string>

#include "options/jobs.h"
#include "commands/runtime.h"

namespace mw {

struct PullOptions {
    std::string store, path, theme;
    Multi only;
    bool dryRun = false, force = false;

    JobsOption jobs;

    void declare(FlagSet& flags, const Environment& env);
    void validate() const { jobs.validate(); }
};

void runPull(const PullOptions& options, Runtime& rt);
void cmdPull(const Args& args, Runtime& rt);

}  // namespace mw

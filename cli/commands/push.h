// theme push: uploads the folder's changes to a store theme, or the whole folder as a new one.
#pragma once

#include <string>

#include "options/jobs.h"
#include "commands/runtime.h"

namespace mw {

struct PushOptions {
    std::string store, path, theme;
    bool isNew = false, publish = false, noDelete = false, dryRun = false, force = false;
    Multi only;

    JobsOption jobs;

    void declare(FlagSet& flags, const Environment& env);
    void validate() const { jobs.validate(); }
};

void runPush(const PushOptions& options, Runtime& rt);
void cmdPush(const Args& args, Runtime& rt);

}  // namespace mw

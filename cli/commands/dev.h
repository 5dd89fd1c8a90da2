// theme dev: uploads what differs, then watches the folder and sends every saved change.
#pragma once

#include <string>

#include "options/jobs.h"
#include "commands/runtime.h"

namespace mw {

struct DevOptions {
    std::string store, path, theme;
    Duration interval{0};
    bool live = false, open = false;
    SourcedInt port;  // given as an option: that port or an error, never another

    JobsOption jobs;

    void declare(FlagSet& flags, const Environment& env);
    void validate() const;
};

// Fails only before the watch loop starts; from then on it returns when the clock's sleep
// throws (tests) and otherwise runs until the process is stopped.
void runDev(const DevOptions& options, Runtime& rt);
void cmdDev(const Args& args, Runtime& rt);

}  // namespace mw

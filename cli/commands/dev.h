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
    int port = 0;
    bool portGiven = false;  // --port was given: that port or an error, never another

    JobsOption jobs;

    void declare(FlagSet& flags, const Environment& env);
    void validate(const FlagSet& flags);
};

// Fails only before the watch loop starts; from then on it returns when the clock's sleep
// throws (tests) and otherwise runs until the process is stopped.
void runDev(const DevOptions& options, Runtime& rt);
void cmdDev(const Args& args, Runtime& rt);

}  // namespace mw

// The entry: usage and version, command dispatch, the one place where an error is printed.
#pragma once

#include <string>

#include "options/flags.h"
#include "commands/runtime.h"

namespace mw {

// Runs the command named by the first words; returns the exit status.
int runMain(const Args& args, Runtime& rt);

// Calls the theme sub-command named by sub with the words after it.
void runTheme(const std::string& sub, const Args& args, Runtime& rt);

}  // namespace mw

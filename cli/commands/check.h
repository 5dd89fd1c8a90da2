// theme check: the folder's own breaches of the file contract and the platform's findings.
#pragma once

#include <cstdint>
#include <string>

#include "commands/runtime.h"

namespace mw {

// The size of text past which a check request is one that stores refuse as too large: text files
// go whole, so a video or a PDF left in assets/ can make it so.
inline constexpr int64_t kLargeCheckRequest = int64_t(64) << 20;

struct CheckOptions {
    std::string store, path;
    bool strict = false;
    bool json = false;
    // Not an option: past this many bytes of text the largest files are named before the request
    // goes. Tests lower it.
    int64_t largeRequest = kLargeCheckRequest;

    void declare(FlagSet& flags, const Environment& env);
};

// Ends with ExitRequest{1} when there are errors, or warnings with --strict.
void runCheck(const CheckOptions& options, Runtime& rt);
void cmdCheck(const Args& args, Runtime& rt);

}  // namespace mw

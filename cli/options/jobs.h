// --jobs: how many requests push, pull and dev may have under way at once. One, the default,
// sends them one after another; MERROWICK_JOBS sets another default.
#pragma once

#include <cstddef>

#include "options/flags.h"
#include "platform/environment.h"
#include "platform/http.h"

namespace mw {

inline constexpr int kMaxJobs = kMostUnderWay;

struct JobsOption {
    SourcedInt number;

    void declare(FlagSet& flags, const Environment& env);
    // Throws, naming --jobs or MERROWICK_JOBS (whichever gave the value), unless the value is a
    // whole number from 1 to 64.
    void validate() const;
    size_t count() const { return size_t(number.value); }
};

}  // namespace mw

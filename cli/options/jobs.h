// --jobs: how many requests push, pull and dev may have under way at once. Eight by default, so
// that a store far away costs a round trip per eight files rather than per file;
// MERROWICK_JOBS sets another default, and one sends the requests one after another.
#pragma once

#include <cstddef>

#include "options/flags.h"
#include "platform/environment.h"
#include "platform/http.h"

namespace mw {

inline constexpr int kMaxJobs = kMostUnderWay;
inline constexpr int kDefaultJobs = 8;

struct JobsOption {
    SourcedInt number;

    void declare(FlagSet& flags, const Environment& env);
    // Throws, naming --jobs or MERROWICK_JOBS (whichever gave the value), unless the value is a
    // whole number from 1 to 64.
    void validate() const;
    size_t count() const { return size_t(number.value); }
};

}  // namespace mw

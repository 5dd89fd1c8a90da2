// Time as a command sees it: the monotonic time that waits are measured in, the wall clock that
// HTTP dates are read against, the local time of day that watch lines carry, and sleeping. The
// entry hands in the system's clock; tests hand in one that moves only when they say so.
#pragma once

#include <chrono>
#include <string>

#include "platform/duration.h"

namespace mw {

class Clock {
public:
    using Instant = std::chrono::steady_clock::time_point;
    using WallTime = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;
    virtual Instant now() = 0;
    virtual WallTime wallNow() = 0;
    // The local time of day as HH:MM:SS.
    virtual std::string timeOfDay() = 0;
    // Zero or negative durations return at once.
    virtual void sleepFor(Duration d) = 0;
};

// The system's clock.
Clock& systemClock();

}  // namespace mw

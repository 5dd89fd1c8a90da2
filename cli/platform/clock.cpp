/*
 * Answers Clock from the standard clocks and the system layer, through one stateless object made
 * on the first call.
 */
#include "platform/clock.h"

#include "platform/system.h"

namespace mw {

namespace {

class SystemClock : public Clock {
public:
    Instant now() override { return std::chrono::steady_clock::now(); }
    WallTime wallNow() override { return std::chrono::system_clock::now(); }
    std::string timeOfDay() override { return localTimeOfDay(); }
    // Without mw:: the name would find this member and recurse.
    void sleepFor(Duration d) override { mw::sleepFor(d); }
};

}  // namespace

Clock& systemClock() {
    static SystemClock clock;
    return clock;
}

}  // namespace mw

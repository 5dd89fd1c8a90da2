// A clock for tests: time moves only when the code under test sleeps (or the test says so), and
// every sleep is kept. A test ends an endless loop by making the n-th sleep throw.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace mw {

class FakeClock : public Clock {
public:
    Instant now() override { return Instant{} + elapsed; }
    WallTime wallNow() override { return wallStart + std::chrono::duration_cast<WallTime::duration>(elapsed); }
    std::string timeOfDay() override { return stamp; }
    void sleepFor(Duration d) override {
        sleeps.push_back(d);
        if (d.count() > 0) elapsed += d;
        if (onSleep) onSleep(sleeps.size());
    }

    Duration elapsed{0};
    WallTime wallStart{std::chrono::seconds(1'800'000'000)};  // some day in 2027
    std::string stamp = "12:34:56";
    std::vector<Duration> sleeps;
    // Called after each sleep with the number of sleeps so far.
    std::function<void(size_t)> onSleep;
};

// Thrown by a test's onSleep to leave a loop that never ends by itself.
struct StopLoop {};

}  // namespace mw

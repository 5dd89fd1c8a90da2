/*
 * Checks parsing and formatting against fixed tables of text and nanosecond counts, with no clock
 * involved.
 */
#include "platform/duration.h"

#include <gtest/gtest.h>

namespace mw {
namespace {

using std::chrono::nanoseconds;

TEST(Duration, ParsesTheFullSyntax) {
    struct Case {
        const char* in;
        int64_t ns;
    } cases[] = {
        {"0", 0},
        {"+0", 0},
        {"-0", 0},
        {"500ms", 500000000},
        {"2s", 2000000000},
        {"1m30s", 90000000000},
        {"1.5h", 5400000000000},
        {"-1.5s", -1500000000},
        {"+2m", 120000000000},
        {"1ns", 1},
        {"1us", 1000},
        {"1\xC2\xB5s", 1000},
        {"1\xCE\xBCs", 1000},
        {".5s", 500000000},
        {"1.s", 1000000000},
        {"1h2m3s4ms5us6ns", 3723004005006},
        {"0.000000001s", 1},
    };
    for (const auto& c : cases) {
        // A failed parse ends the test here, because the next line reads the value.
        auto d = parseDuration(c.in);
        ASSERT_TRUE(d.has_value()) << c.in;
        EXPECT_EQ(d->count(), c.ns) << c.in;
    }
}

TEST(Duration, RejectsEverythingElse) {
    // "1.5" and "1s2" end in a number without a unit, "1e3s" asks for a unit "e", and
    // "9999999999h" is more nanoseconds than 64 bits hold.
    for (const char* in : {"", "5", "s", ".s", "1x", "1.5", "-", "1s2", "ms", "1 s", "9999999999h", "1e3s", "00"}) {
        EXPECT_FALSE(parseDuration(in).has_value()) << in;
    }
}

TEST(Duration, FormatsTheShortForm) {
    // Formatting does not give back the text that was parsed: "1.5h" and 5400000000000 ns are the
    // same duration, but it prints as "1h30m0s".
    struct Case {
        int64_t ns;
        const char* want;
    } cases[] = {
        {0, "0s"},
        {500000000, "500ms"},
        {1500000, "1.5ms"},
        {1000, "1\xC2\xB5s"},
        {7, "7ns"},
        {2000000000, "2s"},
        {90000000000, "1m30s"},
        {3600000000000, "1h0m0s"},
        {5400000000000, "1h30m0s"},
        {1500000000, "1.5s"},
        {-500000000, "-500ms"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatDuration(nanoseconds(c.ns)), c.want) << c.ns;
}

}  // namespace
}  // namespace mw

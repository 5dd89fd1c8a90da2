// The progress line as a terminal receives it: late to appear, redrawn in place, erased before
// other output and at the end, never wider than the terminal.
#include "console/progress.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>

#include "fake_clock.h"

namespace mw {
namespace {

using std::chrono::milliseconds;

// 60 columns leave 59 for the line. Time moves when a test sets clock.elapsed.
struct ProgressTest : ::testing::Test {
    std::stringbuf terminal;
    FakeClock clock;
    Progress progress;
    void SetUp() override { progress.enable(&terminal, clock, 60, 24); }
};

TEST_F(ProgressTest, DrawnInPlaceAndErasedBeforeOtherOutput) {
    ProgressAwareBuffer errBuffer(&terminal, progress);
    std::ostream err(&errBuffer);

    progress.begin("Pushing", 40, Progress::Unit::Files);
    // No time has passed since begin, so the 300 ms of quiet still hold.
    progress.add(5);
    EXPECT_EQ(terminal.str(), "") << "quick work shows nothing";

    clock.elapsed = milliseconds(1000);
    // 10 files in 1 s make 10 files/s, and the 30 that remain need 3 s.
    progress.add(5);
    EXPECT_EQ(terminal.str(), "\rPushing 10/40 files, 10 files/s, 3s left");
    terminal.str("");

    err << "  ! a.css: refused\n";
    // The drawn line is 40 columns wide, hence 40 blanks between the two returns.
    EXPECT_EQ(terminal.str(), "\r" + std::string(40, ' ') + "\r  ! a.css: refused\n");
    terminal.str("");

    clock.elapsed = milliseconds(2000);
    // 40 files in 2 s make 20 files/s; nothing remains, so the time left is dropped.
    progress.add(30);
    EXPECT_EQ(terminal.str(), "\rPushing 40/40 files, 20 files/s");
    terminal.str("");
    progress.end();
    EXPECT_EQ(terminal.str(), "\r" + std::string(31, ' ') + "\r");
    terminal.str("");
    // The line is already gone, so the text passes without blanks.
    err << "done\n";
    EXPECT_EQ(terminal.str(), "done\n");
}

TEST_F(ProgressTest, BytesWithoutATotalAndALineCutToTheWidth) {
    progress.begin("Downloading a very long label that will not fit on one line of sixty columns", 0,
                   Progress::Unit::Bytes);
    clock.elapsed = milliseconds(2000);
    progress.reach(3'000'000);
    std::string drawn = terminal.str();
    // One carriage return and 59 columns of text.
    EXPECT_EQ(drawn.size(), 1u + 59u);
    terminal.str("");
    progress.end();
    progress.begin("Downloading", 0, Progress::Unit::Bytes);
    clock.elapsed = milliseconds(4000);
    progress.reach(2'500'000);
    // The second begin restarts the time: 2.5 MB in the 2 s since then is 1.25 MB/s, shown as 1.2.
    // The blanks come from end, and the second of the adjoining returns opens the new line.
    EXPECT_EQ(terminal.str(), "\r" + std::string(59, ' ') + "\r\rDownloading 2.5 MB, 1.2 MB/s");
}

TEST(ProgressDisabled, DoesNothing) {
    Progress off;
    std::stringbuf terminal;
    ProgressAwareBuffer buffer(&terminal, off);
    std::ostream err(&buffer);
    off.begin("Pushing", 10, Progress::Unit::Files);
    off.add(10);
    off.end();
    err << "line\n";
    EXPECT_EQ(terminal.str(), "line\n");
}

}  // namespace
}  // namespace mw

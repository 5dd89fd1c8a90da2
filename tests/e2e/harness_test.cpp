// The harness itself: what the other tests take for granted about running programs and the
// browser stand-in.
#include <gmock/gmock.h>

#include "harness.h"

namespace e2e {
namespace {

using E2eStoreTest = StoreTest;

// The 200000 bytes are more than a pipe usually holds, so runProgram has to feed the input and
// drain the output at the same time, or cat and the harness would block each other.
TEST_F(E2eStoreTest, HarnessFeedsStandardInputAndKillsOnTimeOut) {
    RunOptions cat;
    cat.args = {"cat"};
    cat.input = std::string(200000, 'x');
    RunResult echoed = runProgram(cat);
    EXPECT_EQ(echoed.status, 0);
    EXPECT_EQ(echoed.out.size(), 200000u);

    RunOptions slow;
    slow.args = {"sleep", "30"};
    slow.timeout = std::chrono::milliseconds(200);
    RunResult r = runProgram(slow);
    EXPECT_TRUE(r.timedOut);
    // Signal 9 is SIGKILL, so the run reports 128 + 9 = 137 besides setting timedOut.
    EXPECT_EQ(r.status, 128 + 9);
}

TEST_F(E2eStoreTest, TheBrowserOpenerIsAStandIn) {
    // toolOptions is used for its surroundings, and args is then replaced, since runProgram puts
    // no tool command in front.
    RunOptions o = toolOptions({});
    o.args = {"xdg-open", "http://127.0.0.1:1/?preview_theme_id=3"};
    EXPECT_EQ(runProgram(o).status, 0);
    EXPECT_EQ(waitForBrowser(), "http://127.0.0.1:1/?preview_theme_id=3");
}

TEST_F(E2eStoreTest, BackgroundProcessLinesArriveAsPrinted) {
    RunOptions o;
    o.args = {"sh", "-c", "echo one; echo err >&2; sleep 0.2; echo two; exec sleep 30"};
    Process p(o);
    EXPECT_EQ(p.waitForText("two"), "two");
    EXPECT_EQ(p.waitForText("err", std::chrono::seconds(5), Stream::Err), "err");
    EXPECT_FALSE(p.waitForText("one", std::chrono::milliseconds(50), Stream::Out, 2).has_value());
    EXPECT_TRUE(p.running());
    RunResult r = p.stop();
    EXPECT_EQ(r.status, 128 + 15);
    EXPECT_EQ(r.out, "one\ntwo\n");
}

}  // namespace
}  // namespace e2e

// The tool's front end as a user meets it: usage, version, unknown commands, saved stores.
#include <gmock/gmock.h>

#include "harness.h"
#include "main/entry.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the tool once per command line and compares exit status, standard output and standard error
// separately, mostly as exact text. The statuses form a scheme: 0 for an answer, 1 for a command
// that failed with an "Error: " line, 2 for a usage fault. The last three tests check the harness
// itself, which the other tests rely on.
TEST_F(StoreTest, UsageAndVersion) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{}, mw::usageText()},
        {{"help"}, mw::usageText()},
        {{"--help", "theme"}, mw::usageText()},
        {{"-h"}, mw::usageText()},
        {{"version"}, "merrowick 1.0.0\n"},
        {{"--version"}, "merrowick 1.0.0\n"},
        {{"-v", "extra"}, "merrowick 1.0.0\n"},
    };
    for (const Case& c : cases) {
        RunResult r = merrowick(c.args);
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
    // The cases above compare usageText() with itself, so only this line pins any of its wording.
    EXPECT_THAT(mw::usageText(), StartsWith("merrowick - build Merrowick themes from your terminal\n"));
}

TEST_F(StoreTest, UnknownCommandsAreUsageFaults) {
    // Matching is case-sensitive, an empty word counts as a command, and an option in first place
    // is not skipped.
    for (std::string word : {"HELP", "Version", "", "--store", "themes"}) {
        RunResult r = merrowick({word, "list"});
        SCOPED_TRACE(word);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Unknown command \"" + word + "\".\n\n" + mw::usageText());
    }
}

TEST_F(StoreTest, ThemeWithoutSubCommandPrintsUsageAndFails) {
    RunResult r = merrowick({"theme"});
    EXPECT_EQ(r.status, 2);
    // Here the usage goes to standard output despite status 2; an unknown command sends it to
    // standard error.
    EXPECT_EQ(r.out, mw::usageText());
    EXPECT_EQ(r.err, "");
}

TEST_F(StoreTest, UnknownThemeSubCommandIsACommandError) {
    RunResult r = merrowick({"theme", "--help"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: unknown theme command \"--help\" - run `merrowick help`\n");
}

TEST_F(StoreTest, StoresWithoutConfiguration) {
    RunResult r = merrowick({"stores"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "No stores - run `merrowick login`.\n");
    // Listing must not create the configuration file as a side effect.
    EXPECT_FALSE(exists(configFile()));
}

TEST_F(StoreTest, StoresListsSavedStoresInByteOrderWithTheDefaultMarked) {
    // Saved in the reverse of the expected order, so the listing cannot pass by keeping the order
    // of saving.
    saveStore("shop", false);
    saveStore("B-side", true);
    RunResult r = merrowick({"stores", "--ignored", "words"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "* B-side  " + store().baseURL() + "\n  shop  " + store().baseURL() + "\n");
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr(store().token())));
}

TEST_F(StoreTest, StoresRejectsABrokenConfiguration) {
    writeFile(configFile(), "{\"stores\": ");
    RunResult r = merrowick({"stores"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("Error: " + configFile() + " is not valid JSON: "));
}

TEST_F(StoreTest, HarnessFeedsStandardInputAndKillsOnTimeOut) {
    RunOptions cat;
    cat.args = {"cat"};
    // More than a pipe usually holds: unless input is written while output is read, cat and the
    // harness would block each other.
    cat.input = std::string(200000, 'x');
    RunResult echoed = runProgram(cat);
    EXPECT_EQ(echoed.status, 0);
    EXPECT_EQ(echoed.out.size(), 200000u);

    RunOptions slow;
    slow.args = {"sleep", "30"};
    slow.timeout = std::chrono::milliseconds(200);
    RunResult r = runProgram(slow);
    EXPECT_TRUE(r.timedOut);
    // A signal death is reported as 128 plus the signal number, so SIGKILL gives 137.
    EXPECT_EQ(r.status, 128 + 9);
}

TEST_F(StoreTest, TheBrowserOpenerIsAStandIn) {
    RunOptions o = toolOptions({});
    o.args = {"xdg-open", "http://127.0.0.1:1/?preview_theme_id=3"};
    EXPECT_EQ(runProgram(o).status, 0);
    EXPECT_EQ(waitForBrowser(), "http://127.0.0.1:1/?preview_theme_id=3");
}

TEST_F(StoreTest, BackgroundProcessLinesArriveAsPrinted) {
    RunOptions o;
    // exec gives the last sleep the shell's process id, so the signal from stop() ends it
    // directly.
    o.args = {"sh", "-c", "echo one; echo err >&2; sleep 0.2; echo two; exec sleep 30"};
    Process p(o);
    EXPECT_EQ(p.waitForText("two"), "two");
    EXPECT_EQ(p.waitForText("err", std::chrono::seconds(5), Stream::Err), "err");
    // The search starts at line index 2, past "one" and "two", so the earlier "one" must not
    // match.
    EXPECT_FALSE(p.waitForText("one", std::chrono::milliseconds(50), Stream::Out, 2).has_value());
    EXPECT_TRUE(p.running());
    RunResult r = p.stop();
    EXPECT_EQ(r.status, 128 + 15);
    EXPECT_EQ(r.out, "one\ntwo\n");
}

}  // namespace
}  // namespace e2e

// What the tool remembers between syncs, seen from outside: a colleague's change in the store is
// never undone by a push, a change in the folder is never overwritten by a pull, and theme dev
// sends what it could not send once the store answers again.
#include <gmock/gmock.h>

#include <filesystem>
#include <thread>

#include "harness.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using Files = std::map<std::string, std::string>;

// Checks push, pull and dev against a store and a folder that start out in agreement: the setup
// puts a theme in the store and pulls it into an empty folder. Each test then changes one side or
// both, runs the tool and compares exit status, messages, store contents and folder contents. Only
// the first pull names the theme, so later commands depend on what that pull left in the folder.
class E2eSyncStateTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        saveStore();
        id = store().addTheme("Harbour", "unpublished", true, "", smallTheme());
        dir = path("mine");
        std::filesystem::create_directories(dir);
        RunResult r = merrowick({"theme", "pull", "--theme", id, "--path", dir});
        // A fatal failure here makes GoogleTest skip the test body, so no test runs on a folder
        // that was never synced.
        ASSERT_EQ(r.status, 0) << r.err;
    }
    RunResult tool(const std::string& command, std::vector<std::string> args = {}) {
        std::vector<std::string> words = {"theme", command, "--path", dir};
        words.insert(words.end(), args.begin(), args.end());
        return merrowick(words);
    }

    std::string id, dir;
};

TEST_F(E2eSyncStateTest, APushLeavesAColleaguesChangeInTheStoreAlone) {
    store().putFile(id, "sections/hero.twig", "the colleague's card");  // in the online editor
    store().putFile(id, "snippets/app.twig", "an app's snippet");
    writeFile(dir + "/assets/app.css", "my change");

    RunResult r = tool("push");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "sections/hero.twig: changed in the store since this folder last synced\n"
              "snippets/app.twig: added in the store since this folder last synced\n"
              "Error: nothing pushed - take the store's changes with `merrowick theme pull`, or overwrite them with "
              "--force\n");
    EXPECT_EQ(store().themeFiles(id)["sections/hero.twig"], "the colleague's card");
    // The refusal covers the whole push: even the stylesheet, which nobody touched in the store,
    // is not sent.
    EXPECT_TRUE(changes(store()).empty());

    // Taking the store's changes first keeps mine; then my change goes alone.
    r = tool("pull");
    ASSERT_EQ(r.status, 0) << r.err;
    // With n files in the small theme the store now holds n + 1: the edited section and the new
    // snippet are the 2 changed, leaving n - 1.
    EXPECT_EQ(r.out, "Pulled \"Harbour\": 2 files changed, " + std::to_string(smallTheme().size() - 1) +
                         " up to date.\n");
    EXPECT_EQ(readFile(dir + "/assets/app.css"), "my change");
    // Drops the requests recorded so far, so the exact comparison below sees this push alone.
    store().clearRequests();
    r = tool("push");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(changes(store()), std::vector<std::string>{"PUT /themes/" + id + "/files/assets/app.css"});
    EXPECT_EQ(store().themeFiles(id)["sections/hero.twig"], "the colleague's card");
}

TEST_F(E2eSyncStateTest, APullKeepsTheFoldersChangesAndForceTakesTheStores) {
    writeFile(dir + "/sections/hero.twig", "my card");
    RunResult r = tool("pull");
    ASSERT_EQ(r.status, 0) << r.err;
    // An edit made only in the folder still counts as up to date, so the total is the full theme.
    EXPECT_EQ(r.out, "Pulled \"Harbour\": 0 files changed, " + std::to_string(smallTheme().size()) + " up to date.\n");
    EXPECT_EQ(readFile(dir + "/sections/hero.twig"), "my card");

    store().putFile(id, "sections/hero.twig", "their card");
    // Both sides now differ from the last synced content. A dry run reports that conflict with
    // status 0, while the real pull below exits with 1.
    r = tool("pull", {"--dry-run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "  conflict sections/hero.twig (changed here and in the store since the last sync)\n"
                     "0 to download, 1 held back.\n");
    r = tool("pull");
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("sections/hero.twig: changed here and in the store since the last sync\n"));
    EXPECT_EQ(readFile(dir + "/sections/hero.twig"), "my card");

    r = tool("pull", {"--force"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir + "/sections/hero.twig"), "their card");
}

TEST_F(E2eSyncStateTest, DevSendsWhatWaitedOnceTheStoreIsBack) {
    RunOptions o = toolOptions({"theme", "dev", "--interval", "100ms"});
    o.cwd = dir;
    std::unique_ptr<Process> dev = startTool(o);
    ASSERT_TRUE(dev->waitForText("Press Ctrl+C to stop.", 60s)) << dev->text(Stream::Err);

    // Stopping the store before the save guarantees that the first attempt to send it fails.
    store().stop();
    writeFile(dir + "/sections/hero.twig", "saved while the store was away");
    ASSERT_TRUE(dev->waitForText("store unreachable: ", 30s)) << dev->text();
    std::this_thread::sleep_for(1500ms);  // a try or two more while it is away
    restartStore();
    ASSERT_TRUE(dev->waitForText("store reachable again", 60s)) << dev->text();
    // Read without further waiting, so dev has to finish the upload before it announces that the
    // store is back.
    EXPECT_EQ(store().themeFiles(id)["sections/hero.twig"], "saved while the store was away");

    std::vector<std::string> lines = dev->lines();
    size_t away = 0, back = 0, sent = 0;
    for (const std::string& line : lines) {
        // Each comparison adds 0 or 1, so these count matching lines.
        away += line.find("  ! store unreachable: ") != std::string::npos;
        back += line.find("  store reachable again") != std::string::npos;
        sent += line.find("\xE2\x9C\x93 sections/hero.twig") != std::string::npos;
    }
    // One line for the whole outage, however many tries failed during the sleep.
    EXPECT_EQ(away, 1u) << dev->text();
    EXPECT_EQ(back, 1u);
    EXPECT_EQ(sent, 1u);
    EXPECT_EQ(dev->text(Stream::Err), "");
}

}  // namespace
}  // namespace e2e

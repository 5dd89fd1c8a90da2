// The watch loop with a scripted watcher and a clock that moves only when the loop waits: when
// passes run, what they look at, and what they send.
#include "sync/watch_loop.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <deque>
#include <filesystem>

#include "fake_clock.h"
#include "temp_folder.h"

namespace mw {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using Paths = std::vector<std::string>;

// Hands out scripted changes: each after its delay from the previous one, time passing on the
// fake clock as the loop waits; before a step it may change the folder. The loop ends when the
// script does.
struct ScriptedWatcher : FolderWatcher {
    struct Step {
        Duration after;
        FolderChanges changes;
        std::function<void()> before;
    };
    FakeClock& clock;
    std::vector<Duration>& waits;  // every timeout the loop waited with
    std::deque<Step> script;

    ScriptedWatcher(FakeClock& c, std::vector<Duration>& w) : clock(c), waits(w) {}
    FolderChanges wait(Duration timeout) override {
        waits.push_back(timeout);
        if (script.empty()) throw StopLoop{};
        Step& next = script.front();
        if (next.after > timeout) {
            clock.elapsed += timeout;
            next.after -= timeout;
            return {};
        }
        clock.elapsed += next.after;
        if (next.before) next.before();
        FolderChanges changes = std::move(next.changes);
        script.pop_front();
        return changes;
    }
};

FolderChanges named(std::set<std::string> paths) { return FolderChanges{false, std::move(paths)}; }

struct WatchLoopTest : ::testing::Test {
    TempFolder folder;
    FakeClock clock;
    std::vector<std::string> passes;  // each pass's plan: "+path" uploads, "-path" deletions, in order
    std::vector<Clock::Instant> passTimes;
    std::map<std::string, int> stats;  // path -> times the loop looked at it
    std::vector<Duration> waits;

    std::unique_ptr<ScriptedWatcher> watcher(std::deque<ScriptedWatcher::Step> script) {
        auto w = std::make_unique<ScriptedWatcher>(clock, waits);
        w->script = std::move(script);
        return w;
    }

    WatchLoopTest() {
        folder.write("theme.json", "{}");
        folder.write("assets/a.css", "a");
        folder.write("assets/b.css", "b");
        folder.write("sections/s.twig", "s");
    }

    // Runs the loop until the watcher's script (or, polling, `polls` intervals) ends; while
    // polling, beforeSleep(n) may change the folder before the n-th sleep ends.
    void run(std::unique_ptr<FolderWatcher> watcher, size_t polls = 0, std::function<void(size_t)> beforeSleep = {}) {
        HashCache cache;
        Scan start = scan(folder.path(), &cache);
        cache.stat = [this](const std::string& abs) {
            std::string rel = abs.substr(folder.path().size() + 1);
            std::replace(rel.begin(), rel.end(), '\\', '/');
            ++stats[rel];
            return statPath(abs);
        };
        if (!watcher)
            clock.onSleep = [this, polls, beforeSleep](size_t n) {
                if (clock.elapsed > polls * 500ms) throw StopLoop{};
                if (beforeSleep) beforeSleep(n);
            };
        WatchLoop::Hooks hooks;
        hooks.send = [this](const pushPlan& p) {
            std::string line;
            for (const LocalFile& f : p.uploads) line += "+" + f.Path + " ";
            for (const std::string& d : p.deletes) line += "-" + d + " ";
            passes.push_back(line.substr(0, line.size() - 1));
            passTimes.push_back(clock.now());
            return WatchLoop::Result{};
        };
        WatchLoop loop(folder.path(), std::move(start), std::move(cache), clock, std::move(watcher), 500ms, hooks);
        stats.clear();
        try {
            loop.run();
        } catch (const StopLoop&) {
        }
    }
};

TEST_F(WatchLoopTest, ABurstLandsInOnePassOnceTheFolderIsQuiet) {
    run(watcher({
        {1s, named({"assets/a.css"}), [&] { folder.write("assets/a.css", "a2"); }},
        {5ms, named({"assets/b.css"}), [&] { folder.write("assets/b.css", "b2"); }},
        {15ms, named({"sections/s.twig"}), [&] { folder.write("sections/s.twig", "s2"); }},
        // quiet for the settle time: the pass; then a later save is a pass of its own
        {2s, named({"assets/a.css"}), [&] { folder.write("assets/a.css", "a3"); }},
        {1s, {}, {}},
    }));
    EXPECT_THAT(passes, ElementsAre("+assets/a.css +assets/b.css +sections/s.twig", "+assets/a.css"));
    EXPECT_EQ(passTimes[0] - Clock::Instant{}, 1s + 20ms + kSettle);
    // Only what the events named was looked at: not theme.json, not the other files.
    EXPECT_EQ(stats, (std::map<std::string, int>{{"assets/a.css", 4}, {"assets/b.css", 2}, {"sections/s.twig", 2}}));
    EXPECT_EQ(waits[0], kSafetyRescan) << "idle: the next look is the safety rescan's";
}

TEST_F(WatchLoopTest, AFileTakenAwayAndPutBackIsNeverDeleted) {
    run(watcher({
        // A checkout: the pass finds the file gone and holds the deletion back; by the time it
        // looks again, the file is back with other bytes.
        {1s, named({"sections/s.twig"}), [&] { std::filesystem::remove(folder.at("sections/s.twig")); }},
        {10ms, {}, [&] { folder.write("sections/s.twig", "s2"); }},
        // Gone for good: deleted once it has stayed gone a moment.
        {2s, named({"assets/b.css"}), [&] { std::filesystem::remove(folder.at("assets/b.css")); }},
        {1s, {}, {}},
    }));
    EXPECT_THAT(passes, ElementsAre("+sections/s.twig", "-assets/b.css"));
}

TEST_F(WatchLoopTest, TheIgnoreFileAndLostEventsMeanAWholeRescan) {
    run(watcher({
        {1s, named({".merrowickignore"}), [&] { folder.write(".merrowickignore", "b.css\n"); }},
        {1s, FolderChanges{true, {}}, [&] { folder.write("sections/s.twig", "s2"); }},
        // A save no event told of: the safety rescan a while after the last whole look finds it.
        {1s, {}, [&] { folder.write("assets/a.css", "a2"); }},
        {kSafetyRescan, {}, {}},
    }));
    EXPECT_THAT(passes, ElementsAre("-assets/b.css", "+sections/s.twig", "+assets/a.css"));
}

TEST_F(WatchLoopTest, WithoutEventsTheFolderIsRescannedEveryInterval) {
    run(nullptr, 3, [&](size_t n) {
        if (n == 1) folder.write("assets/a.css", "a2");
    });
    EXPECT_THAT(passes, ElementsAre("+assets/a.css"));
    EXPECT_EQ(clock.sleeps, (std::vector<Duration>{500ms, 500ms, 500ms, 500ms}));
    EXPECT_EQ(stats["theme.json"], stats["assets/b.css"]) << "every look is a whole one";
    EXPECT_GE(stats["theme.json"], 3);
}

}  // namespace
}  // namespace mw

// The folder watcher of the system the tests were built for, against a real temporary folder:
// what each kind of change is reported as. Every wait loops until what is expected has come, or
// about five seconds have passed; nothing here measures how fast it comes.
#include "platform/watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "temp_folder.h"
#include "platform/fs.h"

#ifdef _WIN32
#include "platform/windows/win.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace mw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#if defined(__linux__) || defined(_WIN32)
constexpr bool kHasEvents = true;
#else
constexpr bool kHasEvents = false;
#endif

// Wine's ntdll exports wine_get_version and the one of Windows does not, so finding it tells the
// two apart at run time. Tests use this to skip where Wine's events differ.
bool underWine() {
#ifdef _WIN32
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

// The caller's rule in these tests: folders named .git or node_modules, wherever they are.
bool skipped(const std::string& rel) {
    // With no slash rfind gives npos, and adding 1 wraps it to 0, so the whole text is the name.
    std::string name = rel.substr(rel.rfind('/') + 1);
    return name == ".git" || name == "node_modules";
}

// Whether a reported path is a theme-relative one that stays inside the root.
bool staysInside(const std::string& p) {
    if (p.empty() || p.find('\\') != std::string::npos) return false;
    // Running while at <= size lets a trailing slash leave one more, empty part: "a/" is refused,
    // as is "/a" for its empty first part.
    for (size_t at = 0; at <= p.size();) {
        size_t end = std::min(p.find('/', at), p.size());
        std::string_view part(p.data() + at, end - at);
        if (part.empty() || part == "." || part == "..") return false;
        at = end + 1;
    }
    return true;
}

// Gives each test a fresh folder with a few files and a running watcher on it. The outside folder
// is a sibling of the root, so a rename between them crosses the watched boundary.
class Watcher : public ::testing::Test {
protected:
    void SetUp() override {
        root = top.at("theme");
        outside = top.at("outside");
        fs::create_directories(outside);
        // These files exist before the watcher starts, so they must not be reported;
        // NothingHappeningIsAnEmptyWait relies on that.
        write("assets/base.css", "a");
        write("templates/index.json", "{}");
        write("node_modules/lib/index.js", "x");
        write(".git/HEAD", "ref");
        std::string why;
        watcher = watchFolder(root, skipped, why);
        // Checked before the pointer, because without events null is the right answer. A skip in
        // SetUp keeps the test body from running, so no test meets a null watcher.
        if (!kHasEvents) GTEST_SKIP() << "no file events here: " << why;
        ASSERT_TRUE(watcher) << why;
    }

    std::string at(std::string_view rel) const { return joinPath(root, rel); }
    void write(std::string_view rel, std::string_view content) const {
        fs::create_directories(fs::path(at(rel)).parent_path());
        std::ofstream(at(rel), std::ios::binary | std::ios::trunc) << content;
    }
    void append(std::string_view rel, std::string_view content) const {
        std::ofstream(at(rel), std::ios::binary | std::ios::app) << content;
    }

    // What the watcher reports until every path of want has come (and everything, when asked
    // for), or about five seconds have passed, and then until it is quiet.
    FolderChanges collect(const std::set<std::string>& want, bool everything = false) {
        FolderChanges got;
        // Looks at what has been gathered over several waits, since one wait may return after the
        // first path of many. Extra paths do not matter here.
        auto done = [&] {
            if (everything && !got.everything) return false;
            for (const auto& p : want)
                if (!got.paths.count(p)) return false;
            return true;
        };
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            FolderChanges c = watcher->wait(200ms);
            got.everything |= c.everything;
            got.paths.insert(c.paths.begin(), c.paths.end());
        }
        // The rest of the same moments (a close after a write), so that it is not taken for the
        // next change's.
        for (FolderChanges c; !(c = watcher->wait(50ms)).empty();) {
            // Late changes are kept, not thrown away, so that checks for unwanted paths see them
            // too. A 50 ms wait that brings nothing ends the loop.
            got.everything |= c.everything;
            got.paths.insert(c.paths.begin(), c.paths.end());
        }
        return got;
    }

    // Declared first and so destroyed last: the watcher is gone before the temporary folder is.
    TempFolder top;
    std::string root, outside;
    std::unique_ptr<FolderWatcher> watcher;
};

std::string listed(const std::set<std::string>& paths) {
    std::string out;
    for (const auto& p : paths) out += (out.empty() ? "" : ", ") + p;
    return "{" + out + "}";
}

// The steps share one watcher and one folder tree and run in order, each starting from what the
// earlier ones left: "assets/b.css" is removed under the name an earlier rename gave it. Moving or
// dropping a step can break the later ones.
TEST_F(Watcher, EachChangeComesAsThePathsItTouched) {
    std::ofstream held;  // a file written through a handle that stays open
    struct Step {
        const char* what;
        std::function<void()> act;
        // All of want must be reported, but more may come, such as the folders above a new file.
        // notWanted lists what would be a false report.
        std::set<std::string> want;
        std::set<std::string> notWanted = {};
    } steps[] = {
        // Its folder's times change with it, but the folder is no change of its own.
        {"a file created", [&] { write("assets/a.css", "1"); }, {"assets/a.css"}, {"assets"}},
        {"a file written in place", [&] { append("assets/a.css", "2"); }, {"assets/a.css"}, {"assets"}},
        {"a file written and kept open",
         [&] {
             held.open(at("assets/a.css"), std::ios::binary | std::ios::app);
             held << "3";
             // Without the flush the byte would stay in the stream's buffer, and there would be no
             // write to report while the handle is open.
             held.flush();
         },
         {"assets/a.css"}},
        {"a file renamed (its handle closed first)",
         [&] {
             held.close();
             fs::rename(at("assets/a.css"), at("assets/b.css"));
         },
         {"assets/a.css", "assets/b.css"}},
        {"an atomic save (a temporary file renamed over the file)",
         [&] {
             write("assets/.b.css.swp", "new");
             fs::rename(at("assets/.b.css.swp"), at("assets/b.css"));
         },
         {"assets/.b.css.swp", "assets/b.css"}},
        {"a file moved in from outside",
         [&] {
             std::ofstream(joinPath(outside, "c.css")) << "c";
             fs::rename(joinPath(outside, "c.css"), at("assets/c.css"));
         },
         {"assets/c.css"}},
        {"a file moved out", [&] { fs::rename(at("assets/c.css"), joinPath(outside, "c.css")); }, {"assets/c.css"}},
        {"a file removed", [&] { fs::remove(at("assets/b.css")); }, {"assets/b.css"}},
        {"new nested folders written at once",
         [&] {
             // The files may be written before the watcher looks into the new folders; then they
             // are found by listing, not by events of their own. The folders themselves are not in
             // want.
             fs::create_directories(at("sections/deep/er"));
             write("sections/a.liquid", "a");
             write("sections/deep/b.liquid", "b");
             write("sections/deep/er/c.liquid", "c");
         },
         {"sections/a.liquid", "sections/deep/b.liquid", "sections/deep/er/c.liquid"}},
        {"a file in a new folder written again", [&] { append("sections/deep/er/c.liquid", "2"); },
         {"sections/deep/er/c.liquid"}},
        {"a folder moved in from outside",
         [&] {
             // The whole tree arrives by one rename, with no event for what is in it, so the
             // watcher has to list it to report all four paths.
             fs::create_directories(joinPath(outside, "snippets/sub"));
             std::ofstream(joinPath(outside, "snippets/x.liquid")) << "x";
             std::ofstream(joinPath(outside, "snippets/sub/y.liquid")) << "y";
             fs::rename(joinPath(outside, "snippets"), at("snippets"));
         },
         {"snippets", "snippets/x.liquid", "snippets/sub", "snippets/sub/y.liquid"}},
        {"a file in a moved-in folder written", [&] { append("snippets/sub/y.liquid", "2"); },
         {"snippets/sub/y.liquid"}},
        {"a folder moved out", [&] { fs::rename(at("snippets"), joinPath(outside, "gone")); }, {"snippets"}},
        {"an empty folder made", [&] { fs::create_directory(at("blocks")); }, {"blocks"}},
        {"a folder moved in over the empty one",
         [&] {
             // POSIX rename replaces an empty folder in one step. The name "blocks" stays while
             // the folder behind it changes, so a watch on the old one no longer helps; the next
             // step's write shows that the new one is watched.
             fs::create_directories(joinPath(outside, "blocks/sub"));
             std::ofstream(joinPath(outside, "blocks/x.liquid")) << "x";
             std::ofstream(joinPath(outside, "blocks/sub/y.liquid")) << "y";
#ifdef _WIN32
             fs::remove(at("blocks"));  // no folder takes another's place on Windows
#endif
             fs::rename(joinPath(outside, "blocks"), at("blocks"));
         },
         {"blocks", "blocks/x.liquid", "blocks/sub", "blocks/sub/y.liquid"}},
        {"a file in it written", [&] { append("blocks/sub/y.liquid", "2"); }, {"blocks/sub/y.liquid"}},
        {"a folder removed and made again",
         [&] {
             fs::remove_all(at("sections"));
             write("sections/z.liquid", "z");
         },
         {"sections", "sections/z.liquid"}},
        {"a file in the folder made again written", [&] { append("sections/z.liquid", "2"); }, {"sections/z.liquid"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        FolderChanges got = collect(step.want);
        for (const auto& p : step.want) EXPECT_TRUE(got.paths.count(p)) << p << " missing from " << listed(got.paths);
        for (const auto& p : step.notWanted) EXPECT_FALSE(got.paths.count(p)) << p;
        for (const auto& p : got.paths) EXPECT_TRUE(staysInside(p)) << p;
        EXPECT_FALSE(got.everything);
    }
}

TEST_F(Watcher, AFileWhoseTimesAloneChangeIsReported) {
    if (underWine())
        GTEST_SKIP() << "Wine reports a change of a file's times as one of its attributes, which is not asked for";
    struct Step {
        const char* what;
        std::function<void()> act;
    } steps[] = {
        {"its modification time set",
         [&] { fs::last_write_time(at("assets/base.css"), fs::last_write_time(at("assets/base.css")) + 1h); }},
        {"touched without opening it (both its times set to now)",
         [&] {
#ifdef _WIN32
             fs::last_write_time(at("assets/base.css"), fs::file_time_type::clock::now());
#else
             // A null time array sets both times to now without opening the file, so no write or
             // close event can stand in for the change of times. ASSERT_EQ leaves the lambda
             // alone, not the test.
             ASSERT_EQ(::utimensat(AT_FDCWD, at("assets/base.css").c_str(), nullptr, 0), 0);
#endif
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        FolderChanges got = collect({"assets/base.css"});
        EXPECT_TRUE(got.paths.count("assets/base.css")) << listed(got.paths);
    }
}

TEST_F(Watcher, AFolderRenamedInsideIsWatchedUnderItsNewName) {
    write("snippets/x.liquid", "x");
    write("snippets/sub/y.liquid", "y");
    // Takes in the events of the setup, so that what is collected after the rename belongs to the
    // rename.
    collect({"snippets/sub/y.liquid"});

    fs::rename(at("snippets"), at("blocks"));
    // The old name comes alone, while the new one comes with its whole tree, as for a folder that
    // has just appeared.
    std::set<std::string> want = {"snippets", "blocks", "blocks/x.liquid", "blocks/sub", "blocks/sub/y.liquid"};
    FolderChanges got = collect(want);
    for (const auto& p : want) EXPECT_TRUE(got.paths.count(p)) << p << " missing from " << listed(got.paths);

    if (underWine()) GTEST_SKIP() << "Wine reports the changes in a renamed folder under its old name";
    append("blocks/sub/y.liquid", "2");
    got = collect({"blocks/sub/y.liquid"});
    EXPECT_TRUE(got.paths.count("blocks/sub/y.liquid")) << listed(got.paths);
    // An inotify watch stays with a folder when it is renamed, so a watcher that kept the old path
    // for it would report this name.
    EXPECT_FALSE(got.paths.count("snippets/sub/y.liquid"));
}

TEST_F(Watcher, SkippedFoldersAreLeftOut) {
    write("node_modules/lib/index.js", "changed");
    write(".git/index", "new");
    // The first write makes the skipped folder while the watcher runs; the second shows whether it
    // was picked up afterwards.
    write("assets/node_modules/dep/new.js", "made under a new skipped folder");
    write("assets/node_modules/dep/new.js", "and written again");
    write(".git/refs/heads/main", "a new folder in a skipped one");
    // Serves as an end mark: events come in order, so once this path is there the earlier writes
    // have had their chance to show up.
    write("assets/last.css", "comes after all of the above");
    FolderChanges got = collect({"assets/last.css"});
    EXPECT_TRUE(got.paths.count("assets/last.css")) << listed(got.paths);
    for (const auto& p : got.paths) {
        EXPECT_EQ(p.find("node_modules"), std::string::npos) << p;
        EXPECT_EQ(p.find(".git"), std::string::npos) << p;
    }
}

TEST_F(Watcher, NothingHappeningIsAnEmptyWait) {
    EXPECT_TRUE(watcher->wait(0ms).empty());
    EXPECT_TRUE(watcher->wait(100ms).empty());
}

TEST_F(Watcher, MoreChangesThanTheSystemHoldsAreEverything) {
    // More events than the system keeps for a watcher that does not read them. inotify keeps
    // max_queued_events (a file made and written is three: create, modify, close); Windows keeps
    // the room the watcher asks for, here that of a few changes.
#ifdef __linux__
    size_t queued = 16384;
    // If the file cannot be opened, queued keeps 16384.
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
    if (queued > 100000) GTEST_SKIP() << "the system queues " << queued << " inotify events: too many to flood here";
    // With 16384 this gives 5461 + 1000 = 6461 files and about 19383 events, well past the queue.
    size_t files = queued / 3 + 1000;
#else
    std::string why;
    // Replaces the fixture's watcher. A record takes 12 bytes and two per character, so
    // "assets\f100000.txt" needs 48 and about ten fit in 512.
    watcher = watchFolder(root, skipped, why, 512);
    ASSERT_TRUE(watcher) << why;
    size_t files = 100;
#endif
    // The test calls no wait during this loop, so the events pile up. Counting from 100000 keeps
    // the names equally long.
    for (size_t i = 0; i < files; ++i) write("assets/f" + std::to_string(100000 + i) + ".txt", "x");
    FolderChanges got = collect({}, true);
    EXPECT_TRUE(got.everything);

    // And it goes on watching.
    write("assets/after.txt", "y");
    FolderChanges next = collect({"assets/after.txt"});
    EXPECT_TRUE(next.paths.count("assets/after.txt")) << listed(next.paths);
}

TEST_F(Watcher, TheRootRemovedIsEverythingAndItsReturnToo) {
    if (underWine())
        GTEST_SKIP() << "Wine removes a folder only once its last handle is closed and does not mark it as "
                        "being removed: the watcher's own handle keeps the root there";
    fs::remove_all(root);
    EXPECT_TRUE(collect({}, true).everything);

    // write() also makes the missing root again. Its return is expected as everything, and the
    // second write below must then come under its own path, which shows that the new root is
    // watched.
    write("layout/theme.liquid", "back");
    EXPECT_TRUE(collect({}, true).everything);
    write("layout/theme.liquid", "and watched again");
    FolderChanges got = collect({"layout/theme.liquid"});
    EXPECT_TRUE(got.paths.count("layout/theme.liquid")) << listed(got.paths);
}

// No fixture, so this also runs where there are no file events: null and a reason are the answer
// on every system.
TEST(WatchFolder, AFolderThatCannotBeWatchedIsNullWithAReason) {
    TempFolder top;
    std::string why;
    EXPECT_EQ(watchFolder(top.at("missing"), skipped, why), nullptr);
    EXPECT_NE(why, "");
    if (kHasEvents) {
        EXPECT_NE(why.find("missing"), std::string::npos) << why;
    }
}

}  // namespace
}  // namespace mw

// theme dev: the start synchronisation, the banner, and what the watch loop does with every kind
// of change, run as a process with a short interval and stopped at the end.
//
// The tests never sleep for the loop: after a change they write a new marker file and wait for
// its upload line, so every pass that could have seen the change has printed by then. Files are
// written whole in one step (a rename, or one write in place), so no pass sees half a file.
#include <gmock/gmock.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>

#include "harness.h"
#include "sync_support.h"

namespace e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using Files = std::map<std::string, std::string>;
using Paths = std::vector<std::string>;

std::string uploaded(const std::string& path) { return "  \xE2\x9C\x93 " + path; }
std::string deleted(const std::string& path) { return "  \xE2\x9C\x97 " + path; }
std::string refused(const std::string& path, const std::string& message) { return "  ! " + path + ": " + message; }

// "HH:MM:SS" at the start of a line.
bool stamped(const std::string& line) {
    if (line.size() < 8) return false;
    for (size_t i : {0, 1, 3, 4, 6, 7})
        if (line[i] < '0' || line[i] > '9') return false;
    return line[2] == ':' && line[5] == ':' && line.substr(0, 2) < "24" && line.substr(3, 2) < "60" &&
           line.substr(6, 2) < "61";
}

class E2eDevTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        saveStore();
    }

    // Starts theme dev in the theme folder (no --path) and waits for the end of its banner.
    void startDev(const std::string& id, const std::string& interval = "100ms") {
        RunOptions o = toolOptions({"theme", "dev", "--theme", id, "--interval", interval});
        o.cwd = dir;
        dev = startTool(o);
        ASSERT_TRUE(dev->waitForText("Press Ctrl+C to stop.", 60s))
            << "out:\n" << dev->text() << "err:\n" << dev->text(Stream::Err);
        seen = dev->lineCount();
    }

    // Replaces a file's content in one step: a new file renamed over it.
    void put(const std::string& rel, const std::string& content) {
        std::string staging = path("staging.tmp");
        writeFile(staging, content);
        std::filesystem::create_directories(std::filesystem::path(dir + "/" + rel).parent_path());
        std::filesystem::rename(staging, dir + "/" + rel);
    }

    // Overwrites a file's bytes in place with one write of the same length; keepTime puts the
    // old modification time back, as an editor on a coarse clock would leave it.
    void overwrite(const std::string& rel, const std::string& content, bool keepTime) {
        std::string p = dir + "/" + rel;
        struct stat before;
        ASSERT_EQ(::stat(p.c_str(), &before), 0);
        ASSERT_EQ(before.st_size, off_t(content.size()));
        int fd = ::open(p.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, content.data(), content.size(), 0), ssize_t(content.size()));
        ::close(fd);
        if (keepTime) {
            struct timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
        }
    }

    void touch(const std::string& rel) { ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/" + rel).c_str(), nullptr, 0), 0); }
    void remove(const std::string& rel) { std::filesystem::remove(dir + "/" + rel); }

    // Writes a new marker file and waits for its upload, twice, then for the output to be quiet
    // for a moment: by then every pass that could have seen the changes made before has printed
    // all its lines (a pass prints its uploads, then its deletions, and a file just gone is
    // deleted by a look a moment after the pass that missed it). Returns the lines since the
    // last call without their stamps, the markers' own lines left out.
    std::vector<std::string> settle() {
        for (int i = 0; i < 2; ++i) {
            std::string marker = "snippets/marker-" + std::to_string(++markers) + ".twig";
            put(marker, "marker " + std::to_string(markers));
            std::optional<std::string> line = dev->waitForLine(
                [&](const std::string& l) { return stamped(l) && l.substr(8) == uploaded(marker); }, 60s, Stream::Out,
                seen);
            EXPECT_TRUE(line) << "no upload of " << marker << "; out:\n"
                              << dev->text() << "err:\n"
                              << dev->text(Stream::Err);
        }
        for (size_t count = dev->lineCount(), quiet = 0; quiet < 3;) {
            std::this_thread::sleep_for(50ms);
            size_t now = dev->lineCount();
            quiet = now == count ? quiet + 1 : 0;
            count = now;
        }
        return take();
    }

    // The lines since the last call, stamps removed (a line without one is kept whole).
    std::vector<std::string> take() {
        std::vector<std::string> all = dev->lines(), out;
        for (size_t i = seen; i < all.size(); ++i) {
            std::string l = all[i];
            if (stamped(l)) l = l.substr(8);
            if (l.rfind(uploaded("snippets/marker-"), 0) != 0) out.push_back(l);
        }
        seen = all.size();
        return out;
    }

    // Waits until the lines since the last call hold `count` stamped lines; returns them whole.
    std::vector<std::string> waitLines(size_t count) {
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (dev->lineCount() < seen + count && std::chrono::steady_clock::now() < deadline && dev->running())
            std::this_thread::sleep_for(20ms);
        std::vector<std::string> all = dev->lines();
        std::vector<std::string> out(all.begin() + long(seen), all.end());
        seen = all.size();
        return out;
    }

    size_t puts(const std::string& rel) {
        size_t n = 0;
        for (const std::string& c : calls(store()))
            if (c == "PUT /themes/1/files/" + rel) ++n;
        return n;
    }

    std::string dir;
    std::unique_ptr<Process> dev;
    size_t seen = 0;
    int markers = 0;
};

TEST_F(E2eDevTest, StartSyncUploadsWhatDiffersThenShowsTheBanner) {
    Files remote = {{"theme.json", "{}"},
                    {"layout/theme.twig", "old layout"},
                    {"config/settings_data.json", "store settings"},
                    {"assets/store-only.css", "kept"},
                    {"sections/same.twig", "same"}};
    std::string id = store().addTheme("Live \"One\"", "published", true, "", remote);
    dir = themeFolder("theme", {{"theme.json", "{}"},
                                {"layout/theme.twig", "new layout"},
                                {"config/settings_data.json", "local settings"},
                                {"sections/same.twig", "same"},
                                {"sections/new.twig", "new"},
                                {"demo/data.json", "{}"},
                                {"sections/Bad.twig", "x"}});
    store().setPreviewURL(id, "https://live.example/preview");
    startDev(id);

    EXPECT_EQ(dev->lines(), (Paths{"Syncing 2 changed files first\xE2\x80\xA6", "Pushed 2 files, deleted 0.",
                                   "Watching " + toolPath(dir) + " \xE2\x86\x92 \"Live \\\"One\\\"\"",
                                   "Preview: https://live.example/preview", "Press Ctrl+C to stop."}));
    EXPECT_EQ(dev->lines(Stream::Err),
              (Paths{"Warning: \"Live \\\"One\\\"\" is the LIVE theme - every save is visible to customers. Use a "
                     "draft: merrowick theme push --new",
                     "  ! sections/Bad.twig is outside the theme file contract and will not be uploaded (lowercase, "
                     "at most 4 levels)"}));
    // No deletion, the settings file and demo/ left alone, sections before layout.
    EXPECT_EQ(changes(store()), (Paths{"PUT /themes/1/files/sections/new.twig", "PUT /themes/1/files/layout/theme.twig"}));
    EXPECT_EQ(bindingOf(dir), bindingText("dev", id));

    // The store's own file is never deleted by the loop either: it was never in the folder.
    EXPECT_THAT(settle(), IsEmpty());
    // Every change to the settings file while watching is uploaded.
    put("config/settings_data.json", "edited settings");
    EXPECT_THAT(settle(), ElementsAre(uploaded("config/settings_data.json")));
    Files now = store().themeFiles(id);
    EXPECT_EQ(now["assets/store-only.css"], "kept");
    EXPECT_EQ(now["config/settings_data.json"], "edited settings");
    EXPECT_EQ(now.count("demo/data.json"), 0u);
    RunResult r = dev->stop();
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_THAT(r.out + r.err, ::testing::Not(::testing::HasSubstr(store().token())));
}

TEST_F(E2eDevTest, WithNothingToSyncTheBannerComesFirst) {
    std::string id = store().addTheme("Draft", "unpublished", true, "", smallTheme());
    dir = themeFolder("theme", smallTheme());
    startDev(id);
    EXPECT_EQ(dev->lines(), (Paths{"Watching " + toolPath(dir) + " \xE2\x86\x92 \"Draft\"",
                                   "Preview: " + store().storeURL() + "/?preview_theme_id=" + id,
                                   "Press Ctrl+C to stop."}));
    EXPECT_EQ(dev->text(Stream::Err), "");
    EXPECT_EQ(calls(store()), Paths{"GET /themes/1"});
}

TEST_F(E2eDevTest, ARefusedStartSyncDoesNotStopTheWatch) {
    std::string id = store().addTheme("Draft", "unpublished", true, "", {{"theme.json", "{}"}});
    dir = themeFolder("theme", {{"theme.json", "{}"}, {"sections/a.twig", "a"}, {"sections/b.twig", "b"}});
    store().refuse("PUT", "/themes/1/files/sections/a.twig", 422, "broken tag");
    startDev(id);
    EXPECT_EQ(dev->lines()[0], "Syncing 2 changed files first\xE2\x80\xA6");
    EXPECT_EQ(dev->lines()[1], "Watching " + toolPath(dir) + " \xE2\x86\x92 \"Draft\"");
    EXPECT_EQ(dev->text(Stream::Err), "  ! sections/a.twig: broken tag\n");
    EXPECT_EQ(bindingOf(dir), bindingText("dev", id));
    // The refused file is in the start snapshot: sent again only when it changes.
    store().clearOverrides();
    EXPECT_THAT(settle(), IsEmpty());
    put("sections/a.twig", "fixed");
    EXPECT_THAT(settle(), ElementsAre(uploaded("sections/a.twig")));
}

TEST_F(E2eDevTest, StartErrorsEndTheCommand) {
    std::string paid = store().addTheme("Paid", "unpublished", false, "Theme Store", {{"theme.json", "{}"}});
    dir = themeFolder("theme", {{"theme.json", "{}"}});
    RunResult r = merrowickIn(dir, {"theme", "dev", "--theme", paid, "--interval", "100ms"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: \"Paid\" is read-only in this store (licence: Theme Store)\n");

    r = merrowickIn(dir, {"theme", "dev", "--interval", "100ms"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: which theme? Pass --theme ID (see `merrowick theme list`), or push --new to create one\n");

    std::string id = store().addTheme("Draft", "unpublished", true, "", {{"theme.json", "{}"}});
    r = merrowick({"theme", "dev", "--theme", id, "--path", path("missing")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(systemWords(r.err), "Error: open " + toolPath(path("missing")) + ": no such file or directory\n");
    EXPECT_EQ(calls(store()), (Paths{"GET /themes/1", "GET /themes/2"}));
}

TEST_F(E2eDevTest, EveryKindOfSaveIsSeenOnceAndOnlyWhenTheBytesChange) {
    Files theme = smallTheme();
    theme["snippets/s.twig"] = "AAAA";
    theme["demo/d.json"] = "{}";
    std::string id = store().addTheme("Draft", "unpublished", true, "", theme);
    dir = themeFolder("theme", theme);
    startDev(id);

    // New, changed, deleted.
    put("sections/new.twig", "new");
    EXPECT_THAT(settle(), ElementsAre(uploaded("sections/new.twig")));
    put("assets/app.css", "body { margin: 1px; }\n");
    EXPECT_THAT(settle(), ElementsAre(uploaded("assets/app.css")));
    remove("sections/new.twig");
    EXPECT_THAT(settle(), ElementsAre(deleted("sections/new.twig")));
    EXPECT_EQ(store().themeFiles(id).count("sections/new.twig"), 0u);
    EXPECT_EQ(store().themeFiles(id)["assets/app.css"], "body { margin: 1px; }\n");

    // Saved without a change: touched, rewritten with the same bytes, renamed over with the same bytes.
    touch("sections/hero.twig");
    overwrite("templates/index.json", theme["templates/index.json"], false);
    put("layout/theme.twig", theme["layout/theme.twig"]);
    EXPECT_THAT(settle(), IsEmpty());

    // Edited and reverted while the loop was not looking.
    ASSERT_EQ(::kill(dev->pid(), SIGSTOP), 0);
    put("sections/hero.twig", "something else");
    put("sections/hero.twig", theme["sections/hero.twig"]);
    ASSERT_EQ(::kill(dev->pid(), SIGCONT), 0);
    EXPECT_THAT(settle(), IsEmpty());

    // An edit of the same size that leaves size and modification time as they were.
    overwrite("snippets/s.twig", "BBBB", true);
    EXPECT_THAT(settle(), ElementsAre(uploaded("snippets/s.twig")));
    overwrite("snippets/s.twig", "CCCC", true);
    EXPECT_THAT(settle(), ElementsAre(uploaded("snippets/s.twig")));
    EXPECT_EQ(store().themeFiles(id)["snippets/s.twig"], "CCCC");

    // Replaced by a rename with other bytes of the same size.
    put("snippets/s.twig", "DDDD");
    EXPECT_THAT(settle(), ElementsAre(uploaded("snippets/s.twig")));

    // Required files are never deleted; demo/ files are never sent; a file that breaks the
    // contract is not sent, and named once on stderr when it first appears.
    remove("theme.json");
    remove("layout/theme.twig");
    remove("config/settings_data.json");
    put("demo/new.json", "{}");
    remove("demo/d.json");
    put("sections/Bad.twig", "x");
    EXPECT_THAT(settle(), IsEmpty());
    put("theme.json", "{\"name\": \"changed\"}");
    EXPECT_THAT(settle(), ElementsAre(uploaded("theme.json")));
    Files now = store().themeFiles(id);
    EXPECT_EQ(now["theme.json"], "{\"name\": \"changed\"}");
    EXPECT_EQ(now.count("layout/theme.twig"), 1u);
    EXPECT_EQ(now.count("config/settings_data.json"), 1u);
    EXPECT_EQ(now.count("demo/d.json"), 1u);
    EXPECT_EQ(now.count("demo/new.json"), 0u);

    // A folder that cannot be scanned for a while (a pipe where a file should be) skips passes
    // silently; afterwards the loop goes on where it was.
    ASSERT_EQ(::mkfifo((dir + "/sections/pipe.twig").c_str(), 0644), 0);
    put("sections/later.twig", "later");
    std::this_thread::sleep_for(300ms);  // a few intervals, so that passes fail
    EXPECT_EQ(puts("sections/later.twig"), 0u);
    remove("sections/pipe.twig");
    EXPECT_THAT(settle(), ElementsAre(uploaded("sections/later.twig")));

    EXPECT_EQ(dev->text(Stream::Err),
              "  ! sections/Bad.twig is outside the theme file contract and will not be uploaded (lowercase, at most 4 "
              "levels)\n");
    EXPECT_TRUE(dev->running());
}

TEST_F(E2eDevTest, AFileWrittenInPiecesGoesOnceWithItsLastBytes) {
    std::string id = store().addTheme("Draft", "unpublished", true, "", smallTheme());
    dir = themeFolder("theme", smallTheme());
    startDev(id);
    // An editor or a build tool writing a file in a few pieces, a moment apart.
    std::string content;
    {
        std::ofstream f(dir + "/sections/long.twig", std::ios::binary);
        for (int i = 0; i < 4; ++i) {
            std::string piece(4096, char('a' + i));
            f.write(piece.data(), std::streamsize(piece.size()));
            f.flush();
            content += piece;
            std::this_thread::sleep_for(5ms);
        }
    }
    EXPECT_THAT(settle(), ElementsAre(uploaded("sections/long.twig")));
    EXPECT_EQ(puts("sections/long.twig"), 1u);
    EXPECT_EQ(store().themeFiles(id)["sections/long.twig"], content);
}

TEST_F(E2eDevTest, RefusedUploadsWaitForNewContent) {
    std::string id = store().addTheme("Draft", "unpublished", true, "", smallTheme());
    dir = themeFolder("theme", smallTheme());
    startDev(id);

    store().refuse("PUT", "/themes/1/files/sections/hero.twig", 422, "Template syntax error (line 1)");
    put("sections/hero.twig", "{% broken %}");
    EXPECT_THAT(settle(), ElementsAre(refused("sections/hero.twig", "Template syntax error (line 1)")));
    // The same bytes again are not sent again; other bytes are.
    put("sections/hero.twig", "{% broken %}");
    EXPECT_THAT(settle(), IsEmpty());
    EXPECT_EQ(puts("sections/hero.twig"), 1u);
    put("sections/hero.twig", "{% still broken %}");
    EXPECT_THAT(settle(), ElementsAre(refused("sections/hero.twig", "Template syntax error (line 1)")));
    store().clearOverrides();
    put("sections/hero.twig", "<h1>fixed</h1>");
    EXPECT_THAT(settle(), ElementsAre(uploaded("sections/hero.twig")));
    // Going back to the refused content is a change like any other now.
    put("sections/hero.twig", "{% broken %}");
    EXPECT_THAT(settle(), ElementsAre(uploaded("sections/hero.twig")));

    // A refused new file that is deleted again was never in the store: no deletion is sent.
    store().refuse("PUT", "/themes/1/files/sections/doomed.twig", 422, "no");
    put("sections/doomed.twig", "x");
    EXPECT_THAT(settle(), ElementsAre(refused("sections/doomed.twig", "no")));
    remove("sections/doomed.twig");
    EXPECT_THAT(settle(), IsEmpty());

    // A refused deletion is reported and not tried again.
    store().refuse("DELETE", "/themes/1/files/assets/app.css", 409, "in use");
    remove("assets/app.css");
    EXPECT_THAT(settle(), ElementsAre(refused("assets/app.css", "in use")));
    EXPECT_THAT(settle(), IsEmpty());

    Paths sent;
    for (const std::string& c : changes(store()))
        if (c.find("marker") == std::string::npos) sent.push_back(c);
    EXPECT_EQ(sent, (Paths{"PUT /themes/1/files/sections/hero.twig", "PUT /themes/1/files/sections/hero.twig",
                           "PUT /themes/1/files/sections/hero.twig", "PUT /themes/1/files/sections/hero.twig",
                           "PUT /themes/1/files/sections/doomed.twig", "DELETE /themes/1/files/assets/app.css"}));
    EXPECT_EQ(dev->text(Stream::Err), "");
}

TEST_F(E2eDevTest, TheIgnoreFileIsReadAgainOnEveryPass) {
    Files theme = smallTheme();
    theme["assets/extra.css"] = "extra";
    std::string id = store().addTheme("Draft", "unpublished", true, "", theme);
    dir = themeFolder("theme", theme);
    startDev(id);

    put(".merrowickignore", "*.css\ntheme.json\n");
    EXPECT_THAT(settle(), UnorderedElementsAre(deleted("assets/app.css"), deleted("assets/extra.css")));
    Files now = store().themeFiles(id);
    EXPECT_EQ(now.count("assets/app.css") + now.count("assets/extra.css"), 0u);
    EXPECT_EQ(now.count("theme.json"), 1u);

    remove(".merrowickignore");
    EXPECT_THAT(settle(), UnorderedElementsAre(uploaded("assets/app.css"), uploaded("assets/extra.css"),
                                               uploaded("theme.json")));
    EXPECT_EQ(store().themeFiles(id), [&] {
        Files expected = theme;
        for (int i = 1; i <= markers; ++i)
            expected["snippets/marker-" + std::to_string(i) + ".twig"] = "marker " + std::to_string(i);
        return expected;
    }());
}

TEST_F(E2eDevTest, OnePassPrintsItsUploadsBeforeItsDeletionsUnderOneStamp) {
    Files theme = smallTheme();
    for (const char* p : {"snippets/a.twig", "snippets/b.twig", "snippets/c.twig"}) theme[p] = p;
    std::string id = store().addTheme("Draft", "unpublished", true, "", theme);
    dir = themeFolder("theme", theme);
    startDev(id);

    // The new snippets folder trades places with the old one in one step, so one pass sees all
    // of it: b changed, d and e new, a and c gone.
    std::string next = path("snippets-next");
    writeTree(next, {{"b.twig", "b changed"}, {"d.twig", "d"}, {"e.twig", "e"}});
    ASSERT_EQ(::renameat2(AT_FDCWD, next.c_str(), AT_FDCWD, (dir + "/snippets").c_str(), RENAME_EXCHANGE), 0)
        << std::strerror(errno);
    std::vector<std::string> lines = waitLines(5);
    ASSERT_EQ(lines.size(), 5u) << dev->text();
    for (const std::string& l : lines) {
        EXPECT_TRUE(stamped(l)) << l;
        EXPECT_EQ(l.substr(0, 8), lines[0].substr(0, 8)) << "one stamp per pass";
    }
    std::vector<std::string> rest;
    for (const std::string& l : lines) rest.push_back(l.substr(8));
    EXPECT_THAT(Paths(rest.begin(), rest.begin() + 3),
                UnorderedElementsAre(uploaded("snippets/b.twig"), uploaded("snippets/d.twig"), uploaded("snippets/e.twig")));
    EXPECT_THAT(Paths(rest.begin() + 3, rest.end()),
                UnorderedElementsAre(deleted("snippets/a.twig"), deleted("snippets/c.twig")));
}

}  // namespace
}  // namespace e2e

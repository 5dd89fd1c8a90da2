// theme pull: downloads what is missing or different, writes it safely inside the folder, binds.
#include <gmock/gmock.h>

#include <filesystem>

#include "harness.h"
#include "sync_support.h"

namespace e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Paths = std::vector<std::string>;

// Shared ground for the pull tests: the store is saved before each test body runs, so the commands
// below name a theme and a folder but no --store. StoreTest's own SetUp goes first because
// saveStore relies on the fixture it prepares.
class E2ePullTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        saveStore();
    }
};

// Follows one folder through two pulls. The first has to sort the store's files into missing,
// changed and equal; the second starts from the folder and binding the first one left, so the
// order of the two runs matters.
TEST_F(E2ePullTest, WritesOnlyMissingAndChangedFilesThenNothing) {
    std::map<std::string, std::string> remote = smallTheme("Harbour");
    remote["sections/new/deep/card.twig"] = "<div>card</div>\n";  // folders missing locally
    remote["snippets/same.twig"] = "same\n";
    std::string id = store().addTheme("Harbour", "unpublished", true, "", remote);

    std::string dir = themeFolder("theme", {
        {"assets/app.css", "body { color: red; }\n"},   // changed in the store
        {"snippets/same.twig", "same\n"},               // equal
        {"sections/mine.twig", "mine\n"},               // the store lacks it: left alone
        {"README.md", "notes\n"},
    });
    // 0600 differs from the 0644 that a newly written file gets further down, so the later mode
    // check can tell a kept mode from a default one.
    std::filesystem::permissions(dir + "/assets/app.css", std::filesystem::perms(0600));

    // One at a time, so that the store sees the downloads in the order they go.
    RunResult r = merrowick({"theme", "pull", "--theme", id, "--path", dir, "--jobs", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The store holds eight files: six from smallTheme and the two added above. Only
    // snippets/same.twig matches, which gives 7 and 1. The local sections/mine.twig and README.md
    // enter neither count.
    EXPECT_EQ(r.out, "Pulled \"Harbour\": 7 files changed, 1 up to date.\n");
    EXPECT_EQ(r.err, "");
    // One theme request, then one download per file to write, in the store's order.
    EXPECT_EQ(calls(store()), (Paths{"GET /themes/" + id, "GET /themes/1/files/assets/app.css",
                                     "GET /themes/1/files/config/settings_data.json",
                                     "GET /themes/1/files/layout/theme.twig",
                                     "GET /themes/1/files/sections/hero.twig",
                                     "GET /themes/1/files/sections/new/deep/card.twig",
                                     "GET /themes/1/files/templates/index.json", "GET /themes/1/files/theme.json"}));
    // The theme request and the seven downloads, eight requests in all, share a single connection.
    EXPECT_EQ(store().connections(), 1u);

    // The expected folder is the store's files, plus the two local ones the store lacks, plus the
    // binding the pull writes. The comparison covers the whole tree, so a stray or deleted file
    // fails it too.
    std::map<std::string, std::string> expected = remote;
    expected["sections/mine.twig"] = "mine\n";
    expected["README.md"] = "notes\n";
    expected[".merrowick.json"] = bindingText("dev", id);
    EXPECT_EQ(readTree(dir), expected);  // nothing else: no temporary file is left behind
    if (!isWindowsBinary()) {  // Windows files have no POSIX modes to keep
        EXPECT_EQ(fileMode(dir + "/assets/app.css"), 0600);  // an existing file keeps its mode
        EXPECT_EQ(fileMode(dir + "/sections/new/deep/card.twig"), 0644);
        EXPECT_EQ(fileMode(dir + "/sections/new/deep"), 0755);
    }

    // Bound now: the second pull needs no --theme and downloads nothing.
    store().clearRequests();
    r = merrowick({"theme", "pull", "--path", dir});
    ASSERT_EQ(r.status, 0) << r.err;
    // The answer to the theme request is enough to find all eight files equal, so the single call
    // checked next is the whole traffic of an unchanged pull.
    EXPECT_EQ(r.out, "Pulled \"Harbour\": 0 files changed, 8 up to date.\n");
    EXPECT_EQ(calls(store()), Paths{"GET /themes/1"});
    EXPECT_EQ(readTree(dir), expected);
}

TEST_F(E2ePullTest, FilesTheScanDoesNotListAreWrittenAgainEveryTime) {
    // The ignore file hides the map, and Upper.css breaks the contract: neither is in the scan,
    // so both count as missing.
    std::string id = store().addTheme("Maps", "unpublished", true, "",
                                      {{"theme.json", "{}"}, {"assets/app.js.map", "{}"}, {"assets/app.js", "x"},
                                       {"assets/Upper.css", "u"}});
    std::string dir = themeFolder("theme", {{".merrowickignore", "*.map\n"}});
    for (int i = 0; i < 2; ++i) {
        RunResult r = merrowick({"theme", "pull", "--theme", id, "--path", dir});
        ASSERT_EQ(r.status, 0) << r.err;
        // The first pass finds an empty theme and writes all four files. On the second, theme.json
        // and assets/app.js are scanned and match, while the map and Upper.css are on disk but
        // unseen, so those two are fetched again.
        EXPECT_EQ(r.out, i == 0 ? "Pulled \"Maps\": 4 files changed, 0 up to date.\n"
                                : "Pulled \"Maps\": 2 files changed, 2 up to date.\n");
    }
}

TEST_F(E2ePullTest, OnlyNarrowsTheDownloadsAndCountsTheRestAsUpToDate) {
    std::string id = store().addTheme("Harbour", "unpublished", true, "", smallTheme("Harbour"));
    std::string dir = themeFolder("theme", {});
    // The two --only patterns add up, so a file matching either one is pulled. The stray word at
    // the end is accepted without an error.
    RunResult r = merrowick({"theme", "pull", "--theme", id, "--path", dir, "--only", "sections/*", "--only",
                             "theme.json", "extra-word"});
    ASSERT_EQ(r.status, 0) << r.err;
    // "Up to date" here means "not written": four of the six files are absent from the empty
    // folder, yet they are counted there because no pattern selects them.
    EXPECT_EQ(r.out, "Pulled \"Harbour\": 2 files changed, 4 up to date.\n");
    EXPECT_EQ(listTree(dir), (Paths{".merrowick.json", "sections/hero.twig", "theme.json"}));
}

TEST_F(E2ePullTest, PathsThatClimbOutAreNeverWritten) {
    CannedTheme t;
    t.name = "Hostile";
    // Ten paths, of which one may be written. The two dots in assets/app..min.js sit inside a name
    // and lead nowhere, but that path is skipped as well. The NUL entry passes its length, 14,
    // since a plain literal would end at the NUL.
    t.files = {{"layout/../../escaped.txt", "x"}, {"/abs.txt", "x"},          {"a\\..\\escaped.txt", "x"},
               {"sections/..", "x"},              {"..", "x"},                {"\\abs.txt", "x"},
               {"sections/ok.twig", "ok\n"},      {"assets/app..min.js", "x"},
               // A drive letter would make a folder "C:" here, and a NUL byte would cut the name
               // short onto another file's ("assets/a").
               {"C:/x.txt", "x"},                 {std::string("assets/a\0b.css", 14), "x"}};
    store().override("GET", "/themes/1", 200, themeAnswer(t));
    // Each of these paths gets a working download, so a path wrongly let through would be fetched
    // and written, and the checks below would see it.
    for (const auto& [path, content] : t.files)
        if (path.find('\0') == std::string::npos)
            store().override("GET", "/themes/1/files/" + path, 200, content, "application/octet-stream");

    // The theme sits one level down so that an escape lands somewhere the test can list:
    // layout/../../escaped.txt would become parent/escaped.txt.
    std::string dir = themeFolder("parent/theme", {});
    RunResult r = merrowick({"theme", "pull", "--theme", "1", "--path", dir});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Pulled \"Hostile\": 1 files changed, 9 up to date.\n");
    // Refused paths are dropped before their download, not merely before the write.
    EXPECT_EQ(calls(store()), (Paths{"GET /themes/1", "GET /themes/1/files/sections/ok.twig"}));
    EXPECT_EQ(listTree(path("parent")), (Paths{"theme/.merrowick.json", "theme/sections/ok.twig"}));
}

TEST_F(E2ePullTest, ALinkedFolderThatLeadsOutsideIsNotWrittenThrough) {
    std::string id = store().addTheme("Harbour", "unpublished", true, "",
                                      {{"theme.json", "{}"}, {"sections/hero.twig", "new\n"}, {"assets/a.css", "a"}});
    std::string outside = path("outside");
    writeFile(outside + "/hero.twig", "old\n");
    std::string dir = themeFolder("theme", {});
    // The path sections/hero.twig is harmless as text; only the link on disk takes it outside, so
    // checking the path's spelling would not catch it.
    std::filesystem::create_directory_symlink(outside, dir + "/sections");

    RunResult r = merrowick({"theme", "pull", "--theme", id, "--path", dir});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(outside + "/hero.twig"), "old\n");
    EXPECT_EQ(listTree(outside), Paths{"hero.twig"});
    EXPECT_EQ(readFile(dir + "/assets/a.css"), "a");
    // The file behind the link is passed over without failing the pull: theme.json and
    // assets/a.css are written, and hero.twig falls into the "up to date" count although its
    // content differs.
    EXPECT_EQ(r.out, "Pulled \"Harbour\": 2 files changed, 1 up to date.\n");
}

TEST_F(E2ePullTest, ARefusedDownloadEndsThePullAndLeavesTheFolderWhole) {
    std::string id = store().addTheme("Harbour", "unpublished", true, "",
                                      {{"assets/a.css", "new a"}, {"assets/b.css", "new b"}, {"theme.json", "{}"}});
    // The folder is already bound to theme 9, which makes it visible whether a failed pull
    // rewrites the binding.
    std::string dir = themeFolder("theme", {{"assets/b.css", "old b"}, {".merrowick.json", "{\"theme\": \"9\"}\n"}});
    store().refuse("GET", "/themes/1/files/assets/b.css", 503, "the store is busy");

    // One at a time: nothing after the refused download has started when it fails.
    RunResult r = merrowick({"theme", "pull", "--theme", id, "--path", dir, "--jobs", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The pull puts the file's path before the error. The second mention belongs to the refusal's
    // own message, as the 500 answer below has the path prefix just once.
    EXPECT_EQ(r.err, "Error: assets/b.css: assets/b.css: the store is busy\n");
    // The file before it stays written, the refused one keeps its old bytes, nothing after it
    // is fetched, and the binding is not touched.
    EXPECT_EQ(readTree(dir), (std::map<std::string, std::string>{
                                 {"assets/a.css", "new a"}, {"assets/b.css", "old b"},
                                 {".merrowick.json", "{\"theme\": \"9\"}\n"}}));
    // theme.json comes after assets/b.css in the store's order, so the refused request being the
    // last one shows that the pull stopped there.
    EXPECT_EQ(calls(store()).back(), "GET /themes/1/files/assets/b.css");

    // A body that is not an error answer gives the method, path and status.
    store().override("GET", "/themes/1/files/assets/b.css", 500, "<html>oops</html>", "text/html");
    // This run needs no --jobs 1, because only the error text is checked and not which other
    // downloads took place.
    r = merrowick({"theme", "pull", "--theme", id, "--path", dir});
    EXPECT_EQ(r.err, "Error: assets/b.css: GET /themes/1/files/assets/b.css answered 500\n");
}

// Writing sections/a/b.twig needs a folder where a plain file stands. The pull reports that
// instead of replacing the file, and because the binding comes after the downloads, the folder
// stays unbound.
TEST_F(E2ePullTest, AFileInTheWayEndsThePullWithTheSystemsError) {
    std::string id = store().addTheme("Harbour", "unpublished", true, "", {{"sections/a/b.twig", "b"}});
    std::string dir = themeFolder("theme", {{"sections/a", "a file, not a folder"}});
    RunResult r = merrowick({"theme", "pull", "--theme", id, "--path", dir});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(isWindowsBinary() ? "sections\\a: not a directory" : "sections/a: not a directory"));
    EXPECT_EQ(bindingOf(dir), "");
}

TEST_F(E2ePullTest, AMissingFolderFailsAfterTheThemeRequest) {
    std::string id = store().addTheme("Harbour", "unpublished", true, "", smallTheme("Harbour"));
    RunResult r = merrowick({"theme", "pull", "--theme", id, "--path", path("missing")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(systemWords(r.err), "Error: open " + toolPath(path("missing")) + ": no such file or directory\n");
    // The theme is looked up before the folder is opened, so one request is made, and no download
    // follows. The pull does not create the folder it was given either.
    EXPECT_EQ(calls(store()), Paths{"GET /themes/1"});
    EXPECT_FALSE(exists(path("missing")));
}

TEST_F(E2ePullTest, WithoutAThemeOrWithAnUnknownOneNothingIsWritten) {
    std::string dir = themeFolder("theme", {});
    RunResult r = merrowick({"theme", "pull", "--path", dir});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: which theme? Pass --theme ID (see `merrowick theme list`), or push --new to create one\n");
    // With neither --theme nor a binding there is no theme to ask for, so the command ends before
    // any request.
    EXPECT_THAT(calls(store()), IsEmpty());

    r = merrowick({"theme", "pull", "--path", dir, "--theme", "77"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: no theme with id \"77\" in this store\n");
    // An unknown theme leaves no binding behind, which would otherwise send the next pull to a
    // theme the store does not have.
    EXPECT_THAT(listTree(dir), IsEmpty());
}

TEST_F(E2ePullTest, PullingAnotherThemeRebindsTheFolder) {
    std::string first = store().addTheme("One", "unpublished", true, "", {{"theme.json", "1"}});
    std::string second = store().addTheme("Two", "unpublished", true, "", {{"theme.json", "2"}});
    std::string dir = themeFolder("theme", {});
    ASSERT_EQ(merrowick({"theme", "pull", "--theme", first, "--path", dir}).status, 0);
    EXPECT_EQ(bindingOf(dir), bindingText("dev", first));
    // The folder is bound to the first theme by now, and --theme wins over that binding. Both
    // themes hold the same path with different content, so the file counts as changed and is
    // overwritten.
    RunResult r = merrowick({"theme", "pull", "--theme", second, "--path", dir});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Pulled \"Two\": 1 files changed, 0 up to date.\n");
    EXPECT_EQ(bindingOf(dir), bindingText("dev", second));
    EXPECT_EQ(readFile(dir + "/theme.json"), "2");
}

}  // namespace
}  // namespace e2e

// theme push: the plan applied to a store theme, every road through the command, and --new.
#include <gmock/gmock.h>

#include <filesystem>

#include "files/zip.h"
#include "harness.h"
#include "sync_support.h"

namespace e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Paths = std::vector<std::string>;
using Files = std::map<std::string, std::string>;

// Opens the line printed for an uploaded file, as kCross below opens the one for a deleted file.
// The marks are spelled out byte by byte, so comparing them with the tool's output does not depend
// on the encoding of this source.
const std::string kTick = "  \xE2\x9C\x93 ";
const std::string kCross = "  \xE2\x9C\x97 ";

// The stderr line for a path the folder scan turns down. A test that expects several joins them in
// path order, sections/Bad.twig before snippets/a/b/c/x.twig. The file name counts as a level:
// snippets/a/b/c/x.twig has five and is turned down.
std::string skippedWarning(const std::string& path) {
    return "  ! " + path + " is outside the theme file contract and will not be uploaded (lowercase, at most 4 levels)\n";
}

// Fixture for pushing a local folder to the test store. The store is saved in the tool's
// configuration before each test, so push finds an address and a token without --store, and the
// tests expect the name dev in the binding that push writes.
class E2ePushTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        saveStore();
    }
    std::string previewOf(const std::string& id) { return store().storeURL() + "/?preview_theme_id=" + id; }
    // Runs theme push on dir with the test's arguments after --path. An entry of env replaces the
    // one toolOptions set under the same name; the --new tests use this to move the temporary
    // folder.
    RunResult push(const std::string& dir, std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
        RunOptions o = toolOptions({"theme", "push", "--path", dir});
        o.args.insert(o.args.end(), args.begin(), args.end());
        for (const auto& [k, v] : env) o.env[k] = v;
        return run(o);
    }
};

// Traces one plan from both file lists to the final store state. Of the 16 local files 10 are
// sent: same.twig is unchanged, settings_data.json keeps the store's copy, demo/local.json and
// README.md are passed over in silence, and Bad.twig and the five-level path are passed over with
// a warning.
TEST_F(E2ePushTest, UploadsInFolderOrderThenDeletesInTheStoresOrder) {
    Files remote = {
        {"theme.json", "{\"name\": \"old\"}"},      {"layout/theme.twig", "layout"},  // required: kept
        {"config/settings_data.json", "remote"},    {"sections/same.twig", "same"},
        {"snippets/old.twig", "old"},               {"assets/old.css", "old"},
        {"templates/gone.json", "{}"},              {"demo/remote.json", "{}"},
    };
    std::string id = store().addTheme("Harbour", "unpublished", true, "", remote);
    // The store's list in an order of its own: deletions follow it, uploads do not.
    CannedTheme answer;
    // The canned answer carries the real id, so the PUT and DELETE requests that follow still
    // reach the stored theme. Its preview address is unlike the one the store would build, which
    // shows that the last output line is taken from the answer.
    answer.id = id;
    answer.name = "Harbour";
    answer.previewURL = "https://harbour.example/preview?x=1";
    // This order differs from the sorted order of the map. The three files to delete stand here as
    // templates, snippets, assets, and the deletions below must come in that same sequence.
    for (const char* p : {"templates/gone.json", "snippets/old.twig", "theme.json", "demo/remote.json",
                          "assets/old.css", "layout/theme.twig", "config/settings_data.json", "sections/same.twig"})
        answer.files.emplace_back(p, remote[p]);
    store().override("GET", "/themes/" + id, 200, themeAnswer(answer));

    std::string dir = themeFolder("theme", {
        {"theme.json", "{\"name\": \"new\"}"},      {"config/settings_data.json", "local"},
        {"sections/same.twig", "same"},             {"templates/index.json", "{}"},
        {"sections/b.twig", "b"},                   {"sections/a.twig", "a"},
        {"blocks/x.twig", "x"},                     {"snippets/s.twig", "s"},
        {"config/settings_schema.json", "[]"},      {"locales/en.json", "{}"},
        {"assets/ba.css", "ba"},                    {"assets/b.css", "b"},
        {"demo/local.json", "{}"},                  {"sections/Bad.twig", "bad"},
        {"README.md", "notes"},                     {"snippets/a/b/c/x.twig", "too deep"},
    });

    // One at a time, so that the store sees the changes in the order they go.
    RunResult r = push(dir, {"--theme", id, "--jobs", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Folders go in a fixed order with theme.json last, and names inside a folder go in byte
    // order: b.css comes before ba.css because '.' sorts below 'a'.
    Paths uploads = {"assets/b.css",   "assets/ba.css",  "locales/en.json", "config/settings_schema.json",
                     "snippets/s.twig", "blocks/x.twig", "sections/a.twig", "sections/b.twig",
                     "templates/index.json", "theme.json"};
    // Five remote files missing from this list stay for different reasons: theme.json is
    // overwritten, layout/theme.twig is required, settings_data.json is the store's own, same.twig
    // is equal on both sides and demo/remote.json is outside the plan.
    Paths deletes = {"templates/gone.json", "snippets/old.twig", "assets/old.css"};
    std::string out;
    for (const std::string& p : uploads) out += kTick + p + "\n";
    for (const std::string& p : deletes) out += kCross + p + " (deleted)\n";
    out += "Pushed 10 files, deleted 3.\nPreview: https://harbour.example/preview?x=1\n";
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, skippedWarning("sections/Bad.twig") + skippedWarning("snippets/a/b/c/x.twig"));

    // The same two lists give the expected requests, so the printed lines and the traffic are held
    // to one order. The theme is the first one added, hence the id 1 in the addresses.
    Paths sent;
    for (const std::string& p : uploads) sent.push_back("PUT /themes/1/files/" + p);
    for (const std::string& p : deletes) sent.push_back("DELETE /themes/1/files/" + p);
    EXPECT_EQ(changes(store()), sent);
    // With --jobs 1 the theme request and the 13 changes share one connection; opening a new one
    // per request would fail here.
    EXPECT_EQ(store().connections(), 1u);

    Files now = store().themeFiles(id);
    EXPECT_EQ(now["config/settings_data.json"], "remote");  // the store's settings are kept
    EXPECT_EQ(now["layout/theme.twig"], "layout");
    EXPECT_EQ(now["demo/remote.json"], "{}");
    EXPECT_EQ(now.count("demo/local.json"), 0u);
    EXPECT_EQ(now["theme.json"], "{\"name\": \"new\"}");
    // The store began with 8 files. Three were deleted, and of the 10 uploads nine were new while
    // theme.json replaced its old copy: 8 - 3 + 9 = 14.
    EXPECT_EQ(now.size(), 14u);
    EXPECT_EQ(bindingOf(dir), bindingText("dev", id));

    // A glob that names the settings file overwrites the store's copy.
    store().clearOverrides();
    store().clearRequests();
    // No --theme this time: the id comes from the binding the first push wrote. With the override
    // gone the store answers for itself, so the preview address is now the one previewOf builds.
    r = push(dir, {"--only", "config/settings_data.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kTick + "config/settings_data.json\nPushed 1 files, deleted 0.\nPreview: " + previewOf(id) + "\n");
    EXPECT_EQ(store().themeFiles(id)["config/settings_data.json"], "local");
}

// The plan holds five changes: three uploads, as theme.json is equal on both sides, and two
// deletions. One of each kind is refused, which gives the "2 of 5" in the error. A refusal does
// not stop the changes after it, but it does rule out the summary, the binding and the publish.
TEST_F(E2ePushTest, RefusalsAreReportedAfterEveryChangeAndEndTheCommand) {
    std::string id = store().addTheme("Harbour", "unpublished", true, "",
                                      {{"theme.json", "{}"}, {"snippets/x.twig", "x"}, {"snippets/y.twig", "y"}});
    std::string dir = themeFolder("theme", {{"theme.json", "{}"}, {"assets/a.css", "a"}, {"assets/b.css", "b"},
                                            {"sections/c.twig", "c"}, {".merrowick.json", "{\"theme\": \"1\"}\n"}});
    store().refuse("PUT", "/themes/1/files/assets/b.css", 422, "too big for this store");
    store().refuse("DELETE", "/themes/1/files/snippets/y.twig", 409, "used by a template");

    RunResult r = push(dir, {"--publish", "--jobs", "1"});
    EXPECT_EQ(r.status, 1);
    // A refused change gets no tick or cross line; it shows up on stderr with the store's own
    // message. The "Pushed" summary and the preview line are absent too.
    EXPECT_EQ(r.out, kTick + "assets/a.css\n" + kTick + "sections/c.twig\n" + kCross + "snippets/x.twig (deleted)\n");
    EXPECT_EQ(r.err,
              "  ! assets/b.css: too big for this store\n"
              "  ! snippets/y.twig: used by a template\n"
              "Error: 2 of 5 changes were refused\n");
    // Every change was tried once, in order; what went through stays; no binding, no publish.
    EXPECT_EQ(changes(store()),
              (Paths{"PUT /themes/1/files/assets/a.css", "PUT /themes/1/files/assets/b.css",
                     "PUT /themes/1/files/sections/c.twig", "DELETE /themes/1/files/snippets/x.twig",
                     "DELETE /themes/1/files/snippets/y.twig"}));
    // The refused upload b.css never arrived and the refused deletion y.twig is still there, while
    // the other three changes were not rolled back.
    EXPECT_EQ(store().themeFiles(id), (Files{{"theme.json", "{}"}, {"assets/a.css", "a"}, {"sections/c.twig", "c"},
                                             {"snippets/y.twig", "y"}}));
    // The binding is compared to the byte. A rewrite, even with the same theme, would add the
    // store's name and change the layout.
    EXPECT_EQ(bindingOf(dir), "{\"theme\": \"1\"}\n");
    EXPECT_EQ(store().theme(id)->role, "unpublished");
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(store().token())));
}

// With changes pending, --dry-run also holds back --publish: the single request is the GET that
// fetches the theme for comparison, and the binding keeps its "{}". The path warning still goes to
// stderr, apart from the list on stdout.
TEST_F(E2ePushTest, DryRunListsChangesAndTouchesNothing) {
    std::string id = store().addTheme("Harbour", "unpublished", true, "", {{"theme.json", "{}"}, {"assets/old.css", "o"}});
    std::string dir = themeFolder("theme", {{"theme.json", "{}"}, {"sections/b.twig", "b"}, {"assets/a.css", "a"},
                                            {"sections/Bad.twig", "x"}, {".merrowick.json", "{}"}});
    RunResult r = push(dir, {"--theme", id, "--dry-run", "--publish"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "  upload assets/a.css\n  upload sections/b.twig\n  delete assets/old.css\n2 to upload, 1 to delete.\n");
    EXPECT_EQ(r.err, skippedWarning("sections/Bad.twig"));
    EXPECT_EQ(calls(store()), Paths{"GET /themes/1"});
    EXPECT_EQ(bindingOf(dir), "{}");
}

// With an empty plan the command takes the same road with and without --dry-run: it writes the
// binding, publishes and prints the preview. So --dry-run holds back file changes here, but not
// the publish.
TEST_F(E2ePushTest, AnUpToDateThemeIsBoundPublishedAndPreviewedWithOrWithoutDryRun) {
    for (bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "dry run" : "push");
        std::string id = store().addTheme("Harbour", "unpublished", true, "", {{"theme.json", "{}"}});
        // The folder is named after the theme's id, which gives each round a fresh folder whose
        // binding the other round has not written.
        std::string dir = themeFolder("theme" + id, {{"theme.json", "{}"}, {".merrowick.json", "{}"}});
        store().clearRequests();
        std::vector<std::string> args = {"--theme", id, "--publish"};
        if (dryRun) args.push_back("--dry-run");
        RunResult r = push(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "\"Harbour\" is up to date.\nPublished \"Harbour\".\nPreview: " + previewOf(id) + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(calls(store()), (Paths{"GET /themes/" + id, "POST /themes/" + id + "/publish"}));
        EXPECT_EQ(store().theme(id)->role, "published");
        EXPECT_EQ(bindingOf(dir), bindingText("dev", id));
    }
}

// The order is upload, binding, publish. When the publish fails the exit status is 1 and no
// preview line is printed, yet the folder is already bound, so a later push without --theme goes
// to the same theme.
TEST_F(E2ePushTest, AFailedPublishComesAfterTheBinding) {
    std::string id = store().addTheme("Harbour", "unpublished", true, "", {{"theme.json", "{}"}});
    std::string dir = themeFolder("theme", {{"theme.json", "{}"}, {"assets/a.css", "a"}});
    store().refuse("POST", "/themes/1/publish", 422, "this theme cannot be published yet");
    RunResult r = push(dir, {"--theme", id, "--publish"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kTick + "assets/a.css\nPushed 1 files, deleted 0.\n");
    EXPECT_EQ(r.err, "Error: this theme cannot be published yet\n");
    EXPECT_EQ(bindingOf(dir), bindingText("dev", id));
}

// No theme is added to the store here; the override alone answers the GET. Its theme.json equals
// the local one, so the plan is empty and the command goes straight to the preview line, which
// keeps its trailing space when the address is empty.
TEST_F(E2ePushTest, AnEmptyPreviewAddressStillPrintsThePreviewWord) {
    CannedTheme t;
    t.name = "Bare";
    t.files = {{"theme.json", "{}"}};
    store().override("GET", "/themes/1", 200, themeAnswer(t));
    std::string dir = themeFolder("theme", {{"theme.json", "{}"}});
    RunResult r = push(dir, {"--theme", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\"Bare\" is up to date.\nPreview: \n");
}

// The theme is added with false for its third argument and a licence name. The command learns of
// this from the GET, after the folder scan, and stops there: no file request, no publish and no
// binding. Quotes inside the theme's name are escaped in the error.
TEST_F(E2ePushTest, AReadOnlyThemeIsRefusedBeforeAnyChange) {
    std::string id = store().addTheme("Paid \"Pro\"", "unpublished", false, "Theme Store", {{"theme.json", "{}"}});
    std::string dir = themeFolder("theme", {{"theme.json", "{}"}, {"assets/a.css", "a"}, {"sections/Bad.twig", "x"}});
    RunResult r = push(dir, {"--theme", id, "--publish"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, skippedWarning("sections/Bad.twig") +
                         "Error: \"Paid \\\"Pro\\\"\" is read-only in this store (licence: Theme Store) - buy it, or "
                         "work in a development store\n");
    EXPECT_EQ(calls(store()), Paths{"GET /themes/1"});
    EXPECT_EQ(bindingOf(dir), "");
}

// The folder is scanned before the theme is chosen, so the path warning precedes the error. Both
// failures come before the first request to the store.
TEST_F(E2ePushTest, WithoutAThemeTheCommandFailsAfterTheScanWarnings) {
    std::string dir = themeFolder("theme", {{"theme.json", "{}"}, {"sections/Bad.twig", "x"}});
    RunResult r = push(dir, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, skippedWarning("sections/Bad.twig") +
                         "Error: which theme? Pass --theme ID (see `merrowick theme list`), or push --new to create one\n");
    EXPECT_THAT(calls(store()), IsEmpty());

    // A theme is given here, so the missing folder is what stops the command.
    r = push(path("missing"), {"--theme", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(systemWords(r.err), "Error: open " + toolPath(path("missing")) + ": no such file or directory\n");
    EXPECT_THAT(calls(store()), IsEmpty());
}

// Each case filters one full plan of two uploads and two deletions. A pattern limits both kinds, a
// bare folder name takes the files inside it, and repeated --only options add up. "*.css" matches
// nothing because its star does not reach across the slash in assets/new.css.
TEST_F(E2ePushTest, NoDeleteAndOnlyNarrowThePlan) {
    struct Case {
        std::vector<std::string> args;
        Paths changes;
    } cases[] = {
        {{}, {"PUT assets/new.css", "PUT sections/new.twig", "DELETE assets/old.css", "DELETE sections/old.twig"}},
        {{"--nodelete"}, {"PUT assets/new.css", "PUT sections/new.twig"}},
        {{"--only", "sections/*"}, {"PUT sections/new.twig", "DELETE sections/old.twig"}},
        {{"--only", "sections", "--nodelete"}, {"PUT sections/new.twig"}},
        {{"--only", "assets/old.css", "--only", "assets/new.css"}, {"PUT assets/new.css", "DELETE assets/old.css"}},
        {{"--only", "*.css"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // Each case gets a new theme and folder, since a push changes the store and binds the
        // folder and would alter the starting point of the next case.
        std::string id = store().addTheme("Harbour", "unpublished", true, "",
                                          {{"theme.json", "{}"}, {"assets/old.css", "o"}, {"sections/old.twig", "o"}});
        std::string dir = themeFolder("theme" + id, {{"theme.json", "{}"}, {"assets/new.css", "n"}, {"sections/new.twig", "n"}});
        store().clearRequests();
        std::vector<std::string> args = c.args;
        // One at a time, so that the store sees the changes in the order they go.
        args.insert(args.begin(), {"--theme", id, "--jobs", "1"});
        RunResult r = push(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        Paths sent;
        for (const std::string& s : changes(store())) {
            // Cuts the theme's id out of the request, as it differs from case to case: "PUT
            // /themes/3/files/assets/new.css" becomes "PUT assets/new.css". The 7 is the length of
            // "/files/".
            size_t files = s.find("/files/");
            sent.push_back(s.substr(0, s.find(' ')) + " " + s.substr(files + 7));
        }
        EXPECT_EQ(sent, c.changes);
        // A filter that leaves nothing to do gives the same message as a theme that really is
        // equal.
        if (c.changes.empty()) {
            EXPECT_EQ(r.out, "\"Harbour\" is up to date.\nPreview: " + previewOf(id) + "\n");
        }
    }
}

// ---- --new

class E2ePushNewTest : public E2ePushTest {
protected:
    // The folder that TMPDIR will name has to exist before the tool runs, and it starts out empty,
    // so whatever is found in it later came from the run.
    void SetUp() override {
        E2ePushTest::SetUp();
        std::filesystem::create_directories(tmp());
    }
    std::string tmp() const { return path("tmp"); }
    // Puts --new ahead of the test's arguments and points the tool's temporary files at tmp(),
    // where expectNoTemporaryArchive looks for leftovers.
    RunResult pushNew(const std::string& dir, std::vector<std::string> args) {
        args.insert(args.begin(), "--new");
        if (isWindowsBinary()) return push(dir, args, {});
        return push(dir, args, {{"TMPDIR", tmp()}});
    }
    // The temporary archive is gone. The Windows program takes its temporary folder from the Wine
    // prefix's registry (TMPDIR would only move Wine's own server), one folder for every test
    // running at once; there the native run and the unit tests of the temporary file stand in.
    void expectNoTemporaryArchive() {
        if (!isWindowsBinary()) {
            EXPECT_THAT(listTree(tmp()), IsEmpty());
        }
    }
};

// Pushes one folder to two themes with equal contents, first one request at a time and then with
// the default number in flight. Output and final files must match, although answers may arrive in
// another order.
TEST_F(E2ePushTest, ManyRequestsAtOncePrintWhatOneAtATimePrintsOverAtMostThatManyConnections) {
    Files remote = smallTheme();
    for (int i = 0; i < 12; ++i) remote["snippets/old" + std::to_string(i) + ".twig"] = "old";
    Files local = smallTheme();
    for (int i = 0; i < 30; ++i) {
        // The sizes run from 1000 to 3813 bytes (1000 + 97 * 29), so uploads in flight together do
        // not all take the same amount of work.
        local["assets/a" + std::to_string(i) + ".css"] = std::string(size_t(1000 + 97 * i), 'a');
        local["sections/s" + std::to_string(i) + ".twig"] = "s" + std::to_string(i);
        local["templates/t" + std::to_string(i) + ".twig"] = "t" + std::to_string(i);
    }
    std::string dir = themeFolder("theme", local);
    std::string one = store().addTheme("One", "unpublished", true, "", remote);
    std::string many = store().addTheme("Many", "unpublished", true, "", remote);

    RunResult sequential = push(dir, {"--theme", one, "--jobs", "1"});
    ASSERT_EQ(sequential.status, 0) << sequential.err;
    store().clearRequests();
    RunResult parallel = push(dir, {"--theme", many});  // the default: 8 in flight
    ASSERT_EQ(parallel.status, 0) << parallel.err;
    // The preview line holds the theme's id, which differs between the two runs, so it is cut off
    // before the outputs are compared.
    auto withoutPreview = [](std::string out) { return out.substr(0, out.rfind("Preview: ")); };
    EXPECT_EQ(withoutPreview(parallel.out), withoutPreview(sequential.out));
    EXPECT_EQ(parallel.err, sequential.err);
    // Equality covers both directions: the 90 added files arrived and the 12 old snippets are
    // gone.
    EXPECT_EQ(store().themeFiles(many), local);
    EXPECT_GT(store().connections(), 1u);
    EXPECT_LE(store().connections(), 8u);
    // No template before the last section is answered, no deletion before the last upload.
    Paths log = changes(store());
    // Gives the index of the last request that contains part, or 0 if none does. Its partner first
    // gives log.size() when nothing matches. If last of one group is below first of another, the
    // two groups did not overlap.
    auto last = [&](const std::string& part) {
        size_t at = 0;
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i].find(part) != std::string::npos) at = i;
        return at;
    };
    auto first = [&](const std::string& part) {
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i].find(part) != std::string::npos) return i;
        return log.size();
    };
    EXPECT_LT(last("/files/assets/"), first("/files/sections/"));
    EXPECT_LT(last("/files/sections/"), first("/files/templates/"));
    EXPECT_LT(last("PUT "), first("DELETE "));
}

// Follows a folder through --new: scan, one archive request, binding, publish. The binding's theme
// 7 and the theme named by --theme are both passed over, and the binding is then rewritten with
// the new id.
TEST_F(E2ePushNewTest, SendsTheWholeFolderAsOneArchiveAndBindsToTheNewTheme) {
    Files files = smallTheme("Fresh");
    // Nine bytes that are not text, so the archive and the upload are shown to carry binary
    // content unchanged.
    files["demo/assets/photo.jpg"] = std::string("\xFF\xD8\xFF\xE0 jpeg", 9);
    files["snippets/_card.twig"] = "card";
    std::string dir = themeFolder("theme", files);
    writeTree(dir, {{"sections/Bad.twig", "x"}, {"README.md", "r"}, {".merrowickignore", "*.map\n"},
                    {"assets/app.js.map", "{}"}, {".merrowick.json", "{\"theme\": \"7\"}\n"}});
    std::string other = store().addTheme("Other", "unpublished", true, "", {{"theme.json", "{}"}});

    // --theme, --only and --nodelete play no part here.
    RunResult r = pushNew(dir, {"--theme", other, "--only", "sections/*", "--nodelete", "--publish"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The theme added above took id 1, so the one created by the archive gets 2.
    std::string id = "2";
    EXPECT_EQ(r.out, "Created \"Fresh\" (2) as a draft. This folder now pushes to it.\nPublished \"Fresh\".\nPreview: " +
                         previewOf(id) + "\n");
    EXPECT_EQ(r.err, skippedWarning("sections/Bad.twig"));
    // Creating a theme needs no GET, as there is nothing to compare with, and no request per file.
    EXPECT_EQ(calls(store()), (Paths{"POST /themes", "POST /themes/2/publish"}));
    EXPECT_EQ(store().connections(), 1u);

    // What the store received: one part holding the archive, its entries the scanned files in
    // byte order, demo files included.
    devstore::Request sent = store().requests()[0];
    EXPECT_THAT(sent.header("Content-Type"), ::testing::StartsWith("multipart/form-data; boundary="));
    ASSERT_EQ(sent.parts.size(), 1u);
    EXPECT_EQ(sent.parts[0].name, "archive");
    EXPECT_EQ(sent.parts[0].filename, "theme.zip");
    std::vector<std::pair<std::string, std::string>> entries;
    mw::forEachZipEntry(sent.parts[0].content, [&](const std::string& name, bool isDir, const std::string& content) {
        EXPECT_FALSE(isDir);
        entries.emplace_back(name, content);
    });
    // A std::map walks its keys in byte order, so building the vector from files gives the order
    // expected of the archive.
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>(files.begin(), files.end())));

    EXPECT_EQ(store().themeFiles(id), files);
    EXPECT_EQ(store().theme(id)->role, "published");
    EXPECT_EQ(store().themeFiles(other).size(), 1u);
    EXPECT_EQ(bindingOf(dir), bindingText("dev", id));
    expectNoTemporaryArchive();
}

// Name, id and skipped paths come from the store's answer. The skipped paths are printed before
// the "Created" line. The publish then fails, but the binding to 42 is already written, so the new
// draft is not lost to the folder.
TEST_F(E2ePushNewTest, StoreSkipsAndAFailedPublishAfterTheBinding) {
    store().override("POST", "/themes", 201,
                     R"({"theme": {"id": "42", "name": "New", "preview_url": "https://p.example/42"},)"
                     R"( "skipped": ["assets/x.bin", "snippets/y"]})");
    store().refuse("POST", "/themes/42/publish", 422, "drafts need a review first");
    std::string dir = themeFolder("theme", smallTheme());
    RunResult r = pushNew(dir, {"--publish"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "  skipped by the store: assets/x.bin\n  skipped by the store: snippets/y\n"
              "Created \"New\" (42) as a draft. This folder now pushes to it.\n");
    EXPECT_EQ(r.err, "Error: drafts need a review first\n");
    EXPECT_EQ(bindingOf(dir), bindingText("dev", "42"));
    expectNoTemporaryArchive();
}

// The archive must be removed on both failing roads: when the store answers with a refusal and
// when no answer comes at all. Neither leaves a binding, since no theme was created.
TEST_F(E2ePushNewTest, ARefusedArchiveLeavesNoTemporaryFileAndNoBinding) {
    store().refuse("POST", "/themes", 413, "the archive is too large");
    std::string dir = themeFolder("theme", smallTheme());
    RunResult r = pushNew(dir, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: the archive is too large\n");
    EXPECT_EQ(bindingOf(dir), "");
    expectNoTemporaryArchive();

    // A store that cannot be reached at all.
    store().stop();
    r = pushNew(dir, {});
    EXPECT_EQ(r.status, 1);
    // Just the start of the message is compared, because the cause after it is worded by the
    // system.
    EXPECT_THAT(r.err, ::testing::StartsWith("Error: Post \"" + store().baseURL() + "/themes\": "));
    expectNoTemporaryArchive();
}

// The dry run counts demo files, unlike a plain push, which leaves them out of its plan. It sends
// nothing and writes no binding.
TEST_F(E2ePushNewTest, DryRunCountsEveryScannedFileAndAManifestIsNeeded) {
    Files files = smallTheme();
    files["demo/a.json"] = "{}";
    std::string dir = themeFolder("theme", files);
    writeFile(dir + "/sections/Bad.twig", "x");
    RunResult r = pushNew(dir, {"--dry-run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Would upload 7 files as a new theme.\n");
    EXPECT_EQ(r.err, skippedWarning("sections/Bad.twig"));
    EXPECT_THAT(calls(store()), IsEmpty());
    EXPECT_EQ(bindingOf(dir), "");

    const std::string noManifest =
        "Error: no theme.json in this folder - run `merrowick theme init` first\n";
    std::string bare = themeFolder("bare", {{"assets/a.css", "a"}});
    // A manifest excluded by the ignore file counts as missing, because the check looks at the
    // scanned files and not at the disk.
    std::string hidden = themeFolder("hidden", {{"theme.json", "{}"}, {".merrowickignore", "theme.json\n"}});
    for (const std::string& d : {bare, hidden}) {
        for (bool dryRun : {false, true}) {
            // Both arms name the vector type because a braced list cannot stand in a conditional
            // expression.
            r = pushNew(d, dryRun ? std::vector<std::string>{"--dry-run"} : std::vector<std::string>{});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, noManifest);
        }
    }
    EXPECT_THAT(calls(store()), IsEmpty());
    expectNoTemporaryArchive();
}

}  // namespace
}  // namespace e2e

// push and pull with a record of the last agreement: each way a file can have changed since,
// on either side, and what --force and --nodelete make of it.
#include <gmock/gmock.h>

#include <filesystem>
#include <optional>

#include "command_fixture.h"
#include "platform/fs.h"
#include "sync/state.h"

namespace mw {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Lines = std::vector<std::string>;
using Content = std::optional<std::string>;  // a side's file, or none

// Sets up the three versions a sync compares: the one last agreed on, the folder's and the
// store's. Each test then runs the real command against them and looks at the requests sent, the
// messages printed and the record or file left behind.
class SyncStateTest : public CommandTest {
protected:
    // The one file whose versions vary. The small theme does not contain it, and the rest of that
    // theme is alike on all sides, so every change seen in the table tests concerns this path.
    static constexpr const char* kPath = "sections/a.twig";

    // The cache folder is found through a different variable on each platform; setting both keeps
    // the records inside the test's own folder everywhere.
    SyncStateTest() { env["XDG_CACHE_HOME"] = env["LocalAppData"] = folder.at("cache"); }

    // A folder and a store theme that agree on a small theme, and hold the given versions of
    // kPath; the record holds the agreed one. Returns the folder.
    std::string setUp(Content agreed, Content here, Content there) {
        // A side given as none simply lacks the path, which is different from holding an empty
        // file.
        auto local = smallTheme(), remote = smallTheme();
        if (here) local[kPath] = *here;
        if (there) remote[kPath] = *there;
        std::string dir = themeFolder("theme", local);
        net.on("GET", "/themes/7", 200, themeJson("7", "Draft", remote));
        net.on("PUT", "", 200, "");
        net.on("DELETE", "", 204, "");
        // The empty body for a file the store lacks is only a filler: no case expects a download
        // then.
        net.on("GET", std::string("/files/") + kPath, 200, there.value_or(""));
        Agreed record;
        // The record maps paths to content hashes. Saving it directly stands in for an earlier
        // sync, so no command has to run first.
        for (const auto& [path, content] : smallTheme()) record[path] = sha256Hex(content);
        if (agreed) record[kPath] = sha256Hex(*agreed);
        state(dir).save(record);
        return dir;
    }

    // Store address, folder and theme id must match those the command uses, since they decide
    // which record file is opened.
    SyncState state(const std::string& dir) { return SyncState(Environment::of(env), dir, kAPI, "7"); }

    // The changes the command sent (every request but the theme's record).
    Lines changes() {
        Lines out;
        for (const std::string& line : net.lines())
            if (line != "GET /v1/themes/7") out.push_back(line);
        return out;
    }
};

const std::string kPut = "PUT /v1/themes/7/files/sections/a.twig";
const std::string kDelete = "DELETE /v1/themes/7/files/sections/a.twig";
const std::string kGet = "GET /v1/themes/7/files/sections/a.twig";

// A push is held back when the store's version differs from both the record and the folder. With x
// agreed, x here and z there, the plan would upload x over z, but the record shows that z is the
// newer change. With x agreed and y on both sides there is nothing to upload, so there is no
// conflict either. --nodelete avoids the conflict for a file added there by taking its delete out
// of the plan.
TEST_F(SyncStateTest, PushHoldsBackWhatWouldUndoTheStoresChange) {
    struct Case {
        const char* what;
        Content agreed, here, there;
        Lines flags;
        Lines sent;
        std::string conflict;  // the reason on stderr; "" when the push goes through
    } cases[] = {
        {"unchanged", "x", "x", "x", {}, {}, ""},
        {"changed here", "x", "y", "x", {}, {kPut}, ""},
        {"changed there", "x", "x", "z", {}, {}, "changed in the store since this folder last synced"},
        {"changed there, forced", "x", "x", "z", {"--force"}, {kPut}, ""},
        {"changed on both sides", "x", "y", "z", {}, {}, "changed in the store since this folder last synced"},
        {"changed on both sides, forced", "x", "y", "z", {"--force"}, {kPut}, ""},
        {"changed on both sides alike", "x", "y", "y", {}, {}, ""},
        {"added there", {}, {}, "z", {}, {}, "added in the store since this folder last synced"},
        {"added there, kept", {}, {}, "z", {"--nodelete"}, {}, ""},
        {"added there, forced", {}, {}, "z", {"--force"}, {kDelete}, ""},
        {"added on both sides", {}, "y", "z", {}, {}, "added in the store since this folder last synced"},
        {"deleted there", "x", "x", {}, {}, {}, "deleted in the store since this folder last synced"},
        {"deleted there, forced", "x", "x", {}, {"--force"}, {kPut}, ""},
        {"deleted here", "x", {}, "x", {}, {kDelete}, ""},
        {"deleted here, kept", "x", {}, "x", {"--nodelete"}, {}, ""},
        {"new here", {}, "y", {}, {}, {kPut}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh network drops the answers and requests of the case before, which would otherwise
        // be counted in this one.
        net = FakeNetwork();
        std::string dir = setUp(c.agreed, c.here, c.there);
        Lines words = {"theme", "push", "--path", dir, "--theme", "7"};
        words.insert(words.end(), c.flags.begin(), c.flags.end());
        int status = run(words);
        EXPECT_EQ(changes(), c.sent);
        if (c.conflict.empty()) {
            EXPECT_EQ(status, 0) << err.str();
            EXPECT_EQ(err.str(), "");
            // What went through is the new agreement.
            Agreed now = state(dir).load().value();
            // Left out when the folder has no such file. In the case changed alike, no request is
            // sent and still the record moves from x to y, because a push with an empty plan saves
            // the agreement too.
            if (c.here && (c.sent.size() || c.here == c.there)) EXPECT_EQ(now[kPath], sha256Hex(*c.here));
        } else {
            EXPECT_EQ(status, 1);
            // The conflict is thrown before anything is applied or printed, so not even the
            // preview line appears.
            EXPECT_EQ(out.str(), "");
            EXPECT_EQ(err.str(), std::string(kPath) + ": " + c.conflict +
                                     "\nError: nothing pushed - take the store's changes with `merrowick theme "
                                     "pull`, or overwrite them with --force\n");
            // The dry run lists it with the plan.
            words.push_back("--dry-run");
            // The refused push left the record as it was, so the same conflict is found again. A
            // dry run reports it and still succeeds, since it returns before the error is raised.
            EXPECT_EQ(run(words), 0);
            EXPECT_THAT(out.str(), HasSubstr("  conflict sections/a.twig (" + c.conflict + ")\n"));
            EXPECT_THAT(out.str(), HasSubstr(", 1 held back.\n"));
        }
        // The next case uses the same folder name; a file left over would spoil the cases where
        // the folder has none. The record needs no clearing, as setUp overwrites it.
        std::filesystem::remove_all(folder.at("theme"));
    }
}

// A pull asks which side moved away from the record. With x agreed, y here and x there, only the
// folder changed and y stays; with z there as well, both changed and the file is held back. A file
// missing here is downloaded again even when the record knows it, whereas a push would delete it
// from the store.
TEST_F(SyncStateTest, PullKeepsTheFoldersChangesAndHoldsBackConflicts) {
    struct Case {
        const char* what;
        Content agreed, here, there;
        Lines flags;
        Lines sent;
        Content after;  // the folder's file afterwards
        bool conflict;
    } cases[] = {
        {"unchanged", "x", "x", "x", {}, {}, "x", false},
        {"changed here: kept", "x", "y", "x", {}, {}, "y", false},
        {"changed here, forced", "x", "y", "x", {"--force"}, {kGet}, "x", false},
        {"changed there", "x", "x", "z", {}, {kGet}, "z", false},
        {"changed on both sides", "x", "y", "z", {}, {}, "y", true},
        {"changed on both sides, forced", "x", "y", "z", {"--force"}, {kGet}, "z", false},
        {"added there", {}, {}, "z", {}, {kGet}, "z", false},
        {"added on both sides", {}, "y", "z", {}, {}, "y", true},
        {"deleted there: a pull never deletes", "x", "x", {}, {}, {}, "x", false},
        {"deleted here: brought back", "x", {}, "x", {}, {kGet}, "x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        net = FakeNetwork();
        std::string dir = setUp(c.agreed, c.here, c.there);
        Lines words = {"theme", "pull", "--path", dir, "--theme", "7"};
        words.insert(words.end(), c.flags.begin(), c.flags.end());
        int status = run(words);
        EXPECT_EQ(changes(), c.sent);
        Content after;
        // Stays none when the file is missing, so a file wrongly created empty would not pass for
        // an absent one.
        if (folder.exists(std::string("theme/") + kPath)) after = folder.read(std::string("theme/") + kPath);
        EXPECT_EQ(after, c.after);
        if (c.conflict) {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(err.str(), std::string(kPath) +
                                     ": changed here and in the store since the last sync\nError: 1 files changed "
                                     "both here and in the store were left as they are - `merrowick theme pull "
                                     "--force` takes the store's\n");
        } else {
            EXPECT_EQ(status, 0) << err.str();
            // The rest of the theme is alike on both sides, so the count is 1 exactly when this
            // file was downloaded.
            EXPECT_THAT(out.str(), HasSubstr(c.sent.empty() ? ": 0 files changed" : ": 1 files changed"));
        }
        std::filesystem::remove_all(folder.at("theme"));
    }
}

TEST_F(SyncStateTest, PullDryRunListsAndChangesNothing) {
    std::string dir = setUp("x", "y", "z");  // a conflict
    // Registered after setUp's answer for the same address, and this is the one the run gets. It
    // adds a file that can be downloaded beside the conflict, so both kinds of line are listed.
    net.on("GET", "/themes/7", 200, themeJson("7", "Draft", [] {
               auto files = smallTheme();
               files["sections/a.twig"] = "z";
               files["sections/new.twig"] = "n";
               return files;
           }()));
    EXPECT_EQ(run({"theme", "pull", "--path", dir, "--theme", "7", "--dry-run"}), 0) << err.str();
    EXPECT_EQ(out.str(),
              "  download sections/new.twig\n"
              "  conflict sections/a.twig (changed here and in the store since the last sync)\n"
              "1 to download, 1 held back.\n");
    // The listing needs only the theme's checksums; no file content is fetched.
    EXPECT_THAT(net.lines(), ElementsAre("GET /v1/themes/7"));
    EXPECT_FALSE(folder.exists("theme/sections/new.twig"));
    EXPECT_FALSE(folder.exists("theme/.merrowick.json")) << "not bound by a dry run";
}

// Folder and store are alike throughout, so neither push has a change to send. What decides
// whether a record starts is --only: a first record must cover the whole theme, not the part that
// was compared.
TEST_F(SyncStateTest, ARecordIsStartedByAWholeSyncAndIgnoredWhenItIsNotValid) {
    auto local = smallTheme();
    std::string dir = themeFolder("theme", local);
    net.on("GET", "/themes/7", 200, themeJson("7", "Draft", local));
    ASSERT_FALSE(state(dir).load());
    EXPECT_EQ(run({"theme", "push", "--path", dir, "--theme", "7", "--only", "assets"}), 0) << err.str();
    EXPECT_FALSE(state(dir).load()) << "a push of part of the folder starts no record";
    EXPECT_EQ(run({"theme", "push", "--path", dir, "--theme", "7"}), 0) << err.str();
    ASSERT_TRUE(state(dir).load());
    // One entry for each file of the folder, although none was uploaded.
    EXPECT_EQ(state(dir).load()->size(), local.size());
#ifndef _WIN32
    // Only the owner may read or write the record.
    EXPECT_EQ(std::filesystem::status(state(dir).file()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif

    // A record that is not valid JSON, or names another folder, counts as none: the literal rules.
    for (const std::string& text : {std::string("{not json"), std::string(R"({"folder": "/elsewhere", "files": {}})")}) {
        // Replaces the valid record just saved, so an empty result comes from the content and not
        // from a missing file.
        writeFileAtomic(state(dir).file(), text);
        EXPECT_FALSE(state(dir).load()) << text;
    }
    // Another store or theme has a record of its own.
    EXPECT_NE(SyncState(Environment::of(env), dir, "https://other.test/v1", "7").file(), state(dir).file());
    EXPECT_NE(SyncState(Environment::of(env), dir, kAPI, "8").file(), state(dir).file());
    EXPECT_EQ(SyncState(Environment::of({}), dir, kAPI, "7").file(), "") << "no cache folder, no record";
}

// This folder holds a single asset, so a whole push would delete the rest of the store's theme.
// Neither --force nor --dry-run gets past the check.
TEST_F(SyncStateTest, APushFromAFolderWithoutAManifestSendsNothing) {
    std::string dir = themeFolder("theme", {{"assets/a.css", "a"}});
    net.on("GET", "/themes/7", 200, themeJson("7", "Draft", smallTheme()));
    for (const Lines& extra : {Lines{}, Lines{"--force"}, Lines{"--dry-run"}}) {
        Lines words = {"theme", "push", "--path", dir, "--theme", "7"};
        words.insert(words.end(), extra.begin(), extra.end());
        EXPECT_EQ(run(words), 1);
        EXPECT_EQ(err.str(), "Error: no theme.json in this folder - is --path the theme folder?\n");
    }
    // The check comes before the theme is read, so not even that request was made.
    EXPECT_TRUE(net.lines().empty());
    // A part of a theme is pushed with --only.
    net.on("PUT", "", 200, "");
    net.on("DELETE", "", 204, "");
    EXPECT_EQ(run({"theme", "push", "--path", dir, "--theme", "7", "--only", "assets"}), 0) << err.str();
}

}  // namespace
}  // namespace mw

// theme push in-process: what reaches the store, in which order, and what is printed.
#include "commands/push.h"

#include <gmock/gmock.h>

#include "command_fixture.h"
#include "config/project.h"

namespace mw {
namespace {

using ::testing::ElementsAre;
using Lines = std::vector<std::string>;

// Adds nothing to CommandTest; the name of its own groups these tests in the output.
class PushTest : public CommandTest {};

// The path to delete sorts ahead of both uploads, so its last place in the requests shows that
// deletes wait for the uploads instead of following path order. The folder is bound only after
// apply has returned without throwing.
TEST_F(PushTest, UploadsByTierThenDeletesThenBindsTheFolder) {
    auto local = smallTheme();
    local["templates/index.twig"] = "new template";
    local["snippets/card.twig"] = "changed";
    auto remote = smallTheme();
    remote["sections/old.twig"] = "gone locally";
    std::string dir = themeFolder("theme", local);
    net.on("GET", "/themes/7", 200, themeJson("7", "Draft", remote));
    // The empty path serves both uploads, so the test need not list them.
    net.on("PUT", "", 200, "");
    net.on("DELETE", "", 204, "");

    EXPECT_EQ(run({"theme", "push", "--path", dir, "--theme", "7"}), 0) << err.str();
    EXPECT_THAT(net.lines(), ElementsAre("GET /v1/themes/7", "PUT /v1/themes/7/files/snippets/card.twig",
                                         "PUT /v1/themes/7/files/templates/index.twig",
                                         "DELETE /v1/themes/7/files/sections/old.twig"));
    // Request 0 is the read of the theme, so request 1 is the first upload.
    EXPECT_EQ(net.sent[1].body, "changed");
    EXPECT_EQ(out.str(),
              "  \xE2\x9C\x93 snippets/card.twig\n"
              "  \xE2\x9C\x93 templates/index.twig\n"
              "  \xE2\x9C\x97 sections/old.twig (deleted)\n"
              "Pushed 2 files, deleted 1.\n"
              "Preview: https://shop.test/?preview=7\n");
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(loadProject(dir).Theme, "7");
}

// The store refuses a.css, yet b.css is still sent: apply throws only once the other changes are
// through. The rethrow in runPush then skips both the binding and the publish, so the project file
// names no theme.
TEST_F(PushTest, RefusalsComeTogetherAfterTheChangesAndLeaveTheBindingAlone) {
    auto local = smallTheme();
    local["assets/a.css"] = "a";
    local["assets/b.css"] = "b";
    std::string dir = themeFolder("theme", local);
    net.on("GET", "/themes/7", 200, themeJson("7", "Draft", smallTheme()));
    net.on("PUT", "/assets/a.css", 422, R"({"error": "too plain", "path": "assets/a.css"})");
    net.on("PUT", "/assets/b.css", 200, "");

    // With --publish given, a publish after the refusal would show up as a fourth request, next to
    // the one read and the two uploads.
    EXPECT_EQ(run({"theme", "push", "--path", dir, "--theme", "7", "--publish"}), 1);
    EXPECT_EQ(out.str(), "  \xE2\x9C\x93 assets/b.css\n");
    EXPECT_EQ(err.str(), "  ! assets/a.css: too plain\nError: 1 of 2 changes were refused\n");
    EXPECT_EQ(net.lines().size(), 3u) << "nothing published after a refusal";
    EXPECT_EQ(loadProject(dir).Theme, "");
}

// Two ways to send nothing: a dry run returns after printing the plan, and a real run with an
// empty plan never calls apply.
TEST_F(PushTest, DryRunAndUpToDateSendNoChange) {
    auto local = smallTheme();
    local["assets/new.css"] = "n";
    std::string dir = themeFolder("theme", local);
    net.on("GET", "/themes/7", 200, themeJson("7", "Draft", smallTheme()));

    EXPECT_EQ(run({"theme", "push", "--path", dir, "--theme", "7", "--dry-run"}), 0) << err.str();
    EXPECT_EQ(out.str(), "  upload assets/new.css\n1 to upload, 0 to delete.\n");

    // The new file lies under assets, so --only snippets filters it out of the plan and nothing is
    // left to push, though folder and store still differ.
    EXPECT_EQ(run({"theme", "push", "--path", dir, "--theme", "7", "--only", "snippets"}), 0) << err.str();
    EXPECT_EQ(out.str(), "\"Draft\" is up to date.\nPreview: https://shop.test/?preview=7\n");
    // The request list runs on over both commands, while the output is that of the latest run;
    // hence one read for each.
    EXPECT_THAT(net.lines(), ElementsAre("GET /v1/themes/7", "GET /v1/themes/7"));
}

TEST_F(PushTest, StorePathsReachTheTerminalEscaped) {
    // A store file name that would clear the screen and ring the bell if printed as it is.
    const std::string hostile = "sections/\x1b[2Jx\a.twig";
    auto remote = smallTheme();
    remote[hostile] = "x";
    std::string dir = themeFolder("theme", smallTheme());
    net.on("GET", "/themes/7", 200, themeJson("7", "Draft", remote));
    net.on("DELETE", "", 204, "");

    // The dry run and the real push print paths through different code, the plan's listing and the
    // report of changes made, so each is checked for the escapes.
    EXPECT_EQ(run({"theme", "push", "--path", dir, "--theme", "7", "--dry-run"}), 0) << err.str();
    EXPECT_EQ(out.str(), "  delete sections/\\x1b[2Jx\\a.twig\n0 to upload, 1 to delete.\n");
    EXPECT_EQ(run({"theme", "push", "--path", dir, "--theme", "7"}), 0) << err.str();
    EXPECT_EQ(out.str(),
              "  \xE2\x9C\x97 sections/\\x1b[2Jx\\a.twig (deleted)\n"
              "Pushed 0 files, deleted 1.\n"
              "Preview: https://shop.test/?preview=7\n");
}

// Folder and store differ here, so a push let through would have changes to send. The check sits
// between reading the theme and working out the plan, which leaves that read as the single
// request.
TEST_F(PushTest, ReadOnlyThemesAreRefusedBeforeAnyChange) {
    std::string dir = themeFolder("theme", smallTheme());
    net.on("GET", "/themes/7", 200, themeJson("7", "Bought", {{"assets/x.css", "x"}}, "unpublished", false));
    EXPECT_EQ(run({"theme", "push", "--path", dir, "--theme", "7"}), 1);
    EXPECT_EQ(err.str(),
              "Error: \"Bought\" is read-only in this store (licence: custom) - buy it, or work in a development store\n");
    EXPECT_EQ(net.lines().size(), 1u);
}

// With --new no existing theme is read: the first request is already the upload, and the id used
// for publishing and for the binding comes from the store's answer.
TEST_F(PushTest, NewSendsTheWholeFolderAsOneArchive) {
    std::string dir = themeFolder("theme", smallTheme());
    net.on("POST", "/v1/themes", 201,
           R"({"theme": {"id": "12", "name": "Small", "preview_url": "https://shop.test/?preview=12"},
               "skipped": ["assets/odd.exe"]})");
    net.on("POST", "/themes/12/publish", 200, R"({"theme": {"id": "12"}})");

    EXPECT_EQ(run({"theme", "push", "--path", dir, "--new", "--publish"}), 0) << err.str();
    EXPECT_EQ(out.str(),
              "  skipped by the store: assets/odd.exe\n"
              "Created \"Small\" (12) as a draft. This folder now pushes to it.\n"
              "Published \"Small\".\n"
              "Preview: https://shop.test/?preview=12\n");
    ASSERT_THAT(net.lines(), ElementsAre("POST /v1/themes", "POST /v1/themes/12/publish"));
    const std::string& form = net.sent[0].body;
    EXPECT_NE(form.find("filename=\"theme.zip\""), std::string::npos);
    // A zip file closes with this signature, so finding it shows that the archive was completed
    // before it was sent.
    EXPECT_NE(form.find("PK\x05\x06"), std::string::npos) << "the archive's end record";
    EXPECT_EQ(loadProject(dir).Theme, "12");
}

}  // namespace
}  // namespace mw

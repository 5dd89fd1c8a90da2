// theme pull in-process: what is written, what is left out, and how a failed download ends it.
#include "commands/pull.h"

#include <gmock/gmock.h>

#include "command_fixture.h"

namespace mw {
namespace {

using ::testing::ElementsAre;

class PullTest : public CommandTest {};

TEST_F(PullTest, WritesWhatDiffersAndNeverOutsideTheFolder) {
    std::string dir = themeFolder({{"assets/same.css", "same"}, {"assets/old.css", "old"}});
    net.on("GET", "/themes/3", 200,
           themeJson("3", "Harbour",
                     {{"assets/same.css", "same"}, {"assets/old.css", "new"}, {"sections/hero.twig", "hero"},
                      {"../escape.txt", "x"}, {"C:/x.txt", "x"}, {std::string("assets/a\0b.css", 14), "x"}}));
    net.on("GET", "/files/assets/old.css", 200, "new");
    net.on("GET", "/files/sections/hero.twig", 200, "hero");

    EXPECT_EQ(run({"theme", "pull", "--path", dir, "--theme", "3"}), 0) << err.str();
    EXPECT_EQ(out.str(), "Pulled \"Harbour\": 2 files changed, 4 up to date.\n");
    EXPECT_THAT(net.lines(), ElementsAre("GET /v1/themes/3", "GET /v1/themes/3/files/assets/old.css",
                                         "GET /v1/themes/3/files/sections/hero.twig"));
    EXPECT_EQ(folder.read("theme/assets/old.css"), "new");
    EXPECT_EQ(folder.read("theme/sections/hero.twig"), "hero");
    EXPECT_FALSE(folder.exists("escape.txt"));
    EXPECT_FALSE(folder.exists("theme/assets/a"));
}

TEST_F(PullTest, AFailedDownloadEndsThePullNamingTheFile) {
    std::string dir = themeFolder({});
    net.on("GET", "/themes/3", 200, themeJson("3", "Harbour", {{"assets/a.css", "a"}, {"assets/b.css", "b"}}));
    net.on("GET", "/files/assets/a.css", 200, "a");
    net.on("GET", "/files/assets/b.css", 500, R"({"error": "disk on fire"})");
    EXPECT_EQ(run({"theme", "pull", "--path", dir, "--theme", "3"}), 1);
    EXPECT_EQ(err.str(), "Error: assets/b.css: disk on fire\n");
    EXPECT_FALSE(folder.exists("theme/.merrowick.json")) << "not bound after a failure";
}

}  // namespace
}  // namespace mw

// theme pull in-process: what is written, what is left out, and how a failed download ends it.
#include "commands/pull.h"

#include <gmock/gmock.h>

#include "command_fixture.h"

namespace mw {
namespace {

using ::testing::ElementsAre;

class PullTest : public CommandTest {};

TEST_F(PullTest, WritesWhatDiffersAndNeverOutsideTheFolder) {
    std::string dir = themeFolder("theme", {{"assets/same.css", "same"}, {"assets/old.css", "old"}});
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
    std::string dir = themeFolder("theme", {});
    net.on("GET", "/themes/3", 200, themeJson("3", "Harbour", {{"assets/a.css", "a"}, {"assets/b.css", "b"}}));
    net.on("GET", "/files/assets/a.css", 200, "a");
    net.on("GET", "/files/assets/b.css", 500, R"({"error": "disk on fire"})");
    EXPECT_EQ(run({"theme", "pull", "--path", dir, "--theme", "3"}), 1);
    EXPECT_EQ(err.str(), "Error: assets/b.css: disk on fire\n");
    EXPECT_FALSE(folder.exists("theme/.merrowick.json")) << "not bound after a failure";
}

TEST_F(PullTest, ManyAtOnceEndWithTheFirstFailureInListOrder) {
    std::map<std::string, std::string> files;
    for (char c = 'a'; c <= 'h'; ++c) files[std::string("assets/") + c + ".css"] = std::string(3, c);
    for (const auto& [path, content] : files) net.on("GET", "/files/" + path, 200, content);
    net.on("GET", "/files/assets/c.css", 500, R"({"error": "c failed"})");
    net.on("GET", "/files/assets/d.css", 500, R"({"error": "d failed"})");
    net.on("GET", "/themes/3", 200, themeJson("3", "Harbour", files));
    net.reversed = true;  // d finishes before c
    std::string dir = themeFolder("theme", {});

    EXPECT_EQ(run({"theme", "pull", "--path", dir, "--theme", "3", "--jobs", "4"}), 1);
    EXPECT_EQ(err.str(), "Error: assets/c.css: c failed\n");
    EXPECT_LE(net.mostUnderWay, 4u);
    // Nothing starts after the first failure; what was under way is written whole.
    EXPECT_EQ(net.lines().size(), 1u + 4u);
    for (const std::string& line : net.lines())
        if (line.find("/files/") != std::string::npos && line.find("/c.css") == std::string::npos &&
            line.find("/d.css") == std::string::npos) {
            std::string path = line.substr(line.find("/files/") + 7);
            EXPECT_EQ(folder.read("theme/" + path), files[path]);
        }
    EXPECT_FALSE(folder.exists("theme/assets/c.css"));
    EXPECT_FALSE(folder.exists("theme/.merrowick.json"));
}

}  // namespace
}  // namespace mw

// theme pull in-process: what is written, what is left out, and how a failed download ends it.
#include "commands/pull.h"

#include <gmock/gmock.h>

#include "command_fixture.h"

namespace mw {
namespace {

using ::testing::ElementsAre;

// Runs theme pull against a scripted network and checks three sides of each run: the requests
// sent, the files on disk and the message printed. Failed pulls must also leave the folder without
// its .merrowick.json, so it is not bound to the theme.
class PullTest : public CommandTest {};

TEST_F(PullTest, WritesWhatDiffersAndNeverOutsideTheFolder) {
    std::string dir = themeFolder("theme", {{"assets/same.css", "same"}, {"assets/old.css", "old"}});
    // Besides one equal, one changed and one new file, the store lists a path that climbs out of
    // the folder, one with a drive letter and one with a NUL byte. The explicit length 14 keeps
    // the text after the NUL in the string.
    net.on("GET", "/themes/3", 200,
           themeJson("3", "Harbour",
                     {{"assets/same.css", "same"}, {"assets/old.css", "new"}, {"sections/hero.twig", "hero"},
                      {"../escape.txt", "x"}, {"C:/x.txt", "x"}, {std::string("assets/a\0b.css", 14), "x"}}));
    net.on("GET", "/files/assets/old.css", 200, "new");
    net.on("GET", "/files/sections/hero.twig", 200, "hero");

    EXPECT_EQ(run({"theme", "pull", "--path", dir, "--theme", "3"}), 0) << err.str();
    // Six files are listed and two written; the other four are same.css and the three unusable
    // paths.
    EXPECT_EQ(out.str(), "Pulled \"Harbour\": 2 files changed, 4 up to date.\n");
    EXPECT_THAT(net.lines(), ElementsAre("GET /v1/themes/3", "GET /v1/themes/3/files/assets/old.css",
                                         "GET /v1/themes/3/files/sections/hero.twig"));
    EXPECT_EQ(folder.read("theme/assets/old.css"), "new");
    EXPECT_EQ(folder.read("theme/sections/hero.twig"), "hero");
    EXPECT_FALSE(folder.exists("escape.txt"));
    // This is the name the NUL path would get if it were cut short at that byte.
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
    // With N in flight, the N-th file (started last, so finished first) fails, then the third:
    // the third is the error, and nothing starts after the first failure.
    struct Case {
        std::vector<std::string> jobs;  // the words of --jobs, none for the default
        size_t inFlight;
    } cases[] = {{{"--jobs", "4"}, 4}, {{}, 8}};
    // The sixteen files a to p are more than either case starts. With four in flight the failing
    // files are c.css and d.css, with the default of eight they are c.css and h.css.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inFlight);
        // A new network starts the request list and the mostUnderWay count from nothing. The
        // temporary folder is shared by both cases, so each gets a theme folder named after its
        // number.
        net = FakeNetwork();
        std::map<std::string, std::string> files;
        std::vector<std::string> paths;
        for (char l = 'a'; l <= 'p'; ++l) {
            paths.push_back(std::string("assets/") + l + ".css");
            files[paths.back()] = std::string(3, l);
        }
        for (const auto& [path, content] : files) net.on("GET", "/files/" + path, 200, content);
        const std::string third = paths[2], last = paths[c.inFlight - 1];
        // These two answers take the place of the 200s scripted just above for the same paths.
        net.on("GET", "/files/" + third, 500, R"({"error": "third failed"})");
        net.on("GET", "/files/" + last, 500, R"({"error": "last failed"})");
        net.on("GET", "/themes/3", 200, themeJson("3", "Harbour", files));
        // The last file's failure is therefore noted first, and runPull has to replace it when the
        // third file's lower index comes in.
        net.reversed = true;
        const std::string name = "theme-" + std::to_string(c.inFlight);
        std::string dir = themeFolder(name, {});

        std::vector<std::string> words = {"theme", "pull", "--path", dir, "--theme", "3"};
        words.insert(words.end(), c.jobs.begin(), c.jobs.end());
        err.str("");
        EXPECT_EQ(run(words), 1);
        EXPECT_EQ(err.str(), "Error: " + third + ": third failed\n");
        EXPECT_EQ(net.mostUnderWay, c.inFlight);
        // Nothing starts after the first failure; what was under way is written whole.
        EXPECT_EQ(net.lines().size(), 1u + c.inFlight);
        for (size_t i = 0; i < c.inFlight; ++i) {
            if (paths[i] == third || paths[i] == last) continue;
            EXPECT_EQ(folder.read(name + "/" + paths[i]), files[paths[i]]);
        }
        EXPECT_FALSE(folder.exists(name + "/" + third));
        EXPECT_FALSE(folder.exists(name + "/" + last));
        // The first file beyond those started: e.css in the first case, i.css in the second.
        EXPECT_FALSE(folder.exists(name + "/" + paths[c.inFlight]));
        EXPECT_FALSE(folder.exists(name + "/.merrowick.json"));
    }
}

}  // namespace
}  // namespace mw

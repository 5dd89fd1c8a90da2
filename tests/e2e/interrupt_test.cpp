// Ctrl+C in the middle of a push or a pull: the requests under way are answered, nothing new
// starts, the tool says how far it got and exits 130, and the next run does exactly the rest.
#include <gmock/gmock.h>

#include <signal.h>

#include <filesystem>
#include <thread>

#include "fault_proxy.h"
#include "harness.h"

namespace e2e {
namespace {

using Paths = std::vector<std::string>;

class E2eInterruptTest : public StoreTest {
protected:
    // Runs the tool through a proxy that holds the answer to `held` for a while, and presses
    // Ctrl+C once that request has reached the store's side.
    RunResult interruptAt(const std::string& held, std::vector<std::string> args) {
        FaultProxy proxy(store().storeURL(), faultFirst(held, Fault::forward().delayed(1500ms)));
        RunOptions o = toolOptions(std::move(args));
        o.env = storeEnv();
        o.env["MERROWICK_API"] = proxy.apiURL();
        std::unique_ptr<Process> tool = startTool(o);
        for (int i = 0; i < 2000 && proxy.count(held) == 0; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(proxy.count(held), 1u) << tool->text(Stream::Err);
        return tool->stop(SIGINT, 20s);
    }
};

TEST_F(E2eInterruptTest, APushStopsAfterWhatIsUnderWayAndTheNextSendsTheRest) {
    if (isWindowsBinary()) GTEST_SKIP() << "Wine does not turn a POSIX SIGINT into a console Ctrl+C";
    Paths names = {"a", "b", "c", "d", "e", "f"};
    std::map<std::string, std::string> files = smallTheme();
    std::string id = store().addTheme("Harbour", "unpublished", true, "", files);
    for (const std::string& n : names) files["snippets/" + n + ".twig"] = n;
    std::string dir = themeFolder("theme", files);

    RunResult r = interruptAt("PUT /theme-api/v1/themes/" + id + "/files/snippets/c.twig",
                              {"theme", "push", "--theme", id, "--path", dir, "--jobs", "1"});
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.err, "interrupted after 3 of 6 changes - run the same command again to send the rest\n");
    EXPECT_EQ(r.out, "  \xE2\x9C\x93 snippets/a.twig\n  \xE2\x9C\x93 snippets/b.twig\n  \xE2\x9C\x93 snippets/c.twig\n");
    EXPECT_EQ(store().themeFiles(id)["snippets/c.twig"], "c") << "the answer under way was waited for";
    EXPECT_EQ(store().themeFiles(id).count("snippets/d.twig"), 0u);

    store().clearRequests();
    RunOptions o = toolOptions({"theme", "push", "--theme", id, "--path", dir});
    o.env = storeEnv();
    r = run(o);
    ASSERT_EQ(r.status, 0) << r.err;
    Paths rest;
    for (const char* n : {"d", "e", "f"}) rest.push_back("PUT /themes/" + id + "/files/snippets/" + n + ".twig");
    EXPECT_THAT(changes(store()), ::testing::UnorderedElementsAreArray(rest)) << "eight at a time, in any order";
}

TEST_F(E2eInterruptTest, APullStopsWithEveryFileWholeOrAbsent) {
    if (isWindowsBinary()) GTEST_SKIP() << "Wine does not turn a POSIX SIGINT into a console Ctrl+C";
    std::map<std::string, std::string> files = smallTheme();
    for (const char* n : {"a", "b", "c", "d"}) files[std::string("snippets/") + n + ".twig"] = std::string(1000, *n);
    std::string id = store().addTheme("Harbour", "unpublished", true, "", files);
    std::string dir = themeFolder("theme", {});

    RunResult r = interruptAt("GET /theme-api/v1/themes/" + id + "/files/snippets/b.twig",
                              {"theme", "pull", "--theme", id, "--path", dir, "--jobs", "1"});
    EXPECT_EQ(r.status, 130);
    // The store lists files in path order: the assets, config, layout and sections first.
    size_t before = 0;
    for (const auto& [path, content] : files) before += path < "snippets/b.twig";
    EXPECT_EQ(r.err, "interrupted after " + std::to_string(before + 1) + " of " + std::to_string(files.size()) +
                         " files - run the same command again to fetch the rest\n");
    std::map<std::string, std::string> got = readTree(dir);
    EXPECT_EQ(got["snippets/b.twig"], files["snippets/b.twig"]);
    EXPECT_EQ(got.count("snippets/c.twig"), 0u);
    for (const auto& [path, content] : got) EXPECT_EQ(content, files[path]) << path;
}

}  // namespace
}  // namespace e2e

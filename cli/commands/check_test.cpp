// theme check in-process: the findings in their order and the exit status CI relies on, in text
// and as JSON.
#include "commands/check.h"

#include <gtest/gtest.h>

#include "command_fixture.h"
#include "files/contract.h"

namespace mw {
namespace {

class CheckTest : public CommandTest {};

TEST_F(CheckTest, ErrorsFirstThenWarningsAndTheStatusForCI) {
    auto files = smallTheme();
    files["sections/Bad Name.twig"] = "x";  // breaks the file contract
    std::string dir = themeFolder("theme", files);
    net.on("POST", "/check", 200,
           R"({"problems": [{"path": "assets/app.css", "level": "warning", "message": "unused"},
                            {"path": "layout/theme.twig", "level": "error", "message": "no header"}]})");

    EXPECT_EQ(run({"theme", "check", "--path", dir}), 1);
    EXPECT_EQ(out.str(),
              "error    layout/theme.twig: no header\n"
              "error    sections/Bad Name.twig: outside the theme file contract - it would not be uploaded\n"
              "warning  assets/app.css: unused\n"
              "\n6 files checked: 2 errors, 1 warnings.\n");
    EXPECT_EQ(err.str(), "") << "a failed check is its own report, without an Error line";

    net.on("POST", "/check", 200, R"({"problems": [{"path": "a", "level": "warning", "message": "m"}]})");
    std::string clean = themeFolder("clean", smallTheme());
    EXPECT_EQ(run({"theme", "check", "--path", clean}), 0);
    EXPECT_EQ(run({"theme", "check", "--path", clean, "--strict"}), 1);
}

TEST_F(CheckTest, JsonHasTheCountsAndTheFindingsInTheTextOrder) {
    auto files = smallTheme();
    files["sections/Bad Name.twig"] = "x";
    std::string dir = themeFolder("theme", files);
    net.on("POST", "/check", 200,
           R"({"problems": [{"path": "assets/app.css", "level": "notice", "message": "unused <b>"},
                            {"path": "layout/theme.twig", "level": "error", "message": "no header"},
                            {"path": "assets/a.css", "level": "warning", "message": "empty"}]})");

    EXPECT_EQ(run({"theme", "check", "--path", dir, "--json"}), 1);
    EXPECT_EQ(out.str(), R"({
  "files": 6,
  "errors": 2,
  "warnings": 2,
  "findings": [
    {
      "path": "layout/theme.twig",
      "level": "error",
      "message": "no header"
    },
    {
      "path": "sections/Bad Name.twig",
      "level": "error",
      "message": "outside the theme file contract - it would not be uploaded"
    },
    {
      "path": "assets/a.css",
      "level": "warning",
      "message": "empty"
    },
    {
      "path": "assets/app.css",
      "level": "notice",
      "message": "unused \u003cb\u003e"
    }
  ]
}
)");
    EXPECT_EQ(err.str(), "") << "a failed check is its own report, without an Error line";
}

TEST_F(CheckTest, JsonKeepsTheTextModesExitStatus) {
    std::string dir = themeFolder("theme", smallTheme());
    const std::string warning = R"({"path": "a", "level": "warning", "message": "m"})";
    const std::string error = R"({"path": "b", "level": "error", "message": "m"})";
    struct Case {
        std::string problems;
        bool strict;
        int status;
        int64_t errors, warnings;
    } cases[] = {
        {"", false, 0, 0, 0},
        {"", true, 0, 0, 0},
        {warning, false, 0, 0, 1},
        {warning, true, 1, 0, 1},
        {error, false, 1, 1, 0},
        {error + "," + warning, false, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problems + (c.strict ? " --strict" : ""));
        net.on("POST", "/check", 200, R"({"problems": [)" + c.problems + "]}");
        Args words = {"theme", "check", "--json", "--path", dir};
        if (c.strict) words.push_back("--strict");
        EXPECT_EQ(run(words), c.status);
        EXPECT_EQ(err.str(), "");
        ASSERT_EQ(out.str().back(), '\n');
        Json doc = parseJson(out.str());
        EXPECT_EQ(doc["files"], 6);
        EXPECT_EQ(doc["errors"], c.errors);
        EXPECT_EQ(doc["warnings"], c.warnings);
        EXPECT_EQ(doc["findings"].size(), size_t(c.errors + c.warnings));
    }

    // A check that cannot run is an error as in text mode, with nothing on standard output.
    net.on("POST", "/check", 401, R"({"error": "invalid or missing theme token"})");
    EXPECT_EQ(run({"theme", "check", "--json", "--path", dir}), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str().rfind("Error: ", 0), 0u) << err.str();
}

// Text files go whole, so a video or a PDF left in assets/ makes a request that the store refuses
// only after a long upload, naming no file. Past the limit (lowered here: the real one is 64 MiB)
// the largest text files are named first; the store's answer stays the error.
TEST_F(CheckTest, ARequestPastTheLimitNamesItsLargestFilesFirst) {
    auto files = smallTheme();
    files["assets/intro.mp4"] = std::string(4200, 'v');  // not binary to the contract
    files["assets/manual.pdf"] = std::string(2500, 'p');
    files["sections/long.twig"] = std::string(1200, 's');
    files["assets/hero.png"] = std::string(9000, 'i');  // binary: sent by size, never counted
    std::string dir = themeFolder("theme", files);
    net.on("POST", "/check", 413, R"({"error": "the request is too large"})");

    Runtime rt = runtime();
    CheckOptions options;
    options.path = dir;
    options.largeRequest = 7000;
    std::string error;
    try {
        runCheck(options, rt);
    } catch (const std::exception& e) {
        error = e.what();
    }
    EXPECT_EQ(err.str(),
              "Warning: theme check is about to send 8.1 KB of files as text; the largest:\n"
              "  assets/intro.mp4  4.2 KB\n"
              "  assets/manual.pdf  2.5 KB\n"
              "  sections/long.twig  1.2 KB\n"
              "Add those the theme does not need to .merrowickignore: a store may refuse a request this large.\n");
    EXPECT_NE(error.find("the request is too large"), std::string::npos) << error;
    ASSERT_EQ(net.lines().size(), 1u) << "the request still goes: the store decides";

    // At the limit, and in a folder of the usual size, nothing is said.
    err.str("");
    int64_t total = 0;
    for (const auto& [path, content] : files)
        if (!isBinary(path)) total += int64_t(content.size());
    options.largeRequest = total;
    net.on("POST", "/check", 200, R"({"problems": []})");
    runCheck(options, rt);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(run({"theme", "check", "--path", dir}), 0);
    EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace mw

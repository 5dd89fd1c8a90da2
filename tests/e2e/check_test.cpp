// theme check as a build server meets it: what the rule checker receives, how local and server
// findings are merged and printed, the summary, and the exit status.
#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>

#include "harness.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using E2eCheckTest = StoreTest;

// The exact wording of a local finding, shared by the tests of the text output and of the JSON
// output.
const std::string kOutside = "outside the theme file contract - it would not be uploaded";

// The bodies of every POST /check the store received.
std::vector<std::string> checkBodies(devstore::Server& store) {
    // Requests answered by an override are logged too, so this also works in tests that can the
    // checker's answer. The bodies come in the order received.
    std::vector<std::string> bodies;
    for (const devstore::Request& r : store.requests())
        if (r.method == "POST" && r.path == "/check") bodies.push_back(r.body);
    return bodies;
}

// A /check answer with these findings, each {path, level, message}.
std::string problems(const std::vector<std::array<std::string, 3>>& found) {
    // The strings are pasted in without JSON escaping, so callers must pass text without quotes,
    // backslashes or control characters. An empty list gives {"problems": []}.
    std::string body = "{\"problems\": [";
    for (size_t i = 0; i < found.size(); ++i) {
        if (i) body += ", ";
        body += "{\"path\": \"" + found[i][0] + "\", \"level\": \"" + found[i][1] + "\", \"message\": \"" +
                found[i][2] + "\"}";
    }
    return body + "]}";
}

// Compares the whole request body byte by byte, which pins what is sent as text, what as a size,
// and how it is escaped. Six texts and three binaries make the nine files of the summary; the
// ignored and outside files count nowhere.
TEST_F(E2eCheckTest, SendsTextsAndBinarySizesAsOneCompactSortedBody) {
    saveStore();
    // The SVG under assets goes as text while the PNG there goes as a size, and the same .png
    // extension under templates is text again. The logo needs its explicit length of 6, since its
    // NUL byte would otherwise end the string early.
    std::string dir = themeFolder("shop", {
        {"theme.json", "{\"name\": \"Shop\", \"version\": \"1.0.0\", \"handle\": \"shop\"}\n"},
        {"layout/theme.twig", "<p class=\"x\">a & b</p>\n"},
        {"snippets/bad.twig", "ok \xff\xfe end\t\x01"},
        {"sections/text.twig", "h\xC3\xA9llo \xE2\x9C\x93 \xE2\x80\xA8"},
        {"assets/logo.svg", "<svg/>"},
        {"assets/logo.png", std::string("\x89PNG\0\xff", 6)},
        {"assets/fonts/icons.woff2", ""},
        {"demo/assets/hero.webp", "abc"},
        {"templates/x.png", "not under assets"},
        // Left out: ignored by the built-in patterns and the ignore file, or outside the theme folders.
        {".merrowickignore", "*.map\nsections/private\n"},
        {"assets/app.js.map", "{}"},
        {"sections/private/draft.twig", "draft"},
        {"node_modules/lib/index.js", "x"},
        {".git/HEAD", "ref"},
        {"README.md", "# shop"},
    });
    RunResult r = merrowick({"theme", "check", "--path", dir});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "\n9 files checked: 0 errors, 0 warnings.\n");
    std::vector<std::string> bodies = checkBodies(store());
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0],
              "{\"binaries\":{\"assets/fonts/icons.woff2\":0,\"assets/logo.png\":6,\"demo/assets/hero.webp\":3},"
              "\"files\":{"
              "\"assets/logo.svg\":\"\\u003csvg/\\u003e\","
              "\"layout/theme.twig\":\"\\u003cp class=\\\"x\\\"\\u003ea \\u0026 b\\u003c/p\\u003e\\n\","
              "\"sections/text.twig\":\"h\xC3\xA9llo \xE2\x9C\x93 \\u2028\","
              "\"snippets/bad.twig\":\"ok \\ufffd\\ufffd end\\t\\u0001\","
              "\"templates/x.png\":\"not under assets\","
              "\"theme.json\":\"{\\\"name\\\": \\\"Shop\\\", \\\"version\\\": \\\"1.0.0\\\", \\\"handle\\\": "
              "\\\"shop\\\"}\\n\"}}");
}

// With nothing to send, the request is still made, and both maps appear as {} instead of being
// left out.
TEST_F(E2eCheckTest, AnEmptyFolderStillAsksTheChecker) {
    saveStore();
    std::string dir = themeFolder("empty", {});
    store().override("POST", "/check", 200, problems({}));
    RunResult r = merrowick({"theme", "check", "--path", dir});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\n0 files checked: 0 errors, 0 warnings.\n");
    EXPECT_THAT(checkBodies(store()), ::testing::ElementsAre("{\"binaries\":{},\"files\":{}}"));
}

// The expected order is errors before warnings, then by path, then local before server, then the
// server's own order. The three findings on assets/Bad.css exercise the last two rules, since
// level and path are equal there.
TEST_F(E2eCheckTest, MergesLocalAndServerFindingsErrorsFirstByPath) {
    saveStore();
    std::string dir = themeFolder("shop", {
        {"theme.json", "{}"},
        {"layout/theme.twig", "x"},
        {"templates/index.json", "{}"},
        {"assets/Bad.css", "outside the contract: upper case"},
        {"sections/a/b/c/d.twig", "outside the contract: five levels"},
    });
    // In the server's order; only the exact level "error" is an error.
    store().override("POST", "/check", 200, problems({
        {"templates/index.json", "warning", "w1"},
        {"assets/Bad.css", "error", "server, same path as a local finding"},
        {"assets/0.css", "error", "sorts before the local finding"},
        {"layout/theme.twig", "Error", "capital letter: a warning"},
        {"config/x.json", "notice", "another level: a warning"},
        {"assets/Bad.css", "error", "server, second on that path"},
        {"a", "warning", "w0"},
    }));
    RunResult r = merrowick({"theme", "check", "--path", dir});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");  // no "Error:" line, and skipped paths are findings, not warnings
    // Two local and three server errors make 5, and the four other server findings are warnings
    // whatever their level says. Only 3 files count as checked, because the two outside the
    // contract were not sent.
    EXPECT_EQ(r.out,
              "error    assets/0.css: sorts before the local finding\n"
              "error    assets/Bad.css: " + kOutside + "\n"
              "error    assets/Bad.css: server, same path as a local finding\n"
              "error    assets/Bad.css: server, second on that path\n"
              "error    sections/a/b/c/d.twig: " + kOutside + "\n"
              "warning  a: w0\n"
              "warning  config/x.json: another level: a warning\n"
              "warning  layout/theme.twig: capital letter: a warning\n"
              "warning  templates/index.json: w1\n"
              "\n3 files checked: 5 errors, 4 warnings.\n");
    // Skipped paths are reported, never sent.
    std::vector<std::string> bodies = checkBodies(store());
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_THAT(bodies[0], ::testing::Not(HasSubstr("Bad.css")));
    EXPECT_THAT(bodies[0], ::testing::Not(HasSubstr("d.twig")));
}

// Runs the same one-file theme against canned answers: an error fails the check with or without
// --strict, a warning only with it. The level "Error" follows the warning rows, as only the exact
// lower-case word is an error.
TEST_F(E2eCheckTest, ExitStatusFollowsErrorsAndStrictWarnings) {
    saveStore();
    std::string dir = themeFolder("one", {{"theme.json", "{}"}});
    struct Case {
        std::vector<std::array<std::string, 3>> found;
        bool strict;
        int status;
        std::string summary;
    } cases[] = {
        {{}, false, 0, "1 files checked: 0 errors, 0 warnings."},
        {{}, true, 0, "1 files checked: 0 errors, 0 warnings."},
        {{{"theme.json", "warning", "w"}}, false, 0, "1 files checked: 0 errors, 1 warnings."},
        {{{"theme.json", "warning", "w"}}, true, 1, "1 files checked: 0 errors, 1 warnings."},
        {{{"theme.json", "Error", "e"}}, false, 0, "1 files checked: 0 errors, 1 warnings."},
        {{{"theme.json", "Error", "e"}}, true, 1, "1 files checked: 0 errors, 1 warnings."},
        {{{"theme.json", "error", "e"}}, false, 1, "1 files checked: 1 errors, 0 warnings."},
        {{{"theme.json", "error", "e"}, {"theme.json", "warning", "w"}}, false, 1,
         "1 files checked: 1 errors, 1 warnings."},
    };
    for (const Case& c : cases) {
        // Each round sets the answer for the same method and path anew, so a case sees only its
        // own findings.
        store().override("POST", "/check", 200, problems(c.found));
        std::vector<std::string> args = {"theme", "check", "--path", dir};
        if (c.strict) args.push_back("--strict");
        RunResult r = merrowick(args);
        // Cases with and without --strict can share a summary, so the flag is added to tell them
        // apart in a failure message.
        SCOPED_TRACE(c.summary + (c.strict ? " --strict" : ""));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, "");
        EXPECT_THAT(r.out, ::testing::EndsWith("\n" + c.summary + "\n"));
        // One line per finding plus the blank line and the summary: the last case, with two
        // findings, prints 4 lines. This catches extra output that the check of the ending would
        // miss.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), static_cast<long>(c.found.size()) + 2);
    }
}

// Each line is 85 bytes, so the 3000 findings come to about 255 kB, more than a default Linux pipe
// of 64 KiB holds. Output dropped or cut short by the failing exit would break the comparison.
TEST_F(E2eCheckTest, EveryLineIsOutBeforeAFailingExit) {
    saveStore();
    std::string dir = themeFolder("shop", {{"theme.json", "{}"}});
    std::vector<std::array<std::string, 3>> found;
    std::string want;
    for (int i = 0; i < 3000; ++i) {
        char path[32];
        // Zero padding makes the order by path the same as the order by number, so the expected
        // text can be built in this same loop.
        std::snprintf(path, sizeof path, "templates/t%05d.json", i);
        found.push_back({path, "error", "a finding long enough to fill several output buffers"});
        want += std::string("error    ") + path + ": a finding long enough to fill several output buffers\n";
    }
    store().override("POST", "/check", 200, problems(found));
    RunResult r = merrowick({"theme", "check", "--path", dir});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, want + "\n1 files checked: 3000 errors, 0 warnings.\n");
}

// The folder is scanned and read before the store is chosen, so a folder that does not read
// says so even where no store is configured; a missing store shows only for a clean folder.
TEST_F(E2eCheckTest, FolderErrorsComeBeforeStoreErrors) {
    std::string dir = themeFolder("shop", smallTheme());
    // Wine hides a dangling link from the Windows program, and nothing else here makes a file that
    // lists but does not open (the tests run as root): that half is the native program's.
    if (!isWindowsBinary()) {
        std::filesystem::create_symlink(path("nowhere.css"), dir + "/assets/broken.css");
        RunResult unreadable = merrowick({"theme", "check", "--path", dir});
        EXPECT_EQ(unreadable.status, 1);
        EXPECT_EQ(unreadable.out, "");
        EXPECT_EQ(unreadable.err, "Error: open " + dir + "/assets/broken.css: no such file or directory\n");
        // Without this the next run would stop at the link again and not get as far as looking for
        // a store.
        std::filesystem::remove(dir + "/assets/broken.css");
    }

    // This file gives a local finding, yet the output below must stay empty: findings are not
    // printed when the store is missing.
    writeFile(dir + "/assets/Bad.css", "a local finding does not stand in for the store");
    RunResult noStore = merrowick({"theme", "check", "--path", dir});
    EXPECT_EQ(noStore.status, 1);
    EXPECT_EQ(noStore.out, "");
    EXPECT_EQ(noStore.err, "Error: no store - run `merrowick login --store NAME` first\n");

    RunResult missing = merrowick({"theme", "check", "--path", path("missing")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_THAT(missing.err, StartsWith("Error: "));
    EXPECT_THAT(missing.err, HasSubstr(path("missing")));
    // Covers all the runs above: each failed before anything was sent to the server.
    EXPECT_TRUE(store().requests().empty());
}

// assets/Bad.css would give a local finding, so the empty output in both runs shows that local
// findings are held back until the checker has answered properly.
TEST_F(E2eCheckTest, ACheckerFailureIsAnErrorWithoutFindings) {
    saveStore();
    std::string dir = themeFolder("shop", {{"theme.json", "{}"}, {"assets/Bad.css", "x"}});
    store().refuse("POST", "/check", 503, "the checker is down");
    RunResult refused = merrowick({"theme", "check", "--path", dir});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "Error: the checker is down\n");

    // A success status with well-formed JSON of the wrong type: path is a number. It has to fail
    // like a refusal and not pass as a check without findings.
    store().override("POST", "/check", 200, "{\"problems\": [{\"path\": 7}]}");
    RunResult undecodable = merrowick({"theme", "check", "--path", dir});
    EXPECT_EQ(undecodable.status, 1);
    EXPECT_EQ(undecodable.out, "");
    EXPECT_THAT(undecodable.err, StartsWith("Error: "));
    // Neither message may show the store's token.
    EXPECT_THAT(refused.err + undecodable.err, ::testing::Not(HasSubstr(store().token())));
}

// No store is saved here: the store comes from the environment and the folder from the working
// directory, as no --path is given. With no override set, the local store's own checker answers.
TEST_F(E2eCheckTest, UsesTheEnvironmentsStoreAndTheRealChecker) {
    // Each file draws exactly one finding: a theme.json without the handle that the passing one
    // above has, JSON that breaks off, a section of white space only, and an image of 1.5 MiB,
    // which is just a warning.
    std::string dir = themeFolder("shop", {
        {"theme.json", "{\"name\": \"Shop\", \"version\": \"1.0.0\"}"},
        {"templates/broken.json", "{"},
        {"sections/empty.twig", " \n"},
        {"assets/hero.jpg", std::string(1536 * 1024, 'j')},
    });
    RunOptions o = toolOptions({"theme", "check", "--strict"});
    o.cwd = dir;
    o.env.merge(storeEnv());
    RunResult r = run(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines;
    // Empty lines are kept, so four findings, the blank line and the summary give the 6 lines
    // asserted below.
    for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(r.out.substr(at, nl - at));
    ASSERT_EQ(lines.size(), 6u) << r.out;
    // Only level and path are compared, which leaves the wording of the messages to the checker.
    EXPECT_THAT(lines[0], StartsWith("error    sections/empty.twig: "));
    EXPECT_THAT(lines[1], StartsWith("error    templates/broken.json: "));
    EXPECT_THAT(lines[2], StartsWith("error    theme.json: "));
    EXPECT_THAT(lines[3], StartsWith("warning  assets/hero.jpg: "));
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "4 files checked: 3 errors, 1 warnings.");
    EXPECT_FALSE(exists(dir + "/.merrowick.json"));  // check writes nothing
}

// Parses the output with an independent JSON reader. Python dicts keep insertion order, so
// printing list(d) and list(f) checks the order of the keys as well as their names.
TEST_F(E2eCheckTest, JsonFromTheRealCheckerReadsBackInPython) {
    // Bad.twig adds a local finding to the four from the checker, which gives 4 errors and 1
    // warning, but it is not sent, so the file count stays at 4.
    std::string dir = themeFolder("shop", {
        {"theme.json", "{\"name\": \"Shop\", \"version\": \"1.0.0\"}"},
        {"templates/broken.json", "{"},
        {"sections/empty.twig", " \n"},
        {"sections/Bad.twig", "outside the contract"},
        {"assets/hero.jpg", std::string(1536 * 1024, 'j')},
    });
    RunOptions o = toolOptions({"theme", "check", "--json"});
    o.cwd = dir;
    o.env.merge(storeEnv());
    RunResult r = run(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    RunOptions python;
    // The strict UTF-8 decoding makes the script fail on invalid bytes, so the exit status checks
    // the encoding too.
    python.args = {"python3", "-c",
                   "import json, sys\n"
                   "d = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
                   "print(list(d), d['files'], d['errors'], d['warnings'])\n"
                   "for f in d['findings']: print(list(f), f['level'], f['path'], bool(f['message']))"};
    python.input = r.out;
    RunResult read = runProgram(python);
    ASSERT_EQ(read.status, 0) << read.err << r.out;
    EXPECT_EQ(read.out,
              "['files', 'errors', 'warnings', 'findings'] 4 4 1\n"
              "['path', 'level', 'message'] error sections/Bad.twig True\n"
              "['path', 'level', 'message'] error sections/empty.twig True\n"
              "['path', 'level', 'message'] error templates/broken.json True\n"
              "['path', 'level', 'message'] error theme.json True\n"
              "['path', 'level', 'message'] warning assets/hero.jpg True\n");
    // The script tests only that messages are not empty; the local one has a known wording and is
    // compared in full here.
    EXPECT_THAT(r.out, HasSubstr("\"message\": \"" + kOutside + "\""));
}

}  // namespace
}  // namespace e2e

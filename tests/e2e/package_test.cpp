// theme package: an offline build of the theme's ZIP, named after its manifest, written whole or
// not at all, and readable by other ZIP tools.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "harness.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using E2ePackageTest = StoreTest;
using Entries = std::vector<std::pair<std::string, std::string>>;

std::string skippedLine(const std::string& path) {
    return "  ! " + path + " is outside the theme file contract and will not be uploaded (lowercase, at most 4 levels)\n";
}

int64_t fileSize(const std::string& path) { return static_cast<int64_t>(std::filesystem::file_size(path)); }

// Bytes that Deflate cannot shrink, the same on every run.
std::string noise(size_t n, uint32_t seed) {
    std::string out(n, '\0');
    for (char& c : out) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        c = static_cast<char>(seed);
    }
    return out;
}

std::string manifest(const std::string& handle, const std::string& version) {
    return "{\n  \"name\": \"Shop\",\n  \"handle\": \"" + handle + "\",\n  \"version\": \"" + version + "\"\n}\n";
}

TEST_F(E2ePackageTest, PacksTheScanIntoTheCurrentFolderWithoutAStore) {
    const std::map<std::string, std::string> packed = {
        {"theme.json", manifest("night-owl", "2.1.0")},
        {"layout/theme.twig", "<html>{{ content_for_layout }}</html>\n"},
        {"sections/b.twig", "b"},
        {"snippets/_card.twig", "card"},
        {"assets/app.css", "body { margin: 0 }\n"},
        {"assets/logo.png", noise(3000, 7)},
        {"config/settings_data.json", "{}"},
    };
    std::map<std::string, std::string> files = packed;
    files.insert({
        {"assets/Bad.css", "upper case"},
        {"sections/a/b/c/d.twig", "five levels"},
        {"README.md", "not a theme folder"},
        {"node_modules/lib/x.js", "ignored"},
        {".merrowickignore", "*.map\n"},
        {"assets/app.css.map", "ignored"},
        // A binding naming a store that does not exist: package never looks at it.
        {".merrowick.json", "{\"store\": \"nowhere\", \"theme\": \"9\"}\n"},
    });
    std::string dir = themeFolder("src", files);

    RunResult r = merrowick({"theme", "package", "--path", dir});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, skippedLine("assets/Bad.css") + skippedLine("sections/a/b/c/d.twig"));
    std::string zip = workDir() + "/night-owl-2.1.0.zip";
    ASSERT_TRUE(exists(zip));
    EXPECT_EQ(r.out, "Wrote night-owl-2.1.0.zip (7 files, " + std::to_string(fileSize(zip) / 1024) + " KB).\n");
    EXPECT_EQ(listTree(workDir()), std::vector<std::string>{"night-owl-2.1.0.zip"});
    EXPECT_EQ(readTree(dir), files);  // the theme folder is left as it was

    // Entries are the scanned files in byte order of their paths, and other tools read them.
    EXPECT_EQ(pythonUnzip(zip), Entries(packed.begin(), packed.end()));
    RunOptions unzip;
    unzip.args = {"unzip", "-t", zip};
    RunResult tested = runProgram(unzip);
    EXPECT_EQ(tested.status, 0) << tested.out;

    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(std::filesystem::status(zip).permissions(), std::filesystem::perms(0644 & ~mask));
    // Offline: no configuration, no request.
    EXPECT_FALSE(exists(configFile()));
    EXPECT_TRUE(store().requests().empty());
}

TEST_F(E2ePackageTest, RunningAgainOverwritesAndNeverPacksThePackage) {
    std::string dir = themeFolder("shop", smallTheme("Shop"));
    RunResult first = merrowickIn(dir, {"theme", "package"});
    ASSERT_EQ(first.status, 0) << first.err;
    std::string zip = dir + "/shop-1.0.0.zip";
    ASSERT_TRUE(exists(zip));

    writeFile(dir + "/assets/app.css", "body { margin: 1px; }\n");
    RunResult second = merrowickIn(dir, {"theme", "package"});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, "");  // the package at the top is neither packed nor reported
    EXPECT_EQ(second.out, "Wrote shop-1.0.0.zip (6 files, " + std::to_string(fileSize(zip) / 1024) + " KB).\n");
    std::map<std::string, std::string> want = smallTheme("Shop");
    want["assets/app.css"] = "body { margin: 1px; }\n";
    EXPECT_EQ(pythonUnzip(zip), Entries(want.begin(), want.end()));
    // Nothing but the package is left beside it.
    want["shop-1.0.0.zip"] = readFile(zip);
    EXPECT_EQ(readTree(dir), want);
}

TEST_F(E2ePackageTest, TheManifestIsReadAfterTheScanAndMustDecode) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> files;
        std::vector<std::string> extra;
        std::string err;  // the whole of standard error, or its start when partial
        bool partial;
        std::string detail;
    } cases[] = {
        {"missing, warnings first", {{"assets/Bad.css", "x"}}, {}, skippedLine("assets/Bad.css") +
         "Error: no theme.json in this folder\n", false, ""},
        {"missing with --out", {{"layout/theme.twig", "x"}}, {"--out", "x.zip"},
         "Error: no theme.json in this folder\n", false, ""},
        {"a folder", {{"theme.json/x", "x"}}, {}, "Error: no theme.json in this folder\n", false, ""},
        {"not JSON", {{"theme.json", "{\"handle\": "}}, {}, "Error: theme.json: ", true, "syntax error"},
        {"not JSON with --out", {{"theme.json", "nope"}}, {"--out", "x.zip"}, "Error: theme.json: ", true,
         "syntax error"},
        {"trailing text", {{"theme.json", "{} {}"}}, {}, "Error: theme.json: ", true, "syntax error"},
        {"not an object", {{"theme.json", "[\"shop\"]"}}, {}, "Error: theme.json: ", true, "array"},
        {"handle not text", {{"theme.json", "{\"handle\": 5}"}}, {}, "Error: theme.json: ", true, "handle"},
        {"version not text", {{"theme.json", "{\"version\": true}"}}, {}, "Error: theme.json: ", true, "version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        writeTree(folder.path(), c.files);
        std::vector<std::string> args = {"theme", "package", "--path", folder.path()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunResult r = merrowick(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        if (c.partial) {
            EXPECT_THAT(r.err, StartsWith(c.err));
            EXPECT_THAT(r.err, HasSubstr(c.detail));
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
        } else {
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_TRUE(listTree(workDir()).empty());
        EXPECT_EQ(readTree(folder.path()), c.files);
    }
}

TEST_F(E2ePackageTest, TheDefaultNameStaysInTheCurrentFolder) {
    struct Case {
        std::string manifest;
        std::string name;  // "" when the name is refused
    };
    // Names that would lead out of the current folder lead into the test's own folder.
    std::vector<Case> cases = {
        {"{\"handle\": \"h\", \"version\": \"v\"}", "h-v.zip"},
        {"{}", "-.zip"},
        {"{\"handle\": null, \"version\": \"1.0\"}", "-1.0.zip"},
        {"{\"HANDLE\": \"up\", \"Version\": \"2\", \"name\": 5}", "up-2.zip"},
        {"{\"handle\": \"..\", \"version\": \"\"}", "..-.zip"},
        {"{\"handle\": \"../evil\", \"version\": \"1\"}", ""},
        {"{\"handle\": \"a\", \"version\": \"1/../../x\"}", ""},
        {"{\"handle\": \"" + path("abs") + "\", \"version\": \"1\"}", ""},
        {"{\"handle\": \"a\\\\..\\\\b\", \"version\": \"1\"}", ""},
        {"{\"handle\": \"c:\", \"version\": \"1\"}", ""},
        {"{\"handle\": \"a\\u0000b\", \"version\": \"1\"}", ""},  // would be cut to "a"
    };
    std::string dir = themeFolder("src", {{"layout/theme.twig", "x"}});
    writeFile(dir + "/theme.json", "{}");
    std::vector<std::string> before = listTree(root());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manifest);
        writeFile(dir + "/theme.json", c.manifest);
        RunResult r = merrowick({"theme", "package", "--path", dir});
        if (c.name.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_THAT(r.err, StartsWith("Error: theme.json: "));
            EXPECT_EQ(listTree(root()), before);
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "Wrote " + c.name + " (2 files, 0 KB).\n");
        EXPECT_EQ(listTree(workDir()), std::vector<std::string>{c.name});
        std::filesystem::remove(workDir() + "/" + c.name);
    }

    // --out names the file; the manifest still has to decode but gives no name.
    writeFile(dir + "/theme.json", "{\"handle\": \"../../evil\", \"version\": \"1\"}");
    RunResult out = merrowick({"theme", "package", "--path", dir, "--out", path("elsewhere.zip")});
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out, "Wrote " + path("elsewhere.zip") + " (2 files, 0 KB).\n");
    EXPECT_EQ(pythonUnzip(path("elsewhere.zip")).size(), 2u);
}

TEST_F(E2ePackageTest, ReportsWholeKilobytesRoundedDown) {
    std::string dir = themeFolder("src", {{"theme.json", "{}"}});
    // Stored blocks: the archive grows byte for byte with incompressible content.
    writeFile(dir + "/assets/x.bin", noise(500, 1));
    ASSERT_EQ(merrowick({"theme", "package", "--path", dir, "--out", "probe.zip"}).status, 0);
    int64_t overhead = fileSize(workDir() + "/probe.zip") - 500;
    for (int64_t size : {int64_t(1023), int64_t(1024), int64_t(2047), int64_t(2048)}) {
        writeFile(dir + "/assets/x.bin", noise(static_cast<size_t>(size - overhead), 1));
        RunResult r = merrowick({"theme", "package", "--path", dir, "--out", "k.zip"});
        ASSERT_EQ(fileSize(workDir() + "/k.zip"), size) << "the archive did not grow with its content";
        EXPECT_EQ(r.out, "Wrote k.zip (2 files, " + std::to_string(size / 1024) + " KB).\n");
    }
}

TEST_F(E2ePackageTest, TakesNoStoreOption) {
    std::string dir = themeFolder("src", smallTheme());
    RunResult r = merrowickIn(dir, {"theme", "package", "--store", "dev"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "flag provided but not defined: -store\n"
              "Usage of theme package:\n"
              "  -out string\n"
              "    \tZIP file to write (default: <handle>-<version>.zip)\n"
              "  -path string\n"
              "    \ttheme folder\n"
              "Error: flag provided but not defined: -store\n");
    EXPECT_EQ(readTree(dir), smallTheme());
}

// A file that disappears once the scan is over makes the build fail: the package that was there
// stays as it was and no temporary file is left beside it.
TEST_F(E2ePackageTest, AFailedBuildLeavesThePreviousPackageAlone) {
    // The manifest is ignored by the scan and read only after it, from a pipe: the feeder gets
    // through its open exactly when the scan is over, removes a scanned file, then sends the manifest.
    std::string dir = themeFolder("shop", {{".merrowickignore", "theme.json\n"},
                                           {"assets/a.css", "a"},
                                           {"layout/theme.twig", "x"}});
    ASSERT_EQ(::mkfifo((dir + "/theme.json").c_str(), 0644), 0);
    writeFile(workDir() + "/shop-1.0.zip", "the previous package");
    RunOptions feed;
    feed.args = {"sh", "-c", "exec 3>\"$1\"; rm \"$2\"; printf '%s' \"$3\" >&3", "feeder", dir + "/theme.json",
                 dir + "/assets/a.css", "{\"handle\": \"shop\", \"version\": \"1.0\"}"};
    Process feeder(feed);
    RunOptions o = toolOptions({"theme", "package", "--path", dir});
    o.timeout = 30s;
    RunResult r = run(o);
    feeder.stop();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith("Error: "));
    // The folder as typed, then the file's path in the system's own separators.
    EXPECT_THAT(r.err, HasSubstr(dir + (isWindowsBinary() ? "\\assets\\a.css" : "/assets/a.css")));
    EXPECT_EQ(readTree(workDir()), (std::map<std::string, std::string>{{"shop-1.0.zip", "the previous package"}}));

    // A target that cannot be written is an error too, with nothing left behind.
    std::filesystem::remove(dir + "/theme.json");
    writeFile(dir + "/theme.json", manifest("shop", "1.0"));
    for (std::string target : {path("no/such/folder/x.zip"), workDir()}) {
        RunResult w = merrowick({"theme", "package", "--path", dir, "--out", target});
        SCOPED_TRACE(target);
        EXPECT_EQ(w.status, 1);
        EXPECT_EQ(w.out, "");
        EXPECT_THAT(w.err, StartsWith("Error: "));
    }
    EXPECT_FALSE(exists(path("no")));
    EXPECT_EQ(listTree(workDir()), std::vector<std::string>{"shop-1.0.zip"});
}

}  // namespace
}  // namespace e2e

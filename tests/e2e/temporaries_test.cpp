// What an interrupted run leaves behind must not trip the next one: the tool's temporary files
// are never theme files, and the commands that write into a folder remove the stale ones there.
#include <gmock/gmock.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "harness.h"
#include "sync_support.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Paths = std::vector<std::string>;

class E2eTemporaries : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        saveStore();
    }
    // A temporary file as a run that was killed leaves it, `minutes` old.
    void leave(const std::string& path, int minutes) {
        writeFile(path, "half");
        struct timespec then[2];
        ::clock_gettime(CLOCK_REALTIME, &then[0]);
        then[0].tv_sec -= minutes * 60;
        then[1] = then[0];
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), then, 0), 0);
    }
};

TEST_F(E2eTemporaries, StaleOnesGoAndFreshOnesStayWhereTheCommandsWrite) {
    if (isWindowsBinary()) GTEST_SKIP() << "file times are set with POSIX calls here; the rule is the same code";
    std::string id = store().addTheme("Harbour", "unpublished", true, "", smallTheme());
    std::string dir = themeFolder("theme", smallTheme());
    leave(dir + "/sections/.hero.twig.0a1b2c3d.merrowick-tmp", 30);
    leave(dir + "/.merrowick.json.0a1b2c3d.merrowick-tmp", 30);
    leave(dir + "/assets/.app.css.0a1b2c3d.merrowick-tmp", 1);  // maybe still being written

    // They are not theme files: check and push see nothing wrong.
    RunResult r = merrowick({"theme", "check", "--path", dir});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    r = merrowick({"theme", "push", "--path", dir, "--theme", id});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    // A pull removes the stale ones it walks past.
    r = merrowick({"theme", "pull", "--path", dir, "--theme", id});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(exists(dir + "/sections/.hero.twig.0a1b2c3d.merrowick-tmp"));
    EXPECT_FALSE(exists(dir + "/.merrowick.json.0a1b2c3d.merrowick-tmp"));
    EXPECT_TRUE(exists(dir + "/assets/.app.css.0a1b2c3d.merrowick-tmp"));

    // A package removes those beside the package it writes.
    leave(path("out/.shop.zip.0a1b2c3d.merrowick-tmp"), 30);
    leave(path("out/.other.zip.0a1b2c3d.tmp"), 30);  // not the tool's
    r = merrowick({"theme", "package", "--path", dir, "--out", path("out/shop.zip")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listTree(path("out")), (Paths{".other.zip.0a1b2c3d.tmp", "shop.zip"}));

    // A login removes those beside the configuration file.
    leave(configFile() + ".0a1b2c3d.merrowick-tmp", 30);
    r = merrowick({"login", "--api", store().baseURL(), "--token", store().token()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(exists(configFile() + ".0a1b2c3d.merrowick-tmp"));

    // An init removes the half-made theme folders a killed init left beside its target.
    leave(path("new/.shop.0a1b2c3d.merrowick-tmp/theme.json"), 30);
    std::filesystem::last_write_time(path("new/.shop.0a1b2c3d.merrowick-tmp"),
                                     std::filesystem::last_write_time(path("new/.shop.0a1b2c3d.merrowick-tmp/theme.json")));
    r = merrowickIn(path("new"), {"theme", "init", "shop"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(exists(path("new/.shop.0a1b2c3d.merrowick-tmp")));
    EXPECT_TRUE(exists(path("new/shop/theme.json")));
}

TEST_F(E2eTemporaries, AFailedInitLeavesTheTargetAsItWasAndNothingBesideIt) {
    std::filesystem::create_directories(path("new/shop"));
    store().override("GET", "/starter.zip", 200, "PK\x03\x04 broken", "application/zip");
    RunResult r = merrowickIn(path("new"), {"theme", "init", "shop"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::filesystem::is_directory(path("new/shop")));
    EXPECT_EQ(listTree(path("new")), Paths{});
    EXPECT_TRUE(std::filesystem::is_empty(path("new")) || std::filesystem::is_empty(path("new/shop")));
    Paths entries;
    for (const auto& e : std::filesystem::directory_iterator(path("new"))) entries.push_back(e.path().filename().string());
    EXPECT_EQ(entries, Paths{"shop"});
}

TEST_F(E2eTemporaries, AnInitIntoAnEmptyFolderKeepsThatVeryFolder) {
    // It may be the shell's current folder: swapped for another, the shell would be left in a
    // folder that no longer exists.
    std::filesystem::create_directories(path("here"));
    struct stat before {}, after {};
    ASSERT_EQ(::stat(path("here").c_str(), &before), 0);
    RunResult r = merrowickIn(path("here"), {"theme", "init", "."});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(::stat(path("here").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_TRUE(exists(path("here/theme.json")));
    Paths beside;
    for (const auto& e : std::filesystem::directory_iterator(root()))
        if (e.path().filename().string().find("merrowick-tmp") != std::string::npos) beside.push_back(e.path());
    EXPECT_EQ(beside, Paths{});
}

// The tool run by a user who may not write into a read-only folder. Root writes everywhere, so
// as root (the tests' usual user) it runs as "nobody" through setpriv (util-linux, in every
// Debian); its configuration and home must then not be root's private ones.
RunResult runUnprivileged(RunOptions o) {
    std::vector<std::string> args = toolCommand();
    args.insert(args.end(), o.args.begin(), o.args.end());
    if (::geteuid() == 0) args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    o.args = args;
    return runProgram(o);
}

void makeReadOnly(const std::string& dir) { std::filesystem::permissions(dir, std::filesystem::perms(0555)); }

// A file that cannot be written names the file the user asked for with the system's cause,
// never the temporary name the tool writes it under first.
TEST_F(E2eTemporaries, WriteErrorsNameTheFileAskedForNotItsTemporary) {
    std::string id = store().addTheme("Harbour", "unpublished", true, "", smallTheme());
    std::string dir = themeFolder("theme", smallTheme());

    // A package into a folder that is not there (package makes no folders).
    std::filesystem::create_directories(path("out"));
    RunResult r = merrowickIn(path("out"), {"theme", "package", "--path", dir, "--out", "dist/my-shop.zip"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(systemWords(r.err), "Error: open " + toolPath("dist/my-shop.zip") + ": no such file or directory\n");

    // A pull whose target's folder cannot be made: a file stands where the folder would go.
    std::string blocked = themeFolder("blocked", {{"sections", "a file, not a folder"}});
    r = merrowick({"theme", "pull", "--path", blocked, "--theme", id});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(toolPath(blocked + "/sections") + ": "));
    EXPECT_THAT(r.err, Not(HasSubstr("merrowick-tmp")));

    if (isWindowsBinary()) return;  // read-only folders are POSIX modes, as an unprivileged user
    RunOptions o = toolOptions({});
    o.env.merge(storeEnv());

    // A pull into a folder the user may not write to.
    std::map<std::string, std::string> allButHero = smallTheme();
    allButHero.erase("sections/hero.twig");
    std::string pulled = themeFolder("pulled", allButHero);
    std::filesystem::create_directories(pulled + "/sections");
    makeReadOnly(pulled + "/sections");
    o.args = {"theme", "pull", "--path", pulled, "--theme", id};
    r = runUnprivileged(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("open " + pulled + "/sections/hero.twig: permission denied"));
    EXPECT_THAT(r.err, Not(HasSubstr("merrowick-tmp")));

    // A new theme folder in a folder the user may not write to.
    std::filesystem::create_directories(path("closed"));
    makeReadOnly(path("closed"));
    o.args = {"theme", "init", path("closed/shop")};
    r = runUnprivileged(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: mkdir " + path("closed/shop") + ": permission denied\n");

    // A login whose configuration file is in a folder the user may not write to.
    std::filesystem::create_directories(path("config-ro"));
    makeReadOnly(path("config-ro"));
    RunOptions login = toolOptions({"login", "--api", store().baseURL(), "--token", store().token()});
    login.env["MERROWICK_CONFIG"] = path("config-ro/config.json");
    r = runUnprivileged(login);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: open " + path("config-ro/config.json") + ": permission denied\n");
}

}  // namespace
}  // namespace e2e

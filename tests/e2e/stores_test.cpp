// Saved stores, login and logout, and the choice of store and theme for a theme command: the
// configuration and binding files to the byte, and which store a command really talks to.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "config/config.h"
#include "harness.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using E2eStores = StoreTest;

// The prompt goes to stdout and has no line end, so with piped input the next message follows it
// on the same line. Tests that expect a prompt therefore put kPrompt directly before that message.
const std::string kPrompt =
    "Paste the token (mwt_\u2026) from Appearance \u2192 Themes \u2192 Developer access: ";

// Returns the permission bits, or -1 if the path cannot be examined. A missing path also fails a
// check such as (mode & 0077) == 0, because -1 & 0077 is 077.
int modeOf(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

// The permission a file created with 0644 gets in a process with this test's umask.
int createdMode(int mode) {
    // The mask can be read only by setting a new one, so it is replaced for a moment and put back
    // at once. With a mask of 027, for example, 0644 becomes 0640.
    mode_t mask = ::umask(022);
    ::umask(mask);
    return mode & ~int(mask);
}

// Gives the value of one entry under "stores", indented for its place in the file: members at six
// spaces, the closing brace at four. The first line has no indent because it follows the entry's
// name and colon.
std::string storeJson(const std::string& api, const std::string& token) {
    return "{\n      \"api\": \"" + api + "\",\n      \"token\": \"" + token + "\"\n    }";
}

// A second store, with its own port, data and token.
struct OtherStore {
    // The server is already running when the constructor returns, so its address can be written
    // into a configuration straight away. It lives as long as this object, which owns it.
    explicit OtherStore(const std::string& dataDir) {
        devstore::Options o;
        o.dataDir = dataDir;
        o.storeName = "Other Store";
        o.storeHandle = "other-store";
        server = std::make_unique<devstore::Server>(o);
        server->start(0);
    }
    std::unique_ptr<devstore::Server> server;
};

// Fixture with two running stores, each holding one published theme. The names First and Second
// tell in the output which store answered, while both themes have the id 1 in their own store.
class E2eResolution : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        other_ = std::make_unique<OtherStore>(path("data2"));
        store().addTheme("First", "published", true, "", {});
        other().addTheme("Second", "published", true, "", {});
    }
    void TearDown() override {
        // The second server goes first, as its data folder lies at a path that the base fixture
        // handed out.
        other_.reset();
        StoreTest::TearDown();
    }
    // Valid between SetUp and TearDown, while other_ holds a store.
    devstore::Server& other() { return *other_->server; }

    // Writes the configuration with store "a" (the fixture's store) and "b" (the other one).
    void saveBoth(const std::string& def, bool withA = true, bool withB = true) {
        // The default is written as given, even if it names neither store, which lets a test save
        // a dangling default. Leaving one store out gives the case of a single saved store.
        mw::Config c;
        c.Default = def;
        if (withA) c.Stores["a"] = {store().baseURL(), store().token()};
        if (withB) c.Stores["b"] = {other().baseURL(), other().token()};
        writeConfig(mw::formatConfig(c));
    }
    void writeConfig(const std::string& text) { writeFile(configFile(), text); }
    void bind(const std::string& text) { writeFile(workDir() + "/.merrowick.json", text); }

    // Runs `theme list` and tells which store answered: "a", "b" or the error line.
    std::string listedBy(std::vector<std::string> extra = {}, std::map<std::string, std::string> env = {}) {
        // Both logs are emptied so that what is found in them after the run belongs to this run
        // alone.
        store().clearRequests();
        other().clearRequests();
        std::vector<std::string> args = {"theme", "list"};
        args.insert(args.end(), extra.begin(), extra.end());
        RunOptions o = toolOptions(args);
        for (const auto& [k, v] : env) o.env[k] = v;
        RunResult r = run(o);
        // On failure the result is the complete stderr text with its line end, which tests compare
        // directly with the expected error.
        if (r.status != 0) return r.err;
        bool a = !store().requests().empty(), b = !other().requests().empty();
        // Exactly one store may have been asked. The two checks after this make sure that the
        // store's own theme also reached the output, so a request whose answer was dropped is told
        // apart from success.
        if (a == b) return "both or neither";
        if (a && r.out.find("First") == std::string::npos) return "a answered, but not shown";
        if (b && r.out.find("Second") == std::string::npos) return "b answered, but not shown";
        return a ? "a" : "b";
    }

private:
    std::unique_ptr<OtherStore> other_;
};

// ---- the stores listing and the configuration file

TEST_F(E2eStores, ListingMarksTheDefaultAndKeepsTheAddressAsSaved) {
    // Without a configuration file there is nothing to list, and listing creates none.
    RunResult none = merrowick({"stores"});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "No stores - run `merrowick login`.\n");
    EXPECT_FALSE(exists(configFile()));

    // Names are listed in byte order, so "A" comes before "b" whatever the file's order. A default
    // that names no saved store marks no line, and trailing slashes and a missing token are
    // accepted as they stand.
    struct Case {
        std::string config;
        std::string out;
    } cases[] = {
        {"{}", "No stores - run `merrowick login`.\n"},
        {"{\"default\": \"x\", \"stores\": null}", "No stores - run `merrowick login`.\n"},
        {"{\"stores\": {\"b\": {\"api\": \"http://b/\"}, \"A\": {\"api\": \"http://a//\", \"token\": \"mwt_x\"}},"
         " \"default\": \"gone\"}",
         "  A  http://a//\n  b  http://b/\n"},
        // Member names match regardless of case; unknown members are ignored.
        {"{\"Default\": \"b\", \"STORES\": {\"b\": {\"API\": \"http://b\", \"Token\": \"t\", \"x\": 1}}, \"v\": [1]}",
         "* b  http://b\n"},
        // The default is compared byte for byte.
        {"{\"default\": \"B\", \"stores\": {\"b\": {\"api\": \"u\"}}}", "  b  u\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        writeFile(configFile(), c.config);
        // The listing passes over an unknown option and a --path without its value, with no
        // message on stderr.
        RunResult r = merrowick({"stores", "-bogus", "--path"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        // Listing only reads: a file with odd member case or unknown members is not brought into
        // the tool's own layout.
        EXPECT_EQ(readFile(configFile()), c.config);
    }
}

TEST_F(E2eStores, MalformedConfigurationStopsEveryCommandAndIsNeverOverwritten) {
    saveStore();
    // The texts cover an empty file, a cut-off one, valid JSON of the wrong kind at the top, wrong
    // kinds for the members, and plain text. The same message is expected for each of them.
    for (std::string bad : {"", "{\"default\": ", "[]", "{\"stores\": {\"x\": \"y\"}}", "{\"default\": 5}",
                            "{\"stores\": []}", "not json at all"}) {
        SCOPED_TRACE(bad);
        writeFile(configFile(), bad);
        // The first list names its type so that the loop can deduce the element type; the bare
        // lists after it are then converted. Login is included although its options name both
        // token and address, since it has to read the file before adding to it.
        for (std::vector<std::string> args :
             {std::vector<std::string>{"stores"}, {"logout", "--store", "dev"}, {"theme", "list"},
              {"login", "--token", store().token(), "--api", store().baseURL()}}) {
            SCOPED_TRACE(args[0]);
            RunResult r = merrowick(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_THAT(r.err, StartsWith("Error: " + configFile() + " is not valid JSON: "));
            // The first line end must be the last character, so the parser's own wording may not
            // spread over several lines.
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
            EXPECT_EQ(readFile(configFile()), bad);
        }
    }
}

TEST_F(E2eStores, UnreadableConfigurationIsReportedAsItIs) {
    // A folder in the file's place makes the read fail for root as well, which removing permission
    // bits would not do.
    std::filesystem::create_directories(configFile());
    RunResult r = merrowick({"stores"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: read " + configFile() + ": is a directory\n");
}

// Login without --store takes the name from the store's handle, here dev-store. The folders on the
// way to the file are created closed to group and others, since the file holds the token in plain
// text.
TEST_F(E2eStores, ConfigurationInAMissingFolderIsCreatedPrivate) {
    std::string file = path("new/deeper/config.json");
    RunOptions o = toolOptions({"login", "--token", store().token(), "--api", store().baseURL()});
    o.env["MERROWICK_CONFIG"] = file;
    RunResult r = run(o);
    ASSERT_EQ(r.status, 0) << r.err;
    bool modes = !isWindowsBinary();  // Windows files have no POSIX modes
    if (modes) {
        EXPECT_EQ(modeOf(path("new")) & 0077, 0);
        EXPECT_EQ(modeOf(path("new/deeper")), 0700);
        EXPECT_EQ(modeOf(file), 0600);
    }
    EXPECT_EQ(readFile(file), "{\n  \"default\": \"dev-store\",\n  \"stores\": {\n    \"dev-store\": " +
                                  storeJson(store().baseURL(), store().token()) + "\n  }\n}\n");
    // Nothing is left beside it.
    EXPECT_EQ(listTree(path("new")), std::vector<std::string>{"deeper/config.json"});

    if (!modes) return;
    // A file others could read is made private again on every save; a folder MERROWICK_CONFIG
    // names is the user's and keeps its mode.
    ::chmod(file.c_str(), 0644);
    ::chmod(path("new/deeper").c_str(), 0755);
    // The second login saves under the same name, so it rewrites the file and gives it mode 0600
    // again.
    r = run(o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(modeOf(path("new/deeper")), 0755);
}

TEST_F(E2eStores, EmptyConfigVariableMeansThePerUserFolder) {
    if (isWindowsBinary())
        GTEST_SKIP() << "the Windows program's per-user folder is %AppData%, which Wine sets from the prefix's "
                        "registry for every test at once; the Windows unit tests check it";
    RunOptions o = toolOptions({"login", "--token", store().token(), "--api", store().baseURL()});
    // An empty value has to count as unset. Taken literally it would be an empty path, and the
    // per-user file checked below would not be created.
    o.env["MERROWICK_CONFIG"] = "";
    ASSERT_EQ(run(o).status, 0);
    std::string xdgFile = path("home/.config/merrowick/config.json");
    EXPECT_THAT(readFile(xdgFile), HasSubstr("\"dev-store\""));
    EXPECT_EQ(modeOf(path("home/.config/merrowick")), 0700);
    EXPECT_EQ(modeOf(xdgFile), 0600);
    EXPECT_FALSE(exists(configFile()));
    // The tool's own folder and file are private again after every save, whatever they were.
    ::chmod(path("home/.config/merrowick").c_str(), 0755);
    ::chmod(xdgFile.c_str(), 0644);
    // Logout saves too, so it closes the folder and the file again just as login does.
    o.args = {"logout"};
    ASSERT_EQ(run(o).status, 0);
    EXPECT_EQ(modeOf(path("home/.config/merrowick")), 0700);
    EXPECT_EQ(modeOf(xdgFile), 0600);
    o.args = {"login", "--token", store().token(), "--api", store().baseURL()};

    // Without XDG_CONFIG_HOME the folder is $HOME/.config; point HOME elsewhere to see it used.
    o.env["HOME"] = path("otherhome");
    // The variable is named in unsetEnv and also dropped from the map, so o no longer carries a
    // value for it. HOME is treated in the same way further down.
    o.unsetEnv.push_back("XDG_CONFIG_HOME");
    o.env.erase("XDG_CONFIG_HOME");
    o.args = {"stores"};
    RunResult r = run(o);
    EXPECT_EQ(r.out, "No stores - run `merrowick login`.\n");
    o.args = {"login", "--token", store().token(), "--api", store().baseURL(), "--store", "h"};
    ASSERT_EQ(run(o).status, 0);
    // This is the line that shows $HOME/.config in use: the new name h turns up in a file below
    // the other home.
    EXPECT_THAT(readFile(path("otherhome/.config/merrowick/config.json")), HasSubstr("\"h\""));

    // With neither, there is no per-user folder: every command that needs the file says so.
    o.unsetEnv.push_back("HOME");
    o.env.erase("HOME");
    // MERROWICK_CONFIG is still empty here, so no source for the path is left and the commands
    // fail before they read a file or ask a store.
    for (std::vector<std::string> args : {std::vector<std::string>{"stores"}, {"logout"}, {"theme", "list"}}) {
        o.args = args;
        r = run(o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: neither $XDG_CONFIG_HOME nor $HOME is defined\n");
    }
}

// ---- login

TEST_F(E2eStores, PastedTokenIsTrimmedAndProvenBeforeItIsSaved) {
    store().addTheme("One", "published", true, "", {});
    store().addTheme("Two", "unpublished", true, "", {});
    RunOptions o = toolOptions({"login", "--api", store().baseURL()});
    // Blanks, the tab and the carriage return around the token are cut off, and reading stops at
    // the first line end. Without the trimming, the Authorization header checked below would
    // differ.
    o.input = " \t" + store().token() + " \r\n" + "the next line is not read\n";
    RunResult r = run(o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kPrompt + "Logged in to Dev Store (" + store().storeURL() +
                         ") as \"dev-store\". 2 themes in the store.\n");
    EXPECT_EQ(r.err, "");
    // One request both proves the token and brings the store's name, handle and theme count; the
    // two themes added above give the "2 themes" in the message.
    ASSERT_EQ(store().requests().size(), 1u);
    EXPECT_EQ(store().requests()[0].target, "/theme-api/v1/store");
    EXPECT_EQ(store().requests()[0].header("Authorization"), "Bearer " + store().token());
    EXPECT_THAT(readFile(configFile()), HasSubstr("\"token\": \"" + store().token() + "\"\n"));

    // A token without a line end at the end of the input is taken too.
    o.input = store().token();
    o.args.insert(o.args.end(), {"--store", "again"});
    r = run(o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("as \"again\"."));
}

// A person pasting the token at a terminal (tmux gives the tool one): the token is not shown, and
// the terminal echoes again once the line is read.
TEST_F(E2eStores, TokenPastedAtATerminalIsNotShown) {
    RunOptions which;
    which.args = {"sh", "-c", "command -v tmux"};
    if (runProgram(which).status != 0) GTEST_SKIP() << "tmux is not installed (scripts/setup installs it)";
    // Wraps a word for the shell. It holds for words without a single quote of their own, as the
    // paths, addresses and token used here are expected to be.
    auto quoted = [](const std::string& s) { return "'" + s + "'"; };
    std::string command = "env MERROWICK_CONFIG=" + quoted(configFile());
    for (const std::string& word : toolCommand()) command += " " + quoted(word);
    // The shell line records the terminal's settings once login has ended. Writing to one name and
    // renaming it means that stty.txt is complete as soon as it exists. The sleep keeps the pane
    // open, as tmux would close it with its last command and take the screen along.
    command += " login --api " + quoted(store().baseURL()) + "; stty -a > " + quoted(path("stty.tmp")) + "; mv " +
               quoted(path("stty.tmp")) + " " + quoted(path("stty.txt")) + "; sleep 60";
    // Runs a tmux command against a server with its own socket in the test's folder, so sessions
    // of the user are neither seen nor ended by kill-server.
    auto tmux = [&](std::vector<std::string> args) {
        RunOptions o;
        o.args = {"tmux", "-S", path("tmux.sock")};
        o.args.insert(o.args.end(), args.begin(), args.end());
        o.cwd = workDir();
        return runProgram(o);
    };
    // Reads the visible pane as text. -J joins wrapped lines, so a long message can be searched
    // for as one string.
    auto screen = [&] { return tmux({"capture-pane", "-p", "-J"}).out; };
    // Polls every 20 ms up to 1000 times, about 20 seconds of waiting. It does not fail by itself
    // when time runs out; the expectations after it do.
    auto waitFor = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    ASSERT_EQ(tmux({"new-session", "-d", "-x", "200", "-y", "20", command}).status, 0);
    // The Windows console under Wine redraws the line without the prompt's last space.
    std::string prompt = kPrompt;
    if (isWindowsBinary()) prompt.pop_back();
    // The keys are sent once the prompt is on the screen. Typed earlier, they could be echoed
    // before the tool has turned echo off.
    waitFor([&] { return screen().find(prompt) != std::string::npos; });
    // With -l the text is sent as literal characters and not looked up as key names. Enter is a
    // key name, so it needs a call of its own.
    tmux({"send-keys", "-l", "  " + store().token() + " "});
    tmux({"send-keys", "Enter"});
    waitFor([&] { return exists(path("stty.txt")); });
    // The screen has to be read before kill-server, which ends the pane.
    std::string shown = screen();
    tmux({"kill-server"});

    EXPECT_THAT(shown, HasSubstr(prompt));
    EXPECT_THAT(shown, HasSubstr("Logged in to Dev Store (" + store().storeURL() + ") as \"dev-store\"."));
    EXPECT_THAT(shown, Not(HasSubstr(store().token())));
    ASSERT_TRUE(exists(path("stty.txt")));
    std::string modes = readFile(path("stty.txt"));
    // stty puts a minus before a setting that is off. The blanks around echo keep longer names
    // such as echoe from matching.
    EXPECT_THAT(modes, HasSubstr(" echo "));
    EXPECT_THAT(modes, Not(HasSubstr("-echo ")));
    EXPECT_THAT(readFile(configFile()), HasSubstr("\"token\": \"" + store().token() + "\""));
}

// The prefix is checked before anything is sent or saved. A token from the option is compared as
// given, so a leading blank is enough to refuse it, while pasted input is trimmed first. An empty
// --token= asks for the token as if the option were absent.
TEST_F(E2eStores, TokenWithoutThePrefixIsRefusedWithoutARequest) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string out;
    } cases[] = {
        {{"login", "--token", " " + store().token()}, "", ""},
        {{"login", "--token", "MWT_abc"}, "", ""},
        {{"login", "--token", "mwt"}, "", ""},
        {{"login", "--token="}, "", kPrompt},
        {{"login"}, "", kPrompt},
        {{"login"}, "   \n" + store().token() + "\n", kPrompt},
        {{"login"}, "xmwt_abc\n", kPrompt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args) + " input " + c.input);
        RunOptions o = toolOptions(c.args);
        o.args.insert(o.args.end(), {"--api", store().baseURL()});
        o.input = c.input;
        RunResult r = run(o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "Error: a theme token starts with mwt_\n");
    }
    EXPECT_TRUE(store().requests().empty());
    EXPECT_FALSE(exists(configFile()));
}

// The prefix is right here, so the token goes to the store, and it is the store's answer that
// stops the login. Nothing is saved until that answer has been accepted.
TEST_F(E2eStores, RefusedTokenSavesNothing) {
    RunResult r = merrowick({"login", "--token", "mwt_not-the-token", "--api", store().baseURL()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: invalid or missing theme token\n");
    EXPECT_FALSE(exists(configFile()));

    // A store answer that is not a store record is an error too, and saves nothing.
    for (std::string body : {"", "[]", "{\"store\": \"dev\"}", "{\"themes\": {}}"}) {
        SCOPED_TRACE(body);
        store().override("GET", "/store", 200, body);
        r = merrowick({"login", "--token", store().token(), "--api", store().baseURL()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, StartsWith("Error: "));
        EXPECT_THAT(r.err, Not(HasSubstr(store().token())));
        EXPECT_FALSE(exists(configFile()));
    }
}

TEST_F(E2eStores, ApiWithTrailingSlashIsKeptInTheFileButNotInRequests) {
    RunResult r = merrowick({"login", "--store", "A<&>", "--token", store().token(), "--api", store().baseURL() + "/"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Logged in to Dev Store (" + store().storeURL() + ") as \"A<&>\". 0 themes in the store.\n");
    EXPECT_EQ(store().requests().back().target, "/theme-api/v1/store");
    r = merrowick({"login", "--store", "b", "--token", store().token(), "--api", store().baseURL() + "///"});
    ASSERT_EQ(r.status, 0) << r.err;
    // All three slashes are dropped; cutting only one would leave "//" in the middle of the
    // request's path.
    EXPECT_EQ(store().requests().back().target, "/theme-api/v1/store");

    EXPECT_EQ(readFile(configFile()), "{\n"
                                      "  \"default\": \"A\\u003c\\u0026\\u003e\",\n"
                                      "  \"stores\": {\n"
                                      "    \"A\\u003c\\u0026\\u003e\": " +
                                          storeJson(store().baseURL() + "/", store().token()) +
                                          ",\n"
                                          "    \"b\": " +
                                          storeJson(store().baseURL() + "///", store().token()) +
                                          "\n"
                                          "  }\n"
                                          "}\n");
    r = merrowick({"stores"});
    EXPECT_EQ(r.out, "* A<&>  " + store().baseURL() + "/\n  b  " + store().baseURL() + "///\n");

    // The saved address loses its slashes only on the way out.
    store().clearRequests();
    r = merrowick({"theme", "list", "--store", "b"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(store().requests().size(), 1u);
    EXPECT_EQ(store().requests()[0].target, "/theme-api/v1/themes");
}

// Walks one configuration through a series of logins and logouts, so each step builds on the file
// the last one left. The star in the listing shows where the default is.
TEST_F(E2eStores, DefaultStoreFollowsLoginsAndLogouts) {
    auto login = [&](const std::string& name, const std::string& api) {
        RunResult r = merrowick({"login", "--store", name, "--token", store().token(), "--api", api});
        EXPECT_EQ(r.status, 0) << r.err;
    };
    auto listing = [&] { return merrowick({"stores"}).out; };
    const std::string api = store().baseURL();

    login("first", api);
    EXPECT_EQ(listing(), "* first  " + api + "\n");
    login("second", api);
    EXPECT_EQ(listing(), "* first  " + api + "\n  second  " + api + "\n");
    // Logging in again under a saved name replaces its address and keeps the default.
    login("second", api + "/");
    EXPECT_EQ(listing(), "* first  " + api + "\n  second  " + api + "/\n");

    // Without --store, logout takes the default store. Its removal leaves the default empty, which
    // the next listing shows by having no star.
    RunResult r = merrowick({"logout"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Forgot \"first\". Revoke the token in the store admin if nobody uses it any more.\n");
    EXPECT_EQ(r.err, "");
    // No other store is promoted...
    EXPECT_EQ(listing(), "  second  " + api + "/\n");
    // ...but the only store is still the one theme commands use.
    EXPECT_EQ(merrowick({"theme", "list"}).status, 0);
    // With no default, the next login becomes it.
    login("third", api);
    EXPECT_EQ(listing(), "  second  " + api + "/\n* third  " + api + "\n");

    r = merrowick({"logout", "--store", "second"});
    EXPECT_EQ(r.out, "Forgot \"second\". Revoke the token in the store admin if nobody uses it any more.\n");
    r = merrowick({"logout", "--store", "third"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The file stays after the last store is gone, with an empty default and an empty set of
    // stores, and the listing then reads as it does with no file at all.
    EXPECT_EQ(readFile(configFile()), "{\n  \"default\": \"\",\n  \"stores\": {}\n}\n");
    EXPECT_EQ(listing(), "No stores - run `merrowick login`.\n");
}

TEST_F(E2eStores, LoginReplacesADanglingDefaultAndTheOnlyStoreBecomesDefault) {
    // The default names a store that is not saved. Were it kept because it is not empty, the store
    // logged in next would never be used by default.
    writeFile(configFile(), "{\"default\": \"gone\", \"stores\": {}}");
    RunResult r = merrowick({"login", "--token", store().token(), "--api", store().baseURL()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(merrowick({"stores"}).out, "* dev-store  " + store().baseURL() + "\n");

    // A dangling default with one store saved: the store logged in again is the only one, so
    // it becomes the default.
    writeFile(configFile(), "{\"default\": \"gone\", \"stores\": {\"x\": {\"api\": \"u\", \"token\": \"t\"}}}");
    r = merrowick({"login", "--store", "x", "--token", store().token(), "--api", store().baseURL()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(merrowick({"stores"}).out, "* x  " + store().baseURL() + "\n");
}

TEST_F(E2eStores, LogoutErrors) {
    // One store is saved but none is the default. Theme commands would fall back on the only
    // store; logout does not, and reports the empty name it was left with. Names are compared with
    // their case, so Dev does not find dev.
    saveStore("dev", false);
    std::string before = readFile(configFile());
    RunResult r = merrowick({"logout"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: store \"\" is not saved\n");
    r = merrowick({"logout", "--store", "Dev"});
    EXPECT_EQ(r.err, "Error: store \"Dev\" is not saved\n");
    EXPECT_EQ(readFile(configFile()), before);
    EXPECT_TRUE(store().requests().empty());
}

TEST_F(E2eStores, FailedSaveAfterLogoutIsReportedAfterTheForgotLine) {
    // The name is as long as a file name may be, so the file can be read but no temporary file
    // can be made beside it; this works for root as well.
    std::string file = path(std::string(255, 'c'));
    writeFile(file, "{\"default\": \"dev\", \"stores\": {\"dev\": {\"api\": \"u\", \"token\": \"mwt_t\"}}}");
    std::string before = readFile(file);
    RunOptions o = toolOptions({"logout"});
    o.env["MERROWICK_CONFIG"] = file;
    RunResult r = run(o);
    EXPECT_EQ(r.status, 1);
    // The "Forgot" line is printed before the save is tried, so it appears together with the
    // error. The file itself still holds the store, as the failed save leaves the old contents in
    // place.
    EXPECT_EQ(r.out, "Forgot \"dev\". Revoke the token in the store admin if nobody uses it any more.\n");
    EXPECT_THAT(r.err, StartsWith("Error: "));
    // The error names the configuration file as MERROWICK_CONFIG gives it, not the temporary
    // beside it; each system words the cause its own way (Wine: "file not found").
    const std::string tooLong = "open " + file + (isWindowsBinary() ? ": " : ": file name too long");
    EXPECT_THAT(r.err, HasSubstr(tooLong));
    EXPECT_THAT(r.err, Not(HasSubstr("merrowick-tmp")));
    EXPECT_EQ(readFile(file), before);

    // A login that cannot save says so too, after the store answered.
    o.args = {"login", "--token", store().token(), "--api", store().baseURL()};
    r = run(o);
    EXPECT_EQ(r.status, 1);
    // Login works the other way round: its success line comes after the save, so a failed save
    // leaves stdout empty.
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr(tooLong));
    EXPECT_EQ(readFile(file), before);
}

// ---- the choice of store

TEST_F(E2eResolution, StoreComesFromOptionBindingDefaultOrTheOnlyStore) {
    // The order under test is the option, then the binding, then the default, then a single saved
    // store. Each step below adds or removes one source and checks which store answers.
    saveBoth("a");
    EXPECT_EQ(listedBy(), "a");
    EXPECT_EQ(listedBy({"--store", "b"}), "b");
    EXPECT_EQ(listedBy({"-store=b"}), "b");
    bind("{\"store\": \"b\"}");
    EXPECT_EQ(listedBy(), "b");
    EXPECT_EQ(listedBy({"--store", "a"}), "a");
    // An empty store name in the binding does not count as a choice, so the default is used.
    bind("{\"store\": \"\", \"theme\": \"1\"}");
    EXPECT_EQ(listedBy(), "a");
    // An unreadable binding counts as none.
    bind("{\"store\": \"b\"");
    EXPECT_EQ(listedBy(), "a");
    // A member of the wrong kind spoils the binding as a whole, just like the cut-off text above,
    // and the command goes on without an error.
    bind("{\"store\": 7, \"theme\": \"1\"}");
    EXPECT_EQ(listedBy(), "a");
    std::filesystem::remove(workDir() + "/.merrowick.json");

    // With two stores and no default the command does not pick one. Once a single store is left,
    // it needs neither a default nor an option.
    saveBoth("");
    EXPECT_EQ(listedBy(), "Error: no store - run `merrowick login --store NAME` first\n");
    saveBoth("", false, true);
    EXPECT_EQ(listedBy(), "b");
    std::filesystem::remove(configFile());
    EXPECT_EQ(listedBy(), "Error: no store - run `merrowick login --store NAME` first\n");
}

TEST_F(E2eResolution, NamesThatAreNotSavedAreErrors) {
    saveBoth("gone");
    // A name that is chosen but not saved ends the search. Two usable stores are present, yet the
    // command does not fall back on them.
    EXPECT_EQ(listedBy(), "Error: store \"gone\" is not saved - run `merrowick login --store gone`\n");
    EXPECT_EQ(listedBy({"--store", "A"}), "Error: store \"A\" is not saved - run `merrowick login --store A`\n");
    bind("{\"store\": \"old shop\"}");
    // The binding's name wins over the default "gone" even though neither is saved. The name is
    // quoted in the message but stands bare in the suggested command.
    EXPECT_EQ(listedBy({}), "Error: store \"old shop\" is not saved - run `merrowick login --store old shop`\n");
    EXPECT_TRUE(store().requests().empty());
    EXPECT_TRUE(other().requests().empty());
}

TEST_F(E2eResolution, EnvironmentTokenOverridesEverySavedStore) {
    // The configuration would stop any command that reads it. The run below succeeds, which shows
    // that with both variables set the file is not needed, and that --store and the binding do not
    // bring it back in.
    writeFile(configFile(), "{ this is not JSON");
    bind("{\"store\": \"a\"}");
    std::map<std::string, std::string> env = {{"MERROWICK_TOKEN", other().token()},
                                              {"MERROWICK_API", other().baseURL() + "/"}};
    EXPECT_EQ(listedBy({"--store", "a"}, env), "b");
    EXPECT_EQ(other().requests()[0].target, "/theme-api/v1/themes");
    EXPECT_EQ(other().requests()[0].header("Authorization"), "Bearer " + other().token());

    // Empty variables count as unset.
    EXPECT_THAT(listedBy({}, {{"MERROWICK_TOKEN", ""}, {"MERROWICK_API", ""}}), HasSubstr("is not valid JSON"));
}

TEST_F(E2eResolution, EnvironmentAddressTakesTheSavedToken) {
    mw::Config c;
    // The saved address leads to neither test store, so an answer from the other store shows that
    // the variable replaced it. The token is the other store's, because the saved token is sent to
    // the address from the environment.
    c.Stores["a"] = {"http://127.0.0.1:9/nowhere", other().token()};
    writeFile(configFile(), mw::formatConfig(c));
    EXPECT_EQ(listedBy({}, {{"MERROWICK_API", other().baseURL()}}), "b");
    EXPECT_EQ(other().requests()[0].header("Authorization"), "Bearer " + other().token());
}

// ---- the binding file

TEST_F(E2eResolution, PullBindsTheFolderToTheStoreItUsed) {
    std::string second = store().addTheme("Second of a", "unpublished", true, "", {{"theme.json", "{}"}});
    saveBoth("a");
    std::string binding = workDir() + "/.merrowick.json";

    // --store over the binding: the binding is rewritten with the store used.
    bind("{\"store\": \"b\", \"theme\": \"1\"}");
    // Both options override the binding, and the folder then remembers what was used instead of
    // what it held before.
    RunResult r = merrowick({"theme", "pull", "--store", "a", "--theme", second});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(binding), "{\n  \"store\": \"a\",\n  \"theme\": \"" + second + "\"\n}\n");

    // A relative --path: the binding is read from and written to that folder.
    std::filesystem::create_directories(workDir() + "/sub/site");
    writeFile(workDir() + "/sub/site/.merrowick.json", "{\"store\": \"b\", \"theme\": \"1\"}");
    // The path goes down, up and down again. Store and theme are taken from the binding in that
    // folder, not from the one in the working folder, so theme 1 here is Second of store b.
    r = merrowick({"theme", "pull", "--path", "sub/../sub/site"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\"Second\""));
    EXPECT_EQ(readFile(workDir() + "/sub/site/.merrowick.json"), "{\n  \"store\": \"b\",\n  \"theme\": \"1\"\n}\n");
    // The binding holds names and no token, so it gets ordinary permissions and not the 0600 of
    // the configuration.
    EXPECT_EQ(modeOf(workDir() + "/sub/site/.merrowick.json"), createdMode(0644));
    EXPECT_EQ(readFile(binding), "{\n  \"store\": \"a\",\n  \"theme\": \"" + second + "\"\n}\n");
}

TEST_F(E2eResolution, EnvironmentStoreIsNeverWrittenIntoTheBinding) {
    std::string binding = workDir() + "/.merrowick.json";
    std::map<std::string, std::string> env = {{"MERROWICK_TOKEN", store().token()},
                                              {"MERROWICK_API", store().baseURL()}};
    std::string second = store().addTheme("Second of a", "unpublished", true, "", {});
    // Runs whichever command it is given, push included, and expects success. It holds env by
    // reference, so clearing the map later also clears the variables for the runs after that.
    auto pull = [&](std::vector<std::string> args) {
        RunOptions o = toolOptions(args);
        for (const auto& [k, v] : env) o.env[k] = v;
        RunResult r = run(o);
        EXPECT_EQ(r.status, 0) << r.err;
    };

    // The name shop is not saved anywhere. With the environment supplying address and token this
    // does not matter; the name is kept and just the theme changes.
    bind("{\"store\": \"shop\", \"theme\": \"1\"}");
    pull({"theme", "pull", "--theme", second});
    EXPECT_EQ(readFile(binding), "{\n  \"store\": \"shop\",\n  \"theme\": \"" + second + "\"\n}\n");

    std::filesystem::remove(binding);
    pull({"theme", "pull", "--theme", second});
    // With no earlier binding there is no store name to keep, so the member is left out and not
    // written as an empty string.
    EXPECT_EQ(readFile(binding), "{\n  \"theme\": \"" + second + "\"\n}\n");

    // A push remembers the same way.
    writeFile(workDir() + "/theme.json", "{}");
    bind("{\"store\": \"shop\", \"theme\": \"" + second + "\"}");
    pull({"theme", "push", "--theme", "1", "--nodelete"});
    EXPECT_EQ(readFile(binding), "{\n  \"store\": \"shop\",\n  \"theme\": \"1\"\n}\n");

    // A saved store that is itself named env is used like any other, and the binding keeps
    // the store it had.
    env.clear();
    mw::Config c;
    c.Stores["env"] = {store().baseURL(), store().token()};
    c.Stores["b"] = {other().baseURL(), other().token()};
    writeFile(configFile(), mw::formatConfig(c));
    bind("{\"store\": \"b\", \"theme\": \"" + second + "\"}");
    // The theme is pulled from the fixture's store, yet the binding keeps b beside the new theme
    // id.
    pull({"theme", "pull", "--store", "env", "--theme", "1"});
    EXPECT_EQ(readFile(binding), "{\n  \"store\": \"b\",\n  \"theme\": \"1\"\n}\n");
    EXPECT_FALSE(store().requests().empty());
}

TEST_F(E2eResolution, ThemeIdComesFromTheOptionOrTheBinding) {
    saveBoth("a");
    bind("{\"store\": \"a\"}");
    // The binding names a store but no theme, so the command stops before it asks the store
    // anything.
    RunResult r = merrowick({"theme", "open"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Error: which theme? Pass --theme ID (see `merrowick theme list`), or push --new to create one\n");
    // An empty --theme= counts as not given, so the command looks to the binding, finds no theme
    // there and ends with the same error.
    r = merrowick({"theme", "open", "--theme="});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("Error: which theme?"));
    EXPECT_TRUE(store().requests().empty());
}

}  // namespace
}  // namespace e2e

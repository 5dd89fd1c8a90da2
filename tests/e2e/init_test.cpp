// theme init: a new or empty folder filled from the store's starter archive, with a manifest of
// its own, the two ignore files and a binding to the store; hostile and broken archives refused.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "harness.h"
#include "platform/json.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using E2eInitTest = StoreTest;
namespace fs = std::filesystem;

// Runs theme init as a whole program against a test store, then checks the exit status, both
// output streams and the files left on disk. Tests on the plain fixture take the store as it
// stands; those on E2eInitStarter first replace the answer to GET /starter.zip, which has to
// happen before the tool runs. The two texts here and created() supply expected values that
// several tests share. Loops that reuse the folder "shop" must remove it before each run, because
// init refuses a folder that already holds something.
const std::string kGitignore = ".merrowick.json\nnode_modules/\n";
// Compared byte for byte with the file in the new folder, so a change to the tool's text has to be
// made here as well.
const std::string kIgnore = "# Files that never go to the store (one pattern per line)\n*.map\n";

std::string created(const std::string& typed, int files) {
    return "Created " + typed + " from the reference theme base (" + std::to_string(files) + " files).\n" +
           "Next: edit theme.json (name, handle, author), then\n  cd " + typed + " && merrowick theme push --new\n";
}

// Changes the first match only, so `from` should carry the key as well as the value. It returns
// void because ASSERT_NE needs that.
void replaceOnce(std::string& text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    // A failed assertion leaves this helper but not the calling test, which goes on with the text
    // unchanged.
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// The real path of a folder, as the tool's working folder reports it.
std::string real(const std::string& dir) { return fs::canonical(dir).string(); }

// Fixture for tests that choose what the starter archive contains. The usual order is
// serveStarter(), then initShop(), then a look at the files through shop().
class E2eInitStarter : public StoreTest {
protected:
    // Makes the store answer GET /starter.zip with an archive of these entries.
    void serveStarter(const std::vector<std::pair<std::string, std::string>>& entries) {
        // The entries are a list of pairs rather than a map, so their order and repeated names
        // reach the archive. A later call replaces the answer of an earlier one.
        store().override("GET", "/starter.zip", 200, pythonZip(entries), "application/zip");
    }
    // Runs theme init for a new folder "shop" in the working folder with a saved store.
    RunResult initShop() {
        // Saved on the first call only, so a test can call this in a loop. The configuration file
        // therefore appears during the run, which matters to a test that lists the tree
        // beforehand.
        if (!exists(configFile())) saveStore();
        return merrowick({"theme", "init", "shop"});
    }
    // Without an argument this is the folder itself, with no slash at the end.
    std::string shop(const std::string& rel = "") const { return workDir() + "/shop" + (rel.empty() ? "" : "/" + rel); }
};

TEST_F(E2eInitTest, UnpacksTheStarterRenamesItAndBindsTheFolder) {
    saveStore("dev");
    // The expected tree is read from the starter's source folder, so edits to the starter's other
    // files need no change here.
    std::map<std::string, std::string> starter = readTree(starterDir());
    // No folder is named, so the tool falls back to "example-theme".
    RunResult r = merrowick({"theme", "init", "--path", "elsewhere"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, created("example-theme", static_cast<int>(starter.size())));

    std::map<std::string, std::string> want = starter;
    // A reference into a std::map stays valid while other keys are added, so the edits below land
    // in `want` itself.
    std::string& manifest = want["theme.json"];
    replaceOnce(manifest, "\"name\": \"Base\"", "\"name\": \"Example Theme\"");
    replaceOnce(manifest, "\"version\": \"1.0.0\"", "\"version\": \"0.1.0\"");
    replaceOnce(manifest, "\"author\": \"Merrowick\"", "\"author\": \"\"");
    replaceOnce(manifest, "\"handle\": \"base\"", "\"handle\": \"example-theme\"");
    // These three files are added after the count was taken from `starter`, which is why the
    // message does not include them.
    want[".gitignore"] = kGitignore;
    want[".merrowickignore"] = kIgnore;
    want[".merrowick.json"] = "{\n  \"store\": \"dev\"\n}\n";
    std::string dir = workDir() + "/example-theme";
    // Whole maps are compared, so a surplus file fails the test just as a missing or altered one
    // does.
    EXPECT_EQ(readTree(dir), want);
    EXPECT_FALSE(exists(workDir() + "/elsewhere"));  // --path has no effect

    // A second, independent JSON reader has to accept the edited manifest; json.tool exits with a
    // nonzero status if it cannot parse it.
    RunOptions jsonTool;
    jsonTool.args = {"python3", "-m", "json.tool", dir + "/theme.json"};
    EXPECT_EQ(runProgram(jsonTool).status, 0);

    // The mask can only be read by setting it, so it is set to 0 and put back at once.
    mode_t mask = ::umask(0);
    ::umask(mask);
    // The iterator visits what lies below `dir`, not `dir` itself.
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        SCOPED_TRACE(entry.path().string());
        // Modes follow the user's mask. With 022, folders get 0755 and files 0644; with 077 they
        // get 0700 and 0600.
        EXPECT_EQ(entry.status().permissions(), fs::perms((entry.is_directory() ? 0755 : 0644) & ~mask));
    }
    // One download is all that init asks of the store. This has to be checked before the second
    // run below adds its own request.
    EXPECT_EQ(calls(store()), std::vector<std::string>{"GET /starter.zip"});

    // Under MERROWICK_TOKEN no store is recorded, and still no theme.
    RunOptions env = toolOptions({"theme", "init", "from-env"});
    // merge() adds only keys that are not there yet, so the values set by toolOptions() win.
    env.env.merge(storeEnv());
    RunResult fromEnv = run(env);
    ASSERT_EQ(fromEnv.status, 0) << fromEnv.err;
    // The binding file is still written, as an empty object.
    EXPECT_EQ(readFile(workDir() + "/from-env/.merrowick.json"), "{}\n");
}

// The handle is lower-cased and keeps a double hyphen, while the name turns the same run into one
// space: "Summer--Sale!" gives "summer--sale" and "Summer Sale". "base", the starter's own handle,
// and "###", which leaves no usable character, both fall back to the example theme.
TEST_F(E2eInitTest, HandleAndNameComeFromTheFolderName) {
    saveStore();
    int files = static_cast<int>(listTree(starterDir()).size());
    // Both folders exist and are empty before the tool runs: one is entered and initialised as
    // ".", the other is named from outside.
    fs::create_directories(path("Night Owl"));
    fs::create_directories(path("work/Empty Already"));
    struct Case {
        std::string folder;  // as typed
        std::string cwd;     // "" for the working folder
        std::string handle, name;
    } cases[] = {
        {"My Shop 2", "", "my-shop-2", "My Shop 2"},
        {"Summer--Sale!", "", "summer--sale", "Summer Sale"},
        {"base", "", "example-theme", "Example Theme"},
        {"###", "", "example-theme", "Example Theme"},
        {"\xC3\x89T\xC3\x89 Shop", "", "t-shop", "T Shop"},  // "ÉTÉ Shop": lower-cased, then a-z only
        {"nested/Deep_Folder", "", "deep-folder", "Deep Folder"},
        {"./Trailing/", "", "trailing", "Trailing"},
        {"Empty Already", "", "empty-already", "Empty Already"},
        {path("Absolute One"), "", "absolute-one", "Absolute One"},
        {".", path("Night Owl"), "night-owl", "Night Owl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        // An empty `cwd` means the usual working folder; the "." case needs its own, because the
        // name must come from the folder the tool stands in.
        RunResult r = c.cwd.empty() ? merrowick({"theme", "init", c.folder})
                                    : merrowickIn(c.cwd, {"theme", "init", c.folder});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, created(c.folder, files));
        // An absolute folder stands alone, any other is joined to the folder the tool ran in.
        // Parts such as "./" and a final slash are left for the file system to resolve.
        std::string dir = c.folder[0] == '/' ? c.folder : (c.cwd.empty() ? workDir() : c.cwd) + "/" + c.folder;
        // Parsed instead of compared as text, since only the values matter here.
        mw::Json m = mw::parseJson(readFile(dir + "/theme.json"));
        EXPECT_EQ(m["handle"], c.handle);
        EXPECT_EQ(m["name"], c.name);
        EXPECT_EQ(m["version"], "0.1.0");
        EXPECT_EQ(m["author"], "");
        EXPECT_EQ(m["license"], "MIT");  // the rest stays
    }
}

TEST_F(E2eInitTest, RefusesAFolderThatIsNotEmpty) {
    // No store is saved: the folder is looked at first.
    writeFile(workDir() + "/shop/.hidden", "x");
    // Puts something in the working folder itself for the cases that resolve to it, and serves
    // below as the file in the way.
    writeFile(workDir() + "/theme.json", "{\"name\": \"mine\"}");
    struct Case {
        std::string folder, message;
    } cases[] = {
        {"shop", "shop is not empty"},
        {".", ". is not empty"},
        {"", ". is not empty"},                     // an empty word is the current folder
        {"missing/..", "missing/.. is not empty"},  // so is a path that cleans down to it
        {workDir(), workDir() + " is not empty"},
    };
    // Taken after the setup files are written, and from the root, so a stray file beside the
    // working folder would show too.
    std::map<std::string, std::string> before = readTree(root());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        RunResult r = merrowick({"theme", "init", c.folder});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The message repeats the folder as typed, except that an empty word is shown as ".".
        EXPECT_EQ(r.err, "Error: " + c.message + "\n");
        // Also proves that "missing/.." does not create "missing" on the way.
        EXPECT_EQ(readTree(root()), before);
    }
    // With no request made, the refusal comes before any download.
    EXPECT_TRUE(store().requests().empty());

    // A file in the way is no folder to start in.
    saveStore();
    // A store is saved by now, so a missing one cannot be the cause of this error.
    RunResult file = merrowick({"theme", "init", "theme.json"});
    EXPECT_EQ(file.status, 1);
    EXPECT_EQ(file.out, "");
    EXPECT_THAT(file.err, StartsWith("Error: "));
    EXPECT_EQ(readFile(workDir() + "/theme.json"), "{\"name\": \"mine\"}");
}

// The cases show that the edit works on text, not on a parsed tree: a key counts when it is
// indented by two spaces and followed directly by its colon. Four spaces, tabs, a single line or a
// blank before the colon leave the value alone, as do values that are not strings. Spacing and
// line ends survive.
TEST_F(E2eInitStarter, RewritesOnlyTheFourTopLevelValues) {
    // Four mebibytes of hexadecimal digits that pack about as well as real text does: a run of
    // one letter would pack more than 200 to 1, which an archive entry may not.
    std::string blob;
    // A fixed seed gives the same digits on each run, and the unsigned product wraps without
    // undefined behaviour. The first step makes x 1103527590, whose bits 16 to 19 are 6, so the
    // blob begins with '6'.
    for (uint32_t x = 1; blob.size() < (4u << 20);) {
        x = x * 1103515245u + 12345u;
        blob += "0123456789abcdef"[(x >> 16) & 15];
    }
    struct Case {
        std::string name, in, out;
    } cases[] = {
        {"value on the next line, odd spacing",
         "{\n  \"name\":\n    \"Old\",\n  \"handle\":\t\"old\",\n  \"version\"  : \"9\",\n  \"author\":\"A\",\n"
         "  \"names\": \"kept\",\n  \"settings\": {\n    \"name\": \"inner\"\n  }\n}\n",
         "{\n  \"name\":\n    \"Shop\",\n  \"handle\":\t\"shop\",\n  \"version\"  : \"9\",\n  \"author\":\"\",\n"
         "  \"names\": \"kept\",\n  \"settings\": {\n    \"name\": \"inner\"\n  }\n}\n"},
        {"four spaces", "{\n    \"name\": \"Old\",\n    \"handle\": \"old\"\n}\n",
         "{\n    \"name\": \"Old\",\n    \"handle\": \"old\"\n}\n"},
        {"tabs", "{\n\t\"name\": \"Old\",\n\t\"handle\": \"old\"\n}\n", "{\n\t\"name\": \"Old\",\n\t\"handle\": \"old\"\n}\n"},
        {"one line", "{\"name\": \"Old\", \"handle\": \"old\"}", "{\"name\": \"Old\", \"handle\": \"old\"}"},
        {"escaped quotes and other types",
         "{\n  \"author\": \"Jo \\\"JJ\\\" Doe \\\\\",\n  \"version\": 2,\n  \"handle\": null,\n  \"name\": \"$1 \\u0041\"\n}",
         "{\n  \"author\": \"\",\n  \"version\": 2,\n  \"handle\": null,\n  \"name\": \"Shop\"\n}"},
        {"CRLF lines", "{\r\n  \"name\": \"Old\",\r\n  \"version\": \"1\"\r\n}\r\n",
         "{\r\n  \"name\": \"Shop\",\r\n  \"version\": \"0.1.0\"\r\n}\r\n"},
        {"very large", "{\n  \"blob\": \"" + blob + "\",\n  \"handle\": \"old\"\n}\n",
         "{\n  \"blob\": \"" + blob + "\",\n  \"handle\": \"shop\"\n}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the second case would be refused, as the first one's files are still there.
        fs::remove_all(shop());
        serveStarter({{"theme.json", c.in}, {"layout/theme.twig", "x"}});
        RunResult r = initShop();
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, created("shop", 2));
        std::string got = readFile(shop("theme.json"));
        EXPECT_EQ(got.size(), c.out.size());
        // EXPECT_EQ would print both texts on failure, four mebibytes each in one case; this shows
        // the first 400 characters.
        EXPECT_TRUE(got == c.out) << got.substr(0, 400);
        EXPECT_NO_THROW(mw::parseJson(got));
    }
}

// Entries with "..", a root, a drive or a server name are skipped and the run still succeeds.
// "x/../y.txt" is skipped too, although it would stay inside. Backslashes count as separators, so
// "assets\back.css" lands in assets.
TEST_F(E2eInitStarter, UnsafeEntriesNeverLandOutsideTheFolder) {
    const std::string manifest = "{\n  \"name\": \"Base\",\n  \"handle\": \"base\"\n}\n";
    serveStarter({
        {"theme.json", manifest},
        {"../evil.txt", "parent"},
        {path("absolute.txt"), "absolute"},
        {"//server/share/unc.txt", "unc"},
        {"C:/drive.txt", "drive"},
        {"C:\\drive2.txt", "drive"},
        {"a\\..\\..\\windows.txt", "backslashes"},
        {"x/../y.txt", "dot-dot inside"},
        {"folder/", ""},
        {"assets\\back.css", "backslash as separator"},
        {"./dot/ok.txt", "dot part"},
        {".gitignore", "from the archive\n"},
        {".merrowickignore", "from the archive\n"},
        {"templates/dup.json", "first"},
        {"templates/dup.json", "second"},
    });
    std::vector<std::string> before = listTree(root());
    RunResult r = initShop();
    ASSERT_EQ(r.status, 0) << r.err;
    // Seven writes, not seven files: the manifest, back.css, ok.txt, dup.json twice, and the
    // archive's two ignore files, which init then replaces with its own.
    EXPECT_EQ(r.out, created("shop", 7));
    EXPECT_EQ(readTree(shop()), (std::map<std::string, std::string>{
                                    {"theme.json", "{\n  \"name\": \"Shop\",\n  \"handle\": \"shop\"\n}\n"},
                                    {"assets/back.css", "backslash as separator"},
                                    {"dot/ok.txt", "dot part"},
                                    {"templates/dup.json", "second"},
                                    {".gitignore", kGitignore},
                                    {".merrowickignore", kIgnore},
                                    {".merrowick.json", "{\n  \"store\": \"dev\"\n}\n"},
                                }));
    // readTree() reports files only, so an empty folder needs a check of its own.
    EXPECT_FALSE(exists(shop("folder")));
    // Outside the new folder only the configuration file is new.
    std::vector<std::string> after;
    // A skipped entry that was written after all, even as a file beside "shop", would remain in
    // this list.
    for (const std::string& p : listTree(root()))
        if (!p.starts_with("work/shop/") && !p.starts_with("data/")) after.push_back(p);
    before.push_back("config/merrowick/config.json");
    // The configuration file was appended at the end, and comparing vectors depends on order.
    std::sort(before.begin(), before.end());
    std::erase_if(before, [](const std::string& p) { return p.starts_with("data/"); });
    EXPECT_EQ(after, before);
}

TEST_F(E2eInitStarter, ABrokenStarterIsAnError) {
    // The manifest comes first and is intact, so in the damaged case the fault lies in the second
    // entry.
    std::string good = pythonZip({{"theme.json", "{}"}, {"layout/theme.twig", std::string(4000, 'l')}});
    std::string corrupt = good;
    // The name is 17 bytes long. The first match is the entry's own header, as a ZIP archive keeps
    // its directory at the end.
    size_t data = corrupt.find("layout/theme.twig") + 17;  // the entry's compressed data follows its name
    // XOR with a nonzero value changes each of the eight bytes, while the directory stays
    // readable.
    for (size_t i = data; i < data + 8; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);
    struct Case {
        std::string name, body;
        int status;
    } cases[] = {
        {"not an archive", "this is not a ZIP file", 200},
        {"empty", "", 200},
        {"cut short", good.substr(0, good.size() / 2), 200},
        {"damaged entry", corrupt, 200},
        {"refused", "{\"error\": \"no starter today\"}", 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(shop());
        // Set directly, since these bodies are not archives built from entries and one has another
        // status.
        store().override("GET", "/starter.zip", c.status, c.body, "application/zip");
        RunResult r = initShop();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, StartsWith("Error: "));
        // One line break means the whole error is a single line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
        EXPECT_FALSE(exists(shop(".gitignore")));
        EXPECT_FALSE(exists(shop(".merrowick.json")));
        EXPECT_FALSE(exists(shop("layout/theme.twig")));
    }
}

TEST_F(E2eInitStarter, TheStarterMustHoldAValidManifest) {
    serveStarter({{"layout/theme.twig", "x"}});
    RunResult missing = initShop();
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_THAT(missing.err, StartsWith("Error: "));
    // The message carries the resolved path, so links in the working folder have to be resolved
    // here too.
    EXPECT_THAT(missing.err, HasSubstr(toolPath(real(workDir()) + "/shop/theme.json")));
    // A failed init leaves the folder as it found it: here, not there at all.
    EXPECT_FALSE(exists(shop()));

    // Does nothing if the folder is already gone; otherwise it keeps the second run from being
    // refused for leftovers.
    fs::remove_all(shop());
    // The comma before the closing brace is what makes this manifest invalid.
    serveStarter({{"theme.json", "{\"name\": \"Base\",}"}, {"layout/theme.twig", "x"}});
    RunResult invalid = initShop();
    EXPECT_EQ(invalid.status, 1);
    EXPECT_EQ(invalid.out, "");
    EXPECT_EQ(invalid.err, "Error: " + toolPath(real(workDir()) + "/shop/theme.json") + " is not valid JSON\n");
    EXPECT_FALSE(exists(shop()));
    EXPECT_EQ(listTree(workDir()), std::vector<std::string>{}) << "nothing beside it either";
}

}  // namespace
}  // namespace e2e

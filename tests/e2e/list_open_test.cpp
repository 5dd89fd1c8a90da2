// `theme list` and `theme open`: the columns of the listing to the byte, the marker of the bound
// theme, the preview request, and what is handed to the system's opener.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "harness.h"
#include "platform/json.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Runs theme list and theme open against a test store and checks what is printed, requested and
// handed on. SetUp saves a store and puts a shell script named xdg-open in the test's bin folder;
// the script appends its arguments to a file, which opened() polls because the opener runs on its
// own. Listings are compared with rows built by line(), which pads through pad(). Tests shape the
// store's answers with addTheme() and setPackage(), or replace them whole with override() where a
// regular theme could not produce the answer.
class E2eListOpen : public StoreTest {
protected:
    // The base class goes first, as the paths and the saved store below rely on what it prepares.
    void SetUp() override {
        StoreTest::SetUp();
        saveStore();
        // An opener first on PATH that notes how many arguments it got and each of them.
        std::string script = "#!/bin/sh\n{ printf 'argc=%s\\n' \"$#\"; for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; "
                             "done; } >> '" + openedFile() + "'\n";
        // The script appends, so several opens in one test pile up in the same file, each starting
        // with its "argc=" line.
        writeFile(path("bin/xdg-open"), script);
        ::chmod(path("bin/xdg-open").c_str(), 0755);
    }
    // Does not exist until the opener has run once, which lets a test prove that nothing was
    // opened.
    std::string openedFile() const { return path("opened.txt"); }
    std::string binding() const { return workDir() + "/.merrowick.json"; }

    // What the opener noted once it has run `calls` times (it runs on its own; wait for it).
    std::string opened(size_t calls) {
        // Up to 1000 rounds of 10 ms, so about ten seconds at most. When time runs out the text so
        // far is returned, and the caller's comparison shows what is missing.
        for (int i = 0; i < 1000; ++i) {
            std::string text = exists(openedFile()) ? readFile(openedFile()) : "";
            size_t n = 0;
            // Counts the calls by their "argc=" lines. Stepping `at` on by one keeps find() from
            // returning the same match for ever.
            for (size_t at = 0; (at = text.find("argc=", at)) != std::string::npos; ++at) ++n;
            if (n >= calls) return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return exists(openedFile()) ? readFile(openedFile()) : "";
    }

    // Width is counted in characters, not bytes: UTF-8 continuation bytes (10xxxxxx) are left out.
    // "Thème Été ☕" has 16 bytes but 11 characters, so a width of 28 adds 17 spaces. Text at or
    // over the width comes back whole.
    std::string pad(const std::string& s, size_t width) {
        size_t n = 0;
        for (unsigned char c : s) n += (c & 0xC0) != 0x80;
        return n < width ? s + std::string(width - n, ' ') : s;
    }
    // Builds one expected row. The id is not padded and the role ends the row without padding; an
    // empty package still takes its 22 spaces.
    std::string line(const std::string& mark, const std::string& id, const std::string& name,
                     const std::string& package, const std::string& role) {
        return mark + " " + id + "  " + pad(name, 28) + "  " + pad(package, 22) + "  " + role + "\n";
    }
};

// ---- theme list

TEST_F(E2eListOpen, ListShowsFiveColumnsNeverCut) {
    // addTheme() returns the new theme's id, so `harbour`, `bought`, `longName` and `emptyPackage`
    // hold ids, not names.
    std::string harbour = store().addTheme("Harbour", "published", true, "", {});
    store().setPackage(harbour, "harbour", "2.1.0");
    std::string bought = store().addTheme("Th\xc3\xa8me \xc3\x89t\xc3\xa9 \xe2\x98\x95", "unpublished", false,
                                          "Purchased from the theme shop", {});
    std::string longName = store().addTheme("A theme name that is longer than the column", "unpublished", true, "",
                                            {});
    store().setPackage(longName, "a-package-handle-that-is-long", "10.20.30-beta");
    std::string emptyPackage = store().addTheme("", "", false, "", {});
    // A package with both parts empty is still a package: it prints as the single space between
    // handle and version, unlike a theme that has none.
    store().setPackage(emptyPackage, "", "");
    // Binds the folder to the second theme, so the marker cannot be mistaken for one that always
    // sits on the first row.
    writeFile(binding(), "{\"store\": \"dev\", \"theme\": \"" + bought + "\"}");
    std::string before = readFile(binding());

    // The extra words are ignored and do not filter the list.
    RunResult r = merrowick({"theme", "list", "positional", "words"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              line(" ", harbour, "Harbour", "harbour 2.1.0", "published") +
                  line("*", bought, "Th\xc3\xa8me \xc3\x89t\xc3\xa9 \xe2\x98\x95", "",
                       "unpublished, read-only (Purchased from the theme shop)") +
                  line(" ", longName, "A theme name that is longer than the column",
                       "a-package-handle-that-is-long 10.20.30-beta", "unpublished") +
                  line(" ", emptyPackage, "", " ", ", read-only ()"));
    // Spelled out once, to see the widths themselves.
    EXPECT_THAT(r.out, StartsWith("  1  Harbour                       harbour 2.1.0           published\n"));
    // Name and package are 43 characters each, over their widths of 28 and 22, so only the two
    // separating spaces follow them and the later columns shift right.
    EXPECT_THAT(r.out, HasSubstr("  " + longName +
                                 "  A theme name that is longer than the column  "
                                 "a-package-handle-that-is-long 10.20.30-beta  unpublished\n"));
    EXPECT_EQ(readFile(binding()), before);
    // The recorded target has the full API prefix, which the paths given to override() leave out.
    EXPECT_EQ(store().requests().back().target, "/theme-api/v1/themes");
}

// The answer is unsorted and has "a" beside "A", so sorting or ignoring case would show. Fields
// that are absent or null print as empty, and a theme without "editable" counts as read-only.
TEST_F(E2eListOpen, ListKeepsTheStoreOrderAndComparesIdsExactly) {
    store().override("GET", "/themes", 200,
                     "{\"themes\": [{\"id\": \"b\", \"name\": \"B\", \"role\": \"r\", \"editable\": true},"
                     " {\"id\": \"a\", \"name\": \"a\", \"editable\": true},"
                     " {\"id\": \"A\", \"name\": \"A\", \"role\": \"r\", \"editable\": true},"
                     " {\"id\": \"\", \"name\": \"no id\", \"license\": \"L\"},"
                     " {\"id\": \"c\", \"package\": null, \"role\": \"x\", \"editable\": false, \"license\": \"L\"}]}");
    // The marker needs only the theme id; this binding names no store.
    writeFile(binding(), "{\"theme\": \"a\"}");
    RunResult r = merrowick({"theme", "list"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, line(" ", "b", "B", "", "r") + line("*", "a", "a", "", "") + line(" ", "A", "A", "", "r") +
                         line(" ", "", "no id", "", ", read-only (L)") + line(" ", "c", "", "", "x, read-only (L)"));

    // An unbound folder marks only a theme whose id is empty too.
    std::filesystem::remove(binding());
    r = merrowick({"theme", "list"});
    // The same rows as before, with the marker moved from "a" to the theme whose id is empty.
    EXPECT_EQ(r.out, line(" ", "b", "B", "", "r") + line(" ", "a", "a", "", "") + line(" ", "A", "A", "", "r") +
                         line("*", "", "no id", "", ", read-only (L)") + line(" ", "c", "", "", "x, read-only (L)"));
    EXPECT_FALSE(exists(binding()));
}

TEST_F(E2eListOpen, BadlyEncodedTextInAnAnswerIsShownAsReplacementCharacters) {
    // One name in a wrong encoding must not make the whole list unreadable.
    store().override("GET", "/themes", 200,
                     "{\"themes\": [{\"id\": \"1\", \"name\": \"Caf\xe9\", \"role\": \"r\\ud800\", \"editable\": true},"
                     " {\"id\": \"2\", \"name\": \"ok \\u00e9\", \"editable\": true}]}");
    RunResult r = merrowick({"theme", "list"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, line(" ", "1", "Caf\xef\xbf\xbd", "", "r\xef\xbf\xbd") + line(" ", "2", "ok \xc3\xa9", "", ""));
}

TEST_F(E2eListOpen, ControlCharactersFromTheStoreNeverReachTheTerminal) {
    // A store that writes escape sequences into its texts: shown as escapes, never acted on.
    store().override("GET", "/themes", 200,
                     R"({"themes": [{"id": "1\u001b[2J", "name": "Red\u001b[31m", "role": "main\r",
                                     "editable": true, "package": {"handle": "h\u0007", "version": "1\u009b"}}]})");
    RunResult r = merrowick({"theme", "list"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Escapes are made before padding, so they count at their printed length: "Red\x1b[31m" takes
    // 11 columns and gets 17 spaces. U+009B is covered because terminals can take it for the start
    // of a control sequence, just like ESC with a bracket.
    EXPECT_EQ(r.out, line(" ", "1\\x1b[2J", "Red\\x1b[31m", "h\\a 1\\u009b", "main\\r"));

    // Here even the line break is escaped, so the address stays on one line of output, unlike the
    // error message below.
    store().override("GET", "/themes/1/preview", 200, R"({"url": "https://shop.test/\n\u001b]8;;evil\u0007"})");
    r = merrowick({"theme", "open", "--theme", "1"});
    EXPECT_EQ(r.out, "https://shop.test/\\n\\x1b]8;;evil\\a\n");

    // An error message keeps its line breaks, and loses its escape sequences.
    store().override("GET", "/themes", 500, R"({"error": "line one\nline \u001b[1mtwo"})");
    r = merrowick({"theme", "list"});
    EXPECT_EQ(r.err, "Error: line one\nline \\x1b[1mtwo\n");
}

// Starts with a store that has no themes at all, then gives answers in other shapes.
TEST_F(E2eListOpen, ListOfAnEmptyStore) {
    RunResult r = merrowick({"theme", "list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "No themes in this store.\n");
    EXPECT_EQ(r.err, "");
    // An empty array, a null in its place, a missing key and a null document all mean the same: no
    // themes, and no error.
    for (std::string body : {"{\"themes\": []}", "{\"themes\": null}", "{}", "null"}) {
        store().override("GET", "/themes", 200, body);
        r = merrowick({"theme", "list"});
        EXPECT_EQ(r.out, "No themes in this store.\n") << body;
    }
    EXPECT_FALSE(exists(binding()));
}

// The JSON is judged by another reader instead of by its exact layout. Python prints it again with
// its own spacing, so the tool's indentation is free, but the order of the keys still counts
// because Python keeps it.
TEST_F(E2eListOpen, ListAsJsonReadsBackInPython) {
    std::string harbour = store().addTheme("Harbour <&>", "published", true, "", {});
    store().setPackage(harbour, "harbour", "2.1.0");
    std::string bought = store().addTheme("Th\xc3\xa8me \"\xe2\x98\x95\"", "unpublished", false,
                                          "Purchased from the theme shop", {});
    writeFile(binding(), "{\"store\": \"dev\", \"theme\": \"" + bought + "\"}");

    RunResult r = merrowick({"theme", "list", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    RunOptions python;
    // The input is decoded from bytes as UTF-8, so Python's locale does not affect reading, and
    // ensure_ascii=False leaves é and ☕ as they are for the comparison.
    python.args = {"python3", "-c",
                   "import json, sys\n"
                   "print(json.dumps(json.loads(sys.stdin.buffer.read().decode('utf-8')), ensure_ascii=False))"};
    python.input = r.out;
    RunResult read = runProgram(python);
    ASSERT_EQ(read.status, 0) << read.err;
    // `package` is null, not an object with empty strings, for a theme without one, and `current`
    // is true only for the bound theme.
    EXPECT_EQ(read.out, "[{\"id\": \"" + harbour +
                            "\", \"name\": \"Harbour <&>\", \"role\": \"published\", \"editable\": true, "
                            "\"license\": \"\", \"package\": {\"handle\": \"harbour\", \"version\": \"2.1.0\"}, "
                            "\"current\": false}, "
                            "{\"id\": \"" + bought +
                            "\", \"name\": \"Th\xc3\xa8me \\\"\xe2\x98\x95\\\"\", \"role\": \"unpublished\", "
                            "\"editable\": false, \"license\": \"Purchased from the theme shop\", \"package\": null, "
                            "\"current\": true}]\n");

    // An empty store is an empty array, not the sentence of the text output.
    store().override("GET", "/themes", 200, "{\"themes\": []}");
    r = merrowick({"theme", "list", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[]\n");
}

// ---- theme open

TEST_F(E2eListOpen, OpenPrintsThePreviewAndHandsItToTheOpener) {
    // The second theme exists so that --theme can name one that differs from the binding.
    std::string id = store().addTheme("Harbour", "published", true, "", {});
    std::string other = store().addTheme("Other", "unpublished", true, "", {});
    writeFile(binding(), "{\"store\": \"dev\", \"theme\": \"" + id + "\"}");
    std::string before = readFile(binding());

    RunResult r = merrowick({"theme", "open"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string url = store().storeURL() + "/?preview_theme_id=" + id;
    EXPECT_EQ(r.out, url + "\n");
    EXPECT_EQ(r.err, "");
    // Without --page the tool asks for the path "/", sent as %2F.
    EXPECT_EQ(store().requests().back().target, "/theme-api/v1/themes/" + id + "/preview?path=%2F");
    EXPECT_EQ(opened(1), "argc=1\narg=" + url + "\n");

    // --theme wins over the binding, which stays as it was.
    r = merrowick({"theme", "open", "--theme", other, "--page", "/products/a b/"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The same space is written in two ways: %20 within the path of the address, and + in the
    // query of the request checked below.
    url = store().storeURL() + "/products/a%20b/?preview_theme_id=" + other;
    EXPECT_EQ(r.out, url + "\n");
    EXPECT_EQ(store().requests().back().target,
              "/theme-api/v1/themes/" + other + "/preview?path=%2Fproducts%2Fa+b%2F");
    // The first call's lines are still in the file, so this looks for the new ones among them.
    EXPECT_THAT(opened(2), HasSubstr("argc=1\narg=" + url + "\n"));
    EXPECT_EQ(readFile(binding()), before);
}

TEST_F(E2eListOpen, OnlyWebAddressesReachTheOpenerAsOneArgument) {
    std::string id = store().addTheme("Harbour", "published", true, "", {});
    for (std::string url : {"file:///etc/passwd", "javascript:alert(1)", "-a http://x", "ftp://example.test/",
                            "", "httpx://a", " http://a", "/local/path"}) {
        SCOPED_TRACE(url);
        mw::JsonWriter w;
        // The writer does the quoting, so each text arrives in the answer exactly as listed.
        w.beginObject().key("url").string(url).endObject();
        store().override("GET", "/themes/" + id + "/preview", 200, w.take());
        RunResult r = merrowick({"theme", "open", "--theme", id});
        EXPECT_EQ(r.status, 0) << r.err;
        // An address that is not opened is still printed, and the run counts as a success.
        EXPECT_EQ(r.out, url + "\n");
    }
    // A web address with spaces and shell characters arrives whole, as one argument.
    const std::string web = "HTTPS://shop.example.test/a b;$(touch x)'\"`?q=1&r=2";
    store().override("GET", "/themes/" + id + "/preview", 200, "{\"url\": \"HTTPS://shop.example.test/a b;$(touch x)'\\\"`?q=1\\u0026r=2\"}");
    RunResult r = merrowick({"theme", "open", "--theme", id});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, web + "\n");
    // Wine's shell hands the address to the desktop in its canonical form (scheme in lower case,
    // spaces, quotes and backquotes escaped): still one argument, still nothing run.
    const std::string arrived =
        isWindowsBinary() ? "https://shop.example.test/a%20b;$(touch%20x)'%22%60?q=1&r=2" : web;
    // The file must hold exactly one call, which also proves that none of the eight addresses
    // above reached the opener.
    EXPECT_EQ(opened(1), "argc=1\narg=" + arrived + "\n");
    // If a shell had interpreted the address, $(touch x) would have created this file in the
    // working folder.
    EXPECT_FALSE(exists(workDir() + "/x"));
}

// The replacement script lists the open descriptors of its own shell, $$, which include what it
// inherited from the tool. It writes to a temporary name and then renames it, so fds.txt is
// complete as soon as it exists.
TEST_F(E2eListOpen, OpenerHoldsNoFileOfTheTool) {
    // The opener (and the browser it starts) outlives the tool; the API connection must not.
    writeFile(path("bin/xdg-open"), "#!/bin/sh\nls -l /proc/$$/fd > '" + path("fds.tmp") + "'\nmv '" +
                                        path("fds.tmp") + "' '" + path("fds.txt") + "'\n");
    std::string id = store().addTheme("Harbour", "published", true, "", {});
    RunResult r = merrowick({"theme", "open", "--theme", id});
    ASSERT_EQ(r.status, 0) << r.err;
    // The opener may still be running when the tool has exited, so wait up to about ten seconds
    // for its file.
    for (int i = 0; i < 1000 && !exists(path("fds.txt")); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string fds = readFile(path("fds.txt"));
    EXPECT_THAT(fds, Not(HasSubstr("socket:"))) << fds;
    // Standard input is tied to /dev/null, so the opener cannot read from the terminal the tool
    // was started in.
    EXPECT_THAT(fds, HasSubstr(" 0 -> /dev/null"));
}

TEST_F(E2eListOpen, OpenWithoutAnOpenerStillSucceeds) {
    std::string id = store().addTheme("Harbour", "published", true, "", {});
    RunOptions o = toolOptions({"theme", "open", "--theme", id});
    // This PATH leads to no xdg-open. The address is printed all the same, and failing to open it
    // is neither reported nor counted as an error.
    o.env["PATH"] = path("nothing-here");
    RunResult r = run(o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, store().storeURL() + "/?preview_theme_id=" + id + "\n");
    EXPECT_EQ(r.err, "");
}

// Covers an id the store does not know and a preview it refuses. In both cases standard output
// stays empty, so a script reading it never takes an error for an address.
TEST_F(E2eListOpen, OpenErrorsPrintNothingAndOpenNothing) {
    store().addTheme("Harbour", "published", true, "", {});
    RunResult r = merrowick({"theme", "open", "--theme", "404"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: no theme with id \"404\" in this store\n");
    // The theme added above is the store's first and has the id "1", so here the theme exists and
    // only its preview is refused.
    store().refuse("GET", "/themes/1/preview", 403, "previews are off");
    r = merrowick({"theme", "open", "--theme", "1"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: previews are off\n");
    // Give an opener that was wrongly started time to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // A missing file can only be trusted after a pause, since there is no event to wait for when
    // nothing happens.
    EXPECT_FALSE(exists(openedFile()));
    EXPECT_FALSE(exists(binding()));
}

}  // namespace
}  // namespace e2e

// The front end as a user meets it: the usage text, help and version, unknown commands and
// sub-commands, and option errors as a real command reports them.
#include <gmock/gmock.h>

#include "harness.h"
#include "main/usage.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using E2eFrontend = StoreTest;

// The text the table's commands make (cli/main/usage_test.cpp holds it to the table).
const std::string& kUsage = mw::usageText();

// What follows the first word is not looked at: `help theme`, `--help --bogus` and `version
// --store x` print the same as the bare word, with status 0. No arguments at all counts as a
// request for help.
TEST_F(E2eFrontend, HelpAndVersionGoToStandardOutput) {
    // Compared byte for byte, newline included, so this text has to change together with the
    // version the tool prints.
    const std::string version = "merrowick 1.0.0\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{}, kUsage},
        {{"help"}, kUsage},
        {{"-h"}, kUsage},
        {{"--help"}, kUsage},
        {{"help", "theme"}, kUsage},
        {{"--help", "--bogus"}, kUsage},
        {{"version"}, version},
        {{"-v"}, version},
        {{"--version"}, version},
        {{"version", "--store", "x"}, version},
    };
    for (const Case& c : cases) {
        // The EXPECT checks do not stop the loop, and a failure reports the same source line
        // whichever case is running. The trace adds the arguments that tell the cases apart.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        RunResult r = merrowick(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

// The text and stream are those of `help`, but the status is 2, so a script can tell an incomplete
// command from a request for help.
TEST_F(E2eFrontend, ThemeAloneIsAUsageFaultOnStandardOutput) {
    RunResult r = merrowick({"theme"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
}

// Command words are matched with their case, so `HELP` and `Version` are unknown. An option placed
// before the command is taken as the command itself: `--store x theme list` complains about
// `--store`.
TEST_F(E2eFrontend, UnknownCommandsAreUsageFaultsOnStandardError) {
    struct Case {
        std::vector<std::string> args;
        // The word as the message quotes it. A quote or backslash gets a backslash, a newline
        // becomes \n, byte 0x01 becomes the four characters \x01, and a byte that is not UTF-8 is
        // shown the same way, as \xff. Valid UTF-8 such as the é in café stays as it is.
        std::string shown;
    } cases[] = {
        {{""}, "\"\""},
        {{"HELP"}, "\"HELP\""},
        {{"Version"}, "\"Version\""},
        {{"--store", "x", "theme", "list"}, "\"--store\""},
        {{"Theme", "list"}, "\"Theme\""},
        // Windows hands a program its arguments as UTF-16: a byte that is not UTF-8 arrives as U+FFFD.
        {{"t\x01\xff\"\\"},
         isWindowsBinary() ? "\"t\\x01\xef\xbf\xbd\\\"\\\\\"" : "\"t\\x01\\xff\\\"\\\\\""},
        {{"caf\xc3\xa9\n"}, "\"caf\xc3\xa9\\n\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        RunResult r = merrowick(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // The whole stream is compared: message, blank line, then the full usage text. One extra
        // line of diagnostics from the tool would fail this.
        EXPECT_EQ(r.err, "Unknown command " + c.shown + ".\n\n" + kUsage);
    }
    // The request log is not cleared inside the loop, so this one check covers the runs of the
    // whole table.
    EXPECT_TRUE(store().requests().empty());
}

// One level down the rules differ from those for the first word: status 1 instead of 2, a single
// error line and no usage text. `help` and `--help` are not special here either. No store is saved
// in this test, so the message about the word also shows that it is checked before the store `x`
// is looked up.
TEST_F(E2eFrontend, UnknownThemeSubCommandsAreCommandErrors) {
    for (std::string word : {"--help", "LIST", "", "help"}) {
        SCOPED_TRACE(word);
        RunResult r = merrowick({"theme", word, "--store", "x"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The word is put between plain quotes without escaping, which is enough because none of
        // these words holds a character the tool would have to escape.
        EXPECT_EQ(r.err, "Error: unknown theme command \"" + word + "\" - run `merrowick help`\n");
    }
}

TEST_F(E2eFrontend, OptionErrorsShowMessageListingAndErrorLine) {
    // The listings are compared byte for byte. Options come in alphabetical order, a switch such
    // as -json has no type word after its name, and the description stands on its own line after
    // four spaces and a tab. A changed help text must be changed here too.
    const std::string listList = "Usage of theme list:\n"
                                 "  -json\n    \tprint JSON instead of text\n"
                                 "  -path string\n    \ttheme folder\n"
                                 "  -store string\n    \tsaved store name\n";
    // The default of 8 for -jobs holds because toolOptions takes MERROWICK_JOBS out of the
    // environment; with the variable set, the listing would show its value instead.
    const std::string devList = "Usage of theme dev:\n"
                                "  -interval duration\n    \thow often to look for changes (default 500ms)\n"
                                "  -jobs int\n    \trequests in flight at once (default 8)\n"
                                "  -live\n    \tserve a preview on 127.0.0.1 that reloads as you save\n"
                                "  -open\n    \topen the preview in the browser\n"
                                "  -path string\n    \ttheme folder\n"
                                "  -port int\n    \tport of the live preview (default 9292)\n"
                                "  -store string\n    \tsaved store name\n"
                                "  -theme string\n    \ttheme id\n";
    const std::string loginList =
        "Usage of login:\n"
        "  -api string\n    \ttheme API address (default \"https://api.merrowick.com/theme-api/v1\")\n"
        "  -store string\n    \ta name for this store, e.g. its handle\n"
        "  -token string\n    \tthe mwt_\u2026 token from Appearance \u2192 Themes \u2192 Developer access\n";
    const std::string openList = "Usage of theme open:\n"
                                 "  -page string\n    \tstore page to open, e.g. /products/example/ (default \"/\")\n"
                                 "  -path string\n    \ttheme folder\n"
                                 "  -store string\n    \tsaved store name\n"
                                 "  -theme string\n    \ttheme id\n";
    const std::string pushList = "Usage of theme push:\n"
                                 "  -dry-run\n    \tshow what would change, change nothing\n"
                                 "  -force\n    \toverwrite files changed in the store since the last sync\n"
                                 "  -jobs int\n    \trequests in flight at once (default 8)\n"
                                 "  -new\n    \tupload the folder as a new draft theme\n"
                                 "  -nodelete\n    \tkeep files in the store that are not in the folder\n"
                                 "  -only value\n    \tpush only paths matching this glob (repeatable)\n"
                                 "  -path string\n    \ttheme folder\n"
                                 "  -publish\n    \tpublish the theme after pushing\n"
                                 "  -store string\n    \tsaved store name\n"
                                 "  -theme string\n    \ttheme id\n";
    // The -force text is the mirror image of the one for push: there files changed in the store
    // are overwritten, here files changed in the folder.
    const std::string pullList = "Usage of theme pull:\n"
                                 "  -dry-run\n    \tshow what would change, change nothing\n"
                                 "  -force\n    \toverwrite files changed in the folder since the last sync\n"
                                 "  -jobs int\n    \trequests in flight at once (default 8)\n"
                                 "  -only value\n    \tpull only paths matching this glob (repeatable)\n"
                                 "  -path string\n    \ttheme folder\n"
                                 "  -store string\n    \tsaved store name\n"
                                 "  -theme string\n    \ttheme id\n";
    // A value may follow as the next argument or after "=", and one or two dashes mean the same,
    // while three are a syntax error. Messages name a known option with a single dash however it
    // was typed. An interval needs a unit, so a bare 5 fails to parse, and 2.5 is no value for an
    // int.
    struct Case {
        std::vector<std::string> args;
        std::string message;  // "" for the help request
        std::string listing;
    } cases[] = {
        {{"theme", "pull", "--jobs", "x"}, "invalid value \"x\" for flag -jobs: parse error", pullList},
        {{"theme", "pull", "--jobs=2.5"}, "invalid value \"2.5\" for flag -jobs: parse error", pullList},
        {{"theme", "list", "--bogus", "x"}, "flag provided but not defined: -bogus", listList},
        {{"theme", "list", "--store"}, "flag needs an argument: -store", listList},
        {{"theme", "list", "---store", "x"}, "bad flag syntax: ---store", listList},
        {{"theme", "list", "-=x"}, "bad flag syntax: -=x", listList},
        {{"theme", "list", "-h"}, "", listList},
        {{"theme", "dev", "--interval", "5"}, "invalid value \"5\" for flag -interval: parse error", devList},
        {{"theme", "dev", "--help"}, "", devList},
        {{"theme", "push", "--new=maybe"}, "invalid boolean value \"maybe\" for -new: parse error", pushList},
        {{"theme", "open", "-help"}, "", openList},
        {{"login", "--h"}, "", loginList},
        {{"logout", "--token", "mwt_x"}, "flag provided but not defined: -token",
         "Usage of logout:\n  -store string\n    \tstore name\n"},
    };
    // With a store saved, a run that got past its options would have somewhere to send requests,
    // which gives the check for an empty request log its meaning.
    saveStore();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        RunResult r = merrowick(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // A help request below a command also ends with status 1 and an error line. It differs
        // from a real fault in that no message comes before the listing.
        if (c.message.empty())
            EXPECT_EQ(r.err, c.listing + "Error: flag: help requested\n");
        else
            EXPECT_EQ(r.err, c.message + "\n" + c.listing + "Error: " + c.message + "\n");
    }
    // Options are checked before any store is asked anything.
    EXPECT_TRUE(store().requests().empty());
}

// Both ends of the range are tried: 1 and 64 pass, 0 and 65 fail. A bad option is reported even
// when the variable holds a good value, as with -3 and 8. The message shows the option's value as
// a bare number but puts the variable's text in quotes, since that may be no number at all.
TEST_F(E2eFrontend, JobsAreAWholeNumberFromOneTo64FromTheOptionOrTheEnvironment) {
    saveStore();
    std::string id = store().addTheme("Harbour", "unpublished", true, "", smallTheme());
    std::string dir = themeFolder("theme", smallTheme());
    struct Case {
        std::vector<std::string> args;
        std::string jobsVariable;  // "" leaves MERROWICK_JOBS unset
        std::string error;         // "" for a run that goes through
    } cases[] = {
        {{"--jobs", "0"}, "", "--jobs must be a whole number from 1 to 64, not 0"},
        {{"--jobs=65"}, "", "--jobs must be a whole number from 1 to 64, not 65"},
        {{"--jobs", "-3"}, "8", "--jobs must be a whole number from 1 to 64, not -3"},
        {{}, "0", "MERROWICK_JOBS must be a whole number from 1 to 64, not \"0\""},
        {{}, "many", "MERROWICK_JOBS must be a whole number from 1 to 64, not \"many\""},
        {{"--jobs", "4"}, "many", ""},  // the option wins over the environment
        {{}, "64", ""},
        {{"--jobs", "1"}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args) + " MERROWICK_JOBS=" + c.jobsVariable);
        // Requests left from an earlier case would make the "nothing is sent" check fail for the
        // wrong reason.
        store().clearRequests();
        std::vector<std::string> args = {"theme", "push", "--path", dir, "--theme", id};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // toolOptions already lists MERROWICK_JOBS for removal. Setting it in `env` still works,
        // because environmentFor removes names first and adds the given values afterwards.
        RunOptions o = toolOptions(args);
        if (c.jobsVariable.empty())
            o.unsetEnv.push_back("MERROWICK_JOBS");
        else
            o.env["MERROWICK_JOBS"] = c.jobsVariable;
        RunResult r = run(o);
        if (c.error.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "Error: " + c.error + "\n");
            EXPECT_TRUE(store().requests().empty()) << "nothing is sent";
        }
    }
    // The environment's value is the default the listing shows.
    RunOptions o = toolOptions({"theme", "dev", "-h"});
    // With 12 in the variable the listing must say "default 12" rather than 8, so the environment
    // is read before the listing is printed.
    o.env["MERROWICK_JOBS"] = "12";
    EXPECT_THAT(run(o).err, HasSubstr("  -jobs int\n    \trequests in flight at once (default 12)\n"));
}

// The first plain word ends the options just as "--" does, so the `--bogus` after `word` goes
// unreported, and `theme list` accepts the left-over words. In the third case `--store=dev` must
// still apply, while the later `--store=x` would name a store that was not saved.
TEST_F(E2eFrontend, OptionsAfterAnEndMarkerAreNotApplied) {
    saveStore();
    store().addTheme("Harbour", "published", true, "", {});
    // "--" ends the options: the undeclared option after it is neither applied nor reported.
    for (std::vector<std::string> args : {std::vector<std::string>{"theme", "list", "--", "--bogus"},
                                          std::vector<std::string>{"theme", "list", "word", "-", "--bogus"},
                                          std::vector<std::string>{"theme", "list", "--store=dev", "--", "--store=x"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        RunResult r = merrowick(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // The theme's name in the output shows that the command really ran and asked the store,
        // rather than just ending with status 0.
        EXPECT_THAT(r.out, HasSubstr("Harbour"));
    }
}

}  // namespace
}  // namespace e2e

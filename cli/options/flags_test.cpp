/*
 * Checks how FlagSet sorts words, converts values, reports errors and shows defaults. Most tests
 * parse into a new PushFlags, a set shaped like a real command's, and then look at the bound
 * fields, the returned positional words and the text collected in err. errorOf turns a thrown
 * Error into its message so that it can be compared. The duration and environment tests build
 * their own sets, because PushFlags has no such options.
 */
#include "options/flags.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/error.h"

namespace mw {
namespace {

// err comes before set because members are built in order and the set keeps a reference to the
// stream. The set also points into the other fields, so a PushFlags must stay where it was built.
struct PushFlags {
    std::ostringstream err;
    FlagSet set{"theme push", err};
    std::string store, path, theme;
    bool isNew = true, dryRun = true;  // the declarations put the defaults in
    Multi only;
    PushFlags() {
        commonFlags(set, store, path);
        set.text(theme, "theme", "", "theme id");
        set.boolean(isNew, "new", false, "upload the folder as a new draft theme");
        set.boolean(dryRun, "dry-run", false, "show what would change, change nothing");
        set.multi(only, "only", "push only paths matching this glob (repeatable)");
    }
};

// Returns "" when parsing succeeds; exceptions other than Error pass through and fail the test.
std::string errorOf(FlagSet& set, const Args& words) {
    try {
        set.parse(words);
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

TEST(Flags, InterspersedRepeatableAndBooleans) {
    PushFlags f;
    // "a" belongs to --only and "x" to nobody. "-only=b" carries its own value, and the "false"
    // after --new stays positional.
    Args pos = f.set.parse({"--only", "a", "x", "--dry-run", "-only=b", "--new", "false"});
    EXPECT_EQ(f.only.values, (Args{"a", "b"}));
    EXPECT_TRUE(f.dryRun);
    EXPECT_TRUE(f.isNew);  // a boolean never takes the next word
    EXPECT_EQ(pos, (Args{"x", "false"}));
    EXPECT_EQ(f.err.str(), "");
}

TEST(Flags, ValueWordsAreTakenWhateverTheyLookLike) {
    PushFlags f;
    // "-x" would be an option on its own, but --only takes it first.
    f.set.parse({"--only", "-x", "--theme="});
    EXPECT_EQ(f.only.values, (Args{"-x"}));
    EXPECT_EQ(f.theme, "");
    PushFlags g;
    // "--theme=" already has its value, the empty string, so "next" does not become the theme.
    g.set.parse({"--new=false", "--theme=", "next"});
    EXPECT_FALSE(g.isNew);
    EXPECT_EQ(g.theme, "");
}

TEST(Flags, AllFourSpellings) {
    for (Args words : {Args{"-store", "s"}, Args{"--store", "s"}, Args{"-store=s"}, Args{"--store=s"}}) {
        PushFlags f;
        f.set.parse(words);
        EXPECT_EQ(f.store, "s");
    }
}

TEST(Flags, DashAndDoubleDashEndOptionProcessing) {
    for (const char* stop : {"-", "--"}) {
        PushFlags f;
        // The second --theme still claims "2" while the words are sorted, so "2" is not
        // positional, but neither it nor --bogus is applied or reported.
        Args pos = f.set.parse({"--theme", "1", stop, "--theme", "2", "plain", "--bogus"});
        EXPECT_EQ(f.theme, "1") << stop;
        EXPECT_EQ(pos, (Args{"plain"})) << stop;
        EXPECT_EQ(f.err.str(), "");
    }
}

TEST(Flags, ErrorsPrintMessageThenListing) {
    // Sorted by name, not by declaration order. No defaults appear because they are all empty or
    // false.
    const std::string listing =
        "Usage of theme push:\n"
        "  -dry-run\n    \tshow what would change, change nothing\n"
        "  -new\n    \tupload the folder as a new draft theme\n"
        "  -only value\n    \tpush only paths matching this glob (repeatable)\n"
        "  -path string\n    \ttheme folder\n"
        "  -store string\n    \tsaved store name\n"
        "  -theme string\n    \ttheme id\n";
    struct Case {
        Args words;
        std::string message;
    } cases[] = {
        {{"--bogus", "word"}, "flag provided but not defined: -bogus"},
        {{"--theme"}, "flag needs an argument: -theme"},
        {{"--new=maybe"}, "invalid boolean value \"maybe\" for -new: parse error"},
        {{"---theme", "x"}, "bad flag syntax: ---theme"},
        {{"-=x"}, "bad flag syntax: -=x"},
    };
    for (const auto& c : cases) {
        // A new set for each case, since err keeps everything printed to it.
        PushFlags f;
        EXPECT_EQ(errorOf(f.set, c.words), c.message);
        EXPECT_EQ(f.err.str(), c.message + "\n" + listing);
    }
    for (const char* help : {"-h", "--h", "-help", "--help"}) {
        PushFlags f;
        EXPECT_EQ(errorOf(f.set, {help}), "flag: help requested");
        // Asking for help prints no message line, unlike the errors above.
        EXPECT_EQ(f.err.str(), listing);
    }
}

TEST(Flags, DurationsAndDefaultsInTheListing) {
    std::ostringstream err;
    FlagSet set("theme dev", err);
    std::string store, path, theme;
    // Starts at a value other than the default, to show that the declaration overwrites it.
    Duration interval{1};
    commonFlags(set, store, path);
    set.text(theme, "theme", "", "theme id");
    set.duration(interval, "interval", std::chrono::milliseconds(500), "how often to look for changes");
    EXPECT_EQ(interval, std::chrono::milliseconds(500));
    // Zero needs no unit, whereas the bare "5" below is refused.
    set.parse({"--interval", "0"});
    EXPECT_EQ(interval.count(), 0);
    EXPECT_EQ(errorOf(set, {"--interval=5"}), "invalid value \"5\" for flag -interval: parse error");
    // The listing still says 500ms although interval is now 0: it shows the declared default, not
    // the current value.
    EXPECT_EQ(err.str(),
              "invalid value \"5\" for flag -interval: parse error\n"
              "Usage of theme dev:\n"
              "  -interval duration\n    \thow often to look for changes (default 500ms)\n"
              "  -path string\n    \ttheme folder\n"
              "  -store string\n    \tsaved store name\n"
              "  -theme string\n    \ttheme id\n");

    std::ostringstream err2;
    FlagSet open("theme open", err2);
    std::string page;
    open.text(page, "page", "/", "store page to open, e.g. /products/example/");
    EXPECT_EQ(page, "/");
    // Called for the listing it prints; the message is not checked here.
    errorOf(open, {"-h"});
    EXPECT_EQ(err2.str(), "Usage of theme open:\n  -page string\n    \tstore page to open, e.g. /products/example/ (default \"/\")\n");
}

// The variable replaces the declared default of 1 only if it is a whole number that fits an int,
// so "many" and "99999999999" leave 1 but are still recorded as coming from the environment. Words
// win over both: with "12" and "--jobs=0" the value is 0, while the listing keeps 12 as the
// default.
TEST(Flags, AnEnvironmentVariableStandsInForTheDefault) {
    struct Case {
        std::string variable;  // "" leaves it unset
        Args words;
        int value;
        Source source;
        bool isNumber;
        std::string shownDefault;
    } cases[] = {
        {"", {}, 1, Source::Default, true, "1"},
        {"12", {}, 12, Source::Environment, true, "12"},
        {"-3", {}, -3, Source::Environment, true, "-3"},
        {"many", {}, 1, Source::Environment, false, "1"},
        {"99999999999", {}, 1, Source::Environment, false, "1"},
        {"many", {"--jobs", "4"}, 4, Source::Words, true, "1"},
        {"12", {"--jobs=0"}, 0, Source::Words, true, "12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        std::ostringstream err;
        FlagSet set("theme pull", err);
        SourcedInt jobs;
        std::map<std::string, std::string> vars;
        if (!c.variable.empty()) vars["MERROWICK_JOBS"] = c.variable;
        set.integer(jobs, "jobs", 1, "requests in flight at once", Environment::of(vars), "MERROWICK_JOBS");
        set.parse(c.words);
        EXPECT_EQ(jobs.value, c.value);
        EXPECT_EQ(jobs.source, c.source);
        EXPECT_EQ(jobs.isNumber, c.isNumber);
        // Not checked for words, which leave both fields as the declaration set them.
        if (c.source == Source::Environment) {
            EXPECT_EQ(jobs.variable, "MERROWICK_JOBS");
            EXPECT_EQ(jobs.text, c.variable);
        }
        // jobs is the set's only option, so it is the first entry.
        EXPECT_EQ(set.info()[0].shownDefault, c.shownDefault);
    }
}

TEST(Flags, OnlyRepeatableOptionsSayTheyRepeat) {
    PushFlags f;
    for (const FlagInfo& i : f.set.info()) EXPECT_EQ(i.repeats, i.name == "only") << i.name;
}

TEST(Flags, ValuesAreUsedUnchanged) {
    PushFlags f;
    // Neither the spaces around the value nor its letter case may change.
    f.set.parse({"--theme", "  MiXed  "});
    EXPECT_EQ(f.theme, "  MiXed  ");
}

}  // namespace
}  // namespace mw

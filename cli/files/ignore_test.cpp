/*
 * Checks the ignore rules and the selection globs against tables of cases. The loading tests write
 * a real ignore file into a temporary folder and compare the whole pattern list, order included,
 * with the built-in names first. The matching tests stay off the disk and pass their lists
 * straight in, so they can also hold forms that loading would have rewritten, such as "dist/".
 */
#include <gtest/gtest.h>

#include "files/ignore.h"
#include "files/scan.h"
#include "temp_folder.h"

namespace mw {
namespace {

// Repeats the built-in list of ignore.cpp by hand. Vectors compare element by element, so a name
// added, dropped or moved there must change here too.
const std::vector<std::string> defaults = {".git", ".merrowick.json", "node_modules", ".DS_Store"};

std::vector<std::string> withDefaults(std::vector<std::string> extra) {
    std::vector<std::string> all = defaults;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

TEST(LoadIgnore, ReadsOnePatternPerLine) {
    TempFolder dir;
    EXPECT_EQ(loadIgnore(dir.path()), defaults) << "no ignore file";
    EXPECT_EQ(loadIgnore(dir.at("missing")), defaults) << "no folder";

    // Trimming comes first, so the carriage return goes, and so do the UTF-8 no-break and em
    // spaces around "assets/img". Just one trailing slash is dropped: "build//" becomes "build/",
    // and "/" becomes an empty pattern that stays in the list.
    dir.write(".merrowickignore",
              "  *.map  \n"
              "# a comment\n"
              "\n"
              "   \t\n"
              "a #b\n"
              "build/\n"
              "build//\n"
              "/config/*.json\r\n"
              "\xC2\xA0" "assets/img\xE2\x80\x83\n"
              "[abc\n"
              "/\n"
              "last line without end");
    EXPECT_EQ(loadIgnore(dir.path()), withDefaults({"*.map", "a #b", "build", "build/", "/config/*.json", "assets/img",
                                                    "[abc", "", "last line without end"}));
}

TEST(LoadIgnore, StopsAtTheFirstLineLongerThan64KiB) {
    TempFolder dir;
    // With its newline this makes exactly 64 KiB. Length is checked before trimming, so a carriage
    // return pushes the line over, and then neither it nor the "b" after it is added.
    const std::string fits(65535, 'x');
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> want;
    } cases[] = {
        {"a line with its end fits", "a\n" + fits + "\nb\n", withDefaults({"a", fits, "b"})},
        {"one byte more does not", "a\n" + fits + "y\nb\n", withDefaults({"a"})},
        {"a last line without end fits", "a\n" + fits, withDefaults({"a", fits})},
        {"one byte more does not", "a\n" + fits + "y", withDefaults({"a"})},
        {"a carriage return counts", "a\n" + fits + "\r\nb\n", withDefaults({"a"})},
    };
    for (const auto& c : cases) {
        dir.write(".merrowickignore", c.file);
        EXPECT_EQ(loadIgnore(dir.path()), c.want) << c.what;
    }
}

TEST(Ignored, AppliesNameAndPathPatterns) {
    // The empty pattern, which a lone "/" loads as, is passed over by the matching.
    const std::vector<std::string> patterns =
        withDefaults({"*.map", "build", "dist/", "/config/*.json", "assets/img", "[abc", "", "tmp*/x"});
    struct Case {
        const char* path;
        bool isDir;
        bool want;
    } cases[] = {
        {".git", true, true},
        {"assets/node_modules", true, true},  // name patterns apply at any depth
        {"sub/.merrowick.json", false, true},
        {"assets/app.js.map", false, true},
        {"assets/app.js", false, false},
        {"build", false, true},  // a file named build as well as a folder
        {"sections/build", true, true},
        {"dist", true, true},  // "dist/" applies to folders only
        {"dist", false, false},
        {"config/a.json", false, true},
        {"sections/config/a.json", false, false},  // "/" anchors at the top
        {"config/x/a.json", false, false},
        {"assets/img", true, true},
        {"assets/img/logo.png", false, true},  // and covers everything below
        {"assets/img2/logo.png", false, false},
        {"a", false, false},  // a malformed pattern ignores nothing
        {"tmp1/x", false, true},
        {"tmp1/x/y", false, false},  // the prefix rule compares text, not globs
        {"layout/theme.twig", false, false},
    };
    for (const auto& c : cases) EXPECT_EQ(ignored(c.path, c.isDir, patterns), c.want) << c.path;
}

TEST(MatchesOnly, SelectsByGlobOrFolderPrefix) {
    struct Case {
        std::vector<std::string> globs;
        const char* path;
        bool want;
    } cases[] = {
        {{}, "anything/at/all", true},
        {{"sections/*"}, "sections/a.twig", true},
        {{"sections/*"}, "sections/x/y.twig", true},
        {{"sections"}, "sections/x/y.twig", true},
        {{"sections"}, "sectionsx/y.twig", false},
        {{"*.twig"}, "sections/a.twig", false},
        {{"assets/"}, "assets/a.css", false},
        {{"templates/product.json"}, "templates/product.json", true},
        {{"templates/product.json"}, "templates/product.json.bak", false},
        {{"sn?ppets/*"}, "snippets/a.twig", true},
        {{"sn?ppets/*"}, "snippets/x/y.twig", false},
        {{"[bad"}, "[bad", true},  // a path equal to a malformed glob
        {{"layout/*", "config/*"}, "config/settings_data.json", true},
    };
    for (const auto& c : cases) EXPECT_EQ(matchesOnly(c.path, c.globs), c.want) << c.path;
}

}  // namespace
}  // namespace mw

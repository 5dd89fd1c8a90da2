/*
 * Checks the planning functions on small made-up scans and store lists, where short strings such
 * as "1" and "new" serve as checksums because only their equality matters. The upload order is
 * tested first, since the expected upload lists of the diff tests rely on it. The pull cases then
 * run from a table against one scan.
 */
#include "sync/plan.h"

#include <gtest/gtest.h>

#include <sstream>


#include "platform/error.h"
#include "platform/fs.h"
#include "scans.h"

namespace mw {
namespace {

// Reduces uploads to their paths in order, so a comparison checks the selection and the sequence
// at once.
std::vector<std::string> paths(const std::vector<LocalFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.Path);
    return out;
}

using Paths = std::vector<std::string>;

// "Assets/x" gets '9' because folder names are matched by case. Within a rank bytes decide:
// "assets/b.css" comes before "assets/ba.css", as '.' sorts below 'a'.
TEST(Order, RanksThenBytes) {
    EXPECT_EQ(order("assets/app.js"), "1assets/app.js");
    EXPECT_EQ(order("theme.json"), "9theme.json");
    EXPECT_EQ(order("demo/x"), "9demo/x");
    EXPECT_EQ(order("Assets/x"), "9Assets/x");
    Scan s = scanOf({{"theme.json", "a"}, {"templates/index.twig", "a"}, {"sections/header.twig", "a"},
                     {"assets/z.png", "a"}, {"assets/ba.css", "a"}, {"assets/b.css", "a"}, {"locales/en.json", "a"},
                     {"config/x.json", "a"}, {"snippets/s.twig", "a"}, {"blocks/b.twig", "a"},
                     {"layout/theme.twig", "a"}, {"demo/assets/p.jpg", "a"}});
    // Against an empty store all files are new, yet 12 scanned files give 11 uploads: the one
    // under demo/ is left out.
    EXPECT_EQ(paths(diff(s, {}, {}, Deletions::Allowed).uploads),
              (Paths{"assets/b.css", "assets/ba.css", "assets/z.png", "locales/en.json", "config/x.json",
                     "snippets/s.twig", "blocks/b.twig", "sections/header.twig", "layout/theme.twig",
                     "templates/index.twig", "theme.json"}));
}

// One scan and one store list hold a path for each rule. changed.css and case.css are found while
// walking the store's list and new.css afterwards from the scan; sorting then puts case.css first.
TEST(Diff, UploadsDeletesAndTheirExceptions) {
    Scan s = scanOf({{"assets/same.css", "1"}, {"assets/changed.css", "new"}, {"assets/new.css", "x"},
                     {"config/settings_data.json", "local"}, {"demo/a.json", "x"}, {"assets/case.css", "abc"}});
    std::vector<RemoteFile> remote = {
        {"assets/same.css", "1"},           {"assets/changed.css", "old"}, {"config/settings_data.json", "remote"},
        {"assets/gone.css", "g"},           {"theme.json", "t"},           {"layout/theme.twig", "l"},
        {"demo/old.json", "d"},             {"demo/a.json", "other"},      {"assets/case.css", "ABC"},
        {"snippets/gone.twig", "g"},
    };
    pushPlan p = diff(s, remote, {}, Deletions::Allowed);
    EXPECT_EQ(paths(p.uploads), (Paths{"assets/case.css", "assets/changed.css", "assets/new.css"}));
    // theme.json, layout/theme.twig and demo/old.json are missing from the folder too, but
    // mayDelete spares them. The two that remain keep the order of the store's list.
    EXPECT_EQ(p.deletes, (Paths{"assets/gone.css", "snippets/gone.twig"}));
    EXPECT_TRUE(diff(s, remote, {}, Deletions::Kept).deletes.empty());

    // An explicit glob overwrites the store's settings; without one the store keeps them.
    pushPlan settings = diff(s, remote, {"config/*"}, Deletions::Allowed);
    // The glob narrows the whole plan, so the changed assets are absent here and no asset is
    // deleted.
    EXPECT_EQ(paths(settings.uploads), (Paths{"config/settings_data.json"}));
    EXPECT_TRUE(settings.deletes.empty());
    // A settings file the store lacks is uploaded like any new file.
    EXPECT_EQ(paths(diff(scanOf({{"config/settings_data.json", "x"}}), {}, {}, Deletions::Allowed).uploads),
              (Paths{"config/settings_data.json"}));
}

// A bare folder name selects what lies below it. assets/old.css is missing from the folder but
// stays in the store, so a narrowed push can't delete outside its globs.
TEST(Diff, GlobsNarrowBothSides) {
    Scan s = scanOf({{"sections/a.twig", "1"}, {"assets/a.css", "1"}});
    std::vector<RemoteFile> remote = {{"sections/old.twig", "x"}, {"assets/old.css", "x"}};
    pushPlan p = diff(s, remote, {"sections"}, Deletions::Allowed);
    EXPECT_EQ(paths(p.uploads), (Paths{"sections/a.twig"}));
    EXPECT_EQ(p.deletes, (Paths{"sections/old.twig"}));
}

// Every row runs against the same scan. local-only.css is in no store list and appears in no
// result, since a pull plan only brings files. The path with a zero byte is given its length of
// 10, because as a plain C string it would end at "assets/a", an acceptable path.
TEST(DiffPull, WhatAPullBrings) {
    Scan s = scanOf({{"assets/same.css", "1"}, {"assets/changed.css", "here"}, {"assets/local-only.css", "x"},
                     {"assets/case.css", "abc"}});
    struct Case {
        const char* what;
        std::vector<RemoteFile> remote;
        std::vector<std::string> globs;
        Paths downloads;  // the relative paths written
    } cases[] = {
        {"missing or different, in the store's order",
         {{"sections/new.twig", "n"}, {"assets/same.css", "1"}, {"assets/changed.css", "there"}},
         {},
         {"sections/new.twig", "assets/changed.css"}},
        {"a checksum differing only in case is a change", {{"assets/case.css", "ABC"}}, {}, {"assets/case.css"}},
        {"globs narrow it", {{"sections/new.twig", "n"}, {"assets/changed.css", "there"}}, {"sections"},
         {"sections/new.twig"}},
        {"paths that could climb out are left out; backslashes are separators",
         {{"../x.txt", "x"}, {"/etc/x", "x"}, {"C:/x", "x"}, {"layout/../../x", "x"}, {"a\\b.twig", "x"},
          {std::string("assets/a\0b", 10), "x"}},
         {},
         {"a/b.twig"}},
    };
    for (const Case& c : cases) {
        Paths got;
        // Collects relative rather than the store's path, which is how "a\\b.twig" can be expected
        // as "a/b.twig".
        for (const Fetch& f : diffPull(s, c.remote, c.globs).downloads) got.push_back(f.relative);
        EXPECT_EQ(got, c.downloads) << c.what;
    }
}

}  // namespace
}  // namespace mw

/*
 * Tests the cleaning of names as pure text, and the link check on a real folder tree. For the
 * second, the free function and the caching guard are asked about the same targets side by side,
 * and both must give the expected answer or throw the same error type.
 */
#include "files/safe_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/fs.h"
#include "temp_folder.h"

namespace mw {
namespace {

// The name with a NUL is built with its length, 14, because the constructor would otherwise stop
// at the NUL and the case would test plain "assets/a".
TEST(SafeRelativePath, NamesFromOutside) {
    const std::optional<std::string> out;  // left out
    struct Case {
        std::string name;
        std::optional<std::string> path;
    } cases[] = {
        {"sections/hero.twig", "sections/hero.twig"},
        {"assets\\app.css", "assets/app.css"},
        {"./a//b/./c.txt", "a/b/c.txt"},
        {".gitignore", ".gitignore"},
        {"../x", out},
        {"a/../../x", out},
        {"a\\..\\x", out},
        {"assets/app..min.js", out},  // ".." anywhere, also inside a part
        {"..", out},
        {"/abs.txt", out},
        {"\\abs.txt", out},
        {"//server/share", out},
        {"\\\\server\\share", out},
        {"C:/x.txt", out},
        {"c:x.txt", out},
        {std::string("assets/a\0b.css", 14), out},
        {"", out},
        {".", out},
        {"./", out},
        {"a/.", "a"},
    };
    for (const Case& c : cases) EXPECT_EQ(safeRelativePath(c.name), c.path) << c.name;
}

// The guard must give the plain check's answer for every target, also when its folder's answer
// was kept from an earlier target.
TEST(LeadsOutside, LinksOutAndFilesInTheWayTheSameWithTheGuard) {
    TempFolder dir;
    dir.write("theme/assets/a.css", "a");
    dir.write("theme/file", "f");
    dir.write("elsewhere/hero.twig", "old");
    std::string theme = dir.at("theme");
    enum Answer { Inside, Outside, NotAFolder };
    struct Case {
        std::string path;
        Answer answer;
    };
    std::vector<Case> cases = {
        {"assets/a.css", Inside},
        {"assets/b.css", Inside},
        {"assets/new/b.css", Inside},
        {"assets/new/c.css", Inside},
        {"file/b.css", NotAFolder},
        {"layout/theme.twig", Inside},
    };
    // near.css links to a file in its own folder, so the guard has to run the full check on it and
    // still answer inside. The chain stops at the first link that cannot be made, and then no link
    // case is added.
    bool links = dir.link(dir.at("elsewhere"), "theme/sections", true) &&
                 dir.link(dir.at("elsewhere/hero.twig"), "theme/assets/link.css", false) &&
                 dir.link("a.css", "theme/assets/near.css", false);
    if (links) {
        cases.push_back({"sections/hero.twig", Outside});
        cases.push_back({"sections/new.twig", Outside});
        cases.push_back({"assets/link.css", Outside});
        cases.push_back({"assets/near.css", Inside});
    }
    // One guard serves both rounds, so the second is answered from folders cached in the first.
    // Reuse starts even earlier: assets/new/c.css takes the answer kept for assets/new/b.css,
    // whose folder does not exist.
    OutsideGuard guard(theme);
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            std::string target = joinPath(theme, c.path);
            if (c.answer == NotAFolder) {
                EXPECT_THROW(leadsOutside(theme, target), FileError) << c.path;
                EXPECT_THROW(guard.leadsOutside(target), FileError) << c.path;
            } else {
                EXPECT_EQ(leadsOutside(theme, target), c.answer == Outside) << c.path;
                EXPECT_EQ(guard.leadsOutside(target), c.answer == Outside) << c.path << " (guard, round " << round << ")";
            }
        }
    }
    // Skipping comes last so that the cases without links have already been checked.
    if (!links) GTEST_SKIP() << "symbolic links cannot be made here";
}

}  // namespace
}  // namespace mw

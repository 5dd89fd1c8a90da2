/*
 * Checks the path rules with tables of a path and the answer wanted, and the warning text byte for
 * byte. The tables pair accepted paths with near misses, so a loosened or tightened rule shows up
 * as a named row.
 */
#include "files/contract.h"

#include <gtest/gtest.h>

#include <sstream>

namespace mw {
namespace {

// The rows sit at the limits: four levels pass and five fail, one underscore may open the file
// name but not a folder, and theme.json passes only in lower case.
TEST(IsPackagePath, FollowsTheContract) {
    struct Case {
        const char* path;
        bool want;
    } cases[] = {
        {"theme.json", true},
        {"Theme.json", false},
        {"config.json", false},
        {"config", false},
        {"layout/theme.twig", true},
        {"templates/product.json", true},
        {"demo/assets/photo.jpg", true},
        {"sections/a/b/c.twig", true},
        {"sections/a/b/c/d.twig", false},
        {"snippets/_card.twig", true},
        {"_card.twig", false},
        {"sections/_parts/x.twig", false},
        {"snippets/__card.twig", false},
        {"snippets/_", false},
        {"assets/App.js", false},
        {"assets/my file.css", false},
        {"assets//x.js", false},
        {"/assets/x.js", false},
        {"assets/x.js/", false},
        {"assets/.hidden", false},
        {"assets/x..y", false},
        {"assets/-x.js", false},
        {"assets/x-y_z.min.js", true},
        {"notes/readme.md", false},
        {"layout", false},
        {"assets/caf\xC3\xA9.css", false},
        {"", false},
    };
    // A failed EXPECT does not stop the loop, so one run reports each wrong row by its path.
    for (const auto& c : cases) EXPECT_EQ(isPackagePath(c.path), c.want) << c.path;
}

// Upper case is accepted here although the contract refuses it, and an image outside the two asset
// folders is not binary.
TEST(IsBinary, LooksAtAssetExtensions) {
    struct Case {
        const char* path;
        bool want;
    } cases[] = {
        {"assets/fonts/icons.woff2", true},
        {"demo/assets/hero.webp", true},
        {"assets/FONT.WOFF2", true},
        {"assets/logo.svg", false},
        {"assets/archive.tar.gz", false},
        {"assets/readme", false},
        {"assets/png.d/readme", false},  // the dot of a folder is not an extension
        {"templates/x.png", false},
        {"demo/x.png", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isBinary(c.path), c.want) << c.path;
}

TEST(WarnSkipped, PrintsOneLinePerPathInOrder) {
    std::ostringstream none;
    warnSkipped({}, none);
    EXPECT_EQ(none.str(), "");

    std::ostringstream err;
    // One path breaks the contract by upper case, the other by a space. The 4 in the expected text
    // comes from maxLevels and changes with it.
    warnSkipped({"assets/Logo.PNG", "assets/a b.css"}, err);
    EXPECT_EQ(err.str(),
              "  ! assets/Logo.PNG is outside the theme file contract and will not be uploaded (lowercase, at most 4 "
              "levels)\n"
              "  ! assets/a b.css is outside the theme file contract and will not be uploaded (lowercase, at most 4 "
              "levels)\n");
}

}  // namespace
}  // namespace mw

#include "files/safe_path.h"

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/fs.h"
#include "temp_folder.h"

namespace mw {
namespace {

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

TEST(LeadsOutside, LinksOutAndFilesInTheWay) {
    TempFolder dir;
    dir.write("theme/assets/a.css", "a");
    dir.write("theme/file", "f");
    std::string theme = dir.at("theme");
    EXPECT_FALSE(leadsOutside(theme, joinPath(theme, "assets/new/b.css")));
    EXPECT_THROW(leadsOutside(theme, joinPath(theme, "file/b.css")), FileError);
    dir.write("elsewhere/hero.twig", "old");
    if (!dir.link(dir.at("elsewhere"), "theme/sections", true)) GTEST_SKIP() << "symbolic links cannot be made here";
    EXPECT_TRUE(leadsOutside(theme, joinPath(theme, "sections/hero.twig")));
}

}  // namespace
}  // namespace mw

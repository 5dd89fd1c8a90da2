// theme check in-process: the findings in their order and the exit status CI relies on.
#include "commands/check.h"

#include <gtest/gtest.h>

#include "command_fixture.h"

namespace mw {
namespace {

class CheckTest : public CommandTest {};

TEST_F(CheckTest, ErrorsFirstThenWarningsAndTheStatusForCI) {
    auto files = smallTheme();
    files["sections/Bad Name.twig"] = "x";  // breaks the file contract
    std::string dir = themeFolder(files);
    net.on("POST", "/check", 200,
           R"({"problems": [{"path": "assets/app.css", "level": "warning", "message": "unused"},
                            {"path": "layout/theme.twig", "level": "error", "message": "no header"}]})");

    EXPECT_EQ(run({"theme", "check", "--path", dir}), 1);
    EXPECT_EQ(out.str(),
              "error    layout/theme.twig: no header\n"
              "error    sections/Bad Name.twig: outside the theme file contract - it would not be uploaded\n"
              "warning  assets/app.css: unused\n"
              "\n5 files checked: 2 errors, 1 warnings.\n");
    EXPECT_EQ(err.str(), "") << "a failed check is its own report, without an Error line";

    net.on("POST", "/check", 200, R"({"problems": [{"path": "a", "level": "warning", "message": "m"}]})");
    std::string clean = themeFolder(smallTheme(), "clean");
    EXPECT_EQ(run({"theme", "check", "--path", clean}), 0);
    EXPECT_EQ(run({"theme", "check", "--path", clean, "--strict"}), 1);
}

}  // namespace
}  // namespace mw

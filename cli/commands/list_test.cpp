// theme list in-process: the list marks the folder's theme, in text and as JSON.
#include "commands/list.h"

#include <gtest/gtest.h>

#include "command_fixture.h"
#include "config/project.h"

namespace mw {
namespace {

class ListTest : public CommandTest {};

// The second theme is bound and read-only and has no package, so its line covers the star, the
// blank package column and the licence note together.
TEST_F(ListTest, MarksTheBoundTheme) {
    std::string dir = themeFolder("theme", {});
    // Binds the folder to theme 2; the list is marked from this record, as no theme is named on
    // the command line.
    saveProject(dir, "", "2");
    net.on("GET", "/themes", 200,
           R"({"themes": [{"id": "1", "name": "Dawn", "role": "published", "editable": true,
                           "package": {"handle": "dawn", "version": "2.0.0"}},
                          {"id": "2", "name": "Draft", "role": "unpublished", "editable": false, "license": "paid"}]})");
    EXPECT_EQ(run({"theme", "list", "--path", dir}), 0) << err.str();
    EXPECT_EQ(out.str(),
              "  1  Dawn                          dawn 2.0.0              published\n"
              "* 2  Draft                                                 unpublished, read-only (paid)\n");
}

TEST_F(ListTest, AsJsonHasEveryMemberOfEveryTheme) {
    std::string dir = themeFolder("theme", {});
    saveProject(dir, "", "2");
    net.on("GET", "/themes", 200,
           R"({"themes": [{"id": "1", "name": "Dawn <&>", "role": "published", "editable": true,
                           "package": {"handle": "dawn", "version": "2.0.0"}},
                          {"id": "2", "name": "Draft \"q\"", "role": "unpublished", "editable": false,
                           "license": "paid"}]})");
    EXPECT_EQ(run({"theme", "list", "--path", dir, "--json"}), 0) << err.str();
    // Compared byte for byte, including the newline after the closing bracket.
    EXPECT_EQ(out.str(), R"([
  {
    "id": "1",
    "name": "Dawn \u003c\u0026\u003e",
    "role": "published",
    "editable": true,
    "license": "",
    "package": {
      "handle": "dawn",
      "version": "2.0.0"
    },
    "current": false
  },
  {
    "id": "2",
    "name": "Draft \"q\"",
    "role": "unpublished",
    "editable": false,
    "license": "paid",
    "package": null,
    "current": true
  }
]
)");
    EXPECT_EQ(err.str(), "");
}

// An empty list and a null one both give [], while an object in place of the list is an error. On
// failure nothing goes to the output, so a script never reads half an answer.
TEST_F(ListTest, AsJsonOfNoThemesAndItsErrors) {
    std::string dir = themeFolder("theme", {});
    struct Case {
        std::string option;
        int status;
        std::string body;  // the store's answer to GET /themes, 401 when it starts with "!"
        std::string out;
    } cases[] = {
        {"--json", 0, R"({"themes": []})", "[]\n"},
        {"--json=true", 0, R"({"themes": null})", "[]\n"},
        {"--json=false", 0, R"({"themes": []})", "No themes in this store.\n"},
        {"--json", 1, R"(!{"error": "invalid or missing theme token"})", ""},
        {"--json", 1, R"({"themes": {"id": "1"}})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + " " + c.body);
        bool refused = c.body.rfind('!', 0) == 0;
        // The "!" only marks the case and is cut off before the body is served. Each round sets
        // the answer anew for the same path.
        net.on("GET", "/themes", refused ? 401 : 200, refused ? c.body.substr(1) : c.body);
        EXPECT_EQ(run({"theme", "list", "--path", dir, c.option}), c.status);
        EXPECT_EQ(out.str(), c.out);
        // Success must leave the error stream empty; for failures only the prefix is checked, not
        // the wording.
        if (c.status == 0)
            EXPECT_EQ(err.str(), "");
        else
            EXPECT_EQ(err.str().rfind("Error: ", 0), 0u) << err.str();
    }
}

}  // namespace
}  // namespace mw

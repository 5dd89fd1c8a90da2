// theme open and theme list in-process: the preview address is printed and only a web address
// reaches the browser; the list marks the folder's theme.
#include "commands/open.h"

#include <gtest/gtest.h>

#include "command_fixture.h"
#include "config/project.h"

namespace mw {
namespace {

class OpenTest : public CommandTest {};

TEST_F(OpenTest, OnlyWebAddressesReachTheBrowser) {
    std::string dir = themeFolder({});
    saveProject(dir, "", "4");
    for (const std::string& url : {std::string("https://shop.test/?preview=4"), std::string("HTTP://shop.test/"),
                                   std::string("javascript:alert(1)"), std::string("file:///etc/passwd")}) {
        net.on("GET", "/themes/4/preview", 200, R"({"url": ")" + url + R"("})");
        opened.clear();
        EXPECT_EQ(run({"theme", "open", "--path", dir, "--page", "/products/a b/"}), 0) << err.str();
        EXPECT_EQ(out.str(), url + "\n");
        EXPECT_EQ(opened.size(), url.rfind("http", 0) == 0 || url.rfind("HTTP", 0) == 0 ? 1u : 0u) << url;
    }
    EXPECT_EQ(net.sent.back().line, "GET /v1/themes/4/preview?path=%2Fproducts%2Fa+b%2F");
}

TEST_F(OpenTest, ListMarksTheBoundTheme) {
    std::string dir = themeFolder({});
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

}  // namespace
}  // namespace mw

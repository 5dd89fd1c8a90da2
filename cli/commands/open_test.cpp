// theme open in-process: the preview address is printed and only a web address reaches the
// browser.
#include "commands/open.h"

#include <gtest/gtest.h>

#include "command_fixture.h"
#include "config/project.h"

namespace mw {
namespace {

// Runs theme open on preview addresses of several schemes and compares the printed line with what
// reached the fixture's opened list. The address is printed in each case, while the browser gets
// it only for http and https.
class OpenTest : public CommandTest {};

TEST_F(OpenTest, OnlyWebAddressesReachTheBrowser) {
    std::string dir = themeFolder("theme", {});
    // Binds the folder to theme 4, so the command needs no --theme.
    saveProject(dir, "", "4");
    for (const std::string& url : {std::string("https://shop.test/?preview=4"), std::string("HTTP://shop.test/"),
                                   std::string("javascript:alert(1)"), std::string("file:///etc/passwd")}) {
        net.on("GET", "/themes/4/preview", 200, R"({"url": ")" + url + R"("})");
        opened.clear();
        EXPECT_EQ(run({"theme", "open", "--path", dir, "--page", "/products/a b/"}), 0) << err.str();
        EXPECT_EQ(out.str(), url + "\n");
        // HTTP in capitals must open as well, because isWebAddress lowers the scheme before
        // comparing.
        EXPECT_EQ(opened.size(), url.rfind("http", 0) == 0 || url.rfind("HTTP", 0) == 0 ? 1u : 0u) << url;
    }
    EXPECT_EQ(net.sent.back().line, "GET /v1/themes/4/preview?path=%2Fproducts%2Fa+b%2F");
}

}  // namespace
}  // namespace mw

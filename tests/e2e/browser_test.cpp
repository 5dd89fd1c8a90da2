// The address `theme open` hands to the system's browser opener (xdg-open here; rundll32's
// url.dll for the Windows program, which Wine passes on to xdg-open) arrives whole.
#include <gmock/gmock.h>

#include "harness.h"

namespace e2e {
namespace {

using E2eStoreTest = StoreTest;

TEST_F(E2eStoreTest, TheBrowserGetsTheWholeAddress) {
    std::string id = store().addTheme("T", "unpublished", true, "", smallTheme());
    // "&" would end a command in a shell, "%20" is where a careless opener would unescape.
    const std::string address = "http://127.0.0.1:1/products/a%20b?preview_theme_id=" + id + "&variant=2";
    store().override("GET", "/themes/" + id + "/preview", 200, "{\"url\": \"" + address + "\"}");
    RunOptions o = toolOptions({"theme", "open", "--theme", id});
    o.env.merge(storeEnv());
    RunResult r = run(o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, address + "\n");
    EXPECT_EQ(waitForBrowser(), address);
}

}  // namespace
}  // namespace e2e

/*
 * Checks address splitting and redirect resolution against tables of addresses, comparing each
 * split through its origin string, so that one value covers scheme, host, port and IPv6 brackets.
 */
#include "platform/url.h"

#include <gtest/gtest.h>

namespace mw {
namespace {

TEST(Url, SplitsHttpAddresses) {
    struct Case {
        std::string url, origin, target;
    } cases[] = {
        {"https://Shop.Example/theme-api/v1/themes?x=1#frag", "https://shop.example:443", "/theme-api/v1/themes?x=1"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080", "/"},
        {"HTTP://host:80/a%2Fb", "http://host:80", "/a%2Fb"},
        {"https://user:pw@host/x", "https://host:443", "/x"},
        {"https://[::1]:9000/p", "https://[::1]:9000", "/p"},
        {"https://host?q", "https://host:443", "/?q"},
    };
    for (const auto& c : cases) {
        auto p = splitUrl(c.url);
        // Stops the test here, since the next lines dereference p.
        ASSERT_TRUE(p) << c.url;
        EXPECT_EQ(originOf(*p), c.origin) << c.url;
        EXPECT_EQ(p->target, c.target) << c.url;
    }
    for (const char* bad : {"ftp://host/", "host/path", "https:/x", "https://", "https://h:0/", "https://h:99999/",
                            "https://h:8a/", "https://[::1/"})
        EXPECT_FALSE(splitUrl(bad)) << bad;
}

TEST(Url, ResolvesRedirectLocations) {
    // The last segment "7" and the query show what each form replaces: "8" drops both, "?b=2"
    // drops the query alone, and an empty reference keeps both.
    const std::string base = "https://api.example/theme-api/v1/themes/7?a=1";
    struct Case {
        std::string location, want;
    } cases[] = {
        {"https://cdn.example/f", "https://cdn.example/f"},
        {"//cdn.example/f", "https://cdn.example/f"},
        {"/other", "https://api.example/other"},
        {"8", "https://api.example/theme-api/v1/themes/8"},
        {"../files?b=2", "https://api.example/theme-api/v1/files?b=2"},
        {"./", "https://api.example/theme-api/v1/themes/"},
        {"?b=2", "https://api.example/theme-api/v1/themes/7?b=2"},
        {"/a/../../b#top", "https://api.example/b"},
        {"", "https://api.example/theme-api/v1/themes/7?a=1"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolveReference(base, c.location), c.want) << c.location;
    // A base without a path: the merge supplies the "/".
    EXPECT_EQ(resolveReference("http://h:81", "x"), "http://h:81/x");
}

}  // namespace
}  // namespace mw

#include "config/config.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "build_settings.h"
#include "config/project.h"
#include "platform/json.h"

namespace mw {
namespace {

TEST(ConfigFile, ExactBytes) {
    Config c;
    EXPECT_EQ(formatConfig(c), "{\n  \"default\": \"\",\n  \"stores\": {}\n}\n");

    c.Default = "shop";
    c.Stores["shop"] = {"https://api.example.test/v1/", "mwt_a<b>&c"};
    c.Stores["B"] = {"x", "y\xE2\x80\xA8"};
    c.Stores["a"] = {"bad\xff", ""};
    EXPECT_EQ(formatConfig(c),
              "{\n"
              "  \"default\": \"shop\",\n"
              "  \"stores\": {\n"
              "    \"B\": {\n      \"api\": \"x\",\n      \"token\": \"y\\u2028\"\n    },\n"
              "    \"a\": {\n      \"api\": \"bad\\ufffd\",\n      \"token\": \"\"\n    },\n"
              "    \"shop\": {\n      \"api\": \"https://api.example.test/v1/\",\n"
              "      \"token\": \"mwt_a\\u003cb\\u003e\\u0026c\"\n    }\n"
              "  }\n"
              "}\n");
    EXPECT_EQ(c.names(), (std::vector<std::string>{"B", "a", "shop"}));
}

TEST(ConfigFile, ReadsLeniently) {
    Config c = parseConfig(R"({"Stores": {"s": {"TOKEN": "t", "api": "u", "other": 1}}, "x": [], "DEFAULT": "s"})");
    EXPECT_EQ(c.Default, "s");
    ASSERT_EQ(c.Stores.count("s"), 1u);
    EXPECT_EQ(c.Stores["s"].Token, "t");
    EXPECT_EQ(c.Stores["s"].API, "u");
    EXPECT_TRUE(parseConfig(R"({"stores": null})").Stores.empty());
    EXPECT_TRUE(parseConfig("{}").Stores.empty());
    EXPECT_THROW(parseConfig(""), JsonError);
    EXPECT_THROW(parseConfig(R"({"default": 1})"), JsonError);
    EXPECT_THROW(parseConfig("[]"), JsonError);
}

TEST(BindingFile, ExactBytes) {
    EXPECT_EQ(formatProject({}), "{}\n");
    EXPECT_EQ(formatProject({"shop", ""}), "{\n  \"store\": \"shop\"\n}\n");
    EXPECT_EQ(formatProject({"", "12"}), "{\n  \"theme\": \"12\"\n}\n");
    EXPECT_EQ(formatProject({"shop", "12"}), "{\n  \"store\": \"shop\",\n  \"theme\": \"12\"\n}\n");
}

// The default API is the one address a test cannot reach end to end; the environment's token
// with no address goes there without the configuration being read.
TEST(StoreResolution, EnvironmentTokenWithoutAddressUsesTheDefaultAPI) {
    ::setenv("MERROWICK_TOKEN", "mwt_env", 1);
    ::setenv("MERROWICK_API", "", 1);
    ::setenv("MERROWICK_CONFIG", "/nonexistent/folder/config.json", 1);
    ResolvedStore s = resolveStore("ignored", "/nonexistent");
    ::unsetenv("MERROWICK_TOKEN");
    ::unsetenv("MERROWICK_API");
    ::unsetenv("MERROWICK_CONFIG");
    EXPECT_EQ(s.name, "env");
    EXPECT_EQ(s.api, kDefaultAPI);
    EXPECT_EQ(s.api, std::string("https://api.merrowick.com/theme-api/v1"));
    EXPECT_EQ(s.token, "mwt_env");
}

}  // namespace
}  // namespace mw

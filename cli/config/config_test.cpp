/*
 * Pins the exact bytes of the configuration and binding files, how loosely the configuration is
 * read, and where its path and the environment's store come from. Each Environment is built from
 * the pairs given, so the variables of the machine running the tests are not consulted. The path
 * tests are split by platform because the per-user folder is found differently.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "build_settings.h"
#include "config/project.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/system.h"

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
    // Upper case sorts before lower case in byte order, so "B" leads although "shop" was added
    // first.
    EXPECT_EQ(c.names(), (std::vector<std::string>{"B", "a", "shop"}));
}

TEST(ConfigFile, ReadsLeniently) {
    // Member names match in either case, and unknown members ("other", "x") are passed over
    // whatever their type.
    Config c = parseConfig(R"({"Stores": {"s": {"TOKEN": "t", "api": "u", "other": 1}}, "x": [], "DEFAULT": "s"})");
    EXPECT_EQ(c.Default, "s");
    ASSERT_EQ(c.Stores.count("s"), 1u);
    EXPECT_EQ(c.Stores["s"].Token, "t");
    EXPECT_EQ(c.Stores["s"].API, "u");
    // A null counts as a missing member, not as one of the wrong type.
    EXPECT_TRUE(parseConfig(R"({"stores": null})").Stores.empty());
    EXPECT_TRUE(parseConfig("{}").Stores.empty());
    // Here the leniency ends: empty text, a number where a string belongs, and a top level that is
    // no object.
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
    Environment env = Environment::of({{"MERROWICK_TOKEN", "mwt_env"}, {"MERROWICK_CONFIG", "/nonexistent/folder/config.json"}});
    // Neither name is a saved store, so a lookup in the configuration would throw instead of
    // returning.
    ResolvedStore s = resolveStore("ignored", "ignored too", env);
    EXPECT_EQ(s.name, "env");
    EXPECT_EQ(s.api, kDefaultAPI);
    EXPECT_EQ(s.api, std::string("https://api.merrowick.com/theme-api/v1"));
    EXPECT_EQ(s.token, "mwt_env");
}

#ifdef _WIN32
// On Windows the file lives in %AppData%\merrowick, and a missing AppData stops every command.
TEST(ConfigPath, FromAppDataOnWindows) {
    Environment appData = Environment::of({{"AppData", "C:\\Users\\Ana\\AppData\\Roaming"}});
    EXPECT_EQ(configPath(appData), "C:\\Users\\Ana\\AppData\\Roaming\\merrowick\\config.json");
    // A named path is returned before the per-user folder is asked for, so AppData may be missing.
    EXPECT_EQ(configPath(Environment::of({{"MERROWICK_CONFIG", "D:/elsewhere/c.json"}})), "D:/elsewhere/c.json");
    try {
        configPath(Environment::of({}));
        ADD_FAILURE() << "a path without AppData";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "%AppData% is not defined");
    }
}
#else
TEST(ConfigPath, FromTheXdgFolderElseHome) {
    EXPECT_EQ(configPath(Environment::of({{"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}})), "/x/merrowick/config.json");
    // A relative XDG_CONFIG_HOME is passed over in favour of the home folder.
    EXPECT_EQ(configPath(Environment::of({{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/h"}})),
              "/h/.config/merrowick/config.json");
    EXPECT_EQ(configPath(Environment::of({{"MERROWICK_CONFIG", "c.json"}, {"HOME", "/h"}})), "c.json");
    EXPECT_THROW(configPath(Environment::of({})), Error);
}
#endif

}  // namespace
}  // namespace mw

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

// Sets an environment variable of this process; an empty value removes it.
void setEnv(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    if (value.empty())
        ::unsetenv(name);
    else
        ::setenv(name, value.c_str(), 1);
#endif
}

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
    setEnv("MERROWICK_TOKEN", "mwt_env");
    setEnv("MERROWICK_API", "");
    setEnv("MERROWICK_CONFIG", "/nonexistent/folder/config.json");
    ResolvedStore s = resolveStore("ignored", "/nonexistent");
    setEnv("MERROWICK_TOKEN", "");
    setEnv("MERROWICK_API", "");
    setEnv("MERROWICK_CONFIG", "");
    EXPECT_EQ(s.name, "env");
    EXPECT_EQ(s.api, kDefaultAPI);
    EXPECT_EQ(s.api, std::string("https://api.merrowick.com/theme-api/v1"));
    EXPECT_EQ(s.token, "mwt_env");
}

#ifdef _WIN32
// On Windows the file lives in %AppData%\merrowick, and a missing AppData stops every command.
TEST(ConfigPath, FromAppDataOnWindows) {
    std::string savedAppData = getEnv("AppData"), savedConfig = getEnv("MERROWICK_CONFIG");
    setEnv("MERROWICK_CONFIG", "");
    setEnv("AppData", "C:\\Users\\Ana\\AppData\\Roaming");
    EXPECT_EQ(configPath(), "C:\\Users\\Ana\\AppData\\Roaming\\merrowick\\config.json");
    setEnv("MERROWICK_CONFIG", "D:/elsewhere/c.json");
    EXPECT_EQ(configPath(), "D:/elsewhere/c.json");
    setEnv("MERROWICK_CONFIG", "");
    setEnv("AppData", "");
    try {
        loadConfig();
        ADD_FAILURE() << "loaded without AppData";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "%AppData% is not defined");
    }
    setEnv("AppData", savedAppData.c_str());
    setEnv("MERROWICK_CONFIG", savedConfig.c_str());
}
#endif

}  // namespace
}  // namespace mw

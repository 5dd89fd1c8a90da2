#include "config/config.h"

#include <gtest/gtest.h>

#include <cstdlib>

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

#ifdef _WIN32
// On Windows the file lives in %AppData%\merrowick, and a missing AppData stops every command.
TEST(ConfigPath, FromAppDataOnWindows) {
    std::string savedAppData = getEnv("AppData"), savedConfig = getEnv("MERROWICK_CONFIG");
    _putenv_s("MERROWICK_CONFIG", "");
    _putenv_s("AppData", "C:\\Users\\Ana\\AppData\\Roaming");
    EXPECT_EQ(configPath(), "C:\\Users\\Ana\\AppData\\Roaming\\merrowick\\config.json");
    _putenv_s("MERROWICK_CONFIG", "D:/elsewhere/c.json");
    EXPECT_EQ(configPath(), "D:/elsewhere/c.json");
    _putenv_s("MERROWICK_CONFIG", "");
    _putenv_s("AppData", "");
    try {
        loadConfig();
        ADD_FAILURE() << "loaded without AppData";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "%AppData% is not defined");
    }
    _putenv_s("AppData", savedAppData.c_str());
    _putenv_s("MERROWICK_CONFIG", savedConfig.c_str());
}
#endif

}  // namespace
}  // namespace mw

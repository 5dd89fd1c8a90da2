// Windows only: conversions at the system's edges, checked against the system's own parsers.
#include "platform/windows/win.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include "platform/error.h"
#include "platform/system.h"

namespace mw::win {
namespace {

// What CommandLineToArgvW makes of a command line.
std::vector<std::wstring> parse(const std::wstring& line) {
    int n = 0;
    LPWSTR* words = ::CommandLineToArgvW(line.c_str(), &n);
    std::vector<std::wstring> out(words, words + n);
    ::LocalFree(words);
    return out;
}

TEST(CommandLine, EveryArgumentArrivesWhole) {
    std::vector<std::wstring> args = {
        L"C:\\Windows\\System32\\rundll32.exe",
        L"url.dll,FileProtocolHandler",
        L"https://shop.example/?preview_theme_id=4&page=/products/x",
        L"has space",
        L"",
        L"quote\"inside",
        L"trailing\\",
        L"trailing space\\",
        L"back\\\\\"slashes",
        L"tab\tand\nnewline",
        L"\x00e9t\x00e9 \x4e3b\x9898",
    };
    EXPECT_EQ(parse(commandLine(args)), args);
    EXPECT_EQ(quoteArgument(L"https://s/x?a=1&b=2"), L"https://s/x?a=1&b=2");  // nothing to quote
    EXPECT_EQ(quoteArgument(L"a b\\"), L"\"a b\\\\\"");
}

TEST(Text, Utf8AndUtf16RoundTrip) {
    std::string utf8 = "\xE2\x9C\x93 \xE2\x9C\x97 \xE2\x86\x92 \xE2\x80\xA6 \xF0\x9F\x98\x80";
    EXPECT_EQ(widen(utf8), L"\x2713 \x2717 \x2192 \x2026 \xD83D\xDE00");
    EXPECT_EQ(narrow(widen(utf8)), utf8);
    EXPECT_EQ(widen("a\xff"), L"a\xFFFD");
}

TEST(Text, ErrorMessagesReadLikeTheOtherSystems) {
    std::string text = errorMessage(ERROR_FILE_NOT_FOUND);
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(text[0] >= 'a' && text[0] <= 'z') << text;
    EXPECT_NE(text.back(), '.') << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
}

TEST(Environment, WideValuesAndAppData) {
    ASSERT_TRUE(::SetEnvironmentVariableW(L"MERROWICK_TEST_VALUE", L"C:\\Users\\J\x00f6rg\\\x4e3b"));
    EXPECT_EQ(getEnv("MERROWICK_TEST_VALUE"), "C:\\Users\\J\xC3\xB6rg\\\xE4\xB8\xBB");
    ::SetEnvironmentVariableW(L"MERROWICK_TEST_VALUE", nullptr);
    EXPECT_EQ(getEnv("MERROWICK_TEST_VALUE"), "");

    DWORD n = ::GetEnvironmentVariableW(L"AppData", nullptr, 0);
    std::wstring saved(n, L'\0');
    if (n) saved.resize(::GetEnvironmentVariableW(L"AppData", saved.data(), n));
    ::SetEnvironmentVariableW(L"AppData", L"C:\\Roaming");
    EXPECT_EQ(userConfigDir(), "C:\\Roaming");
    for (const wchar_t* unset : {static_cast<const wchar_t*>(nullptr), L""}) {
        ::SetEnvironmentVariableW(L"AppData", unset);
        try {
            userConfigDir();
            ADD_FAILURE() << "no error without AppData";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "%AppData% is not defined");
        }
    }
    ::SetEnvironmentVariableW(L"AppData", n ? saved.c_str() : nullptr);
}

}  // namespace
}  // namespace mw::win

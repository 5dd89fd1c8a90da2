// Windows only: conversions at the system's edges, checked against the system's own parsers.
#include "platform/windows/win.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include "temp_folder.h"

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/system.h"

namespace mw::win {
namespace {

// What CommandLineToArgvW makes of a command line.
std::vector<std::wstring> parse(const std::wstring& line) {
    int n = 0;
    LPWSTR* words = ::CommandLineToArgvW(line.c_str(), &n);
    // The words and their pointers are one allocation, so they are copied out first and a single
    // LocalFree releases everything.
    std::vector<std::wstring> out(words, words + n);
    ::LocalFree(words);
    return out;
}

// A round trip through the system's own parser: joining the arguments and splitting the line again
// must give the same list. The parser reads the first word as a program name, under simpler
// quoting rules than the rest, so a plain path stands there and the hard cases follow it.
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
    // The exact text is checked too: the one backslash at the end comes out doubled, as it stands
    // before the closing quote.
    EXPECT_EQ(quoteArgument(L"a b\\"), L"\"a b\\\\\"");
}

TEST(Text, Utf8AndUtf16RoundTrip) {
    // The last character lies beyond U+FFFF: four bytes in UTF-8, and the surrogate pair D83D DE00
    // in UTF-16.
    std::string utf8 = "\xE2\x9C\x93 \xE2\x9C\x97 \xE2\x86\x92 \xE2\x80\xA6 \xF0\x9F\x98\x80";
    EXPECT_EQ(widen(utf8), L"\x2713 \x2717 \x2192 \x2026 \xD83D\xDE00");
    EXPECT_EQ(narrow(widen(utf8)), utf8);
    // The byte FF occurs nowhere in valid UTF-8. It is replaced and the rest of the text is kept.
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

    // n counts the terminator and is 0 when the variable is not set. It is kept until the end of
    // the test, where it decides between putting the old value back and removing the variable.
    DWORD n = ::GetEnvironmentVariableW(L"AppData", nullptr, 0);
    std::wstring saved(n, L'\0');
    if (n) saved.resize(::GetEnvironmentVariableW(L"AppData", saved.data(), n));
    // The process's own environment, read through the wide calls.
    ::SetEnvironmentVariableW(L"AppData", L"C:\\Users\\J\x00f6rg\\Roaming");
    EXPECT_EQ(userConfigDir(Environment::process()), "C:\\Users\\J\xC3\xB6rg\\Roaming");
    // A null value removes the variable and L"" asks for an empty one; both must count as not
    // defined. The cast gives the two list elements one common type.
    for (const wchar_t* unset : {static_cast<const wchar_t*>(nullptr), L""}) {
        ::SetEnvironmentVariableW(L"AppData", unset);
        // Caught by hand because the message is compared as well as the type.
        try {
            userConfigDir(Environment::process());
            ADD_FAILURE() << "no error without AppData";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "%AppData% is not defined");
        }
    }
    ::SetEnvironmentVariableW(L"AppData", n ? saved.c_str() : nullptr);
    // A command's environment is the one it was handed, not the process's.
    EXPECT_EQ(userConfigDir(Environment::of({{"AppData", "D:\\Profiles\\x"}})), "D:\\Profiles\\x");
    // An empty environment must fail even where the process has its own AppData, which shows that
    // there is no falling back to it.
    EXPECT_THROW(userConfigDir(Environment::of({})), Error);
}


// The accounts a file's or folder's access list lets in, sorted.
std::vector<std::wstring> accountsLetIn(const std::string& path) {
    // dacl will point into the block that sd owns, so only sd is freed. A null list, which Windows
    // reads as access for everyone, gives an empty result and so cannot pass for a private one.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    std::vector<std::wstring> out;
    EXPECT_EQ(::GetNamedSecurityInfoW(filePath(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, &dacl, nullptr, &sd),
              DWORD(ERROR_SUCCESS))
        << path;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        if (!::GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
        LPWSTR sid = nullptr;
        // Entries of other types, such as denials, are passed over. The account's SID is stored
        // inside the entry itself and begins at SidStart, so the address of that field is the SID.
        if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && ::ConvertSidToStringSidW(&ace->SidStart, &sid)) {
            out.push_back(sid);
            ::LocalFree(sid);
        }
    }
    if (sd) ::LocalFree(sd);
    // Sorted so that the order of the entries does not matter when lists are compared. Duplicates
    // stay: an account listed twice would make the comparison fail.
    std::sort(out.begin(), out.end());
    return out;
}

// The SID of the account this process runs as, in the same string form that accountsLetIn returns.
std::wstring currentUser() {
    HANDLE token = nullptr;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
    // The first query has no buffer and serves only to learn the size, which depends on the length
    // of the SID.
    DWORD n = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &n);
    // Holds the TOKEN_USER and the SID its pointer leads to, so it must live until the SID has
    // been turned into text.
    std::vector<BYTE> buf(n);
    ::GetTokenInformation(token, TokenUser, buf.data(), n, &n);
    ::CloseHandle(token);
    LPWSTR sid = nullptr;
    ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid);
    std::wstring out = sid;
    ::LocalFree(sid);
    return out;
}

// The configuration folder and file hold tokens: made for 0700 and 0600, they let in the user
// and the system only, whatever the folder above allows, also when the file is written again.
// An ordinary file takes its folder's access (here: everyone may read it).
TEST(Access, PrivateFoldersAndFilesLetOnlyTheUserIn) {
    TempFolder dir;
    // S-1-5-18 is the well-known SID of the local system account.
    std::vector<std::wstring> userAndSystem = {currentUser(), L"S-1-5-18"};
    std::sort(userAndSystem.begin(), userAndSystem.end());
    std::string plain = dir.path() + "\\plain.json";
    writeFileAtomic(plain, "x");
    // Guards the test itself: if an ordinary file here were already limited to these two accounts,
    // the checks below would pass without proving anything.
    ASSERT_NE(accountsLetIn(plain), userAndSystem) << "the test folder lets others in";

    std::string folder = dir.path() + "\\config\\merrowick";
    makeDirs(folder, 0700);
    // makeDirs has to create both levels, and the upper one must be as private as the last.
    for (const std::string& p : {dir.path() + "\\config", folder}) EXPECT_EQ(accountsLetIn(p), userAndSystem) << p;

    WriteOptions privateFile;
    privateFile.mode = 0600;
    // config.json starts out missing, while plain.json already exists with its folder's wider
    // access and must be narrowed. The second round writes over a file that is already private.
    for (const std::string& file : {folder + "\\config.json", plain}) {
        for (int round = 0; round < 2; ++round) {
            writeFileAtomic(file, "{\"stores\": {}}\n", privateFile);
            EXPECT_EQ(accountsLetIn(file), userAndSystem) << file << " " << round;
        }
    }
}
}  // namespace
}  // namespace mw::win

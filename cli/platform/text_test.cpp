#include "platform/text.h"

#include <gtest/gtest.h>

namespace mw {
namespace {

TEST(Quote, MatchesGoStyle) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\n\t\r\a\b\f\v", "\"\\n\\t\\r\\a\\b\\f\\v\""},
        {std::string("\x00\x1b\x7f", 3), "\"\\x00\\x1b\\x7f\""},
        {"caf\xC3\xA9 \xE2\x9C\x93", "\"caf\xC3\xA9 \xE2\x9C\x93\""},  // printable Unicode kept
        {"\xff", "\"\\xff\""},                                       // invalid byte
        {"\xE2\x9C", "\"\\xe2\\x9c\""},                              // truncated sequence
        {"\xC2\xA0", "\"\\u00a0\""},                                 // no-break space is not printable
        {"\xE2\x80\xA8", "\"\\u2028\""},
        {"\xEF\xBB\xBF", "\"\\ufeff\""},
        {"\xF3\xA0\x80\x81", "\"\\U000e0001\""},
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},  // emoji kept
    };
    for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(PadRight, CountsCodePointsAndNeverCuts) {
    EXPECT_EQ(padRight("ab", 4), "ab  ");
    EXPECT_EQ(padRight("\xC3\xA9t\xC3\xA9", 5), "\xC3\xA9t\xC3\xA9  ");
    EXPECT_EQ(padRight("abcdef", 3), "abcdef");
    EXPECT_EQ(padRight("", 2), "  ");
}

TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trimSpace("  mwt_x \r\n"), "mwt_x");
    EXPECT_EQ(trimSpace("\xC2\xA0x y\xE2\x80\x83"), "x y");
    EXPECT_EQ(trimSpace(" \t\n"), "");
    EXPECT_EQ(trimSpace("a\xff "), "a\xff");
}

TEST(Case, LowerAndFold) {
    EXPECT_EQ(lowerUnicode("My Shop \xC3\x84"), "my shop \xC3\xA4");
    EXPECT_EQ(lowerUnicode("\xC4\xB0stanbul"), "istanbul");
    EXPECT_TRUE(equalFold("PREVIEW_url", "preview_url"));
    EXPECT_FALSE(equalFold("preview_url", "preview_ur"));
}

}  // namespace
}  // namespace mw

/*
 * Pins the exact bytes the text helpers return, for ordinary text and for NUL bytes, truncated
 * UTF-8, invisible characters and C1 controls. Quoting and terminal escaping walk tables of input
 * and expected output; the rest state one expectation per line. Non-ASCII input is spelled as byte
 * escapes, so results do not depend on the source file's encoding.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace mw {
namespace {

TEST(Quote, MatchesGoStyle) {
    struct Case {
        // std::string, not a C string: the control-byte case begins with a NUL and would read as
        // empty without its explicit length of 3.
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

TEST(Printable, ControlCharactersFromOutsideAreEscaped) {
    struct Case {
        // Only the line feed and tab case gives two different results; a carriage return is
        // escaped in both. The C1 literal is split before "31m" because its hex escape would
        // otherwise swallow the digits 3 and 1.
        std::string in, line, message;
    } cases[] = {
        {"Harbour \xE2\x80\x94 caf\xC3\xA9", "Harbour \xE2\x80\x94 caf\xC3\xA9", "Harbour \xE2\x80\x94 caf\xC3\xA9"},
        {"\x1b[2J\x1b[31mred", "\\x1b[2J\\x1b[31mred", "\\x1b[2J\\x1b[31mred"},
        {"a\nb\tc", "a\\nb\\tc", "a\nb\tc"},
        {"over\rwrite\b\x7f", "over\\rwrite\\b\\x7f", "over\\rwrite\\b\\x7f"},
        {"c1 \xC2\x9B" "31m", "c1 \\u009b31m", "c1 \\u009b31m"},
        {"bad \xff utf-8 \xC2", "bad \xff utf-8 \xC2", "bad \xff utf-8 \xC2"},  // bytes kept
        {std::string("nul\0", 4), "nul\\x00", "nul\\x00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(printable(c.in), c.line) << c.in;
        EXPECT_EQ(printableMessage(c.in), c.message) << c.in;
    }
}

TEST(PadRight, CountsCodePointsAndNeverCuts) {
    EXPECT_EQ(padRight("ab", 4), "ab  ");
    // Five bytes but three code points, so two spaces are due; counting bytes would add none.
    EXPECT_EQ(padRight("\xC3\xA9t\xC3\xA9", 5), "\xC3\xA9t\xC3\xA9  ");
    EXPECT_EQ(padRight("abcdef", 3), "abcdef");
    EXPECT_EQ(padRight("", 2), "  ");
}

// The progress line and check's note on a large request print sizes the same way.
TEST(BytesText, StepsOfAThousandWithOneDecimal) {
    EXPECT_EQ(bytesText(0), "0 B");
    EXPECT_EQ(bytesText(999), "999 B");
    EXPECT_EQ(bytesText(1000), "1.0 KB");
    EXPECT_EQ(bytesText(2500000), "2.5 MB");
    EXPECT_EQ(bytesText(700e6), "700.0 MB");
    // TB is the last unit, so the number grows past 1000 instead.
    EXPECT_EQ(bytesText(3.2e15), "3200.0 TB");
}

TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trimSpace("  mwt_x \r\n"), "mwt_x");
    EXPECT_EQ(trimSpace("\xC2\xA0x y\xE2\x80\x83"), "x y");
    EXPECT_EQ(trimSpace(" \t\n"), "");
    EXPECT_EQ(trimSpace("a\xff "), "a\xff");
}

TEST(Case, LowerAndFold) {
    EXPECT_EQ(lowerUnicode("My Shop \xC3\x84"), "my shop \xC3\xA4");
    // The two-byte U+0130 becomes a one-byte "i", so lower-casing can shorten a text.
    EXPECT_EQ(lowerUnicode("\xC4\xB0stanbul"), "istanbul");
    EXPECT_TRUE(equalFold("PREVIEW_url", "preview_url"));
    EXPECT_FALSE(equalFold("preview_url", "preview_ur"));
}

}  // namespace
}  // namespace mw

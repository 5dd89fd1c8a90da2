#include "files/glob.h"

#include <gtest/gtest.h>

#include <string>

namespace mw {
namespace {

TEST(GlobMatch, Elements) {
    struct Case {
        std::string pattern, text;
        bool want;
    } cases[] = {
        {"", "", true},
        {"", "a", false},
        {"abc", "abc", true},
        {"abc", "abcd", false},
        {"Abc", "abc", false},  // case-sensitive
        // "*" never crosses "/"
        {"*", "", true},
        {"*", "a.twig", true},
        {"*", "a/b", false},
        {"*.twig", "snippets/a.twig", false},
        {"sections/*", "sections/a.twig", true},
        {"sections/*", "sections/x/y.twig", false},
        {"*/*", "a/b", true},
        {"**", "a/b", false},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
        {"*a", "aaaa", true},
        // "?" is one character, never "/", and a whole UTF-8 sequence
        {"?", "a", true},
        {"?", "/", false},
        {"?", "", false},
        {"??", "a", false},
        {"caf?", "caf\xC3\xA9", true},
        {"caf??", "caf\xC3\xA9", false},
        {"?", "\xF0\x9F\x98\x80", true},
        // classes: members, ranges by code point, negation, "/" allowed
        {"[abc]", "b", true},
        {"[abc]", "d", false},
        {"[a-c]x", "bx", true},
        {"[^a-c]", "d", true},
        {"[^a-c]", "b", false},
        {"a[/]b", "a/b", true},
        {"a[^x]b", "a/b", true},
        {"[\\-\\]]", "-", true},
        {"[\\-\\]]", "]", true},
        {"[\\^]", "^", true},
        {"[[]", "[", true},
        {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true},
        {"[\xC3\xA0-\xC3\xBF]", "e", false},
        {"[z-a]", "m", false},  // an empty range is allowed; it holds nothing
        // escapes outside classes
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"\\[a]", "[a]", true},
        {"a\\?", "a?", true},
        {"\\a", "a", true},
        // a class that takes a "/" where a star cannot: the earlier star has to shrink
        {"*[/b]*c", "b/c", true},
        {"*[/b]*c", "bb/c", true},
        {"*[/b]*c", "a/b/c", false},
        {"x*[/]y*z", "xa/yb", false},
        {"x*[/]y*z", "xa/ybz", true},
    };
    for (const auto& c : cases) EXPECT_EQ(globMatch(c.pattern, c.text), c.want) << c.pattern << " ~ " << c.text;
}

TEST(GlobMatch, MalformedMatchesNothingEvenWhereItsStartWouldMatch) {
    struct Case {
        std::string pattern, text;
    } cases[] = {
        {"[abc", "a"},        {"[", "["},          {"[]", "]"},         {"[]a]", "a"},
        {"[^]", "a"},         {"[a-]", "a"},       {"[-a]", "a"},       {"[a-b-c]", "a"},
        {"[\\", "\\"},        {"a\\", "a"},        {"\\", "\\"},        {"a*[", "ab"},
        {"x?y[", "x"},        {"[\xff]", "\xff"},  {"*.twig[", "a.twig"},
    };
    for (const auto& c : cases) EXPECT_FALSE(globMatch(c.pattern, c.text)) << c.pattern << " ~ " << c.text;
}

TEST(GlobMatch, HostilePatternsFinish) {
    // Exponential for a naive backtracker, and deep for a recursive one.
    std::string pattern, text(2000, 'a');
    for (int i = 0; i < 100; ++i) pattern += "*a";
    pattern += "b";
    EXPECT_FALSE(globMatch(pattern, text));
    EXPECT_TRUE(globMatch(std::string(2000, '*'), text));
    EXPECT_TRUE(globMatch(std::string(2000, '?'), std::string(2000, 'x')));
}

}  // namespace
}  // namespace mw

#include "files/glob.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/text.h"

namespace mw {

namespace {

constexpr size_t npos = std::string_view::npos;

struct Char {
    char32_t cp;
    size_t len;
};

// One character of the text. An invalid byte reads as U+FFFD, one byte long, so that every
// byte of the text belongs to exactly one character.
Char charAt(std::string_view s, size_t i) {
    Char c{0, 1};
    if (!decodeUtf8(s, i, c.cp, c.len)) c = {0xFFFD, 1};
    return c;
}

// One member character of a class at p[j], escaped or not; advances j. Fails on an unescaped
// "-" or "]", a backslash at the end, the end itself and invalid UTF-8.
bool classChar(std::string_view p, size_t& j, char32_t& out) {
    if (j >= p.size() || p[j] == '-' || p[j] == ']') return false;
    if (p[j] == '\\' && ++j >= p.size()) return false;
    size_t len = 1;
    if (!decodeUtf8(p, j, out, len)) return false;
    j += len;
    return true;
}

// The class starting at p[i] == '[': returns the position after its "]" and whether c is a
// member (negation applied), or npos when the class is malformed.
size_t scanClass(std::string_view p, size_t i, char32_t c, bool& matched) {
    size_t j = i + 1;
    bool negate = j < p.size() && p[j] == '^';
    if (negate) ++j;
    bool in = false;
    for (int items = 0;; ++items) {
        if (items > 0 && j < p.size() && p[j] == ']') break;
        char32_t lo = 0, hi = 0;
        if (!classChar(p, j, lo)) return npos;
        hi = lo;
        if (j < p.size() && p[j] == '-' && !classChar(p, ++j, hi)) return npos;
        if (lo <= c && c <= hi) in = true;
    }
    matched = in != negate;
    return j + 1;
}

// The length of the literal character at p[i] (an invalid byte is one character).
size_t literalLen(std::string_view p, size_t i) { return charAt(p, i).len; }

bool wellFormed(std::string_view p) {
    for (size_t i = 0; i < p.size();) {
        if (p[i] == '[') {
            bool unused;
            i = scanClass(p, i, 0, unused);
            if (i == npos) return false;
        } else if (p[i] == '\\') {
            if (i + 1 >= p.size()) return false;
            i += 1 + literalLen(p, i + 1);
        } else {
            i += literalLen(p, i);
        }
    }
    return true;
}

}  // namespace

// The pattern runs as a set of positions (an NFA over the pattern's elements), advanced one
// text character at a time: time is bounded by pattern length times text length and nothing
// recurses, whatever the pattern. Backtracking to the last "*" alone would not do here: a
// class may match "/" where a star cannot, so an earlier star may have to give way.
bool globMatch(std::string_view p, std::string_view t) {
    if (p.find_first_of("*?[\\") == npos) return p == t;
    if (!wellFormed(p)) return false;

    const size_t n = p.size();
    char small[2][128];
    std::vector<char> big;
    char* cur = small[0];
    char* next = small[1];
    if (n + 1 > sizeof small[0]) {
        big.resize(2 * (n + 1));
        cur = big.data();
        next = big.data() + n + 1;
    }
    // A star may match nothing: a live star also makes the position after it live.
    auto closeStars = [&](char* set) {
        for (size_t s = 0; s < n; ++s)
            if (set[s] && p[s] == '*') set[s + 1] = 1;
    };
    std::memset(cur, 0, n + 1);
    cur[0] = 1;
    closeStars(cur);

    for (size_t i = 0; i < t.size();) {
        Char c = charAt(t, i);
        std::string_view bytes = t.substr(i, c.len);
        std::memset(next, 0, n + 1);
        bool live = false;
        for (size_t s = 0; s < n; ++s) {
            if (!cur[s]) continue;
            size_t to = npos;
            switch (p[s]) {
                case '*':
                    if (c.cp != '/') to = s;
                    break;
                case '?':
                    if (c.cp != '/') to = s + 1;
                    break;
                case '[': {
                    bool matched = false;
                    size_t end = scanClass(p, s, c.cp, matched);
                    if (matched) to = end;
                    break;
                }
                default: {
                    size_t at = p[s] == '\\' ? s + 1 : s;
                    size_t len = literalLen(p, at);
                    if (p.substr(at, len) == bytes) to = at + len;
                }
            }
            if (to != npos) next[to] = live = true;
        }
        if (!live) return false;
        closeStars(next);
        std::swap(cur, next);
        i += c.len;
    }
    return cur[n];
}

}  // namespace mw

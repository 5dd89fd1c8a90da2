/*
 * Turns duration text into a signed count of nanoseconds and back. Parsing eats the text from the
 * front: each round takes whole digits, a fraction and a unit, and adds them to an unsigned total
 * whose sign is applied last. Formatting produces its characters from the last to the first and
 * reverses them at the end.
 */
#include "platform/duration.h"

#include <algorithm>
#include <cstdint>

namespace mw {

namespace {

// One more than the largest int64_t, so that the magnitude of INT64_MIN fits too.
constexpr uint64_t kMaxMagnitude = uint64_t(1) << 63;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Leading decimal integer; false on overflow.
bool leadingInt(std::string_view& s, uint64_t& v) {
    size_t i = 0;
    v = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
        // Checked before multiplying, so the product cannot wrap. From 922337203685477580 a last
        // digit of 8 gives exactly 2^63; a 9 passes here and fails the check below.
        if (v > (kMaxMagnitude - 1) / 10) return false;
        v = v * 10 + uint64_t(s[i] - '0');
        if (v > kMaxMagnitude) return false;
    }
    s.remove_prefix(i);
    return true;
}

// Leading fraction digits; digits past what fits are ignored.
void leadingFraction(std::string_view& s, uint64_t& v, double& scale) {
    size_t i = 0;
    v = 0;
    scale = 1;
    bool overflow = false;
    for (; i < s.size() && isDigit(s[i]); ++i) {
        // Further digits are still consumed, so that the unit is found after them, but v and scale
        // stay in step.
        if (overflow) continue;
        if (v > (kMaxMagnitude - 1) / 10) {
            overflow = true;
            continue;
        }
        uint64_t y = v * 10 + uint64_t(s[i] - '0');
        if (y > kMaxMagnitude) {
            overflow = true;
            continue;
        }
        v = y;
        scale *= 10;
    }
    s.remove_prefix(i);
}

uint64_t unitOf(std::string_view u) {
    if (u == "ns") return 1;
    // The micro sign has two code points, U+00B5 and U+03BC; both are accepted in their UTF-8
    // form.
    if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") return 1000;
    if (u == "ms") return 1000000;
    if (u == "s") return 1000000000;
    if (u == "m") return 60ull * 1000000000;
    if (u == "h") return 3600ull * 1000000000;
    return 0;
}

}  // namespace

std::optional<Duration> parseDuration(std::string_view s) {
    uint64_t d = 0;
    bool neg = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    // Tested after the sign is gone, so "-0" passes too; "00" goes on to the loop and fails for
    // want of a unit.
    if (s == "0") return Duration(0);
    if (s.empty()) return std::nullopt;
    while (!s.empty()) {
        if (!(s[0] == '.' || isDigit(s[0]))) return std::nullopt;
        size_t before = s.size();
        uint64_t v;
        if (!leadingInt(s, v)) return std::nullopt;
        bool pre = before != s.size();
        bool post = false;
        uint64_t f = 0;
        double scale = 1;
        if (!s.empty() && s[0] == '.') {
            s.remove_prefix(1);
            size_t pl = s.size();
            leadingFraction(s, f, scale);
            post = pl != s.size();
        }
        if (!pre && !post) return std::nullopt;
        // The unit runs to the next digit or dot, so "1m30s" yields "m" first and "30s" in the
        // next round.
        size_t i = 0;
        while (i < s.size() && s[i] != '.' && !isDigit(s[i])) ++i;
        if (i == 0) return std::nullopt;
        uint64_t unit = unitOf(s.substr(0, i));
        if (unit == 0) return std::nullopt;
        s.remove_prefix(i);
        if (v > kMaxMagnitude / unit) return std::nullopt;
        v *= unit;
        if (f > 0) {
            // For "1.5h", f is 5 and scale is 10, which adds 1800000000000 ns to the whole hour.
            v += uint64_t(double(f) * (double(unit) / scale));
            if (v > kMaxMagnitude) return std::nullopt;
        }
        d += v;
        if (d > kMaxMagnitude) return std::nullopt;
    }
    // 2^63 has no positive int64_t to negate, so the smallest value is returned directly.
    if (neg) return Duration(d == kMaxMagnitude ? INT64_MIN : -int64_t(d));
    if (d > kMaxMagnitude - 1) return std::nullopt;
    return Duration(int64_t(d));
}

namespace {

// Appends, reversed, the fraction of v / 10^prec without trailing zeros; returns v / 10^prec.
uint64_t fracReversed(std::string& rev, uint64_t v, int prec) {
    // Stays false over trailing zeros: 1500000 with prec 6 appends "5." and returns 1, which ends
    // up as "1.5ms".
    bool print = false;
    for (int i = 0; i < prec; ++i) {
        uint64_t digit = v % 10;
        print = print || digit != 0;
        if (print) rev += char('0' + digit);
        v /= 10;
    }
    if (print) rev += '.';
    return v;
}

void intReversed(std::string& rev, uint64_t v) {
    if (v == 0) {
        rev += '0';
        return;
    }
    while (v > 0) {
        rev += char('0' + v % 10);
        v /= 10;
    }
}

}  // namespace

std::string formatDuration(Duration d) {
    int64_t n = d.count();
    bool neg = n < 0;
    // Negating as unsigned gives the right magnitude even for INT64_MIN.
    uint64_t u = neg ? uint64_t(0) - uint64_t(n) : uint64_t(n);
    std::string rev;  // built backwards
    if (u < 1000000000) {
        if (u == 0) return "0s";
        int prec;
        rev += 's';
        if (u < 1000) {
            prec = 0;
            rev += 'n';
        } else if (u < 1000000) {
            prec = 3;
            rev += "\xB5\xC2";  // "µ" reversed
        } else {
            prec = 6;
            rev += 'm';
        }
        u = fracReversed(rev, u, prec);
        intReversed(rev, u);
    } else {
        // 90 s is built as "s03m1". Once a larger unit follows, zero seconds and minutes are still
        // written, hence "1h0m0s".
        rev += 's';
        u = fracReversed(rev, u, 9);
        intReversed(rev, u % 60);
        u /= 60;
        if (u > 0) {
            rev += 'm';
            intReversed(rev, u % 60);
            u /= 60;
            if (u > 0) {
                rev += 'h';
                intReversed(rev, u);
            }
        }
    }
    if (neg) rev += '-';
    std::reverse(rev.begin(), rev.end());
    return rev;
}

}  // namespace mw

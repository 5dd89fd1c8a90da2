/*
 * Decides whether a refused request is sent again, and after how long. waitBeforeResending weighs
 * the status, the Retry-After text and the waits already spent; parseRetryAfter turns that text
 * into a duration, trying plain seconds first and then an HTTP date measured against the caller's
 * now. Nothing here sleeps, reads a clock or keeps state, so the caller has to count the waits and
 * add up their time. Malformed header text gives an empty optional, not an exception, because
 * digits and lengths are checked before conversion.
 */
#include "api/pacing.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/text.h"

namespace mw {

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counts January and February as the end of the previous year, so a leap day comes last and
    // needs no case of its own.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // March is month 0 here: 6 November 1994 gives (153 * 8 + 2) / 5 + 5 = 250, and the function
    // returns day 9075.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

bool allDigits(std::string_view s) {
    // all_of is true for empty text, which std::stoi would then throw on.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int month(std::string_view name) {
    static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i)
        if (name == names[i]) return i + 1;
    return 0;
}

std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        size_t j = i;
        while (j < s.size() && s[j] != ' ') ++j;
        // Runs of spaces yield no empty words, so "Nov  6" splits into two just as "Nov 16" does.
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// "08:49:37" as seconds into the day.
std::optional<int64_t> clockTime(std::string_view t) {
    if (t.size() != 8 || t[2] != ':' || t[5] != ':') return std::nullopt;
    std::string_view h = t.substr(0, 2), m = t.substr(3, 2), s = t.substr(6, 2);
    if (!allDigits(h) || !allDigits(m) || !allDigits(s)) return std::nullopt;
    int hh = std::stoi(std::string(h)), mm = std::stoi(std::string(m)), ss = std::stoi(std::string(s));
    // Second 60 is accepted because a leap second is written that way.
    if (hh > 23 || mm > 59 || ss > 60) return std::nullopt;
    return hh * 3600 + mm * 60 + ss;
}

// The three forms HTTP dates take: "Sun, 06 Nov 1994 08:49:37 GMT", the obsolete
// "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994"; seconds since the epoch.
std::optional<int64_t> parseHttpDate(std::string_view text) {
    std::vector<std::string_view> w = words(text);
    std::string_view day, mon, year, time;
    if (w.size() == 6 && w[5] == "GMT" && endsWith(w[0], ",")) {
        day = w[1], mon = w[2], year = w[3], time = w[4];
    } else if (w.size() == 4 && w[3] == "GMT" && endsWith(w[0], ",") && w[1].size() == 9 && w[1][2] == '-' &&
               w[1][6] == '-') {
        day = w[1].substr(0, 2), mon = w[1].substr(3, 3), year = w[1].substr(7, 2), time = w[2];
    } else if (w.size() == 5) {
        mon = w[1], day = w[2], time = w[3], year = w[4];
    } else {
        return std::nullopt;
    }
    int m = month(mon);
    auto secs = clockTime(time);
    // month answers 0 for an unknown name. The length limits keep the conversions below in range.
    if (!m || !secs || !allDigits(day) || day.size() > 2 || !allDigits(year) || (year.size() != 4 && year.size() != 2))
        return std::nullopt;
    int d = std::stoi(std::string(day));
    int64_t y = std::stoi(std::string(year));
    if (year.size() == 2) y += y < 70 ? 2000 : 1900;  // a two-digit year names the nearest century
    if (d < 1 || d > 31) return std::nullopt;
    return daysFromCivil(y, unsigned(m), unsigned(d)) * 86400 + *secs;
}

}  // namespace

std::optional<Duration> parseRetryAfter(std::string_view value, Clock::WallTime now) {
    std::string v = trimSpace(value);
    if (allDigits(v)) {
        if (v.size() > 9) v = "999999999";  // years: past any bound, and no overflow
        return std::chrono::seconds(std::stoll(v));
    }
    auto at = parseHttpDate(v);
    if (!at) return std::nullopt;
    auto then = Clock::WallTime(std::chrono::seconds(*at));
    // Zero and not nothing: the header was usable, so even a 503 may be resent at once.
    if (then <= now) return Duration(0);
    return std::chrono::duration_cast<Duration>(then - now);
}

std::optional<Duration> waitBeforeResending(int status, const std::string& retryAfter, int waitsSoFar,
                                            Duration waitedSoFar, Clock::WallTime now) {
    if (status != 429 && status != 503) return std::nullopt;
    std::optional<Duration> wait = retryAfter.empty() ? std::nullopt : parseRetryAfter(retryAfter, now);
    if (!wait) {
        if (status == 503) return std::nullopt;
        // Successive waits are 1, 2, 4, 8, 16 and 16 seconds, 47 in all, so six of them fit within
        // kMaxWaiting.
        wait = std::chrono::seconds(int64_t(1) << std::min(waitsSoFar, 4));
    }
    // A wait that would pass the bound is refused, not shortened. Reaching it exactly is allowed:
    // two waits of 30 seconds pass, a third does not.
    if (waitsSoFar >= kMaxWaits || waitedSoFar + *wait > kMaxWaiting) return std::nullopt;
    return wait;
}

std::string statusText(int status) {
    switch (status) {
        case 429: return "429 Too Many Requests";
        case 503: return "503 Service Unavailable";
        default: return std::to_string(status);
    }
}

}  // namespace mw

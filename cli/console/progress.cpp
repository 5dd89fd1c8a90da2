/*
 * Keeps one progress line on a terminal and takes it away before other text appears. begin starts
 * a count, add and reach move it and may redraw, and end erases the line; ProgressAwareBuffer
 * erases it before passing text on. A mutex guards the count and the line, but enable sets the
 * terminal without it and so must come before other threads use the object. The terminal handed
 * over must be the inner buffer: a ProgressAwareBuffer would call clear while drawLocked holds the
 * mutex.
 */
#include "console/progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/text.h"

namespace mw {

namespace {

// Work that ends sooner than this never shows a line, so quick commands do not flicker.
constexpr auto kQuiet = std::chrono::milliseconds(300);
// Redrawn at most this often.
constexpr auto kRedraw = std::chrono::milliseconds(100);

std::string cutToColumns(const std::string& s, size_t columns) {
    size_t seen = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // Continuation bytes of UTF-8 are not counted, so a cut falls between characters: "aéb"
        // cut to 2 columns gives "aé", three bytes.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (seen++ == columns) return s.substr(0, i);
    }
    return s;
}

std::string secondsText(double s) {
    // Rounded before the unit is chosen, so 59.6 reads "1m00s" and not "60s".
    long long whole = (long long)(s + 0.5);
    char buf[32];
    if (whole >= 3600)
        std::snprintf(buf, sizeof buf, "%lldh%02lldm", whole / 3600, (whole % 3600) / 60);
    else if (whole >= 60)
        std::snprintf(buf, sizeof buf, "%lldm%02llds", whole / 60, whole % 60);
    else
        std::snprintf(buf, sizeof buf, "%llds", whole);
    return buf;
}

}  // namespace

void Progress::enable(std::streambuf* terminal, Clock& clock, int columns, int rows) {
    terminal_ = terminal;
    clock_ = &clock;
    // The lower bound also keeps columns_ - 1 positive in drawLocked.
    columns_ = std::max(columns, 20);
    rows_ = std::max(rows, 1);
}

void Progress::begin(const std::string& label, int64_t total, Unit unit) {
    if (!enabled()) return;
    std::lock_guard<std::mutex> lock(mu_);
    active_ = true;
    label_ = label;
    unit_ = unit;
    total_ = total;
    done_ = 0;
    started_ = drawn_ = clock_->now();
}

void Progress::add(int64_t n) {
    if (!enabled()) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (!active_) return;
    done_ += n;
    drawLocked(false);
}

void Progress::reach(int64_t done) {
    if (!enabled()) return;
    std::lock_guard<std::mutex> lock(mu_);
    // A count that repeats or falls back is dropped, so a late report does not move the line
    // backwards.
    if (!active_ || done <= done_) return;
    done_ = done;
    drawLocked(false);
}

void Progress::end() {
    if (!enabled()) return;
    // Must come before the lock: clear takes the same mutex, which is not recursive.
    clear();
    std::lock_guard<std::mutex> lock(mu_);
    active_ = false;
}

void Progress::clear() {
    if (!enabled()) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (!shown_) return;
    // Blanks over the line rather than an erase sequence: every console understands them.
    std::string blank(shownWidth_ + 2, ' ');
    blank.front() = blank.back() = '\r';
    terminal_->sputn(blank.data(), std::streamsize(blank.size()));
    terminal_->pubsync();
    shown_ = false;
}

std::string Progress::text() const {
    double elapsed = std::chrono::duration<double>(clock_->now() - started_).count();
    // The average since begin, not the current speed. With no time elapsed it is 0, which drops
    // both the rate and the time left.
    double rate = elapsed > 0 ? double(done_) / elapsed : 0;
    std::string line = label_ + " ";
    if (unit_ == Unit::Files) {
        line += std::to_string(done_);
        if (total_ > 0) line.append(1, '/').append(std::to_string(total_));
        line += " files";
        if (rate > 0) line += ", " + std::to_string((long long)(rate + 0.5)) + " files/s";
    } else {
        line += bytesText(double(done_)) + (total_ > 0 ? " of " + bytesText(double(total_)) : "");
        if (rate > 0) line += ", " + bytesText(rate) + "/s";
    }
    if (rate > 0 && total_ > done_) line += ", " + secondsText(double(total_ - done_) / rate) + " left";
    return line;
}

void Progress::drawLocked(bool force) {
    Clock::Instant now = clock_->now();
    // The redraw limit holds only while a line shows, so after an erase the next count draws at
    // once.
    if (!force && (now - started_ < kQuiet || (shown_ && now - drawn_ < kRedraw))) return;
    drawn_ = now;
    // A line that wraps could not be redrawn in place: it is cut to the terminal's width.
    std::string line = text();
    // One column stays free, since a character in the last one makes some terminals wrap.
    size_t width = size_t(columns_ - 1);
    line = cutToColumns(line, width);
    std::string out = "\r" + line;
    size_t w = codePoints(line);  // what a terminal's columns count for the texts drawn here
    // Covers the tail of a longer line: going from 40 columns to 31 adds 9 blanks.
    if (w < shownWidth_ && shown_) out += std::string(shownWidth_ - w, ' ');
    terminal_->sputn(out.data(), std::streamsize(out.size()));
    terminal_->pubsync();
    shownWidth_ = std::max(w, shown_ ? shownWidth_ : 0);
    shown_ = true;
}

ProgressAwareBuffer::int_type ProgressAwareBuffer::overflow(int_type c) {
    // An end-of-file argument carries no character, so it reports success and leaves the line
    // alone.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    progress_.clear();
    return inner_->sputc(traits_type::to_char_type(c));
}

std::streamsize ProgressAwareBuffer::xsputn(const char* s, std::streamsize n) {
    progress_.clear();
    return inner_->sputn(s, n);
}

}  // namespace mw

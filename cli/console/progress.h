// One line on a terminal's standard error that shows long work as it goes — done and total,
// rate, time left — redrawn in place, erased before any other line is written and at the end.
// Only a terminal gets it: when standard error is a pipe or a file the Progress is disabled and
// every call does nothing, so scripts see exactly the bytes they always saw.
#pragma once

#include <cstdint>
#include <mutex>
#include <streambuf>
#include <string>

#include "platform/clock.h"

namespace mw {

class Progress {
public:
    enum class Unit { Files, Bytes };

    // Disabled until enable().
    Progress() = default;
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Draws on terminal (the stream buffer standard error writes to), `columns` wide; `rows` is
    // what a screenful of lines is.
    void enable(std::streambuf* terminal, Clock& clock, int columns, int rows);

    bool enabled() const { return terminal_ != nullptr; }
    // The number of lines a terminal shows at once: below it, work on that many files is
    // followed on the screen without a progress line.
    int rows() const { return rows_; }

    // Starts showing work: "Pushing", its total (0 when unknown) in files or bytes.
    void begin(const std::string& label, int64_t total, Unit unit);
    // Adds to what is done; may be called from any thread.
    void add(int64_t n);
    // Sets what is done so far (a transfer's running count); may be called from any thread.
    void reach(int64_t done);
    // Erases the line and stops showing the work.
    void end();
    // Erases the line if it shows; the console's streams call it before they write.
    void clear();

private:
    void drawLocked(bool force);
    std::string text() const;

    std::streambuf* terminal_ = nullptr;
    Clock* clock_ = nullptr;
    int columns_ = 80, rows_ = 24;

    std::mutex mu_;
    bool active_ = false, shown_ = false;
    std::string label_;
    Unit unit_ = Unit::Files;
    int64_t total_ = 0, done_ = 0;
    Clock::Instant started_{}, drawn_{};
    size_t shownWidth_ = 0;
};

// A stream buffer that erases the progress line before it passes anything on to the buffer it
// wraps: standard output and standard error go through one each on a terminal.
class ProgressAwareBuffer : public std::streambuf {
public:
    ProgressAwareBuffer(std::streambuf* inner, Progress& progress) : inner_(inner), progress_(progress) {}

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override { return inner_->pubsync(); }

private:
    std::streambuf* inner_;
    Progress& progress_;
};

}  // namespace mw

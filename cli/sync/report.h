// The one way a change is written on a line, for push, pull and the watch loop: what happened
// (or would happen) to which path. Paths and refusal texts come from the store, so their
// control characters are escaped before they reach a terminal.
#pragma once

#include <iosfwd>
#include <cstddef>
#include <string_view>

namespace mw {

enum class Change {
    Uploaded,  // "✓ path"
    Deleted,   // "✗ path", with "(deleted)" after it on a line without a time stamp
    Refused,   // "! text": the path and the store's reason, as describe() gives them
    Upload,    // "upload path": a dry run's plan
    Delete,    // "delete path"
    Download,  // "download path"
    Conflict,  // "conflict path (why)": a change a dry run would hold back
};

// What was under way when the user stopped the work: "interrupted after 3 of 10 changes - run
// the same command again to send the rest" for a push, "... files ..." for a pull.
enum class Work { Push, Pull };
void writeInterrupted(std::ostream& err, Work work, size_t done, size_t total);

// The exit status of work the user stopped, as a shell reports a process ended by Ctrl+C.
inline constexpr int kInterruptedStatus = 130;

// One line: the stamp when there is one (the watch loop's time of day), two spaces, the mark,
// a space, the text and a newline.
void writeChange(std::ostream& out, Change change, std::string_view text, std::string_view stamp = {});

}  // namespace mw

/*
 * Formats sync output as text on a stream the caller supplies: one function writes a single
 * change, the other the note after a stopped run, and neither keeps anything between calls.
 */
#include "sync/report.h"

#include <ostream>

#include "platform/text.h"

namespace mw {

void writeChange(std::ostream& out, Change change, std::string_view text, std::string_view stamp) {
    out << stamp << "  ";
    switch (change) {
        case Change::Uploaded: out << "\xE2\x9C\x93 " << printable(text); break;
        case Change::Deleted:
            // Without a stamp, a.css gives "  ✗ a.css (deleted)"; with 12:00:01 it gives "12:00:01
            // ✗ a.css".
            out << "\xE2\x9C\x97 " << printable(text) << (stamp.empty() ? " (deleted)" : "");
            break;
        // A refusal's message may need its line breaks; everything else stays on one line.
        case Change::Refused: out << "! " << printableMessage(text); break;
        case Change::Upload: out << "upload " << printable(text); break;
        case Change::Delete: out << "delete " << printable(text); break;
        case Change::Download: out << "download " << printable(text); break;
        case Change::Conflict: out << "conflict " << printable(text); break;
    }
    out << "\n";
}

void writeInterrupted(std::ostream& err, Work work, size_t done, size_t total) {
    // Both counts are printed as given; the flush at the end gets the note out at once even when
    // err is buffered.
    err << "interrupted after " << done << " of " << total
        << (work == Work::Push ? " changes - run the same command again to send the rest\n"
                               : " files - run the same command again to fetch the rest\n")
        << std::flush;
}

}  // namespace mw

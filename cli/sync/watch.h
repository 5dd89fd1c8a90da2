// The watch loop's memory from one pass to the next: the folder as of the last pass that
// changed something, the content the store refused, and the files that went missing a moment
// ago. Each pass hands it the folder as it is now; it decides what to send and learns what
// became of it.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "files/scan.h"
#include "platform/clock.h"
#include "sync/plan.h"

namespace mw {

// A file gone from the folder is deleted from the store only once it has stayed gone this long:
// a branch switch or an editor's save-by-rename takes a file away and puts it back a moment later.
inline constexpr Duration kSettle = std::chrono::milliseconds(20);

class Watch {
public:
    // start: the folder as the scan before the start synchronisation found it.
    explicit Watch(std::map<std::string, LocalFile> start);

    // What became of a plan: the uploads the store refused, and the changes that got no answer
    // (the store could not be reached), which are still to be sent.
    struct Sent {
        std::vector<LocalFile> refused;
        std::vector<LocalFile> unsentUploads;
        std::vector<std::string> unsentDeletes;
    };
    // Carries out a plan and says what became of it.
    using Send = std::function<Sent(const pushPlan&)>;

    // One pass, at time now. What changed since the last pass that changed something goes to
    // send as one plan: new and changed files as uploads (in upload order), files gone from the
    // folder for at least kSettle as deletions (in path order). While a file has been gone for
    // less than kSettle the pass sends nothing: the next one sends it all together. Files under demo/ take no part,
    // the required files are never deleted, a file still being written (next.Unsettled) waits,
    // and content the store refused is not sent again until it changes (a refusal is forgotten
    // once its content changes or goes, also in a pass that sends nothing). Afterwards the
    // memory is the folder as next found it, except where the store is believed to hold
    // something else: a refused upload, a change that got no answer, a file still being
    // written, a deletion held back. Returns the plan that was sent (empty when nothing changed).
    pushPlan pass(const Scan& next, Clock::Instant now, const Send& send);

    // The paths to look at again kSettle after the last pass: files that went missing and may
    // come back, files that were still being written.
    std::set<std::string> waiting() const;

private:
    pushPlan changes(const Scan& next, Clock::Instant now) const;
    void forgetStaleRefusals(const Scan& next);
    void settle(const Scan& next, const pushPlan& plan, const Sent& sent);

    std::map<std::string, LocalFile> snapshot_;
    std::map<std::string, std::string> refused_;        // path -> checksum of the refused content
    std::map<std::string, Clock::Instant> goneSince_;  // path -> when it was first seen missing
    std::set<std::string> unsettled_;                  // still being written at the last pass
};

}  // namespace mw

// The watch loop's memory from one pass to the next: the folder as of the last pass that
// changed something, and the content the store refused. Each pass hands it the folder as it is
// now; it decides what to send and learns what the store refused.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "files/scan.h"
#include "sync/plan.h"

namespace mw {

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

    // One pass. What changed since the last pass that changed something goes to send as one
    // plan: new and changed files as uploads (in upload order), files gone from the folder as
    // deletions (in path order). Files under demo/ take no part, the required files are never
    // deleted, and content the store refused is not sent again until it changes (a refusal is
    // forgotten once its content changes or goes, also in a pass that sends nothing). After a
    // pass that sent something, next becomes the memory, except that a file whose upload was
    // refused keeps the entry of the content the store is believed to hold (none for a file
    // it never took). A change that got no answer is remembered the same way, without a
    // refusal, so that the next pass sends it again. Returns the plan that was sent (empty when
    // nothing changed).
    pushPlan pass(Scan next, const Send& send);

private:
    pushPlan changes(const Scan& next) const;
    void forgetStaleRefusals(const Scan& next);
    void settle(Scan next, const Sent& sent);

    std::map<std::string, LocalFile> snapshot_;
    std::map<std::string, std::string> refused_;  // path -> checksum of the refused content
};

}  // namespace mw

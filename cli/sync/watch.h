// The watch loop's memory from one pass to the next: the folder as of the last pass that
// changed something, and the content the store refused. A pass asks it what to send, sends
// that as a plan, and hands back what the store refused.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sync/plan.h"
#include "files/scan.h"

namespace mw {

class Watch {
public:
    // start: the folder as the scan before the start synchronisation found it; cache: the
    // checksums that scan kept.
    Watch(std::map<std::string, LocalFile> start, HashCache cache = {});

    // What changed since the last pass that changed something: new and changed files as
    // uploads (in upload order), files gone from the folder as deletions (in path order).
    // Files under demo/ take no part, the required files are never deleted, and content that
    // the store refused is not sent again until it changes. Pure.
    pushPlan changes(const Scan& next) const;

    // Forgets refusals whose content has since changed or gone, so that it is sent when it
    // comes back. Every pass calls it, also one that sends nothing.
    void forgetStaleRefusals(const Scan& next);

    // After a pass has sent changes(next): next becomes the snapshot, except that a file whose
    // upload was refused (now, or earlier with content unchanged since) keeps the entry of the
    // content the store is believed to hold, none for a file it never took.
    void settle(Scan next, const std::vector<LocalFile>& refusedUploads);

    // Checksums of unchanged files, carried from pass to pass so that an idle pass costs a
    // walk of file records.
    HashCache cache;

private:
    std::map<std::string, LocalFile> snapshot_;
    std::map<std::string, std::string> refused_;  // path -> checksum of the refused content
};

}  // namespace mw

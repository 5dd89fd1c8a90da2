// Three-way comparison: a change a sync would make is held back when it would undo what the
// other side did since the folder and the store last agreed (see state.h).
#pragma once

#include <string>
#include <vector>

#include "api/records.h"
#include "files/scan.h"
#include "sync/plan.h"
#include "sync/state.h"

namespace mw {

struct Conflict {
    enum class Kind {
        ChangedInStore,  // the store's file is not the one last agreed on
        AddedInStore,    // the store has a file that was not there when they last agreed
        DeletedInStore,  // the store lost a file that was agreed on
        ChangedOnBoth,   // the folder's and the store's file both changed, to different content
    };
    std::string path;
    Kind kind;

    // "changed in the store since this folder last synced", and so on.
    std::string reason() const;
};

// Takes out of a push plan every upload or deletion of a path that the store changed, gained or
// lost since the last agreement, and returns them in plan order (uploads, then deletions). An
// upload of content the store already holds is never in a plan, so it is no conflict. The
// store's settings file, which its theme editor writes, is uploaded only when a glob names it:
// that glob is the decision, as it is without a record.
std::vector<Conflict> holdPushConflicts(pushPlan& plan, const std::vector<RemoteFile>& remote, const Agreed& agreed,
                                        const std::vector<std::string>& globs);

// What holdPullConflicts took out of a pull plan.
struct PullHold {
    std::vector<Conflict> conflicts;  // changed on both sides to different content, in list order
    size_t kept = 0;                  // changed here only: the folder's change stays
};

// Takes out of a pull plan every file the folder changed since the last agreement: kept when
// the store's is still the agreed one, a conflict when the store's changed too. A file missing
// here is brought back as before.
PullHold holdPullConflicts(pullPlan& plan, const Scan& scan, const Agreed& agreed);

}  // namespace mw

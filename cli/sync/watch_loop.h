// The watch loop of `theme dev`: waits for the folder to change, by the system's file events
// where it can and by rescanning the folder every interval where it cannot, looks again at what
// changed once the changes have settled, and runs a pass of the watch unit over it.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "files/scan.h"
#include "platform/clock.h"
#include "platform/watcher.h"
#include "sync/outage.h"
#include "sync/watch.h"

namespace mw {

// With events, the whole folder is rescanned this often all the same, for what a watcher can
// miss (a network share's quiet changes, a change made while the queue was lost); the hash
// cache makes it one walk of the folder.
inline constexpr Duration kSafetyRescan = std::chrono::seconds(60);

class WatchLoop {
public:
    // What became of a pass's plan, and why the store did not answer ("" when it did).
    struct Result {
        Watch::Sent sent;
        std::string unreachable;
    };
    struct Hooks {
        // Carries out a pass's plan and prints its lines.
        std::function<Result(const pushPlan& plan)> send;
        // Files outside the theme file contract, each the first time a pass sees it.
        std::function<void(const std::vector<std::string>& paths)> skipped;
        // The store stopped answering (at the first pass that got no answer), and answers again.
        std::function<void(const std::string& reason)> unreachable;
        std::function<void()> reachable;
    };

    // start: the scan the command began with (its files are the memory's start, its skipped
    // files already named); cache: the checksums it kept. watcher: the folder's file events, or
    // null to rescan every interval.
    WatchLoop(std::string dir, Scan start, HashCache cache, Clock& clock, std::unique_ptr<FolderWatcher> watcher,
              Duration interval, Hooks hooks);

    // Runs until the process ends, or the clock or the watcher throws (tests stop it so).
    void run();

private:
    // Waits for the next reason to look at the folder; true when a pass is due.
    bool waitForWork();
    void runPass();
    Clock::Instant nextDue() const;
    void remember(const FolderChanges& changes);

    std::string dir_;
    Scan view_;  // the folder as the loop last saw it
    HashCache cache_;
    Clock& clock_;
    std::unique_ptr<FolderWatcher> watcher_;
    Duration interval_;
    Hooks hooks_;
    Watch watch_;
    Outage outage_;
    std::set<std::string> named_;  // to look at again at the next pass
    bool everything_ = false;      // the whole folder to look at again
    Clock::Instant rescanAt_;      // the next whole rescan: the interval's, or the safety one
    std::set<std::string> waiting_;  // what the last pass wants looked at again after kSettle
    Clock::Instant waitingAt_{};
    std::set<std::string> warned_;
};

}  // namespace mw

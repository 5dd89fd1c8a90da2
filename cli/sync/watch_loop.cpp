#include "sync/watch_loop.h"

#include <algorithm>

#include "platform/fs.h"

namespace mw {

WatchLoop::WatchLoop(std::string dir, Scan start, HashCache cache, Clock& clock,
                     std::unique_ptr<FolderWatcher> watcher, Duration interval, Hooks hooks)
    : dir_(std::move(dir)),
      view_(start),
      cache_(std::move(cache)),
      clock_(clock),
      watcher_(std::move(watcher)),
      interval_(interval),
      hooks_(std::move(hooks)),
      watch_(start.Files),
      warned_(start.Skipped.begin(), start.Skipped.end()) {
    rescanAt_ = clock_.now() + (watcher_ ? kSafetyRescan : interval_);
}

void WatchLoop::run() {
    for (;;)
        if (waitForWork()) runPass();
}

Clock::Instant WatchLoop::nextDue() const {
    Clock::Instant due = rescanAt_;
    if (!waiting_.empty()) due = std::min(due, waitingAt_);
    if (outage_.active()) due = std::min(due, outage_.retryAt());
    return due;
}

void WatchLoop::remember(const FolderChanges& changes) {
    everything_ = everything_ || changes.everything;
    named_.insert(changes.paths.begin(), changes.paths.end());
    // The ignore file decides what every other path is.
    if (changes.paths.count(".merrowickignore")) everything_ = true;
}

bool WatchLoop::waitForWork() {
    Clock::Instant now = clock_.now(), due = nextDue();
    if (watcher_) {
        FolderChanges changes = watcher_->wait(std::max<Duration>(due - now, Duration(0)));
        if (!changes.empty()) {
            // A burst (a checkout, a save by rename) lands in one pass: wait for a quiet moment.
            remember(changes);
            for (FolderChanges more; !(more = watcher_->wait(kSettle)).empty();) remember(more);
        }
    } else {
        clock_.sleepFor(due - now);
    }
    now = clock_.now();
    if (now >= rescanAt_) {
        everything_ = true;
        rescanAt_ = now + (watcher_ ? kSafetyRescan : interval_);
    }
    if (!waiting_.empty() && now >= waitingAt_) {
        named_.insert(waiting_.begin(), waiting_.end());
        waiting_.clear();
    }
    bool retry = outage_.active() && outage_.mayTry(now);
    if (!everything_ && named_.empty() && !retry) return false;
    // While the store does not answer, what changed waits for the next try.
    return outage_.mayTry(now);
}

void WatchLoop::runPass() {
    try {
        if (everything_) {
            view_ = scan(dir_, &cache_);
            if (watcher_) rescanAt_ = clock_.now() + kSafetyRescan;
        }
        else if (!named_.empty())
            rescan(dir_, named_, view_, cache_);
    } catch (const std::exception&) {
        // The folder may be gone for a moment (a checkout), or hold something that cannot be
        // read yet; look again at the next rescan.
        everything_ = true;
        return;
    }
    everything_ = false;
    named_.clear();

    std::vector<std::string> fresh;
    for (const std::string& path : view_.Skipped)
        if (warned_.insert(path).second) fresh.push_back(path);
    if (!fresh.empty() && hooks_.skipped) hooks_.skipped(fresh);

    Clock::Instant now = clock_.now();
    std::string unreachable;
    pushPlan sent = watch_.pass(view_, now, [&](const pushPlan& plan) {
        Result r = hooks_.send(plan);
        unreachable = r.unreachable;
        return r.sent;
    });
    waiting_ = watch_.waiting();
    waitingAt_ = now + kSettle;
    if (!unreachable.empty()) {
        if (outage_.failed(clock_.now()) && hooks_.unreachable) hooks_.unreachable(unreachable);
    } else if (!sent.empty() && outage_.answered() && hooks_.reachable) {
        hooks_.reachable();
    }
}

}  // namespace mw

#include "sync/watch.h"

#include <algorithm>

namespace mw {

namespace {

// Calls f(path, value) for every entry of a whose path b does not hold. Both are in path order, so
// one walk through each does it: the memory of a large folder is compared in a few milliseconds
// less than a look-up per path takes.
template <class A, class B, class F>
void forEachOnlyIn(const A& a, const B& b, F&& f) {
    auto j = b.begin();
    for (const auto& [path, value] : a) {
        while (j != b.end() && j->first < path) ++j;
        if (j == b.end() || j->first != path) f(path, value);
    }
}

}  // namespace

Watch::Watch(std::map<std::string, LocalFile> start) : snapshot_(std::move(start)) {}

pushPlan Watch::pass(const Scan& next, Clock::Instant now, const Send& send) {
    std::erase_if(goneSince_, [&](const auto& g) { return next.Files.count(g.first) > 0; });
    unsettled_ = std::set<std::string>(next.Unsettled.begin(), next.Unsettled.end());
    bool justGone = false;
    forEachOnlyIn(snapshot_, next.Files, [&](const std::string& path, const LocalFile&) {
        if (mayDelete(path)) justGone |= goneSince_.try_emplace(path, now).second;
    });
    forgetStaleRefusals(next);
    // Files that went missing this moment may come back (a checkout, a save by rename): the whole
    // pass waits for them, so that what changed together goes together, uploads before deletions.
    for (const auto& [path, since] : goneSince_) justGone |= now - since < kSettle;
    if (justGone) return {};
    pushPlan plan = changes(next, now);
    if (plan.empty()) return plan;
    settle(next, plan, send(plan));
    return plan;
}

std::set<std::string> Watch::waiting() const {
    std::set<std::string> paths = unsettled_;
    for (const auto& [path, since] : goneSince_) paths.insert(path);
    return paths;
}

pushPlan Watch::changes(const Scan& next, Clock::Instant now) const {
    pushPlan plan;
    auto before = snapshot_.begin();
    for (const auto& [path, file] : next.Files) {
        while (before != snapshot_.end() && before->first < path) ++before;
        if (isDemo(path) || unsettled_.count(path)) continue;
        auto refused = refused_.find(path);
        if (refused != refused_.end() && refused->second == file.Checksum) continue;
        bool known = before != snapshot_.end() && before->first == path;
        if (!known || before->second.Checksum != file.Checksum) plan.uploads.push_back(file);
    }
    sortUploads(plan.uploads);
    forEachOnlyIn(snapshot_, next.Files, [&](const std::string& path, const LocalFile&) {
        if (!mayDelete(path)) return;
        auto since = goneSince_.find(path);
        if (since != goneSince_.end() && now - since->second >= kSettle) plan.deletes.push_back(path);
    });
    return plan;
}

void Watch::forgetStaleRefusals(const Scan& next) {
    for (auto it = refused_.begin(); it != refused_.end();) {
        auto now = next.Files.find(it->first);
        if (now == next.Files.end() || now->second.Checksum != it->second)
            it = refused_.erase(it);
        else
            ++it;
    }
}

void Watch::settle(const Scan& next, const pushPlan& plan, const Sent& sent) {
    for (const LocalFile& f : sent.refused) refused_[f.Path] = f.Checksum;
    // The store is believed to hold what it held before for every upload that did not reach it:
    // otherwise a later pass would take that content as sent, and deleting a new file that never
    // reached the store would send a deletion. A file missing for too short a time is still the
    // store's, and so is one whose deletion got no answer: a later pass sees it gone again.
    std::set<std::string> storesOwn(unsettled_);
    for (const auto& [path, checksum] : refused_) storesOwn.insert(path);
    for (const LocalFile& f : sent.unsentUploads) storesOwn.insert(f.Path);
    for (const auto& [path, since] : goneSince_) storesOwn.insert(path);
    std::map<std::string, LocalFile> kept;
    for (const std::string& path : storesOwn)
        if (auto before = snapshot_.find(path); before != snapshot_.end()) kept.emplace(path, before->second);
    snapshot_ = next.Files;  // a copy into the nodes the memory has already
    for (const std::string& path : storesOwn) {
        auto before = kept.find(path);
        if (before != kept.end())
            snapshot_.insert_or_assign(path, before->second);
        else
            snapshot_.erase(path);
    }
    // One the store deleted, or refused to, is done with (a refused deletion is not tried again).
    const std::set<std::string> unsent(sent.unsentDeletes.begin(), sent.unsentDeletes.end());
    for (const std::string& path : plan.deletes) {
        if (unsent.count(path)) continue;
        snapshot_.erase(path);
        goneSince_.erase(path);
    }
}

}  // namespace mw

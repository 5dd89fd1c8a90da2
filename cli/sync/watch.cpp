#include "sync/watch.h"

#include <algorithm>

namespace mw {

Watch::Watch(std::map<std::string, LocalFile> start) : snapshot_(std::move(start)) {}

pushPlan Watch::pass(Scan next, Clock::Instant now, const Send& send) {
    std::erase_if(goneSince_, [&](const auto& g) { return next.Files.count(g.first) > 0; });
    unsettled_ = std::set<std::string>(next.Unsettled.begin(), next.Unsettled.end());
    bool justGone = false;
    for (const auto& [path, file] : snapshot_)
        if (!next.Files.count(path) && mayDelete(path)) justGone |= goneSince_.try_emplace(path, now).second;
    forgetStaleRefusals(next);
    // Files that went missing this moment may come back (a checkout, a save by rename): the whole
    // pass waits for them, so that what changed together goes together, uploads before deletions.
    for (const auto& [path, since] : goneSince_) justGone |= now - since < kSettle;
    if (justGone) return {};
    pushPlan plan = changes(next, now);
    if (plan.empty()) return plan;
    settle(std::move(next), plan, send(plan));
    return plan;
}

std::set<std::string> Watch::waiting() const {
    std::set<std::string> paths = unsettled_;
    for (const auto& [path, since] : goneSince_) paths.insert(path);
    return paths;
}

pushPlan Watch::changes(const Scan& next, Clock::Instant now) const {
    pushPlan plan;
    for (const auto& [path, file] : next.Files) {
        if (isDemo(path) || unsettled_.count(path)) continue;
        auto refused = refused_.find(path);
        if (refused != refused_.end() && refused->second == file.Checksum) continue;
        auto before = snapshot_.find(path);
        if (before == snapshot_.end() || before->second.Checksum != file.Checksum) plan.uploads.push_back(file);
    }
    sortUploads(plan.uploads);
    for (const auto& [path, file] : snapshot_) {
        if (next.Files.count(path) || !mayDelete(path)) continue;
        auto since = goneSince_.find(path);
        if (since != goneSince_.end() && now - since->second >= kSettle) plan.deletes.push_back(path);
    }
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

void Watch::settle(Scan next, const pushPlan& plan, const Sent& sent) {
    for (const LocalFile& f : sent.refused) refused_[f.Path] = f.Checksum;
    // The store is believed to hold what it held before for every upload that did not reach it:
    // otherwise a later pass would take that content as sent, and deleting a new file that never
    // reached the store would send a deletion.
    auto keepStores = [&](const std::string& path) {
        auto before = snapshot_.find(path);
        if (before != snapshot_.end())
            next.Files[path] = before->second;
        else
            next.Files.erase(path);
    };
    for (const auto& [path, checksum] : refused_) keepStores(path);
    for (const LocalFile& f : sent.unsentUploads) keepStores(f.Path);
    for (const std::string& path : unsettled_) keepStores(path);
    // A file missing for too short a time is still the store's, and so is one whose deletion got
    // no answer: a later pass sees it gone again. One the store deleted, or refused to, is done
    // with (a refused deletion is not tried again).
    for (const auto& [path, since] : goneSince_) keepStores(path);
    const std::set<std::string> unsent(sent.unsentDeletes.begin(), sent.unsentDeletes.end());
    for (const std::string& path : plan.deletes) {
        if (unsent.count(path)) continue;
        next.Files.erase(path);
        goneSince_.erase(path);
    }
    snapshot_ = std::move(next.Files);
}

}  // namespace mw

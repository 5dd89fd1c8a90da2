#include "sync/watch.h"

namespace mw {

Watch::Watch(std::map<std::string, LocalFile> start) : snapshot_(std::move(start)) {}

pushPlan Watch::pass(Scan next, const Send& send) {
    pushPlan plan = changes(next);
    forgetStaleRefusals(next);
    if (plan.empty()) return plan;
    settle(std::move(next), send(plan));
    return plan;
}

pushPlan Watch::changes(const Scan& next) const {
    pushPlan plan;
    for (const auto& [path, file] : next.Files) {
        if (isDemo(path)) continue;
        auto refused = refused_.find(path);
        if (refused != refused_.end() && refused->second == file.Checksum) continue;
        auto before = snapshot_.find(path);
        if (before == snapshot_.end() || before->second.Checksum != file.Checksum) plan.uploads.push_back(file);
    }
    sortUploads(plan.uploads);
    for (const auto& [path, file] : snapshot_)
        if (!next.Files.count(path) && mayDelete(path)) plan.deletes.push_back(path);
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

void Watch::settle(Scan next, const Sent& sent) {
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
    // A deletion that got no answer: the store still has the file, so the next pass sees it gone again.
    for (const std::string& path : sent.unsentDeletes) keepStores(path);
    snapshot_ = std::move(next.Files);
}

}  // namespace mw

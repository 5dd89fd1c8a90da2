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

void Watch::settle(Scan next, const std::vector<LocalFile>& refusedUploads) {
    for (const LocalFile& f : refusedUploads) refused_[f.Path] = f.Checksum;
    // Otherwise a later pass would take the refused content as sent, and deleting a new file
    // that never reached the store would send a deletion.
    for (const auto& [path, checksum] : refused_) {
        auto before = snapshot_.find(path);
        if (before != snapshot_.end())
            next.Files[path] = before->second;
        else
            next.Files.erase(path);
    }
    snapshot_ = std::move(next.Files);
}

}  // namespace mw

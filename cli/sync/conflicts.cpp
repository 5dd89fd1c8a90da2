/*
 * Filters a plan in place by comparing checksums of the folder, the store and the last agreement.
 * For a push, the store is looked up against the agreement and storeChanged names the difference;
 * for a pull, the folder and the store are each held against it. Both belong between building a
 * plan and carrying it out, since an erased entry is simply not acted on. A missing file is an
 * empty optional.
 */
#include "sync/conflicts.h"

#include <map>
#include <optional>

namespace mw {

namespace {

std::optional<std::string> lookup(const std::map<std::string, std::string>& m, const std::string& path) {
    auto it = m.find(path);
    if (it == m.end()) return std::nullopt;
    return it->second;
}

// Why changing this store file would undo the store's own change; nothing when the store's
// file (or its absence) is the one last agreed on.
std::optional<Conflict::Kind> storeChanged(const std::optional<std::string>& there,
                                           const std::optional<std::string>& agreed) {
    // Two empty optionals are equal, so a new local file that neither the store nor the record
    // knows is free to go.
    if (there == agreed) return std::nullopt;
    if (!agreed) return Conflict::Kind::AddedInStore;
    if (!there) return Conflict::Kind::DeletedInStore;
    return Conflict::Kind::ChangedInStore;
}

}  // namespace

std::string Conflict::reason() const {
    switch (kind) {
        case Kind::ChangedInStore: return "changed in the store since this folder last synced";
        case Kind::AddedInStore: return "added in the store since this folder last synced";
        case Kind::DeletedInStore: return "deleted in the store since this folder last synced";
        case Kind::ChangedOnBoth: return "changed here and in the store since the last sync";
    }
    // Reached only when kind holds a value outside the enumerators, as each case returns.
    return "";
}

std::vector<Conflict> holdPushConflicts(pushPlan& plan, const std::vector<RemoteFile>& remote, const Agreed& agreed,
                                        const std::vector<std::string>& globs) {
    std::map<std::string, std::string> store;
    for (const RemoteFile& r : remote) store.emplace(r.Path, r.Checksum);
    std::vector<Conflict> conflicts;
    // Records the conflict as well as answering, so it must be asked once per entry, as erase_if
    // does.
    auto held = [&](const std::string& path) {
        // Any glob is enough here, because diff plans only paths that the globs select.
        if (path == "config/settings_data.json" && !globs.empty()) return false;
        std::optional<Conflict::Kind> kind = storeChanged(lookup(store, path), lookup(agreed, path));
        if (kind) conflicts.push_back({path, *kind});
        return kind.has_value();
    };
    std::erase_if(plan.uploads, [&](const LocalFile& f) { return held(f.Path); });
    std::erase_if(plan.deletes, [&](const std::string& path) { return held(path); });
    return conflicts;
}

PullHold holdPullConflicts(pullPlan& plan, const Scan& scan, const Agreed& agreed) {
    PullHold hold;
    std::erase_if(plan.downloads, [&](const Fetch& f) {
        auto here = scan.Files.find(f.remote.Path);
        if (here == scan.Files.end()) return false;
        std::optional<std::string> base = lookup(agreed, f.remote.Path);
        // An empty base equals no checksum, so a file without a record goes on to the tests below.
        if (here->second.Checksum == base) return false;  // unchanged here: the store's change comes
        // With base "1" and "2" here, a store still at "1" keeps the folder's file; a store at "3"
        // is a conflict.
        if (f.remote.Checksum == base) {
            ++hold.kept;
            return true;
        }
        hold.conflicts.push_back({f.remote.Path, Conflict::Kind::ChangedOnBoth});
        return true;
    });
    return hold;
}

}  // namespace mw

#include "sync/state.h"

#include <set>

#include "platform/fs.h"
#include "platform/json.h"
#include "platform/sha256.h"
#include "platform/system.h"

namespace mw {

Checksums checksumsOf(const std::vector<RemoteFile>& remote) {
    Checksums out;
    for (const RemoteFile& r : remote) out.emplace(r.Path, r.Checksum);
    return out;
}

Checksums checksumsOf(const Scan& scan) {
    Checksums out;
    for (const auto& [path, file] : scan.Files) out.emplace(path, file.Checksum);
    return out;
}

SyncState::SyncState(const Environment& env, const std::string& dir, const std::string& api,
                     const std::string& themeID)
    : dir_(dir), api_(api), theme_(themeID) {
    std::string cache;
    try {
        cache = userCacheDir(env);
    } catch (const std::exception&) {
        return;
    }
    // One name per folder, store and theme; the record repeats all three, so that a name two
    // of them happened to share is never taken for the other's.
    std::string key = sha256Hex(dir + '\0' + api + '\0' + themeID).substr(0, 32);
    file_ = joinPath(joinPath(cache, "merrowick"), "sync-" + key + ".json");
}

std::optional<Agreed> SyncState::load() const {
    if (file_.empty()) return std::nullopt;
    try {
        Json doc = parseJson(readFile(file_));
        if (!doc.is_object() || doc.value("folder", Json()) != dir_ || doc.value("api", Json()) != api_ ||
            doc.value("theme", Json()) != theme_)
            return std::nullopt;
        const Json& files = doc.at("files");
        if (!files.is_object()) return std::nullopt;
        Agreed agreed;
        for (auto it = files.begin(); it != files.end(); ++it) {
            if (!it->is_string()) return std::nullopt;
            agreed[it.key()] = it->get<std::string>();
        }
        return agreed;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void SyncState::save(const Agreed& agreed) const {
    if (file_.empty()) return;
    JsonWriter w(JsonWriter::Layout::Indented);
    w.beginObject().key("folder").string(dir_).key("api").string(api_).key("theme").string(theme_);
    w.key("files").beginObject();
    for (const auto& [path, checksum] : agreed) w.key(path).string(checksum);
    w.endObject().endObject();
    std::string text = w.take() + "\n";
    try {
        makeDirs(dirName(file_), 0700);
        WriteOptions opts;
        opts.mode = 0600;
        opts.applyUmask = false;
        opts.keepMode = false;
        writeFileAtomic(file_, text, opts);
    } catch (const std::exception&) {
    }
}

void agree(Agreed& agreed, const Checksums& local, const Checksums& remote,
           const std::function<bool(const std::string& path)>& covered) {
    std::set<std::string> paths;
    for (const Checksums* side : {static_cast<const Checksums*>(&agreed), &local, &remote})
        for (const auto& entry : *side) paths.insert(entry.first);
    for (const std::string& path : paths) {
        if (!covered(path)) continue;
        auto l = local.find(path), r = remote.find(path);
        bool here = l != local.end(), there = r != remote.end();
        if (here && there && l->second == r->second)
            agreed[path] = l->second;
        else if (!here && !there)
            agreed.erase(path);
    }
}

}  // namespace mw

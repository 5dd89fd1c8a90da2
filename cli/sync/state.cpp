/*
 * Keeps two kinds of record between runs, file hashes per folder and agreed checksums per folder,
 * store and theme, both named by cacheFile and written by keepPrivate. A scan loads the hashes
 * first and stores them again afterwards; an agreement is loaded, brought up to date by agree and
 * then saved. Failures to find, read or write a record are swallowed, so they cost a run its
 * memory but do not stop it.
 */
#include "sync/state.h"

#include <set>

#include "platform/fs.h"
#include "platform/json.h"
#include "platform/sha256.h"
#include "platform/system.h"

namespace mw {

Checksums checksumsOf(const std::vector<RemoteFile>& remote) {
    Checksums out;
    // emplace keeps the first entry if a path comes twice.
    for (const RemoteFile& r : remote) out.emplace(r.Path, r.Checksum);
    return out;
}

Checksums checksumsOf(const Scan& scan) {
    Checksums out;
    for (const auto& [path, file] : scan.Files) out.emplace(path, file.Checksum);
    return out;
}

namespace {

// Where the tool keeps what it knows of one folder, for one kind of record; "" without a
// per-user cache folder.
std::string cacheFile(const Environment& env, const std::string& kind, const std::string& key,
                      const std::string& extension) {
    try {
        // Hashing turns a key with slashes or NUL bytes into a plain file name of fixed length; 32
        // hex digits keep 128 bits of the hash.
        std::string name = kind + "-" + sha256Hex(key).substr(0, 32) + extension;
        return joinPath(joinPath(userCacheDir(env), "merrowick"), name);
    } catch (const std::exception&) {
        return "";
    }
}

// Writes a record readable by the user alone; a failure leaves the previous one.
void keepPrivate(const std::string& file, const std::string& text) {
    try {
        makeDirs(dirName(file), 0700);
        WriteOptions opts;
        opts.mode = 0600;
        opts.applyUmask = false;
        opts.keepMode = false;
        writeFileAtomic(file, text, opts);
    } catch (const std::exception&) {
    }
}

}  // namespace

Scan scanKept(const Environment& env, const std::string& dir, HashCache* into) {
    HashCache cache;
    const std::string file = cacheFile(env, "hashes", dir, ".txt");
    std::string before;
    if (!file.empty()) {
        try {
            before = readFile(file);
        } catch (const std::exception&) {
        }
        // After a failed read this loads an empty text, as on a first run.
        cache.load(before);
    }
    Scan result = scan(dir, &cache);
    if (!file.empty()) {
        // Comparing the texts saves a write when the scan changed nothing in the cache.
        std::string after = cache.save();
        if (after != before) keepPrivate(file, after);
    }
    // Moving comes last, since save() above still needs the cache's contents.
    if (into) *into = std::move(cache);
    return result;
}

// The NUL between the parts keeps their borders distinct: "ab" + "c" and "a" + "bc" give different
// keys.
SyncState::SyncState(const Environment& env, const std::string& dir, const std::string& api,
                     const std::string& themeID)
    : dir_(dir), api_(api), theme_(themeID) {
    // One name per folder, store and theme; the record repeats all three, so that a name two
    // of them happened to share is never taken for the other's.
    file_ = cacheFile(env, "sync", dir + '\0' + api + '\0' + themeID, ".json");
}

std::optional<Agreed> SyncState::load() const {
    if (file_.empty()) return std::nullopt;
    try {
        Json doc = parseJson(readFile(file_));
        // A missing field reads as JSON null, which equals no string, so an incomplete record is
        // turned down too.
        if (!doc.is_object() || doc.value("folder", Json()) != dir_ || doc.value("api", Json()) != api_ ||
            doc.value("theme", Json()) != theme_)
            return std::nullopt;
        const Json& files = doc.at("files");
        if (!files.is_object()) return std::nullopt;
        Agreed agreed;
        for (auto it = files.begin(); it != files.end(); ++it) {
            // One bad entry discards the whole record, so a caller never gets part of an
            // agreement.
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
    keepPrivate(file_, w.take() + "\n");
}

void agree(Agreed& agreed, const Checksums& local, const Checksums& remote,
           const std::function<bool(const std::string& path)>& covered) {
    // The paths are gathered into a set of their own because the loop below adds to and erases
    // from agreed.
    std::set<std::string> paths;
    for (const Checksums* side : {static_cast<const Checksums*>(&agreed), &local, &remote})
        for (const auto& entry : *side) paths.insert(entry.first);
    for (const std::string& path : paths) {
        if (!covered(path)) continue;
        auto l = local.find(path), r = remote.find(path);
        bool here = l != local.end(), there = r != remote.end();
        // With 1 agreed, 2 on both sides makes it 2; 2 here and 3 there, or a file on one side
        // only, leaves it at 1.
        if (here && there && l->second == r->second)
            agreed[path] = l->second;
        else if (!here && !there)
            agreed.erase(path);
    }
}

}  // namespace mw

#include "files/scan.h"

#include <algorithm>
#include <chrono>
#include <sstream>

#include "files/contract.h"
#include "files/ignore.h"
#include "platform/error.h"
#include "platform/sha256.h"
#include "platform/text.h"

namespace mw {

namespace {

// An edit this close before a scan may share its time stamp with the read that scan made.
constexpr int64_t kRacyWindowNs = 2'000'000'000;

int64_t wallClockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool sameRecord(const FileStat& a, const FileStat& b) {
    return a.size == b.size && a.mtimeNs == b.mtimeNs && a.ctimeNs == b.ctimeNs && a.device == b.device &&
           a.inode == b.inode;
}

std::string_view firstPart(std::string_view path) { return path.substr(0, path.find('/')); }

std::string parentOf(const std::string& rel) {
    size_t slash = rel.rfind('/');
    return slash == std::string::npos ? "" : rel.substr(0, slash);
}

std::string nameOf(const std::string& rel) { return rel.substr(rel.rfind('/') + 1); }

// Whether path is below (or is) folder.
bool within(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

}  // namespace

// Walks folders and reads files into a scan, as scan and rescan share it.
class Walker {
public:
    Walker(const std::string& dir, HashCache* cache, Scan& out)
        : dir_(dir), patterns_(loadIgnore(dir)), cache_(cache), out_(out) {}

    // Each file afresh, without trusting the cache's records (rescan: it was named as changed).
    bool readEveryFile = false;
    uint64_t pass = 0;
    int64_t lastStartNs = 0;

    bool ignoredPath(const std::string& rel, bool isDir) const { return ignored(rel, isDir, patterns_); }

    // One entry of a folder, relative to the scanned folder.
    void entry(const std::string& rel, bool isDir) {
        if (isTemporaryName(nameOf(rel))) {
            out_.Temporaries.push_back(joinPath(dir_, rel));
            return;
        }
        if (ignored(rel, isDir, patterns_)) return;
        if (isDir)
            tree(rel);
        else
            file(rel);
    }

    // Everything below a folder (rel "" for the scanned folder itself), depth first in byte
    // order of names, with an explicit stack.
    void tree(const std::string& rel) {
        struct Level {
            std::string rel;
            std::vector<DirEntry> entries;
            size_t next = 0;
        };
        std::vector<Level> stack;
        stack.push_back({rel, listDir(rel.empty() ? dir_ : joinPath(dir_, rel))});
        while (!stack.empty()) {
            Level& level = stack.back();
            if (level.next == level.entries.size()) {
                stack.pop_back();
                continue;
            }
            const DirEntry& e = level.entries[level.next++];
            std::string child = level.rel.empty() ? e.name : level.rel + "/" + e.name;
            if (e.isDir && !isTemporaryName(e.name) && !ignored(child, true, patterns_)) {
                std::vector<DirEntry> entries = listDir(joinPath(dir_, child));
                stack.push_back({std::move(child), std::move(entries)});
                continue;
            }
            entry(child, e.isDir);
        }
    }

private:
    // A file: anything that is not a real folder; a symbolic link is read through, never walked into.
    void file(const std::string& rel) {
        if (!isPackagePath(rel)) {
            if (themeDirs.count(std::string(firstPart(rel)))) out_.Skipped.push_back(rel);
            return;
        }
        std::string abs = joinPath(dir_, rel);
        FileStat st = cache_ ? cache_->stat(abs) : statPath(abs);
        // A pipe or device would block or never end; a link to a folder cannot be read.
        if (st.exists && !st.isRegular) throw FileError("read", abs, st.isDir ? "is a directory" : "not a regular file");
        LocalFile local{rel, abs, 0, ""};
        HashCache::Record* record = nullptr;
        bool trusted = false;
        if (cache_) {
            auto [it, added] = cache_->records_.try_emplace(rel);
            record = &it->second;
            trusted = !readEveryFile && !added && !record->checksum.empty() && st.exists &&
                      sameRecord(record->stat, st) && st.mtimeNs < lastStartNs - kRacyWindowNs;
        }
        if (trusted) {
            local.Size = record->stat.size;
            local.Checksum = record->checksum;
            record->pass = pass;
        } else {
            FileDigest d = hashFile(abs);
            local.Size = d.size;
            local.Checksum = std::move(d.checksum);
            FileStat after = cache_ ? cache_->stat(abs) : statPath(abs);
            bool settled = after.size == st.size && after.mtimeNs == st.mtimeNs && d.size == st.size;
            if (!settled) out_.Unsettled.push_back(rel);
            // What was read while the file changed is not worth remembering.
            if (record) *record = {st, settled ? local.Checksum : "", pass};
        }
        out_.Files.insert_or_assign(rel, std::move(local));
    }

    const std::string& dir_;
    const std::vector<std::string> patterns_;
    HashCache* cache_;
    Scan& out_;
};

HashCache::HashCache() : stat(statPath), now(wallClockNs) {}

namespace {
constexpr std::string_view kCacheHeader = "merrowick-hashes 1 ";
}  // namespace

// "<checksum> <size> <mtime> <ctime> <device> <inode> <path>": theme paths have no spaces or
// line breaks in them (the contract's characters only).
std::string HashCache::save() const {
    std::string out(kCacheHeader);
    out += std::to_string(lastStartNs_) + "\n";
    for (const auto& [path, r] : records_) {
        if (r.checksum.empty()) continue;
        const FileStat& st = r.stat;
        out += r.checksum + ' ' + std::to_string(st.size) + ' ' + std::to_string(st.mtimeNs) + ' ' +
               std::to_string(st.ctimeNs) + ' ' + std::to_string(st.device) + ' ' + std::to_string(st.inode) + ' ' +
               path + '\n';
    }
    return out;
}

void HashCache::load(std::string_view text) {
    records_.clear();
    lastStartNs_ = 0;
    if (!startsWith(text, kCacheHeader)) return;
    std::unordered_map<std::string, Record> records;
    int64_t started = 0;
    std::istringstream in{std::string(text.substr(kCacheHeader.size()))};
    if (!(in >> started)) return;
    Record r;
    std::string path;
    while (in >> r.checksum >> r.stat.size >> r.stat.mtimeNs >> r.stat.ctimeNs >> r.stat.device >> r.stat.inode >>
           path) {
        if (r.checksum.size() != 64 || !isPackagePath(path)) return;
        r.stat.exists = r.stat.isRegular = true;
        records[path] = r;
    }
    if (!in.eof()) return;
    records_ = std::move(records);
    lastStartNs_ = started;
}

Scan scan(const std::string& dir, HashCache* cache) {
    Scan out;
    Walker walker(dir, cache, out);
    const int64_t started = cache ? cache->now() : 0;
    if (cache) {
        walker.pass = ++cache->pass_;
        walker.lastStartNs = cache->lastStartNs_;
    }
    walker.tree("");
    std::sort(out.Skipped.begin(), out.Skipped.end());
    std::sort(out.Unsettled.begin(), out.Unsettled.end());

    if (cache) {
        std::erase_if(cache->records_, [&](const auto& r) { return r.second.pass != walker.pass; });
        cache->lastStartNs_ = started;
    }
    return out;
}

void rescan(const std::string& dir, const std::set<std::string>& paths, Scan& scan, HashCache& cache) {
    Scan found;
    Walker walker(dir, &cache, found);
    walker.readEveryFile = true;
    walker.pass = cache.pass_;
    std::map<std::string, std::vector<DirEntry>> listings;  // each folder listed once
    for (const std::string& path : paths) {
        std::erase_if(scan.Files, [&](const auto& f) { return within(f.first, path); });
        std::erase_if(scan.Skipped, [&](const std::string& p) { return within(p, path); });
        std::erase_if(cache.records_, [&](const auto& r) { return within(r.first, path); });
    }
    for (const std::string& path : paths) {
        // A path inside an ignored folder or one of the tool's temporary folders is not the theme's.
        bool hidden = false;
        for (std::string up = parentOf(path); !up.empty() && !hidden; up = parentOf(up))
            hidden = isTemporaryName(nameOf(up)) || walker.ignoredPath(up, true);
        if (hidden) continue;
        std::string parent = parentOf(path);
        auto listing = listings.find(parent);
        if (listing == listings.end()) {
            std::vector<DirEntry> entries;
            try {
                entries = listDir(parent.empty() ? dir : joinPath(dir, parent));
            } catch (const FileError&) {
                // The folder is gone: so is the path.
            }
            listing = listings.emplace(parent, std::move(entries)).first;
        }
        const std::string name = nameOf(path);
        auto e = std::find_if(listing->second.begin(), listing->second.end(),
                              [&](const DirEntry& d) { return d.name == name; });
        if (e == listing->second.end()) continue;  // gone
        try {
            walker.entry(path, e->isDir);
        } catch (const FileError& error) {
            if (error.notFound()) continue;  // gone while it was looked at
            throw;
        }
    }
    for (auto& [path, file] : found.Files) scan.Files.insert_or_assign(path, std::move(file));
    scan.Skipped.insert(scan.Skipped.end(), found.Skipped.begin(), found.Skipped.end());
    std::sort(scan.Skipped.begin(), scan.Skipped.end());
    scan.Skipped.erase(std::unique(scan.Skipped.begin(), scan.Skipped.end()), scan.Skipped.end());
    scan.Temporaries = std::move(found.Temporaries);
    scan.Unsettled = std::move(found.Unsettled);
    std::sort(scan.Unsettled.begin(), scan.Unsettled.end());
}

}  // namespace mw

#include "files/scan.h"

#include <algorithm>
#include <chrono>

#include "files/contract.h"
#include "files/ignore.h"
#include "platform/error.h"
#include "platform/sha256.h"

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

}  // namespace

HashCache::HashCache() : stat(statPath), now(wallClockNs) {}

Scan scan(const std::string& dir, HashCache* cache) {
    const std::vector<std::string> patterns = loadIgnore(dir);
    const int64_t started = cache ? cache->now() : 0;
    const uint64_t pass = cache ? ++cache->pass_ : 0;
    Scan out;

    // Depth first with an explicit stack: each level is a folder's entries in byte order.
    struct Level {
        std::string rel;
        std::vector<DirEntry> entries;
        size_t next = 0;
    };
    std::vector<Level> stack;
    stack.push_back({"", listDir(dir)});
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.entries.size()) {
            stack.pop_back();
            continue;
        }
        const DirEntry& entry = level.entries[level.next++];
        std::string rel = level.rel.empty() ? entry.name : level.rel + "/" + entry.name;
        if (isTemporaryName(entry.name)) {
            out.Temporaries.push_back(joinPath(dir, rel));
            continue;
        }
        if (ignored(rel, entry.isDir, patterns)) continue;
        std::string abs = joinPath(dir, rel);
        if (entry.isDir) {
            std::vector<DirEntry> entries = listDir(abs);
            stack.push_back({std::move(rel), std::move(entries)});
            continue;
        }
        // Anything else is a file; a symbolic link is read through, never walked into.
        if (!isPackagePath(rel)) {
            if (themeDirs.count(std::string(firstPart(rel)))) out.Skipped.push_back(std::move(rel));
            continue;
        }
        FileStat st = cache ? cache->stat(abs) : statPath(abs);
        // A pipe or device would block or never end; a link to a folder cannot be read.
        if (st.exists && !st.isRegular) throw FileError("read", abs, st.isDir ? "is a directory" : "not a regular file");
        LocalFile file{rel, abs, 0, ""};
        HashCache::Record* record = nullptr;
        bool trusted = false;
        if (cache) {
            auto [it, added] = cache->records_.try_emplace(rel);
            record = &it->second;
            trusted = !added && !record->checksum.empty() && st.exists && sameRecord(record->stat, st) &&
                      st.mtimeNs < cache->lastStartNs_ - kRacyWindowNs;
        }
        if (trusted) {
            file.Size = record->stat.size;
            file.Checksum = record->checksum;
            record->pass = pass;
        } else {
            FileDigest d = hashFile(abs);
            file.Size = d.size;
            file.Checksum = std::move(d.checksum);
            if (record) *record = {st, file.Checksum, pass};
        }
        out.Files.emplace(std::move(rel), std::move(file));
    }
    std::sort(out.Skipped.begin(), out.Skipped.end());

    if (cache) {
        std::erase_if(cache->records_, [&](const auto& r) { return r.second.pass != pass; });
        cache->lastStartNs_ = started;
    }
    return out;
}

}  // namespace mw

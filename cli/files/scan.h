// The folder scan: the files of a theme folder under the contract, with their checksums.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/fs.h"

namespace mw {

// One file of the folder that is under the contract.
struct LocalFile {
    std::string Path;      // theme path: relative to the scanned folder, "/" between parts
    std::string Abs;       // where the walk found it: the scanned folder joined with Path
    int64_t Size = 0;      // bytes read
    std::string Checksum;  // SHA-256, 64 lower-case hex characters
};

struct Scan {
    std::map<std::string, LocalFile> Files;  // every file under the contract that is not ignored
    std::vector<std::string> Skipped;        // files below a theme folder that break the contract, byte order
    // The tool's own temporary files and folders found on the way (absolute paths): never theme
    // files, whatever folder they are in; an interrupted run may have left them.
    std::vector<std::string> Temporaries;
    // Files whose size or modification time changed while they were read (an editor or a build
    // still writing them): their checksum may be of half a file. Byte order.
    std::vector<std::string> Unsettled;
};

class HashCache;

// Walks dir depth first in byte order of names, leaving out ignored paths (ignored folders are
// not entered; symbolic links are read, never entered). Throws on a missing or unreadable
// folder and on a file under the contract that cannot be read. With a cache, files whose
// record is unchanged since the previous scan keep their checksum without being read.
Scan scan(const std::string& dir, HashCache* cache = nullptr);

// Brings an earlier scan of dir up to date for these paths alone (files or folders, relative,
// "/" between parts), for a watcher that names what changed: each path is looked at again as
// scan would (a folder walked whole), and what is no longer there leaves the scan. The ignore
// file is read again; a change of the ignore file itself needs a whole scan. Named files are
// always read afresh; the cache learns them. Temporaries and Unsettled list what these paths
// held. Throws only on a file under the contract that cannot be read.
void rescan(const std::string& dir, const std::set<std::string>& paths, Scan& scan, HashCache& cache);

// Checksums kept by the watch loop from one scan to the next. A file is hashed again when its
// size, modification time, change time or identity (device and inode) differs from the
// record of the last scan, and always when it was modified less than two seconds before the
// previous scan started: a clock that ticks coarsely can hide an edit made in the same tick
// as the earlier read. Files gone from the folder are dropped.
class HashCache {
public:
    HashCache();

    // The number of files remembered.
    size_t size() const { return records_.size(); }

    // The records as text, to keep from one run of the tool to the next: a first line with the
    // last scan's start, then one line a file. load() takes such a text back; any other text
    // leaves the cache empty (every file is read again).
    std::string save() const;
    void load(std::string_view text);

    // Where file records and the time come from; tests replace them.
    std::function<FileStat(const std::string&)> stat;
    std::function<int64_t()> now;  // wall clock, nanoseconds since the epoch

private:
    friend class Walker;
    friend Scan scan(const std::string& dir, HashCache* cache);
    friend void rescan(const std::string& dir, const std::set<std::string>& paths, Scan& scan, HashCache& cache);
    struct Record {
        FileStat stat;
        std::string checksum;
        uint64_t pass = 0;  // the last scan that saw the file
    };
    std::unordered_map<std::string, Record> records_;
    uint64_t pass_ = 0;
    // When the last complete scan started. A failed scan leaves it, so the records it updated
    // are judged against an earlier start: stricter, never looser.
    int64_t lastStartNs_ = 0;
};

}  // namespace mw

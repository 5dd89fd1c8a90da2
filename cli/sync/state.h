// The sync state: what a folder and a store theme last agreed on, so that a sync can tell a
// change made here from one made in the store (by a colleague, an app, the online editor).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/records.h"
#include "files/scan.h"
#include "platform/environment.h"

namespace mw {

// Theme path -> the checksum both the folder and the store theme held when they last agreed.
using Agreed = std::map<std::string, std::string>;

// Theme path -> checksum, of one side.
using Checksums = std::map<std::string, std::string>;

// Each side's checksums as a map.
Checksums checksumsOf(const std::vector<RemoteFile>& remote);
Checksums checksumsOf(const Scan& scan);

// The record of one folder, store API address and theme, kept in the per-user cache folder
// (never in the theme folder): one small file each, written whole through a temporary file,
// readable by the user alone since it names the theme's paths.
class SyncState {
public:
    // The record for this folder (absolute), API address and theme id. Without a per-user cache
    // folder there is none, and nothing is remembered.
    SyncState(const Environment& env, const std::string& dir, const std::string& api, const std::string& themeID);

    // What was agreed; nothing when there is no record to trust (none yet, unreadable, not
    // valid, or another folder's), and the sync then compares the two sides alone.
    std::optional<Agreed> load() const;

    // Keeps agreed as the record. A record that cannot be written is left as it was: an older
    // agreement only makes the next sync more careful, never less.
    void save(const Agreed& agreed) const;

    // The record's file; "" when there is none.
    const std::string& file() const { return file_; }

private:
    std::string file_, dir_, api_, theme_;
};

// Scans dir (see files/scan.h) with the checksums the last run of the tool kept for it in the
// per-user cache folder, so that only the files changed since are read, and keeps the new ones
// for the next run. into, when given, receives the cache to go on with (the watch loop). Without
// a cache folder, or with a kept file that cannot be read, every file is read.
Scan scanKept(const Environment& env, const std::string& dir, HashCache* into = nullptr);

// Brings an agreement up to date after a sync, for the paths the sync covered: a path both sides
// now hold with the same checksum is agreed on that checksum, one that neither holds is
// forgotten, and one where they differ keeps what was agreed before.
void agree(Agreed& agreed, const Checksums& local, const Checksums& remote,
           const std::function<bool(const std::string& path)>& covered);

}  // namespace mw

// The change plans: what to upload and delete to bring a store theme in step with a folder, and
// what to download to bring a folder in step with a store theme.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "api/records.h"
#include "files/scan.h"
#include "sync/rules.h"

namespace mw {

struct pushPlan {
    std::vector<LocalFile> uploads;    // in upload order
    std::vector<std::string> deletes;  // in the order of the store theme's file list

    bool empty() const { return uploads.empty() && deletes.empty(); }
    // The dry-run listing: "  upload P", "  delete P", then the counts.
    void print(std::ostream& out) const;
};

// Whether store files missing from the folder are deleted.
enum class Deletions { Allowed, Kept };

// Compares a scanned folder with a store theme's files. Pure: reads nothing, sends nothing.
pushPlan diff(const Scan& scan, const std::vector<RemoteFile>& remote, const std::vector<std::string>& globs,
              Deletions deletions);

// Puts uploads in upload order (see order).
void sortUploads(std::vector<LocalFile>& uploads);

// The upload sort key: a rank digit for the path's first folder, then the whole path.
std::string order(const std::string& path);

// A store file to bring into the folder, and where below the folder it goes.
struct Fetch {
    RemoteFile remote;
    std::string relative;  // the store's path made safe: "/" between parts, nothing that climbs out
};

struct pullPlan {
    std::vector<Fetch> downloads;  // in the order of the store theme's file list
};

// What a pull brings: the store's files that the globs select and the folder lacks or holds
// with another checksum. A store path that could reach outside the folder is left out. Pure.
pullPlan diffPull(const Scan& scan, const std::vector<RemoteFile>& remote, const std::vector<std::string>& globs);

}  // namespace mw

// The change plan: what to upload and delete to bring a store theme in step with a folder.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "files/scan.h"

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

// Files under demo/ belong to the store's demo content and are never pushed or deleted.
bool isDemo(std::string_view path);

}  // namespace mw

// The change plan: what to upload and delete to bring a store theme in step with a folder.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "commands/console.h"
#include "files/scan.h"

namespace mw {

struct pushPlan {
    std::vector<LocalFile> uploads;    // in upload order
    std::vector<std::string> deletes;  // in the order of the store theme's file list

    bool empty() const { return uploads.empty() && deletes.empty(); }
    // The dry-run listing: "  upload P", "  delete P", then the counts.
    void print(std::ostream& out) const;
};

// Compares a scanned folder with a store theme's files. Pure: reads nothing, sends nothing.
pushPlan diff(const Scan& scan, const std::vector<RemoteFile>& remote, const std::vector<std::string>& globs,
              bool allowDelete);

// The upload sort key: a rank digit for the path's first folder, then the whole path.
std::string order(const std::string& path);

// Files under demo/ belong to the store's demo content and are never pushed or deleted.
bool isDemo(std::string_view path);

// Uploads, then deletes, one at a time; keeps going past refusals and reports them together on
// io.err, then throws "<n> of <m> changes were refused". On success prints the "Pushed" line.
void apply(Client& client, const std::string& themeID, const pushPlan& plan, bool verbose, Console& io);

}  // namespace mw

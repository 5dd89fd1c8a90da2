/*
 * Turns a folder scan and a store's file list into a plan by matching paths and comparing
 * checksums. diff walks the store's list first, for changed and missing files, then the scan for
 * files the store lacks, and sorts the uploads last. diffPull needs only the store's list and
 * keeps its order. Neither changes its inputs, so a plan is as current as the scan and the list it
 * came from.
 */
#include "sync/plan.h"

#include <algorithm>
#include <optional>
#include <ostream>
#include <unordered_set>

#include "files/ignore.h"
#include "files/safe_path.h"
#include "sync/report.h"

namespace mw {

std::string order(const std::string& path) {
    static const std::pair<const char*, char> ranks[] = {
        {"assets", '1'},   {"locales", '2'},  {"config", '3'}, {"snippets", '4'},
        {"blocks", '5'},   {"sections", '6'}, {"layout", '7'}, {"templates", '8'},
    };
    // A path without "/" gives npos, so the whole name is taken: "theme.json" matches no folder
    // and keeps rank '9'.
    std::string_view first = std::string_view(path).substr(0, path.find('/'));
    char rank = '9';
    for (const auto& [name, r] : ranks)
        if (first == name) rank = r;
    return rank + path;
}

pushPlan diff(const Scan& scan, const std::vector<RemoteFile>& remote, const std::vector<std::string>& globs,
              Deletions deletions) {
    pushPlan plan;
    std::unordered_set<std::string> seen;
    for (const RemoteFile& r : remote) {
        // Noted before any test can skip the file. Otherwise an unchanged file, or settings held
        // back for the store, would look new to the second loop and be uploaded.
        seen.insert(r.Path);
        auto local = scan.Files.find(r.Path);
        if (!matchesOnly(r.Path, globs)) continue;
        if (local != scan.Files.end()) {
            // The store edits settings_data.json itself (theme editor); only an explicit glob overwrites it.
            bool settingsKept = r.Path == "config/settings_data.json" && globs.empty();
            // Checksums are compared as text, so "abc" and "ABC" count as different.
            if (local->second.Checksum != r.Checksum && !settingsKept && !isDemo(r.Path))
                plan.uploads.push_back(local->second);
        } else if (deletions == Deletions::Allowed && mayDelete(r.Path)) {
            plan.deletes.push_back(r.Path);
        }
    }
    for (const auto& [path, file] : scan.Files)
        if (!seen.count(path) && matchesOnly(path, globs) && !isDemo(path)) plan.uploads.push_back(file);
    sortUploads(plan.uploads);
    return plan;
}

// Sorts small keys with their positions, so each LocalFile is moved only into its final place. The
// position also breaks ties, which keeps entries of the same path in their given order.
void sortUploads(std::vector<LocalFile>& uploads) {
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(uploads.size());
    for (size_t i = 0; i < uploads.size(); ++i) keys.emplace_back(order(uploads[i].Path), i);
    std::sort(keys.begin(), keys.end());
    std::vector<LocalFile> sorted;
    sorted.reserve(keys.size());
    // This empties the entries of uploads, which is fine only because the whole vector is replaced
    // right after.
    for (const auto& k : keys) sorted.push_back(std::move(uploads[k.second]));
    uploads = std::move(sorted);
}

void pushPlan::print(std::ostream& out) const {
    for (const LocalFile& f : uploads) writeChange(out, Change::Upload, f.Path);
    for (const std::string& p : deletes) writeChange(out, Change::Delete, p);
    out << uploads.size() << " to upload, " << deletes.size() << " to delete.\n";
}

pullPlan diffPull(const Scan& scan, const std::vector<RemoteFile>& remote, const std::vector<std::string>& globs) {
    pullPlan plan;
    for (const RemoteFile& r : remote) {
        if (!matchesOnly(r.Path, globs)) continue;
        std::optional<std::string> relative = safeRelativePath(r.Path);
        // An unsafe path is dropped without a word; the caller gets no sign of it in the plan.
        if (!relative) continue;
        auto have = scan.Files.find(r.Path);
        if (have != scan.Files.end() && have->second.Checksum == r.Checksum) continue;
        plan.downloads.push_back({r, std::move(*relative)});
    }
    return plan;
}

}  // namespace mw

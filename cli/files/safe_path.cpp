/*
 * Turns a foreign name into a relative path by text alone, then asks the disk whether writing
 * there would pass through a link. The guard answers from a per-folder cache where it can and
 * hands the remaining targets to the free function.
 */
#include "files/safe_path.h"

#include <algorithm>

#include "platform/error.h"
#include "platform/fs.h"

namespace mw {

std::optional<std::string> safeRelativePath(std::string_view raw) {
    std::string name(raw);
    // Must come first: the checks below look for "/" alone, so "\abs.txt" is caught as absolute
    // only once converted.
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.find("..") != std::string::npos || name.find('\0') != std::string::npos) return std::nullopt;
    if (!name.empty() && name[0] == '/') return std::nullopt;
    bool driveLetter = name.size() >= 2 && name[1] == ':' &&
                       ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
    if (driveLetter) return std::nullopt;
    std::string clean;
    for (size_t at = 0; at <= name.size();) {
        size_t slash = std::min(name.find('/', at), name.size());
        std::string_view part(name.data() + at, slash - at);
        if (!part.empty() && part != ".") {
            if (!clean.empty()) clean += '/';
            clean += part;
        }
        at = slash + 1;
    }
    if (clean.empty()) return std::nullopt;
    return clean;
}

bool leadsOutside(const std::string& dir, const std::string& target) {
    if (staysInside(dir, target)) return false;
    // Climbs to the nearest existing ancestor, to tell a plain file blocking the way from a link
    // leading out.
    for (std::string p = dirName(target); p.size() > dir.size(); p = dirName(p)) {
        FileStat st = statPath(p);
        if (!st.exists) continue;
        if (!st.isDir) throw FileError("mkdir", p, "not a directory");
        break;
    }
    return true;
}

bool OutsideGuard::leadsOutside(const std::string& target) {
    std::string folder = dirName(target);
    auto it = folderInside_.find(folder);
    if (it == folderInside_.end()) {
        bool inside = staysInside(dir_, folder);
        if (inside) {
            FileStat st = statPath(folder);
            inside = !st.exists || st.isDir;
        }
        // A plain file in the folder's place is stored as false, so each target below it takes the
        // full check and gets its error again.
        it = folderInside_.emplace(std::move(folder), inside).first;
    }
    if (it->second && !isLink(target)) return false;
    return mw::leadsOutside(dir_, target);
}

}  // namespace mw

// Folder scans made for tests, and the archive of a scan in memory.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "files/scan.h"
#include "files/zip.h"
#include "files/zip_format.h"
#include "platform/sha256.h"
#include "temp_folder.h"

namespace mw {

// The scan of files that are not on disk: each path with the checksum given, and the paths
// the scan found still being written.
inline Scan scanOf(const std::map<std::string, std::string>& checksums, std::vector<std::string> unsettled = {}) {
    Scan s;
    for (const auto& [path, sum] : checksums) s.Files[path] = LocalFile{path, "/nonexistent/" + path, 1, sum};
    s.Unsettled = std::move(unsettled);
    return s;
}

// Writes each (path, content) below folder; returns their scan, as the folder scan makes it.
inline Scan scanOf(const TempFolder& folder, const std::vector<std::pair<std::string, std::string>>& files) {
    Scan s;
    for (const auto& [path, content] : files) {
        std::string abs = folder.write(path, content);
        s.Files[path] = LocalFile{path, abs, int64_t(content.size()), sha256Hex(content)};
    }
    return s;
}

// The archive of a scan, whole; limits lowered reach ZIP64 with small files.
inline std::string zipOf(const Scan& scan, const zip::Limits& limits = {}) {
    std::string archive;
    zip::buildZip(scan, [&](const char* data, size_t n) { archive.append(data, n); }, limits);
    return archive;
}

}  // namespace mw

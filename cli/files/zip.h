// Theme archives: ZIP files with one Deflate entry per scanned file, and their unpacking.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "files/scan.h"

namespace mw {

// Receives an archive piece by piece, in order.
using ByteSink = std::function<void(const char*, size_t)>;

// Streams the archive of a scan into sink: one entry per file of scan.Files in byte order of
// path, read again from Abs in blocks and deflated at level 5. Memory stays the same whatever
// the files' sizes. Headers carry no time, attributes or comments, so unchanged files always
// give the same bytes. A file that cannot be read throws after part of the archive has gone
// to sink: callers that write it somewhere keep it only when buildZip returns. packed, when
// given, is told of each file once it is in the archive.
void buildZip(const Scan& scan, const ByteSink& sink, const std::function<void(const LocalFile&)>& packed = {});

// The most an archive is taken to hold: a starter archive larger than this is refused as it
// arrives, and an archive whose files add up to more is not unpacked.
inline constexpr size_t kMaxArchiveSize = size_t(1) << 30;
// An entry of more than a mebibyte that packs better than this is not unpacked: real theme
// files (markup, images, fonts) never do, a file made to fill the disk does.
inline constexpr uint64_t kMaxPackingRatio = 200;

// Unpacks the files of an archive into dir, creating dir and any missing folders (0755) and
// writing each file atomically (0644). Folder entries, names with ".." and absolute names
// (a leading "/" or a drive letter) are left out; backslashes in names are read as "/".
// Returns the number of files written. Throws on a damaged archive (before writing anything
// when the directory itself is damaged), before writing anything on an archive that would
// unpack to more than kMaxArchiveSize or holds an entry packed better than kMaxPackingRatio,
// and on an entry that would land outside dir.
int unzipTo(std::string_view archive, const std::string& dir);

// Calls each(name, isDir, content) for every entry in central directory order. name is as
// stored (backslashes kept); isDir comes from a final "/" (or "\") or the entry's attributes.
// content is inflated and CRC-checked; folders get none. Throws on damage.
void forEachZipEntry(std::string_view archive,
                     const std::function<void(const std::string& name, bool isDir, const std::string& content)>& each);

}  // namespace mw

#include <algorithm>
#include <optional>

#include "files/safe_path.h"
#include "files/zip.h"
#include "files/zip_reader.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace mw {

int unzipTo(std::string_view archive, const std::string& dir) {
    zip::Reader reader(archive);
    // The sizes the directory declares are what the reader will inflate at most: judged before
    // anything is written, so that a refused archive leaves nothing behind.
    uint64_t total = 0;
    for (const zip::Entry& e : reader.entries()) {
        if (e.isDir || !safeRelativePath(e.name)) continue;
        total += e.size;
        if (e.size > (uint64_t(1) << 20) && e.size / std::max<uint64_t>(e.compressedSize, 1) >= kMaxPackingRatio)
            throw Error("zip: " + quote(e.name) + " packs " + std::to_string(e.size) + " bytes into " +
                        std::to_string(e.compressedSize) + ", more than " + std::to_string(kMaxPackingRatio) +
                        " to 1: not unpacked");
    }
    if (total > kMaxArchiveSize)
        throw Error("zip: the archive's files add up to " + std::to_string(total) + " bytes, more than " +
                    std::to_string(kMaxArchiveSize >> 20) + " MiB: not unpacked");
    int written = 0;
    OutsideGuard guard(dir);
    for (const zip::Entry& e : reader.entries()) {
        if (e.isDir) continue;
        std::optional<std::string> name = safeRelativePath(e.name);
        if (!name) continue;
        makeDirs(dir, 0755);
        std::string target = joinPath(dir, *name);
        // The name is clean, but a symbolic link already in the folder could still lead out.
        if (guard.leadsOutside(target)) throw Error("zip: " + quote(e.name) + " would be written outside " + dir);
        makeDirs(dirName(target), 0755);
        writeFileAtomicStream(target, WriteOptions{}, [&](const ByteSink& write) { reader.read(e, write); });
        ++written;
    }
    return written;
}

}  // namespace mw

/*
 * Feeds a buffer, or a file block by block, into a fresh Sha256 object, then reads its digest
 * once.
 */
#include "platform/sha256.h"

#include "platform/fs.h"

namespace mw {

std::string sha256Hex(std::string_view data) {
    Sha256 h;
    h.update(data.data(), data.size());
    return h.hex();
}

FileDigest hashFile(const std::string& path) {
    Sha256 h;
    FileDigest d;
    d.size = readFileBlocks(path, [&](const char* p, size_t n) { h.update(p, n); });
    d.checksum = h.hex();
    return d;
}

}  // namespace mw

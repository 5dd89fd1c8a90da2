// Reading ZIP archives held in memory: the central directory first, then each entry's data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/zip.h"

namespace mw::zip {

struct Entry {
    std::string name;  // as stored
    bool isDir = false;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint64_t dataOffset = 0;  // where the entry's stored bytes begin
};

// The largest entry that read() hands out as one string.
constexpr uint64_t kMaxInMemory = uint64_t(1) << 30;

class Reader {
public:
    // Reads and checks the central directory and every local header: each entry's data must
    // lie before the directory and no two entries may share bytes. Throws Error on damage.
    explicit Reader(std::string_view archive);

    const std::vector<Entry>& entries() const { return entries_; }

    // Streams an entry's content (Store or Deflate) into sink and checks its size and CRC-32.
    // Never inflates more than the entry's declared size; throws Error on damage.
    void read(const Entry& e, const ByteSink& sink) const;

    // The whole content; refuses entries declared larger than kMaxInMemory.
    std::string read(const Entry& e) const;

private:
    std::string_view archive_;
    std::vector<Entry> entries_;
};

}  // namespace mw::zip

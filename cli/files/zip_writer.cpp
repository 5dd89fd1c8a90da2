// The ZIP writer. Entries are streamed (data descriptors after the data) so that no file is
// held whole; only the central directory's few fields per entry are kept until the end.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "files/zip.h"
#include "files/zip_format.h"
#include "platform/error.h"
#include "platform/fs.h"

namespace mw {

namespace zip {

namespace {

constexpr int kLevel = 5;
constexpr size_t kOutBlock = 256 * 1024;

// Output gathered into large blocks before it reaches the sink, with the running offset.
class Output {
public:
    explicit Output(const ByteSink& sink) : sink_(sink), buf_(kOutBlock) {}

    uint64_t offset() const { return offset_; }

    void write(std::string_view bytes) {
        if (bytes.size() > kOutBlock - used_) flush();
        if (bytes.size() > kOutBlock) {
            sink_(bytes.data(), bytes.size());
        } else {
            std::memcpy(buf_.data() + used_, bytes.data(), bytes.size());
            used_ += bytes.size();
        }
        offset_ += bytes.size();
    }

    // Room for the compressor to write into directly; commit() takes what it wrote.
    char* room(size_t& n) {
        if (kOutBlock - used_ < kMinRoom) flush();
        n = kOutBlock - used_;
        return buf_.data() + used_;
    }
    void commit(size_t n) {
        used_ += n;
        offset_ += n;
    }

    void flush() {
        if (used_ > 0) sink_(buf_.data(), used_);
        used_ = 0;
    }

private:
    static constexpr size_t kMinRoom = 4096;
    const ByteSink& sink_;
    std::vector<char> buf_;
    size_t used_ = 0;
    uint64_t offset_ = 0;
};

// Raw Deflate (no zlib header), one stream reset for every entry.
class Deflater {
public:
    Deflater() {
        if (deflateInit2(&z_, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw Error("zip: cannot start the compressor");
    }
    ~Deflater() { deflateEnd(&z_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void reset() { deflateReset(&z_); }

    // Compresses n bytes (at most 1 GiB), or with finish ends the stream; returns the bytes
    // written to out.
    uint64_t run(const char* data, size_t n, bool finish, Output& out) {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z_.avail_in = uInt(n);
        uint64_t written = 0;
        int ret;
        do {
            size_t room = 0;
            z_.next_out = reinterpret_cast<Bytef*>(out.room(room));
            z_.avail_out = uInt(room);
            ret = deflate(&z_, finish ? Z_FINISH : Z_NO_FLUSH);
            if (ret == Z_STREAM_ERROR) throw Error("zip: the compressor failed");
            out.commit(room - z_.avail_out);
            written += room - z_.avail_out;
            // With room left over and no finish, deflate has taken all the input.
        } while (z_.avail_out == 0 || (finish && ret != Z_STREAM_END));
        return written;
    }

private:
    z_stream z_{};
};

struct Written {
    const std::string* name;
    uint32_t crc;
    uint64_t compressedSize;
    uint64_t size;
    uint64_t offset;
    uint16_t version;
};

// More than Deflate can make of n bytes at worst (zlib's own bound is n + n/4096 + n/16384
// + a few bytes), computed in 64 bits on every system.
uint64_t worstCompressed(uint64_t n) { return n + (n >> 10) + 64; }

bool nonAscii(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return uint8_t(c) >= 0x80; });
}

// The header before an entry's data. The sizes are known only afterwards (they follow the data,
// in its descriptor); a file big enough to need 64-bit sizes says so up front with a ZIP64
// field, so that a reader going through the archive from the start knows the descriptor's width.
std::string localHeader(const Written& w, bool wide) {
    const std::string& path = *w.name;
    std::string header;
    put32(header, kLocalSig);
    put16(header, w.version);
    put16(header, kFlagDescriptor | (nonAscii(path) ? kFlagUtf8 : 0));
    put16(header, kDeflate);
    put32(header, 0);  // time and date
    put32(header, 0);  // CRC-32, in the descriptor
    put32(header, wide ? 0xFFFFFFFF : 0);
    put32(header, wide ? 0xFFFFFFFF : 0);
    put16(header, uint16_t(path.size()));
    put16(header, wide ? 20 : 0);
    header += path;
    if (wide) {
        put16(header, kZip64ExtraId);
        put16(header, 16);
        put64(header, 0);
        put64(header, 0);
    }
    return header;
}

// Deflates the file into out as it is read, in blocks; gives w its CRC-32 and sizes.
void packData(const LocalFile& file, Deflater& deflater, Output& out, Written& w) {
    deflater.reset();
    uLong crc = crc32(0, nullptr, 0);
    readFileBlocks(file.Abs, [&](const char* data, size_t n) {
        for (size_t done = 0; done < n;) {
            size_t chunk = std::min<size_t>(n - done, size_t(1) << 30);
            crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data + done), chunk);
            w.compressedSize += deflater.run(data + done, chunk, false, out);
            done += chunk;
        }
        w.size += n;
    });
    w.compressedSize += deflater.run(nullptr, 0, true, out);
    w.crc = uint32_t(crc);
}

// The data descriptor after an entry's data, with 64-bit sizes where the local header said so.
std::string dataDescriptor(const Written& w, bool wide) {
    std::string header;
    put32(header, kDescriptorSig);
    put32(header, w.crc);
    if (wide) {
        put64(header, w.compressedSize);
        put64(header, w.size);
    } else {
        put32(header, uint32_t(w.compressedSize));
        put32(header, uint32_t(w.size));
    }
    return header;
}

// One entry: its local header, its data and its data descriptor.
Written packEntry(const std::string& path, const LocalFile& file, Deflater& deflater, Output& out,
                  const Limits& limits) {
    if (path.size() > 0xFFFF) throw Error("zip: a path of " + std::to_string(path.size()) + " bytes is too long");
    Written w{&path, 0, 0, 0, out.offset(), 20};
    bool wide = worstCompressed(uint64_t(std::max<int64_t>(file.Size, 0))) >= limits.max32;
    if (wide || w.offset >= limits.max32) w.version = 45;
    out.write(localHeader(w, wide));
    packData(file, deflater, out, w);
    if (!wide && (w.size >= limits.max32 || w.compressedSize >= limits.max32))
        throw Error("zip: " + path + " grew while it was being packed");
    out.write(dataDescriptor(w, wide));
    return w;
}

// An entry's record in the central directory.
std::string directoryEntry(const Written& w, const Limits& limits) {
    std::string extra;
    auto field32 = [&](uint64_t v) -> uint32_t {
        if (v < limits.max32) return uint32_t(v);
        put64(extra, v);
        return 0xFFFFFFFF;
    };
    // The ZIP64 field lists, in this order, only the values whose classic field overflows.
    uint32_t size32 = field32(w.size);
    uint32_t compressed32 = field32(w.compressedSize);
    uint32_t offset32 = field32(w.offset);
    if (!extra.empty()) {
        std::string head;
        put16(head, kZip64ExtraId);
        put16(head, uint16_t(extra.size()));
        extra = head + extra;
    }
    const std::string& name = *w.name;
    std::string header;
    put32(header, kCentralSig);
    put16(header, w.version);  // made by: MS-DOS host, same version
    put16(header, w.version);
    put16(header, kFlagDescriptor | (nonAscii(name) ? kFlagUtf8 : 0));
    put16(header, kDeflate);
    put32(header, 0);  // time and date
    put32(header, w.crc);
    put32(header, compressed32);
    put32(header, size32);
    put16(header, uint16_t(name.size()));
    put16(header, uint16_t(extra.size()));
    put16(header, 0);  // comment
    put16(header, 0);  // disk
    put16(header, 0);  // internal attributes
    put32(header, 0);  // external attributes
    put32(header, offset32);
    header += name;
    header += extra;
    return header;
}

// What follows the central directory: the ZIP64 end record and its locator when a value
// overflows its classic field, then the classic end record.
std::string directoryEnd(uint64_t count, uint64_t directoryOffset, uint64_t directorySize, const Limits& limits) {
    std::string header;
    if (count >= limits.max16 || directorySize >= limits.max32 || directoryOffset >= limits.max32) {
        uint64_t end64 = directoryOffset + directorySize;
        put32(header, kEnd64Sig);
        put64(header, kEnd64Size - 12);
        put16(header, 45);
        put16(header, 45);
        put32(header, 0);  // this disk
        put32(header, 0);  // disk of the directory
        put64(header, count);
        put64(header, count);
        put64(header, directorySize);
        put64(header, directoryOffset);
        put32(header, kLocator64Sig);
        put32(header, 0);
        put64(header, end64);
        put32(header, 1);  // disks
    }
    // Only the fields that overflow say "see ZIP64"; the others keep their values.
    uint16_t count16 = count >= limits.max16 ? 0xFFFF : uint16_t(count);
    put32(header, kEndSig);
    put16(header, 0);  // this disk
    put16(header, 0);  // disk of the directory
    put16(header, count16);
    put16(header, count16);
    put32(header, uint32_t(directorySize >= limits.max32 ? 0xFFFFFFFF : directorySize));
    put32(header, uint32_t(directoryOffset >= limits.max32 ? 0xFFFFFFFF : directoryOffset));
    put16(header, 0);  // comment
    return header;
}

}  // namespace

void buildZip(const Scan& scan, const ByteSink& sink, const Limits& limits,
              const std::function<void(const LocalFile&)>& packed) {
    Output out(sink);
    Deflater deflater;
    std::vector<Written> entries;
    entries.reserve(scan.Files.size());
    // The map's order is the byte order of the theme paths.
    for (const auto& [path, file] : scan.Files) {
        entries.push_back(packEntry(path, file, deflater, out, limits));
        if (packed) packed(file);
    }
    uint64_t directoryOffset = out.offset();
    for (const Written& w : entries) out.write(directoryEntry(w, limits));
    out.write(directoryEnd(entries.size(), directoryOffset, out.offset() - directoryOffset, limits));
    out.flush();
}

}  // namespace zip

void buildZip(const Scan& scan, const ByteSink& sink, const std::function<void(const LocalFile&)>& packed) {
    zip::buildZip(scan, sink, zip::Limits{}, packed);
}

}  // namespace mw

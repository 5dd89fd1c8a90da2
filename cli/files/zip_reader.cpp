/*
 * Reads ZIP archives held in memory, judging the whole directory before any content is unpacked.
 * The Reader constructor finds the central directory through the end records, turns each central
 * record into an Entry, and refuses the archive when a record is malformed or two entries overlap.
 * Content is unpacked on request by the streaming read(), which checks size and CRC-32 as it goes;
 * the in-memory read() and forEachZipEntry build on it. Because pieces reach the sink before the
 * final checks, a caller must discard what it received when read() throws.
 */
#include "files/zip_reader.h"

#include <zlib.h>

#include <algorithm>

#include "files/zip_format.h"
#include "platform/error.h"
#include "platform/text.h"

namespace mw {

namespace zip {

namespace {

// The output buffer's size, and the most bytes a sink is handed in one call.
constexpr size_t kBlock = 64 * 1024;

// For damage to the archive's own structure, where there is no entry to name.
[[noreturn]] void notZip() { throw Error("zip: not a valid zip file"); }

[[noreturn]] void damaged(const std::string& name, const std::string& what) {
    throw Error("zip: " + quote(name) + " " + what);
}

// Where the central directory is, from the end records.
struct Directory {
    uint64_t count = 0;
    uint64_t size = 0;
    uint64_t offset = 0;
    uint64_t limit = 0;  // the directory ends at or before this offset
};

// Searches backwards for the end record and accepts a signature only if the comment length behind
// it fits in the archive. The size check comes first: it keeps the subtraction below from wrapping
// and the reads in bounds.
Directory findDirectory(std::string_view a) {
    if (a.size() < kEndSize) notZip();
    // The end record sits at the very end, before a comment of up to 65,535 bytes.
    uint64_t at = a.size() - kEndSize;
    // For an archive of 100,000 bytes the search runs from 99,978 down to 34,443.
    uint64_t lowest = at > 0xFFFF ? at - 0xFFFF : 0;
    while (!(get32(a, at) == kEndSig && at + kEndSize + get16(a, at + 20) <= a.size())) {
        if (at == lowest) notZip();
        --at;
    }
    Directory d;
    d.count = get16(a, at + 10);
    d.size = get32(a, at + 12);
    d.offset = get32(a, at + 16);
    d.limit = at;
    bool wants64 = d.count == 0xFFFF || d.size == 0xFFFFFFFF || d.offset == 0xFFFFFFFF;
    // Without a locator the classic values stand, since a count of 65,535 can be genuine; the
    // check at the end still judges them.
    if (wants64 && at >= kLocator64Size && get32(a, at - kLocator64Size) == kLocator64Sig) {
        uint64_t loc = at - kLocator64Size;
        uint64_t end64 = get64(a, loc + 8);
        // The order matters: end64 must not lie beyond loc before the subtraction, and 56 bytes
        // must fit between them before the record is read.
        if (end64 > loc || loc - end64 < kEnd64Size || get32(a, end64) != kEnd64Sig) notZip();
        d.count = get64(a, end64 + 32);
        d.size = get64(a, end64 + 40);
        d.offset = get64(a, end64 + 48);
        d.limit = end64;
    }
    // Compares by subtraction so that huge 64-bit values cannot wrap. A record takes at least 46
    // bytes, so a directory of 460 bytes can hold 10 entries at most; this also bounds what the
    // constructor reserves.
    if (d.offset > d.limit || d.size > d.limit - d.offset || d.count > d.size / kCentralSize) notZip();
    return d;
}

// Fills in the 64-bit values that a central record marks with all ones, from its ZIP64 field.
void readZip64(std::string_view extra, Entry& e, uint64_t& localOffset, bool needSize, bool needCompressed,
               bool needOffset) {
    for (size_t at = 0; at + 4 <= extra.size();) {
        uint16_t id = get16(extra, at), len = get16(extra, at + 2);
        at += 4;
        // A field that claims more than is left ends the search; values still needed are then
        // reported below.
        if (len > extra.size() - at) break;
        if (id == kZip64ExtraId) {
            std::string_view field = extra.substr(at, len);
            size_t pos = 0;
            // Returns whether the value is still missing. The field holds only the marked values,
            // in fixed order, so pos advances only for those: with just the offset marked, it is
            // read from position 0.
            auto take = [&](bool need, uint64_t& v) {
                if (!need || pos + 8 > field.size()) return need;
                v = get64(field, pos);
                pos += 8;
                return false;
            };
            needSize = take(needSize, e.size);
            needCompressed = take(needCompressed, e.compressedSize);
            needOffset = take(needOffset, localOffset);
            break;
        }
        at += len;
    }
    if (needSize || needCompressed || needOffset) damaged(e.name, "lacks its ZIP64 sizes");
}

// A folder by its name, or by the attributes of the host that made it.
bool folderEntry(const std::string& name, uint16_t madeBy, uint32_t attributes) {
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) return true;
    // The high byte names the host, which decides how the attributes are read.
    switch (madeBy >> 8) {
        case 0:   // MS-DOS
        case 11:  // NTFS
        case 14:  // VFAT
            return attributes & 0x10;
        case 3:   // Unix
        case 19:  // OS X
            // Unix hosts keep the file mode in the upper 16 bits: 0x41ED0000 gives 0x41ED, whose
            // type bits are 0x4000, a folder.
            return (attributes >> 16 & 0xF000) == 0x4000;
        default:
            return false;
    }
}

// Ties zlib's state to a scope, so it is released even when read() or its sink throws. Not
// copyable, as two copies would release the same state.
class Inflater {
public:
    Inflater() {
        // Negative window bits mean raw Deflate, without zlib's header and checksum, which is how
        // ZIP stores it.
        if (inflateInit2(&z, -15) != Z_OK) throw Error("zip: cannot start the decompressor");
    }
    ~Inflater() { inflateEnd(&z); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    // Zeroed before the constructor body runs: inflateInit2 reads the allocator fields, and null
    // selects zlib's defaults.
    z_stream z{};
};

}  // namespace

Reader::Reader(std::string_view a) : archive_(a) {
    Directory d = findDirectory(a);
    entries_.reserve(d.count);
    // The bytes an entry occupies, from its local header up to but not including end; entry is its
    // index in entries_.
    struct Span {
        uint64_t begin, end;
        size_t entry;
    };
    std::vector<Span> spans;
    spans.reserve(d.count);

    uint64_t at = d.offset, end = d.offset + d.size;
    for (uint64_t i = 0; i < d.count; ++i) {
        if (end - at < kCentralSize || get32(a, at) != kCentralSig) notZip();
        uint16_t nameLen = get16(a, at + 28), extraLen = get16(a, at + 30), commentLen = get16(a, at + 32);
        // Checked before at moves on, so at never passes end and the subtractions cannot wrap.
        if (end - at - kCentralSize < uint64_t(nameLen) + extraLen + commentLen) notZip();
        Entry e;
        e.name = std::string(a.substr(at + kCentralSize, nameLen));
        e.flags = get16(a, at + 8);
        e.method = get16(a, at + 10);
        e.crc = get32(a, at + 16);
        e.compressedSize = get32(a, at + 20);
        e.size = get32(a, at + 24);
        uint64_t local = get32(a, at + 42);
        bool needSize = e.size == 0xFFFFFFFF, needCompressed = e.compressedSize == 0xFFFFFFFF,
             needOffset = local == 0xFFFFFFFF;
        if (needSize || needCompressed || needOffset)
            readZip64(a.substr(at + kCentralSize + nameLen, extraLen), e, local, needSize, needCompressed, needOffset);
        e.isDir = folderEntry(e.name, get16(a, at + 4), get32(a, at + 38));
        at += kCentralSize + nameLen + extraLen + commentLen;

        // The data follows the local header, whose name and extra field may differ in length
        // from the central record's.
        if (local > d.offset || d.offset - local < kLocalSize || get32(a, local) != kLocalSig)
            damaged(e.name, "has a damaged local header");
        // A local header at 1000 with a name of 9 bytes and an extra field of 20 puts the data at
        // 1059.
        e.dataOffset = local + kLocalSize + get16(a, local + 26) + get16(a, local + 28);
        // Subtracting avoids a wrapped sum for a huge compressedSize, and makes the sum for the
        // span below sound as well.
        if (e.dataOffset > d.offset || d.offset - e.dataOffset < e.compressedSize)
            damaged(e.name, "has data outside the archive");
        spans.push_back({local, e.dataOffset + e.compressedSize, entries_.size()});
        entries_.push_back(std::move(e));
    }

    // Entries that share bytes are how small archives unpack into enormous ones.
    std::sort(spans.begin(), spans.end(), [](const Span& x, const Span& y) { return x.begin < y.begin; });
    // Once sorted by begin, comparing neighbours is enough to find an overlap anywhere. Spans that
    // merely touch are allowed.
    for (size_t i = 1; i < spans.size(); ++i)
        if (spans[i].begin < spans[i - 1].end)
            throw Error("zip: entries " + quote(entries_[spans[i - 1].entry].name) + " and " +
                        quote(entries_[spans[i].entry].name) + " overlap");
}

void Reader::read(const Entry& e, const ByteSink& sink) const {
    if (e.flags & kFlagEncrypted) damaged(e.name, "is encrypted");
    // In range because the constructor checked both values; e has to be an entry of this reader.
    std::string_view data = archive_.substr(e.dataOffset, e.compressedSize);
    uLong crc = crc32(0, nullptr, 0);
    auto emit = [&](const char* p, size_t n) {
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(p), n);
        sink(p, n);
    };

    if (e.method == kStore) {
        if (e.compressedSize != e.size) damaged(e.name, "has a stored size that differs from its size");
        for (size_t at = 0; at < data.size(); at += kBlock) emit(data.data() + at, std::min(kBlock, data.size() - at));
    } else if (e.method == kDeflate) {
        Inflater inflater;
        z_stream& z = inflater.z;
        std::vector<char> buf(kBlock);
        uint64_t produced = 0;
        for (;;) {
            if (z.avail_in == 0 && !data.empty()) {
                // avail_in is only a uInt, so larger data is fed in portions of up to 1 GiB.
                size_t take = std::min<size_t>(data.size(), size_t(1) << 30);
                z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
                z.avail_in = uInt(take);
                data.remove_prefix(take);
            }
            // One byte beyond the declared size is enough to catch a header that lies.
            size_t room = size_t(std::min<uint64_t>(kBlock, e.size - produced + 1));
            // Kept to tell below whether this call consumed any input.
            uInt before = z.avail_in;
            z.next_out = reinterpret_cast<Bytef*>(buf.data());
            z.avail_out = uInt(room);
            int ret = inflate(&z, Z_NO_FLUSH);
            size_t got = room - z.avail_out;
            produced += got;
            // Tested before emit, so the sink never gets more than the declared size. With 100
            // bytes declared, the first call has room for 101, and filling it throws. It also
            // keeps e.size - produced from wrapping.
            if (produced > e.size) damaged(e.name, "is larger than its header says");
            if (got > 0) emit(buf.data(), got);
            if (ret == Z_STREAM_END) break;
            if (ret != Z_OK && ret != Z_BUF_ERROR) damaged(e.name, "has damaged compressed data");
            // Neither input used nor output made: the data ran out before the stream's end, and
            // the loop would otherwise never finish.
            if (got == 0 && z.avail_in == before) damaged(e.name, "has truncated compressed data");
        }
        if (produced != e.size) damaged(e.name, "is shorter than its header says");
    } else {
        damaged(e.name, "uses unsupported compression method " + std::to_string(e.method));
    }
    if (uint32_t(crc) != e.crc) throw Error("zip: checksum error in " + quote(e.name));
}

std::string Reader::read(const Entry& e) const {
    if (e.size > kMaxInMemory) damaged(e.name, "is too large to unpack in memory");
    std::string out;
    // The declared size is only a claim until the data bears it out, so at most one block is
    // reserved up front.
    out.reserve(size_t(std::min<uint64_t>(e.size, kBlock)));
    read(e, [&](const char* p, size_t n) { out.append(p, n); });
    return out;
}

}  // namespace zip

void forEachZipEntry(std::string_view archive,
                     const std::function<void(const std::string& name, bool isDir, const std::string& content)>& each) {
    zip::Reader reader(archive);
    const std::string none;
    // Holds one entry's content at a time; damage in a later entry throws after earlier ones have
    // been handed over.
    for (const zip::Entry& e : reader.entries()) each(e.name, e.isDir, e.isDir ? none : reader.read(e));
}

}  // namespace mw

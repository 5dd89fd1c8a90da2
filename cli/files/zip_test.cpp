/*
 * Checks the ZIP writer, the reader and the unpacker against each other and against bytes laid out
 * by hand. Archives from zipOf and buildZip are read back through entriesOf and also walked field
 * by field at fixed offsets, so an error that writer and reader share would still show. Faulty
 * archives come from craft, which can put a false value in a chosen header field, and errorOf
 * turns the resulting exception into text for exact comparison. Tests that touch the disk each
 * make their own TempFolder, so they share no state and can run in any order.
 */
#include "files/zip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>

#include "scans.h"
#include "temp_folder.h"
#include "files/zip_format.h"
#include "platform/error.h"
#include "platform/random.h"
#include "platform/sha256.h"

namespace mw {
namespace {

using namespace zip;

// The window bits of -15 select a raw stream without zlib header or trailer, which is what a ZIP
// entry holds. deflateBound gives a buffer large enough for a single Z_FINISH call to complete, so
// no loop is needed; total_out then trims the string to the bytes really produced.
std::string rawDeflate(std::string_view in) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, uLong(in.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Starts from 0, zlib's initial CRC value, so empty content gives 0.
uint32_t crcOf(std::string_view s) {
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(s.data()), uInt(s.size())));
}

// An entry of a hand-made archive; every field a writer could get wrong can be set.
struct Crafted {
    std::string name;
    std::string content;
    // Says how the content is packed only while data is unset; with data given, it is just the
    // number written into both headers.
    uint16_t method = kDeflate;
    uint16_t madeBy = 20;  // host system in the high byte
    uint32_t attributes = 0;
    uint16_t flags = 0;
    std::optional<std::string> data = std::nullopt;  // the stored bytes, when not the content's
    // Left unset, the checksum and size are computed from content, even when data replaces the
    // stored bytes. Setting one makes the headers disagree with the content.
    std::optional<uint32_t> crc = std::nullopt;
    std::optional<uint32_t> size = std::nullopt;
    std::optional<uint32_t> offset = std::nullopt;  // of the local header, as the directory says
};

// Builds local records and directory records side by side in two strings, since the directory has
// to follow the last entry's data. Flags, method, checksum and sizes are written alike in both
// places, so a false value is consistent between them; only offset lives in the directory alone.
// The compressed size is the true length of the stored bytes and cannot be overridden.
std::string craft(const std::vector<Crafted>& entries) {
    std::string out, dir;
    for (const Crafted& e : entries) {
        std::string data = e.data.value_or(e.method == kDeflate ? rawDeflate(e.content) : e.content);
        uint32_t crc = e.crc.value_or(crcOf(e.content));
        uint32_t size = e.size.value_or(uint32_t(e.content.size()));
        // Must be taken before anything of this entry is appended: at this moment out.size() is
        // where its local header will start.
        uint32_t offset = e.offset.value_or(uint32_t(out.size()));
        put32(out, kLocalSig);
        put16(out, 20);
        put16(out, e.flags);
        put16(out, e.method);
        // Time and date, two 16-bit fields written as one.
        put32(out, 0);
        put32(out, crc);
        put32(out, uint32_t(data.size()));
        put32(out, size);
        put16(out, uint16_t(e.name.size()));
        put16(out, 0);
        out += e.name + data;

        put32(dir, kCentralSig);
        put16(dir, e.madeBy);
        put16(dir, 20);
        put16(dir, e.flags);
        put16(dir, e.method);
        put32(dir, 0);
        put32(dir, crc);
        put32(dir, uint32_t(data.size()));
        put32(dir, size);
        put16(dir, uint16_t(e.name.size()));
        put32(dir, 0);  // extra and comment lengths
        put32(dir, 0);  // disk and internal attributes
        put32(dir, e.attributes);
        put32(dir, offset);
        dir += e.name;
    }
    // Taken before the directory is appended, so it is the length of all local records together,
    // which is where the directory starts.
    uint32_t dirOffset = uint32_t(out.size());
    out += dir;
    put32(out, kEndSig);
    // Both 16-bit disk numbers at once.
    put32(out, 0);
    // The count appears twice: entries on this disk and entries in total.
    put16(out, uint16_t(entries.size()));
    put16(out, uint16_t(entries.size()));
    put32(out, uint32_t(dir.size()));
    put32(out, dirOffset);
    // A comment length of zero makes the end record exactly the last 22 bytes; the tests that
    // patch or cut an archive rely on that.
    put16(out, 0);
    return out;
}

// The defaulted comparison lets whole vectors be compared, so order, names, kinds and contents are
// checked in one expectation.
struct Seen {
    std::string name;
    bool isDir;
    std::string content;
    bool operator==(const Seen&) const = default;
};

// Collects entries in the order the callback gets them. An Error from the reader passes through to
// the caller, discarding what was gathered so far.
std::vector<Seen> entriesOf(std::string_view archive) {
    std::vector<Seen> seen;
    forEachZipEntry(archive, [&](const std::string& n, bool d, const std::string& c) { seen.push_back({n, d, c}); });
    return seen;
}

// Gives an empty string when nothing is thrown, so comparing with a message also fails if the bad
// input was accepted. Exceptions not derived from Error escape and fail the test.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

// The same n gives the same text each time, so tests call it again for the expected content
// instead of keeping a copy. The current length written into each line makes the lines differ,
// which keeps the text from packing as tightly as plain repetition would.
std::string compressible(size_t n) {
    std::string s;
    while (s.size() < n) s += "{% render 'card', product: product %}<div class=\"grid\">" + std::to_string(s.size()) + "\n";
    s.resize(n);
    return s;
}

TEST(BuildZip, WritesSortedEntriesWithFixedHeaders) {
    TempFolder dir;
    // Given out of order on purpose, and with an empty file, which still gets a header, a Deflate
    // stream and a descriptor.
    Scan scan = scanOf(dir, {{"sections/b.twig", compressible(5000)}, {"assets/a.css", "body{}"}, {"theme.json", ""}});
    std::string archive = zipOf(scan);

    EXPECT_EQ(entriesOf(archive), (std::vector<Seen>{{"assets/a.css", false, "body{}"},
                                                     {"sections/b.twig", false, compressible(5000)},
                                                     {"theme.json", false, ""}}));
    // Walk the records: local header, data, descriptor for each entry, then the directory.
    uint64_t at = 0;
    for (std::string name : {"assets/a.css", "sections/b.twig", "theme.json"}) {
        ASSERT_EQ(get32(archive, at), kLocalSig) << name;
        EXPECT_EQ(get16(archive, at + 4), 20);
        EXPECT_EQ(get16(archive, at + 6), 0x0008);
        EXPECT_EQ(get16(archive, at + 8), 8);
        // Eight bytes from offset 10 cover time, date and checksum; the checksum is zero here
        // because it comes later, in the descriptor.
        EXPECT_EQ(get64(archive, at + 10), 0u) << "time, date and CRC-32";
        EXPECT_EQ(get64(archive, at + 18), 0u) << "sizes";
        EXPECT_EQ(get16(archive, at + 28), 0) << "extra field";
        EXPECT_EQ(archive.substr(at + 30, name.size()), name);
        at += 30 + name.size();
        // The local header holds no compressed size, so the end of the data can only be found by
        // searching for the descriptor's signature. The step of 16 below is signature, checksum
        // and two 32-bit sizes, 4 bytes each.
        size_t descriptor = archive.find("PK\x07\x08", at);
        ASSERT_NE(descriptor, std::string::npos);
        at = descriptor + 16;
    }
    // After the third descriptor, at stands on the first directory record.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(get32(archive, at), kCentralSig);
        EXPECT_EQ(get16(archive, at + 4), 20) << "made by 2.0 on MS-DOS";
        EXPECT_EQ(get16(archive, at + 6), 20);
        EXPECT_EQ(get16(archive, at + 8), 0x0008);
        EXPECT_EQ(get16(archive, at + 10), 8);
        EXPECT_EQ(get32(archive, at + 12), 0u) << "time and date";
        EXPECT_EQ(get16(archive, at + 30), 0) << "extra field";
        EXPECT_EQ(get16(archive, at + 32), 0) << "comment";
        EXPECT_EQ(get16(archive, at + 36), 0) << "internal attributes";
        EXPECT_EQ(get32(archive, at + 38), 0u) << "external attributes";
        // 46 fixed bytes plus the name; the extra field and comment were just checked to be empty,
        // so they add nothing.
        at += 46 + get16(archive, at + 28);
    }
    ASSERT_EQ(get32(archive, at), kEndSig);
    EXPECT_EQ(at + 22, archive.size()) << "no comment";

    EXPECT_EQ(zipOf(scan), archive) << "the same files give the same bytes";
}

// With no entries the count, directory size and directory offset are all zero, leaving the 4-byte
// signature and 18 zero bytes: 22 in all.
TEST(BuildZip, EmptyScanGivesTheBareEndRecord) {
    EXPECT_EQ(zipOf(Scan{}), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    EXPECT_TRUE(entriesOf(zipOf(Scan{})).empty());
}

TEST(BuildZip, StreamsLargeFilesInBoundedPieces) {
    TempFolder dir;
    // Random bytes hardly shrink, so several mebibytes of output must pass through the sink; the
    // text after them covers input that does shrink.
    std::string big = randomBytes(3 << 20) + compressible(2 << 20);
    Scan scan = scanOf(dir, {{"assets/big.bin", big}, {"assets/empty.css", ""}});
    std::string archive;
    size_t largestPiece = 0;
    buildZip(scan, [&](const char* p, size_t n) {
        archive.append(p, n);
        largestPiece = std::max(largestPiece, n);
    });
    // Looser than the writer's 256 KiB blocks, yet far below the 5 MiB file, so holding a whole
    // file before passing it on would fail here.
    EXPECT_LE(largestPiece, size_t(1) << 20);
    EXPECT_EQ(entriesOf(archive), (std::vector<Seen>{{"assets/big.bin", false, big}, {"assets/empty.css", false, ""}}));
}

// The scan still lists the file, so the failure comes when the writer opens it for packing.
TEST(BuildZip, FailsOnAFileGoneSinceTheScan) {
    TempFolder dir;
    Scan scan = scanOf(dir, {{"theme.json", "{}"}});
    std::filesystem::remove(dir.at("theme.json"));
    EXPECT_THROW(zipOf(scan), FileError);
}

TEST(BuildZip, UsesZip64OnlyForTheValuesThatOverflow) {
    TempFolder dir;
    std::string big = randomBytes(3000);
    Scan scan = scanOf(dir, {{"a.txt", "small"}, {"b.bin", big}, {"c.txt", "after the big one"}});
    // Small limits reach the ZIP64 paths without gigabytes of data: three entries hit the count
    // limit of 3, and 2000 stands in for the 32-bit limit. For b.bin the worst case is 3000 + 2 +
    // 64 = 3066, so it is wide; a.txt gives 5 + 0 + 64 = 69 and stays narrow.
    std::string archive = zipOf(scan, Limits{3, 2000});

    EXPECT_EQ(entriesOf(archive), (std::vector<Seen>{{"a.txt", false, "small"},
                                                     {"b.bin", false, big},
                                                     {"c.txt", false, "after the big one"}}));
    // a.txt: nothing overflows. b.bin: wide from the start (local ZIP64 field, 24-byte
    // descriptor). c.txt: only its offset overflows.
    EXPECT_EQ(get16(archive, 4), 20);
    EXPECT_EQ(get16(archive, 28), 0);
    // Searching from 1 skips the first entry's header at offset 0.
    size_t b = archive.find(std::string("PK\x03\x04", 4), 1);
    EXPECT_EQ(get16(archive, b + 4), 45);
    EXPECT_EQ(get32(archive, b + 18), 0xFFFFFFFFu);
    // The ZIP64 field takes a 4-byte head and two 8-byte sizes.
    EXPECT_EQ(get16(archive, b + 28), 20);
    size_t c = archive.find(std::string("PK\x03\x04", 4), b + 1);
    // A wide descriptor is 4 + 4 + 8 + 8 = 24 bytes and ends right where the next local header
    // begins.
    EXPECT_EQ(get32(archive, c - 24), kDescriptorSig);
    // The version rises to 45 because the entry starts past 2000, but its sizes are small, so the
    // local header carries no ZIP64 field.
    EXPECT_EQ(get16(archive, c + 4), 45);
    EXPECT_EQ(get16(archive, c + 28), 0);

    size_t central = archive.find(std::string("PK\x01\x02", 4));
    uint64_t at = central;
    std::vector<uint16_t> extraLengths;
    for (int i = 0; i < 3; ++i) {
        extraLengths.push_back(get16(archive, at + 30));
        // Unlike the classic walk, this one must add the extra field's length, or it would land
        // inside the next record.
        at += 46 + get16(archive, at + 28) + get16(archive, at + 30);
    }
    EXPECT_EQ(extraLengths, (std::vector<uint16_t>{0, 4 + 16, 4 + 8}));  // b: its sizes; c: its offset
    EXPECT_EQ(get32(archive, at), kEnd64Sig);
    EXPECT_EQ(get32(archive, at + 56), kLocator64Sig);
    uint64_t end = at + 56 + 20;
    EXPECT_EQ(get16(archive, end + 10), 0xFFFF) << "count at the limit";
    // The directory takes 3 × 46 bytes, 15 for names and 20 + 12 for extra fields: 185, well under
    // 2000. It starts after more than 3000 bytes of data, so only the offset gives way to ZIP64.
    EXPECT_EQ(get32(archive, end + 12), get64(archive, at + 40)) << "the directory's size fits";
    EXPECT_EQ(get32(archive, end + 16), 0xFFFFFFFFu) << "its offset does not";
}

// A trailing slash makes a folder; otherwise the attributes decide, read according to the host in
// the high byte of madeBy. Host 3 keeps a Unix mode in the upper 16 bits, hosts 0 and 11 use the
// 0x10 bit, and for host 1 that same bit is ignored, so amigafile stays a file. Names come through
// as stored, backslash included.
TEST(ForEachZipEntry, ReadsStoredDeflatedAndFolderEntries) {
    std::string archive = craft({
        {.name = "dir/", .content = "", .method = kStore},
        {.name = "dir\\a.txt", .content = "stored", .method = kStore},
        {.name = "b.txt", .content = compressible(10000)},
        {.name = "unixdir", .content = "", .madeBy = 3 << 8, .attributes = 040755u << 16},
        {.name = "dosdir", .content = "", .madeBy = 0, .attributes = 0x10},
        {.name = "unixfile", .content = "x", .madeBy = 3 << 8, .attributes = 0100644u << 16},
        {.name = "ntfsdir", .content = "", .madeBy = 11 << 8, .attributes = 0x10},
        {.name = "amigafile", .content = "y", .madeBy = 1 << 8, .attributes = 0x10},
    });
    EXPECT_EQ(entriesOf(archive), (std::vector<Seen>{
                                      {"dir/", true, ""},
                                      {"dir\\a.txt", false, "stored"},
                                      {"b.txt", false, compressible(10000)},
                                      {"unixdir", true, ""},
                                      {"dosdir", true, ""},
                                      {"unixfile", false, "x"},
                                      {"ntfsdir", true, ""},
                                      {"amigafile", false, "y"},
                                  }));
}

TEST(ForEachZipEntry, RefusesDamagedAndHostileArchives) {
    std::string zeros(1 << 20, '\0'), text = compressible(50000);
    Crafted good{.name = "a.txt", .content = "hello, theme"};
    std::string ok = craft({good});
    std::string badOffset = craft({{.name = "a.txt", .content = "x", .offset = 5000}});
    // The second directory record points at the first entry's local header. Both contents are
    // equal, so a checksum could not tell; only the overlap check can.
    std::string shared = craft({good, {.name = "b.txt", .content = "hello, theme", .offset = 0}});
    std::string eocdPastEnd = ok;
    // The directory offset starts 6 bytes before the end, ahead of the 2-byte comment length. This
    // replaces its lowest byte, giving 127.
    eocdPastEnd[eocdPastEnd.size() - 6] = 0x7F;  // directory offset beyond the archive

    struct Case {
        const char* what;
        std::string archive;
        std::string error;
    } cases[] = {
        {"empty", "", "zip: not a valid zip file"},
        {"not a zip", "this is plain text, not an archive at all", "zip: not a valid zip file"},
        {"end record only, cut", ok.substr(0, ok.size() - 1), "zip: not a valid zip file"},
        {"directory out of range", eocdPastEnd, "zip: not a valid zip file"},
        {"checksum", craft({{.name = "a.txt", .content = "hello", .crc = 1234}}), "zip: checksum error in \"a.txt\""},
        {"size too small", craft({{.name = "a.txt", .content = "hello", .size = 3}}),
         "zip: \"a.txt\" is larger than its header says"},
        {"size too large", craft({{.name = "a.txt", .content = "hello", .size = 9}}),
         "zip: \"a.txt\" is shorter than its header says"},
        {"stored sizes differ", craft({{.name = "a.txt", .content = "hello", .method = kStore, .size = 9}}),
         "zip: \"a.txt\" has a stored size that differs from its size"},
        {"bomb", craft({{.name = "bomb", .content = zeros, .size = 100}}), "zip: \"bomb\" is larger than its header says"},
        {"cut stream", craft({{.name = "a.txt", .content = text, .data = rawDeflate(text).substr(0, 100)}}),
         "zip: \"a.txt\" has truncated compressed data"},
        {"bad stream", craft({{.name = "a.txt", .content = "x", .data = "\xff\xff\xff\xff"}}),
         "zip: \"a.txt\" has damaged compressed data"},
        {"method", craft({{.name = "a.txt", .content = "x", .method = 12}}),
         "zip: \"a.txt\" uses unsupported compression method 12"},
        {"encrypted", craft({{.name = "a.txt", .content = "x", .flags = 1}}), "zip: \"a.txt\" is encrypted"},
        {"local header elsewhere", badOffset, "zip: \"a.txt\" has a damaged local header"},
        {"shared data", shared, "zip: entries \"a.txt\" and \"b.txt\" overlap"},
        {"too large for memory", craft({{.name = "huge", .content = "x", .method = kStore, .size = 0xFFFFFFF0}}),
         "zip: \"huge\" is too large to unpack in memory"},
    };
    // The message is compared in full, so a row also fails if the archive is refused for another
    // reason than the one it is meant to show.
    for (const auto& c : cases) EXPECT_EQ(errorOf([&] { entriesOf(c.archive); }), c.error) << c.what;
}

// Every truncation of a small archive is refused (changed bytes are the fuzzer's: tests/fuzz).
TEST(ForEachZipEntry, RefusesEveryCut) {
    std::string archive = craft({{.name = "a/", .content = "", .method = kStore},
                                 {.name = "a/b.txt", .content = compressible(300)},
                                 {.name = "c.txt", .content = "plain", .method = kStore}});
    // Stops one byte short of the whole archive, which is valid. Each cut, even of a single byte,
    // damages the end record that reading depends on.
    for (size_t n = 0; n < archive.size(); ++n) EXPECT_THROW(entriesOf(archive.substr(0, n)), Error) << n;
}

TEST(UnzipTo, WritesOnlyNamesThatStayInside) {
    TempFolder dir;
    std::string target = dir.at("new/theme");  // does not exist yet
    std::string archive = craft({
        {.name = "a/", .content = ""},
        {.name = "a/b.txt", .content = "b"},
        {.name = "../evil.txt", .content = "evil"},
        {.name = "/abs.txt", .content = "abs"},
        {.name = "x/../y.txt", .content = "y"},
        {.name = "a\\c.txt", .content = "c"},
        {.name = "x..y.txt", .content = "dots"},
        {.name = "C:/drive.txt", .content = "d"},
        {.name = "C:drive.txt", .content = "d"},
        {.name = "//server/share.txt", .content = "unc"},
        {.name = "\\\\server\\share2.txt", .content = "unc"},
        {.name = std::string("nul\0.txt", 8), .content = "nul"},
        {.name = "./", .content = ""},
        {.name = ".", .content = "itself"},
        {.name = "./d//e.txt", .content = "e"},
        {.name = ".gitignore", .content = "outside the contract is fine"},
    });
    // Counts files only: a/b.txt, a\c.txt, ./d//e.txt and .gitignore. Other names are skipped
    // without an error, even x/../y.txt, which would resolve to a place inside, and x..y.txt,
    // which merely contains two dots.
    EXPECT_EQ(unzipTo(archive, target), 4);

    std::vector<std::string> found;
    // Walks the whole temporary folder, not just the target, so a file that climbed out through
    // ".." would be listed too.
    for (const auto& f : std::filesystem::recursive_directory_iterator(dir.path()))
        if (f.is_regular_file()) found.push_back(std::filesystem::relative(f.path(), dir.path()).generic_string());
    // Directory iteration has no promised order.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"new/theme/.gitignore", "new/theme/a/b.txt", "new/theme/a/c.txt",
                                               "new/theme/d/e.txt"}));
    EXPECT_EQ(dir.read("new/theme/a/c.txt"), "c");
}

// The result counts files written, not distinct names, so two entries for one path give 2, and the
// later one's content stays.
TEST(UnzipTo, ReplacesFilesAndCountsDuplicates) {
    TempFolder dir;
    dir.write("t/a.txt", "old content");
    std::string archive = craft({{.name = "a.txt", .content = "first"}, {.name = "a.txt", .content = "second"}});
    EXPECT_EQ(unzipTo(archive, dir.at("t")), 2);
    EXPECT_EQ(dir.read("t/a.txt"), "second");
}

TEST(UnzipTo, RefusesPathsThroughLinksOutAndThroughFiles) {
    TempFolder dir;
    std::filesystem::create_directories(dir.at("outside"));
    std::filesystem::create_directories(dir.at("t"));
    // The first entry creates a as a file, so the folder that the second needs cannot be made.
    EXPECT_EQ(errorOf([&] {
                  unzipTo(craft({{.name = "a", .content = "file"}, {.name = "a/b/c.txt", .content = "x"}}), dir.at("t"));
              }),
              "mkdir " + dir.at("t/a") + ": not a directory");

    // Skipping ends the test here, after the check above has already run.
    if (!dir.link(dir.at("outside"), "t/link", true)) GTEST_SKIP() << "symbolic links cannot be made here";
    EXPECT_EQ(errorOf([&] { unzipTo(craft({{.name = "link/sub/x.txt", .content = "escaped"}}), dir.at("t")); }),
              "zip: \"link/sub/x.txt\" would be written outside " + dir.at("t"));
    // Shows that not even the folder sub was created through the link before the refusal.
    EXPECT_TRUE(std::filesystem::is_empty(dir.at("outside")));
}

TEST(UnzipTo, LeavesNothingBehindOnBadInput) {
    TempFolder dir;
    EXPECT_THROW(unzipTo("not a zip archive", dir.at("t")), Error);
    // The archive is judged before the target folder is made.
    EXPECT_FALSE(dir.exists("t"));

    // A damaged second entry: the first stays, the second leaves no file, not even a partial one.
    std::string archive = craft({{.name = "a.txt", .content = "fine"}, {.name = "b.txt", .content = compressible(300000), .crc = 7}});
    EXPECT_EQ(errorOf([&] { unzipTo(archive, dir.at("t")); }), "zip: checksum error in \"b.txt\"");
    EXPECT_EQ(dir.read("t/a.txt"), "fine");
    std::vector<std::string> left;
    // Lists whatever is in the folder, so a leftover under a temporary name would show as well.
    for (const auto& f : std::filesystem::directory_iterator(dir.at("t"))) left.push_back(f.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"a.txt"});
}

TEST(UnzipTo, ArchivesThatWouldFillTheDiskAreRefusedBeforeAnythingIsWritten) {
    TempFolder dir;
    // Honest headers, dishonest totals: declared sizes are what the reader inflates at most, so
    // they are judged before anything is written.
    std::string huge = craft({{.name = "a.txt", .content = "fine"},
                              {.name = "b.bin", .content = "x", .size = 0x7FFFFFFF},
                              {.name = "c.bin", .content = "y", .size = 0x7FFFFFFF}});
    // The single byte deflates to 3, far past 200 to 1. The first offender in archive order is
    // named, so c.bin is not mentioned.
    EXPECT_EQ(errorOf([&] { unzipTo(huge, dir.at("t")); }),
              "zip: \"b.bin\" packs 2147483647 bytes into 3, more than 200 to 1: not unpacked");
    // Even a.txt, which is fine by itself, must not have been written.
    EXPECT_FALSE(dir.exists("t"));

    // Four mebibytes of zeros pack into a few kilobytes: more than 200 to 1.
    std::string bomb = craft({{.name = "ok.css", .content = compressible(3 << 20)},
                              {.name = "zeros.bin", .content = std::string(4 << 20, '\0')}});
    std::string error = errorOf([&] { unzipTo(bomb, dir.at("t")); });
    // Compares only the start of the message, because the packed size after it depends on the zlib
    // in use.
    EXPECT_EQ(error.rfind("zip: \"zeros.bin\" packs 4194304 bytes into ", 0), 0u) << error;
    EXPECT_FALSE(dir.exists("t"));

    // Many entries that each pack fairly, but add up to more than a gibibyte.
    std::vector<Crafted> many;
    // Each part claims 400 MiB from 3 MiB, about 133 to 1 and so within the ratio; three make 1200
    // MiB, past the total of 1024. The stored bytes are mere filler, so the refusal has to come
    // from the declared sizes, before any inflating.
    for (int i = 0; i < 3; ++i)
        many.push_back({.name = "part" + std::to_string(i),
                        .content = "",
                        .data = std::string(3 << 20, 'd'),
                        .size = 400u << 20});
    EXPECT_EQ(errorOf([&] { unzipTo(craft(many), dir.at("t")); }),
              "zip: the archive's files add up to 1258291200 bytes, more than 1024 MiB: not unpacked");
    EXPECT_FALSE(dir.exists("t"));
}

}  // namespace
}  // namespace mw

// Our archives against the standard tools, both ways: Info-ZIP's unzip and Python's zipfile
// read what buildZip writes, and unzipTo reads what zip and zipfile write. Each test skips
// when its tool is missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "scans.h"
#include "temp_folder.h"
#include "files/zip.h"
#include "files/zip_format.h"
#include "platform/random.h"
#include "platform/sha256.h"

namespace mw {
namespace {

// Asks the shell to look the tool up; the redirections keep its answer out of the test output, so
// the exit status alone decides.
bool have(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

#define REQUIRE_TOOL(tool) \
    if (!have(tool)) GTEST_SKIP() << tool " is not installed (scripts/setup installs it)"

// Only the exit status comes back: parts joined with && fail together when one fails, and output
// that a test wants to compare has to go through a file.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Prints one line per entry: name, flag bits, method, date and time, host, attributes,
// SHA-256 of the content; fails unless every entry reads back with a good CRC-32.
const char* const kListArchive = R"(
import hashlib, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    for i in z.infolist():
        print(i.filename, i.flag_bits, i.compress_type, i.date_time, i.create_system, i.external_attr,
              hashlib.sha256(z.read(i)).hexdigest())
)";

// The first 8 is the flag for a trailing data descriptor (0x0008), the second the Deflate method.
// The zero date, host and attributes hold buildZip to its promise of headers that carry none of
// these. scan.Files is sorted by path, the order buildZip writes the entries in, so the two
// listings can be compared whole.
std::string expectedListing(const Scan& scan) {
    std::string out;
    for (const auto& [path, f] : scan.Files) out += path + " 8 8 (1980, 0, 0, 0, 0, 0) 0 0 " + f.Checksum + "\n";
    return out;
}

// Builds the Scan by hand, without walking the folder, from content that packs in different ways:
// random bytes that Deflate cannot shrink, an empty file, and a repetitive text of 200,024 bytes
// (4,546 lines of 44).
Scan themeScan(const TempFolder& dir) {
    std::string text;
    while (text.size() < 200000) text += "<div class=\"card\">{{ product.title }}</div>\n";
    std::vector<std::pair<std::string, std::string>> files = {
        {"assets/hero.png", randomBytes(1500000)},
        {"assets/empty.css", ""},
        {"sections/header/nav.twig", text},
        {"theme.json", "{\"name\":\"Interop\"}\n"},
    };
    Scan s;
    for (const auto& [path, content] : files)
        s.Files[path] = LocalFile{path, dir.write("theme/" + path, content), int64_t(content.size()), sha256Hex(content)};
    return s;
}

// Passes over a tool that is not installed, so callers first make sure that one of the two is
// there; otherwise nothing would be checked.
void checkWithPeers(const TempFolder& dir, const std::string& archive, const std::string& listing) {
    std::string zipPath = dir.write("out.zip", archive);
    std::string script = dir.write("list.py", kListArchive);
    if (have("unzip")) {
        EXPECT_TRUE(run("unzip -tqq " + zipPath)) << "unzip -t";
    }
    if (have("python3")) {
        // The assert in the script becomes a failing exit status here. Without a successful run
        // there is no complete listing to compare, hence ASSERT.
        ASSERT_TRUE(run("python3 " + script + " " + zipPath + " > " + dir.at("listing.txt"))) << "zipfile";
        EXPECT_EQ(dir.read("listing.txt"), listing);
    }
}

TEST(ZipInterop, PeersReadOurArchives) {
    if (!have("unzip") && !have("python3")) GTEST_SKIP() << "neither unzip nor python3 is installed";
    TempFolder dir;
    Scan scan = themeScan(dir);
    checkWithPeers(dir, zipOf(scan), expectedListing(scan));
}

// With limits of 3 and 100,000, the four entries pass the count limit, hero.png and nav.twig pass
// the size limit, and the entries after hero.png start beyond 100,000 bytes because random content
// does not shrink. The expected listing is that of a classic archive: the wider records must make
// no difference to what a peer reads.
TEST(ZipInterop, PeersReadOurZip64Records) {
    if (!have("unzip") && !have("python3")) GTEST_SKIP() << "neither unzip nor python3 is installed";
    TempFolder dir;
    Scan scan = themeScan(dir);
    // Low limits put every kind of ZIP64 record into a small archive: wide entries, offsets
    // and the ZIP64 end records.
    checkWithPeers(dir, zipOf(scan, zip::Limits{3, 100000}), expectedListing(scan));
}

TEST(ZipInterop, PeersReadAnArchiveWithTheMostEntriesOfTheClassicRecord) {
    if (!have("unzip") && !have("python3")) GTEST_SKIP() << "neither unzip nor python3 is installed";
    TempFolder dir;
    // 65,535 entries: the count itself is the classic field's "see ZIP64" value.
    std::string one = dir.write("one.txt", "x");
    // Every entry points at the same one-byte file, so 65,535 entries need a single file on disk.
    Scan scan;
    char name[32];
    for (int i = 0; i < 0xFFFF; ++i) {
        // Leading zeros make byte order the same as numeric order, so assets/65534.txt is the last
        // entry.
        std::snprintf(name, sizeof name, "assets/%05d.txt", i);
        scan.Files[name] = LocalFile{name, one, 1, sha256Hex("x")};
    }
    std::string zipPath = dir.write("out.zip", zipOf(scan));
    if (have("unzip")) {
        EXPECT_TRUE(run("unzip -tqq " + zipPath)) << "unzip -t";
    }
    if (have("python3")) {
        std::string script = dir.write("count.py", R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    names = z.namelist()
    print(len(names), names[-1], z.read(names[-1]).decode())
)");
        ASSERT_TRUE(run("python3 " + script + " " + zipPath + " > " + dir.at("count.txt"))) << "zipfile";
        // The last entry is read as well as counted, which shows that its offset is right too.
        EXPECT_EQ(dir.read("count.txt"), "65535 assets/65534.txt x\n");
    }
}

// Every file below root, with its content.
std::map<std::string, std::string> tree(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& f : std::filesystem::recursive_directory_iterator(root)) {
        // Folders stay out of the map: unzipTo creates none for the empty assets/fonts, and the
        // trees must still compare equal.
        if (!f.is_regular_file()) continue;
        std::string rel = std::filesystem::relative(f.path(), root).generic_string();
        out[rel] = TempFolder::readPath(f.path().string());
    }
    return out;
}

// Makes four files, the count that both unpacking tests expect from unzipTo. The empty folder
// gives the archives a folder entry that must not be counted.
void writeSource(const TempFolder& dir) {
    std::string text;
    while (text.size() < 100000) text += "{% for item in cart.items %}{{ item.price | money }}{% endfor %}\n";
    dir.write("src/theme.json", "{}");
    dir.write("src/templates/index.json", text);
    dir.write("src/assets/empty.css", "");
    dir.write("src/assets/img/photo.jpg", randomBytes(300000));
    std::filesystem::create_directories(dir.at("src/assets/fonts"));  // an empty folder
}

TEST(ZipInterop, UnpacksArchivesMadeByZip) {
    REQUIRE_TOOL("zip");
    TempFolder dir;
    writeSource(dir);
    for (std::string flags : {"-0", "-6", "-6 -fz"}) {
        std::string archive = dir.at("made.zip");
        // zip updates an archive that already exists, so the one from the previous flags has to go
        // first.
        std::filesystem::remove(archive);
        // Changing into src makes the entry names relative to it, as tree() lists them.
        ASSERT_TRUE(run("cd " + dir.at("src") + " && zip -q -r " + flags + " " + archive + " ."));
        std::string out = dir.at("out" + std::to_string(flags.size()));
        EXPECT_EQ(unzipTo(dir.read("made.zip"), out), 4) << flags;
        EXPECT_EQ(tree(out), tree(dir.at("src"))) << flags;
    }
}

TEST(ZipInterop, UnpacksArchivesMadeByPythonZipfile) {
    REQUIRE_TOOL("python3");
    TempFolder dir;
    writeSource(dir);
    // Mixes what a reader must cope with in one archive: stored and deflated entries, folder
    // entries, and a template written with force_zip64, whose local header gets an extra field and
    // so puts the data further from the header's start.
    std::string script = dir.write("make.py", R"(
import os, sys, zipfile
src, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, "w") as z:
    for root, dirs, files in sorted(os.walk(src)):
        rel = os.path.relpath(root, src)
        if rel != ".":
            z.write(root, rel + "/")  # a folder entry with Unix folder attributes
        for name in sorted(files):
            path = os.path.join(root, name)
            arc = os.path.normpath(os.path.join(rel, name))
            if name.endswith(".jpg"):
                z.write(path, arc, zipfile.ZIP_STORED)
            elif name.endswith(".json") and rel == "templates":
                with open(path, "rb") as f, z.open(zipfile.ZipInfo(arc), "w", force_zip64=True) as w:
                    w.write(f.read())
            else:
                z.write(path, arc, zipfile.ZIP_DEFLATED)
    z.writestr(zipfile.ZipInfo("docs/"), b"")  # a folder entry by its name alone
)");
    ASSERT_TRUE(run("python3 " + script + " " + dir.at("src") + " " + dir.at("made.zip")));
    EXPECT_EQ(unzipTo(dir.read("made.zip"), dir.at("out")), 4);
    EXPECT_EQ(tree(dir.at("out")), tree(dir.at("src")));
}

}  // namespace
}  // namespace mw

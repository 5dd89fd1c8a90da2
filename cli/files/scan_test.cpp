#include "files/scan.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "temp_folder.h"
#include "platform/error.h"
#include "platform/sha256.h"

namespace mw {
namespace {

const char* const kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::vector<std::string> keys(const Scan& s) {
    std::vector<std::string> out;
    for (const auto& [path, file] : s.Files) out.push_back(path);
    return out;
}

TEST(Scan, KeepsContractFilesAndListsTheSkippedInByteOrder) {
    TempFolder dir;
    dir.write("theme.json", "{\"name\":\"x\"}");
    dir.write("layout/theme.twig", "");
    dir.write("assets/Logo.PNG", "png");
    dir.write("assets/X-b.js", "a");  // the walk meets X/b.js first, but "-" sorts before "/"
    dir.write("assets/X/b.js", "b");
#ifndef _WIN32
    dir.write("Assets/x.css", "not a theme folder");  // on Windows the same folder as assets/
#endif
    dir.write("README.md", "readme");
    dir.write("node_modules/a/b.js", "ignored");
    dir.write(".merrowick.json", "{}");
    dir.write(".merrowickignore", "# nothing\n");

    Scan s = scan(dir.path());
    EXPECT_EQ(keys(s), (std::vector<std::string>{"layout/theme.twig", "theme.json"}));
    EXPECT_EQ(s.Skipped, (std::vector<std::string>{"assets/Logo.PNG", "assets/X-b.js", "assets/X/b.js"}));

    const LocalFile& manifest = s.Files.at("theme.json");
    EXPECT_EQ(manifest.Path, "theme.json");
    EXPECT_EQ(manifest.Abs, dir.at("theme.json"));
    EXPECT_EQ(manifest.Size, 12);
    EXPECT_EQ(manifest.Checksum, sha256Hex("{\"name\":\"x\"}"));
    EXPECT_EQ(s.Files.at("layout/theme.twig").Size, 0);
    EXPECT_EQ(s.Files.at("layout/theme.twig").Checksum, kEmptySha);
}

TEST(Scan, TheToolsOwnTemporariesAreNeverThemeFiles) {
    TempFolder dir;
    dir.write("theme.json", "{}");
    dir.write("sections/.hero.twig.0a1b2c3d.merrowick-tmp", "half a file");
    dir.write(".merrowick.json.0a1b2c3d.merrowick-tmp", "{");
    dir.write(".shop.0a1b2c3d.merrowick-tmp/theme.json", "a half-made theme folder");
    dir.write("sections/.hero.twig.tmp", "anybody else's");
    Scan s = scan(dir.path());
    EXPECT_EQ(keys(s), std::vector<std::string>{"theme.json"});
    EXPECT_EQ(s.Skipped, std::vector<std::string>{"sections/.hero.twig.tmp"});
    EXPECT_EQ(s.Temporaries, (std::vector<std::string>{dir.at(".merrowick.json.0a1b2c3d.merrowick-tmp"),
                                                       dir.at(".shop.0a1b2c3d.merrowick-tmp"),
                                                       dir.at("sections/.hero.twig.0a1b2c3d.merrowick-tmp")}));
}

TEST(Scan, HonoursTheIgnoreFile) {
    TempFolder dir;
    dir.write("theme.json", "{}");
    dir.write("assets/app.js", "js");
    dir.write("assets/app.js.map", "map");
    dir.write("config/a.json", "{}");
    dir.write("sections/config/a.json", "{}");
    // A link that cannot be read: the scan only gets through when its folder is not entered.
    std::filesystem::create_directories(dir.at("assets/vendor"));
    if (dir.link(dir.at("nowhere"), "assets/vendor/x.js", false)) {
        EXPECT_THROW(scan(dir.path()), FileError);
    }

    dir.write(".merrowickignore", "*.map\n/config/*.json\nassets/vendor/\ntheme.json\n");
    EXPECT_EQ(keys(scan(dir.path())), (std::vector<std::string>{"assets/app.js", "sections/config/a.json"}));
}

TEST(Scan, ReadsThroughLinksButNeverWalksThem) {
    TempFolder dir;
    dir.write("outside/real.css", "body{}");
    dir.write("outside/sub/deep.css", "deep");
    dir.write("theme/theme.json", "{}");
    std::filesystem::create_directories(dir.at("theme/assets"));
    if (!dir.link(dir.at("outside/real.css"), "theme/assets/linked.css", false))
        GTEST_SKIP() << "symbolic links cannot be made here";
    ASSERT_TRUE(dir.link(dir.at("outside/sub"), "theme/Linked", true));

    Scan s = scan(dir.at("theme"));
    EXPECT_EQ(keys(s), (std::vector<std::string>{"assets/linked.css", "theme.json"}));
    EXPECT_EQ(s.Files.at("assets/linked.css").Checksum, sha256Hex("body{}"));

    // A link to a folder at a path under the contract is a file that cannot be read.
    ASSERT_TRUE(dir.link(dir.at("outside/sub"), "theme/assets/sub", true));
    try {
        scan(dir.at("theme"));
        ADD_FAILURE() << "scan read a folder";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), "read " + dir.at("theme/assets/sub") + ": is a directory");
    }
}

TEST(Scan, MissingAndEmptyFolders) {
    TempFolder dir;
    EXPECT_THROW(scan(dir.at("missing")), FileError);
    Scan s = scan(dir.path());
    EXPECT_TRUE(s.Files.empty());
    EXPECT_TRUE(s.Skipped.empty());
}

// The watch loop's cache: each case changes the folder, then a cached scan must agree with a
// scan that hashes everything.
TEST(HashCache, AgreesWithAFullScanThroughEveryKindOfChange) {
    TempFolder dir;
    dir.write("theme.json", "{\"v\":1}");
    dir.write("assets/a.css", "aaaa");
    dir.write("assets/b.css", "bbbb");
    HashCache cache;
    struct Step {
        const char* what;
        std::function<void()> change;
    } steps[] = {
        {"first scan", [] {}},
        {"nothing", [] {}},
        {"touch without change",
         [&] {
             auto p = dir.at("assets/a.css");
             std::filesystem::last_write_time(p, std::filesystem::last_write_time(p) + std::chrono::seconds(1));
         }},
        {"same-size edit within the second",
         [&] {
             auto p = dir.at("assets/a.css");
             auto t = std::filesystem::last_write_time(p);
             dir.write("assets/a.css", "AAAA");
             std::filesystem::last_write_time(p, t);
         }},
        {"replaced by rename",
         [&] {
             auto p = dir.at("assets/b.css");
             auto t = std::filesystem::last_write_time(p);
             dir.write("assets/b.new", "BBBB");
             std::filesystem::last_write_time(dir.at("assets/b.new"), t);
             std::filesystem::rename(dir.at("assets/b.new"), p);
         }},
        {"deleted", [&] { std::filesystem::remove(dir.at("assets/b.css")); }},
        {"added", [&] { dir.write("assets/c.css", "cc"); }},
    };
    for (const auto& step : steps) {
        step.change();
        Scan cached = scan(dir.path(), &cache);
        Scan full = scan(dir.path());
        ASSERT_EQ(keys(cached), keys(full)) << step.what;
        for (const auto& [path, file] : full.Files) {
            EXPECT_EQ(cached.Files.at(path).Checksum, file.Checksum) << step.what << ": " << path;
            EXPECT_EQ(cached.Files.at(path).Size, file.Size) << step.what << ": " << path;
        }
        EXPECT_EQ(cache.size(), full.Files.size()) << step.what;
    }
}

// With a stat that shows nothing and a clock we set, what the cache trusts is visible: it
// keeps an old record's checksum, but not one modified close to the previous scan.
TEST(HashCache, RehashesWhatChangedAndWhatIsTooRecentToTrust) {
    TempFolder dir;
    dir.write("theme.json", "1111");
    const int64_t second = 1'000'000'000, modified = 1'700'000'000 * second;
    FileStat shown;
    HashCache cache;
    cache.stat = [&](const std::string& path) {
        FileStat real = statPath(path);
        shown.size = real.size;
        shown.exists = real.exists;
        shown.isRegular = real.isRegular;
        return shown;
    };
    int64_t now = modified + second;
    cache.now = [&] { return now; };
    shown.mtimeNs = shown.ctimeNs = modified;
    shown.device = 1;
    shown.inode = 100;

    auto checksum = [&] { return scan(dir.path(), &cache).Files.at("theme.json").Checksum; };
    EXPECT_EQ(checksum(), sha256Hex("1111"));
    // Modified a second before the previous scan began: an edit in the same tick must show.
    dir.write("theme.json", "2222");
    now = modified + 10 * second;
    EXPECT_EQ(checksum(), sha256Hex("2222"));
    // The previous scan began 10 s after the modification: the record is trusted now, so an
    // edit that left no trace in it goes unseen.
    dir.write("theme.json", "3333");
    EXPECT_EQ(checksum(), sha256Hex("2222"));
    // Any change of the record brings the content back.
    struct Field {
        const char* what;
        std::function<void()> bump;
    } fields[] = {
        {"modification time", [&] { shown.mtimeNs -= second; }},
        {"change time", [&] { shown.ctimeNs += second; }},
        {"inode", [&] { shown.inode++; }},
        {"device", [&] { shown.device++; }},
    };
    std::string believed = "2222";
    char next = '4';
    for (const auto& f : fields) {
        std::string content(4, next++);
        dir.write("theme.json", content);
        EXPECT_EQ(checksum(), sha256Hex(believed)) << f.what << ": record unchanged";
        f.bump();
        EXPECT_EQ(checksum(), sha256Hex(content)) << f.what;
        believed = content;
    }

    // Kept as text from one run to the next, the records are trusted the same way; text that is
    // not such records counts as none.
    HashCache nextRun;
    nextRun.stat = cache.stat;
    nextRun.now = cache.now;
    nextRun.load(cache.save());
    EXPECT_EQ(nextRun.size(), 1u);
    dir.write("theme.json", "zzzz");
    EXPECT_EQ(scan(dir.path(), &nextRun).Files.at("theme.json").Checksum, sha256Hex(believed));
    for (const char* text : {"", "merrowick-hashes 1 x\n", "merrowick-hashes 1 5\nnot a record\n",
                             "merrowick-hashes 1 5\n1234 4 1 1 1 1 theme.json\n"}) {
        nextRun.load(text);
        EXPECT_EQ(nextRun.size(), 0u) << text;
        EXPECT_EQ(scan(dir.path(), &nextRun).Files.at("theme.json").Checksum, sha256Hex("zzzz")) << text;
    }
}

}  // namespace
}  // namespace mw

// The file system seam, run against the real disk of the system the tests were built for.
#include "platform/fs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "temp_folder.h"
#include "platform/error.h"

namespace mw {
namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// "a/b" written with the system's separator.
std::string sys(std::string s) {
    // Where the separator is already "/", this changes nothing.
    for (char& c : s)
        if (c == '/') c = kPathSeparator;
    return s;
}

// Keeps the order of the listing, so comparing the result also checks the sorting.
std::vector<std::string> names(const std::vector<DirEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

// Files beside a target that an atomic write may have left behind.
std::vector<std::string> leftovers(const TempFolder& dir) {
    std::vector<std::string> out;
    for (const auto& e : listDir(dir.path()))
        if (e.name.find(".tmp") != std::string::npos) out.push_back(e.name);
    return out;
}

TEST(Paths, JoinBaseAndDirName) {
    EXPECT_EQ(joinPath(sys("/t/theme"), "assets/app.css"), sys("/t/theme/assets/app.css"));
    // A separator already at the end of the folder is not doubled, and an empty relative path adds
    // none.
    EXPECT_EQ(joinPath(sys("/t/theme/"), "a"), sys("/t/theme/a"));
    EXPECT_EQ(joinPath(sys("/t"), ""), sys("/t"));

    struct Case {
        std::string path, base, dir;
    } cases[] = {
        {"/t/theme/a.css", "a.css", "/t/theme"},
        {"/t/theme/", "theme", "/t"},
        {"a.css", "a.css", "."},
        {"/a", "a", "/"},
        {"/", "", "/"},
    };
    // A trailing separator does not count as an empty last element: "/t/theme/" still has the base
    // "theme". A root is its own parent, so a loop that climbs with dirName has to stop when the
    // path no longer changes.
    for (const auto& c : cases) {
        EXPECT_EQ(baseName(sys(c.path)), c.base) << c.path;
        EXPECT_EQ(dirName(sys(c.path)), sys(c.dir)) << c.path;
    }
    if (kWindows) {
        Case windows[] = {
            {"C:\\Users\\Ana\\theme", "theme", "C:\\Users\\Ana"},
            {"C:\\theme", "theme", "C:\\"},
            {"C:\\", "", "C:\\"},
            {"C:/Users/theme", "theme", "C:/Users"},
            {"\\\\server\\share\\theme\\a.css", "a.css", "\\\\server\\share\\theme"},
            {"\\\\server\\share\\theme", "theme", "\\\\server\\share\\"},
            {"\\\\?\\C:\\theme\\a", "a", "\\\\?\\C:\\theme"},
        };
        // These are spelled out rather than passed through sys, because both separators must be
        // understood here. A drive root keeps its backslash, and a network share acts as a root:
        // the parent of a folder directly in it is the share with a trailing backslash.
        for (const auto& c : windows) {
            EXPECT_EQ(baseName(c.path), c.base) << c.path;
            EXPECT_EQ(dirName(c.path), c.dir) << c.path;
        }
        // "C:" alone means the current folder of that drive, so a separator added after it would
        // turn the path into one from the drive's root.
        EXPECT_EQ(joinPath("C:", "a/b"), "C:a\\b");
        EXPECT_EQ(joinPath("C:\\", "a/b"), "C:\\a\\b");
    }
}

TEST(Paths, AbsolutePathIsCleanAndUsesTheSystemSeparator) {
    TempFolder dir;
    // The expected values start from the cleaned form, so the test does not depend on how
    // TempFolder spells its path.
    std::string root = absolutePath(dir.path());
    EXPECT_EQ(absolutePath(dir.path() + kPathSeparator), root);
    // The test creates neither a nor b, so ".." has to be resolved in the text, not by asking the
    // disk.
    EXPECT_EQ(absolutePath(joinPath(dir.path(), "a/./b/../c")), joinPath(root, "a/c"));
    if (kWindows) {
        EXPECT_EQ(root.find('/'), std::string::npos) << root;
    }
    std::string here = absolutePath(".");
    EXPECT_EQ(absolutePath("x/y"), joinPath(here, "x/y"));
}

TEST(Files, WriteReadReplaceAndNonAsciiNames) {
    TempFolder dir;
    // A folder and a file named outside ASCII (and outside any one code page) work alike.
    std::string folder = dir.at("th\xC3\xA8me-\xD1\x82\xD0\xB5\xD0\xBC\xD0\xB0-\xE4\xB8\xBB\xE9\xA2\x98/sub");
    makeDirs(folder, 0755);
    makeDirs(folder, 0755);  // existing folders are fine
    std::string file = joinPath(folder, "\xC3\xA9t\xC3\xA9.json");
    writeFileAtomic(file, "first");
    EXPECT_EQ(readFile(file), "first");
    // Replaces five bytes with 200000; the block reader and statPath must then agree on that size.
    writeFileAtomic(file, std::string(200000, 'x'));
    EXPECT_EQ(readFile(file), std::string(200000, 'x'));
    // The sink throws the blocks away, since only the returned count matters here.
    int64_t blocks = readFileBlocks(file, [](const char*, size_t) {});
    EXPECT_EQ(blocks, 200000);
    FileStat st = statPath(file);
    EXPECT_TRUE(st.exists && st.isRegular && !st.isDir);
    EXPECT_EQ(st.size, 200000);
    // The name must come back in the very bytes it was written with; a system that stored the
    // accents as separate characters would fail here. The exact list also shows that nothing else
    // lies beside the file.
    EXPECT_EQ(names(listDir(folder)), std::vector<std::string>{"\xC3\xA9t\xC3\xA9.json"});
    EXPECT_TRUE(leftovers(dir).empty());

    // A file where a folder should be, and a folder where a file should be.
    EXPECT_THROW(makeDirs(joinPath(file, "x"), 0755), FileError);
    EXPECT_THROW(writeFileAtomic(folder, "x"), FileError);
}

TEST(Files, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    TempFolder dir;
    std::string file = dir.at("config.json");
    writeFileAtomic(file, "old");
    EXPECT_THROW(writeFileAtomicStream(file, {},
                                       [](const std::function<void(const char*, size_t)>& write) {
                                           // Some bytes are handed over before the throw, so the
                                           // failure falls in the middle of the write and not
                                           // before it.
                                           write("new", 3);
                                           throw Error("interrupted");
                                       }),
                 Error);
    EXPECT_EQ(readFile(file), "old");
    EXPECT_TRUE(leftovers(dir).empty());
}

TEST(Files, ErrorsNameTheOperationAndThePath) {
    TempFolder dir;
    std::string missing = dir.at("missing.css");
    try {
        readFile(missing);
        ADD_FAILURE() << "read a missing file";
    } catch (const FileError& e) {
        EXPECT_TRUE(e.notFound());
        std::string text = e.what();
        // rfind with position 0 tries only the start of the text, so this is a test for the
        // prefix.
        EXPECT_EQ(text.rfind("open " + missing + ": ", 0), 0u) << text;
        std::string reason = text.substr(("open " + missing + ": ").size());
        ASSERT_FALSE(reason.empty());
        // The reason follows a colon, so it must neither start with a capital nor end with a full
        // stop. System messages written as sentences, as on Windows, do not pass as they come.
        EXPECT_FALSE(reason[0] >= 'A' && reason[0] <= 'Z') << reason;
        EXPECT_NE(reason.back(), '.') << reason;
    }
    try {
        listDir(dir.at("no/such/folder"));
        ADD_FAILURE() << "listed a missing folder";
    } catch (const FileError& e) {
        EXPECT_TRUE(e.notFound()) << e.what();
    }
    FileStat none = statPath(dir.at("no/such/file"));
    EXPECT_FALSE(none.exists);
    dir.write("file", "x");
    // Here the parent is a plain file. POSIX reports that with another error code than a missing
    // name, yet it must also count as "nothing there" and not throw.
    EXPECT_FALSE(statPath(dir.at("file/below")).exists);
}

// Every writer goes through a temporary name beside its target; a failure names the target,
// which is what the user asked for (the binding file, the configuration file, a package).
TEST(Files, WriteErrorsNameTheTargetNotItsTemporary) {
    TempFolder dir;
    std::string target = joinPath(dir.at("missing"), ".merrowick.json");
    // The third writer never writes a byte: constructing an AtomicFile must already fail when the
    // folder is missing. The lambdas hold target by reference, which is fine as both live to the
    // end of the test.
    const std::function<void()> writers[] = {
        [&] { writeFileAtomic(target, "{}"); },
        [&] { writeFileAtomicStream(target, {}, [](const std::function<void(const char*, size_t)>& w) { w("x", 1); }); },
        [&] { AtomicFile file(target); },
        [&] { makeTempDirBeside(target, 0755); },
    };
    for (const auto& write : writers) {
        try {
            write();
            ADD_FAILURE() << "wrote into a missing folder";
        } catch (const FileError& e) {
            std::string text = e.what();
            EXPECT_TRUE(e.notFound()) << text;
            // Either operation is accepted from every writer, since one of them makes a folder and
            // the others open a file.
            EXPECT_TRUE(text.rfind("open " + target + ": ", 0) == 0 || text.rfind("mkdir " + target + ": ", 0) == 0)
                << text;
            EXPECT_EQ(text.find(kTempSuffix), std::string::npos) << text;
        }
    }
}

TEST(Files, ListDirIsInByteOrderOfTheUtf8Names) {
    TempFolder dir;
    // Byte order puts "C" before "_" before "a", unlike the order of a Windows folder listing.
    for (const char* name : {"b", "C", "a-b", "\xC3\xA9", "a", "_", "z"}) writeFileAtomic(dir.at(name), "");
    makeDirs(dir.at("dir"), 0755);
    auto entries = listDir(dir.path());
    // "a" comes before "a-b" because a prefix sorts first. The last name starts with byte C3,
    // above "z" at 7A, which holds only when bytes compare as unsigned; as signed values it would
    // come first.
    EXPECT_EQ(names(entries), (std::vector<std::string>{"C", "_", "a", "a-b", "b", "dir", "z", "\xC3\xA9"}));
    for (const auto& e : entries) EXPECT_EQ(e.isDir, e.name == "dir") << e.name;
}

TEST(Files, IdentityAndChangeTime) {
    TempFolder dir;
    std::string file = dir.at("a.css");
    writeFileAtomic(file, "1");
    FileStat a = statPath(file), again = statPath(file);
    EXPECT_EQ(a.device, again.device);
    EXPECT_EQ(a.inode, again.inode);
    EXPECT_EQ(a.ctimeNs, again.ctimeNs);
    // A floor of 1.5e18, a moment in 2017. A time given in seconds, milliseconds or microseconds
    // would fall far below it.
    EXPECT_GT(a.mtimeNs, int64_t(1'500'000'000) * 1'000'000'000);

    // An atomic write puts a new file in place: another identity at the same path.
    writeFileAtomic(file, "2");
    FileStat b = statPath(file);
    // Only the pair is an identity; the device alone normally stays the same. The temporary file
    // exists while the old one is still in place, so the two cannot share an inode.
    EXPECT_FALSE(a.device == b.device && a.inode == b.inode);

    FileStat folder = statPath(dir.path());
    EXPECT_TRUE(folder.exists && folder.isDir && !folder.isRegular);
}

TEST(Files, TempFileIsExclusiveAndGoneUnlessCommitted) {
    TempFolder dir;
    std::string kept;
    {
        // Both use the same pattern in the same folder, so only the random part keeps them apart.
        TempFile a(dir.path(), "merrowick-*.zip"), b(dir.path(), "merrowick-*.zip");
        EXPECT_NE(a.path(), b.path());
        EXPECT_EQ(dirName(a.path()), dir.path());
        EXPECT_EQ(baseName(a.path()).rfind("merrowick-", 0), 0u);
        a.write("abc", 3);
        b.write("xyz", 3);
        b.commitTo(dir.at("kept.zip"));
        // Copied out of the block, because a is destroyed at its end and the path is needed
        // afterwards to see that the file went with it.
        kept = a.path();
        EXPECT_TRUE(statPath(kept).exists);
    }
    EXPECT_FALSE(statPath(kept).exists);
    EXPECT_EQ(readFile(dir.at("kept.zip")), "xyz");
    // The exact list shows that neither temporary name is left: one file was removed, the other
    // renamed.
    EXPECT_EQ(names(listDir(dir.path())), std::vector<std::string>{"kept.zip"});
}

TEST(Files, StaysInside) {
    TempFolder dir;
    makeDirs(dir.at("theme/assets"), 0755);
    makeDirs(dir.at("outside"), 0755);
    std::string theme = dir.at("theme");
    // Neither "new" nor the file in it exists, so the answer has to come from the part of the path
    // that does.
    EXPECT_TRUE(staysInside(theme, joinPath(theme, "assets/new/deep.css")));
    EXPECT_TRUE(staysInside(theme, theme));
    EXPECT_FALSE(staysInside(theme, dir.at("outside/x.css")));
    EXPECT_FALSE(staysInside(theme, dir.at("theme-other/x.css")));  // a shared prefix is not inside

    // Where the link cannot be made, the checks above have already run and only those that need it
    // are skipped.
    if (!dir.link(dir.at("outside"), "theme/escape", true))
        GTEST_SKIP() << "symbolic links cannot be made here";
    // As text this path lies inside theme; only resolving the link shows that it ends up in the
    // other folder.
    EXPECT_FALSE(staysInside(theme, joinPath(theme, "escape/x.css")));
    // Index 1 is the link, because "assets" sorts before "escape". An entry added to theme with an
    // earlier name would shift it.
    EXPECT_TRUE(listDir(theme)[1].isSymlink);
    EXPECT_FALSE(listDir(theme)[1].isDir);
}

}  // namespace
}  // namespace mw

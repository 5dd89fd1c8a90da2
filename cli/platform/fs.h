// The file system, as every unit above needs it. Paths are UTF-8 texts in the system's form;
// theme paths (with "/") become system paths only through joinPath.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mw {

extern const char kPathSeparator;

struct FileStat {
    bool exists = false;
    bool isDir = false;
    bool isRegular = false;
    int64_t size = 0;
    int64_t mtimeNs = 0;  // modification time, nanoseconds since the epoch
    int64_t ctimeNs = 0;  // change time (Windows: also the last change of the file's record)
    uint64_t device = 0;  // with inode: the file's identity (Windows: volume serial and file index)
    uint64_t inode = 0;
};

// stat() of a path, following symbolic links; exists is false when there is nothing there.
// Other failures throw FileError.
FileStat statPath(const std::string& path);

struct DirEntry {
    std::string name;
    bool isDir = false;      // a real folder (a symbolic link is never one)
    bool isSymlink = false;
};

// The entries of a folder in ascending byte order of their names, without "." and "..".
std::vector<DirEntry> listDir(const std::string& path);

// Reads a whole file. Throws FileError ("open <path>: <reason>").
std::string readFile(const std::string& path);

// Throws the FileError that reading path would meet at its opening ("open <path>: <reason>").
void checkReadable(const std::string& path);

// Reads a file in large blocks, handing each block to sink; returns the byte count.
int64_t readFileBlocks(const std::string& path, const std::function<void(const char*, size_t)>& sink);

// Replaces path's content atomically: a temporary file in the same folder, then a rename.
// A new file gets `mode` (less the umask when applyUmask); an existing one keeps its mode unless
// keepMode is false.
// A symbolic link at path is replaced by the file unless followLinks, in which case its
// target is written. `durable` flushes the file to disk before the rename.
struct WriteOptions {
    int mode = 0644;
    bool applyUmask = true;
    bool followLinks = false;
    bool durable = false;
    bool keepMode = true;
};
void writeFileAtomic(const std::string& path, std::string_view data, const WriteOptions& opts = {});

// Writes through a callback into a temporary file beside path, then renames it into place;
// on any failure the temporary file is removed and path is left as it was.
void writeFileAtomicStream(const std::string& path, const WriteOptions& opts,
                           const std::function<void(const std::function<void(const char*, size_t)>&)>& produce);

// A file written piece by piece into a temporary file beside path (with the options of
// writeFileAtomic) and renamed into place by commit(); until then path is as it was. Dropped
// without commit(), it removes what it wrote.
class AtomicFile {
public:
    AtomicFile(const std::string& path, const WriteOptions& opts = {});
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void write(const char* data, size_t n);
    void commit();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Creates path and every missing parent with mode (less the umask). Existing folders are fine.
void makeDirs(const std::string& path, int mode);
// Gives an existing folder exactly these permissions (POSIX; Windows keeps its access list).
void setFolderMode(const std::string& path, int mode);

// Removes a file; errors are ignored.
void removeFileQuiet(const std::string& path);
// Removes an empty folder; errors are ignored.
void removeEmptyDirQuiet(const std::string& path);
// Removes a file, or a folder with everything in it (links are removed, never followed);
// errors are ignored.
void removeTreeQuiet(const std::string& path);

// The ending of the name of every temporary file or folder the tool makes beside what it writes
// (".hero.twig.<random>.merrowick-tmp"). The folder scan never takes such a name for a theme
// file, and the commands that write into a folder remove the stale ones an interrupted run left.
inline constexpr std::string_view kTempSuffix = ".merrowick-tmp";
// Whether a file or folder name is one of the tool's temporary names.
bool isTemporaryName(std::string_view name);
// How old a temporary file must be before a later command takes it for one that an interrupted
// run left behind: no run of the tool writes one for that long without touching it.
inline constexpr auto kStaleTemporary = std::chrono::minutes(5);
// Removes path when it is one of the tool's temporaries last modified more than kStaleTemporary
// ago; errors are ignored.
void removeIfStale(const std::string& path);
// removeIfStale for every entry of dir; a missing or unreadable dir is no error.
void removeStaleTemporaries(const std::string& dir);

// A new folder beside target, made exclusively, named as the tool's temporaries are
// (".<name>.<random>.merrowick-tmp"), with mode (less the umask); returns its path.
std::string makeTempDirBeside(const std::string& target, int mode);
// Puts the folder from at to (on the same volume). A missing to is renamed into place in one
// step; the entries of from go one by one into an empty folder to, which stays itself: it may be
// some shell's current folder, which must not be swapped for another behind its back (and which
// Windows neither replaces nor removes).
void moveFolderInto(const std::string& from, const std::string& to);
// Renames a file or folder; never replaces an existing one.
void renameEntry(const std::string& from, const std::string& to);

// path made absolute against the current folder, with "." parts and doubled separators removed.
std::string absolutePath(const std::string& path);

// dir joined with a relative path written with "/" (turned into the system's separator).
// rel must not be absolute; callers check outside input before joining.
std::string joinPath(std::string_view dir, std::string_view rel);

// The last element of a path ("" for a root).
std::string baseName(std::string_view path);
// Everything before the last element ("." when there is none).
std::string dirName(std::string_view path);

// Whether target, once every existing symbolic link in it is resolved, lies inside dir.
bool staysInside(const std::string& dir, const std::string& target);
// Whether path is itself a symbolic link (on Windows any reparse point: junctions too); false
// when nothing is there.
bool isLink(const std::string& path);

// The system's folder for temporary files.
std::string tempDir();

// A file created exclusively (never an existing one) and removed when this object goes away.
class TempFile {
public:
    // pattern holds one "*", replaced by a random string: "merrowick-*.zip".
    TempFile(const std::string& dir, const std::string& pattern);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }
    void write(const char* data, size_t n);
    void close();
    // Renames the file to target; afterwards nothing is removed.
    void commitTo(const std::string& target);

private:
    std::string path_;
    int fd_ = -1;
    bool removed_ = false;
};

// A temporary file that disappears with the process however the process ends, killed
// included: it has no name (Linux: O_TMPFILE, else a name removed at once) or is deleted when
// its last handle closes (Windows). Written first, then read back as often as needed.
class ScratchFile {
public:
    ScratchFile();  // in tempDir()
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    void write(const char* data, size_t n);
    int64_t size() const { return size_; }
    // Up to n bytes from offset into out; the count read, 0 at the end.
    size_t readAt(int64_t offset, char* out, size_t n) const;

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    int64_t size_ = 0;
};

}  // namespace mw

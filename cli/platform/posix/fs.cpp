/*
 * Implements file access on POSIX calls and turns most failures into a FileError that names the
 * operation and the path. Replacing a file goes through a temporary in the target's own directory:
 * it is created exclusively, written, and renamed over the target on commit, or deleted by the
 * destructor if that never happens. AtomicFile, TempFile and ScratchFile share the exclusive
 * creation and the write loop. Path helpers at the end work on text alone, except where links have
 * to be resolved.
 */
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/error.h"
#include "platform/random.h"
#include "platform/text.h"

namespace mw {

const char kPathSeparator = '/';

namespace {

// Lower-cases the first letter so the text reads on after a colon: "Permission denied" becomes
// "permission denied". Two leading capitals are taken for an acronym and kept.
std::string reason(int err) {
    std::string r = std::strerror(err);
    if (!r.empty() && r[0] >= 'A' && r[0] <= 'Z' && !(r.size() > 1 && r[1] >= 'A' && r[1] <= 'Z'))
        r[0] = char(r[0] - 'A' + 'a');
    return r;
}

[[noreturn]] void fail(const std::string& op, const std::string& path, int err) {
    throw FileError(op, path, reason(err), err == ENOENT);
}

mode_t currentUmask() {
    static mode_t mask = [] {
        // The umask can be read only by setting it, so the old value is put back at once. The
        // static does this a single time; later changes of the umask go unseen.
        mode_t m = umask(022);
        umask(m);
        return m;
    }();
    return mask;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }

private:
    int fd_;
};

void writeAll(int fd, const char* data, size_t n, const std::string& path) {
    // write() may take fewer bytes than asked: if 4 of 10 go out, the next pass starts at data + 4
    // with n = 6. An interrupted call is simply repeated.
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            fail("write", path, errno);
        }
        data += w;
        n -= size_t(w);
    }
}

// Makes something new at dir/<prefix><random><suffix>, the tool's temporary names: make(path)
// returns whether it made it, leaving errno EEXIST when the name was taken (another is tried);
// any other failure is the error of op, about `shown` when given (the file the temporary stands
// in for: the user never asked for the temporary name), else about the temporary itself.
// Returns the path made.
template <class Make>
std::string makeUnderNewName(const std::string& dir, const std::string& prefix, const std::string& suffix,
                             const char* op, const std::string& shown, Make make) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix + randomHex(8) + suffix;
        std::string p = dir.empty() ? name : joinPath(dir, name);
        if (make(p)) return p;
        // This reads the errno of the failed make(), so make must not run anything after its
        // system call that could change it.
        if (errno != EEXIST) fail(op, shown.empty() ? p : shown, errno);
    }
    fail(op, shown.empty() ? joinPath(dir, prefix + "*" + suffix) : shown, EEXIST);
}

// Opens a new file exclusively in dir, named prefix + random + suffix; failures are about
// shown as for makeUnderNewName.
int createExclusive(const std::string& dir, const std::string& prefix, const std::string& suffix, mode_t mode,
                    std::string& pathOut, const std::string& shown = "", int access = O_WRONLY) {
    int fd = -1;
    pathOut = makeUnderNewName(dir, prefix, suffix, "open", shown, [&](const std::string& p) {
        // O_EXCL refuses a name that exists, even as a dangling link, with EEXIST, which makes the
        // caller try another name. The umask still cuts down mode here.
        fd = ::open(p.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        return fd >= 0;
    });
    return fd;
}

}  // namespace

FileStat statPath(const std::string& path) {
    FileStat fs;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        // A missing path, or one that runs through a non-directory, is an answer and not an error.
        // Since stat() follows links, a dangling link counts as missing too.
        if (errno == ENOENT || errno == ENOTDIR) return fs;
        fail("stat", path, errno);
    }
    fs.exists = true;
    fs.isDir = S_ISDIR(st.st_mode);
    fs.isRegular = S_ISREG(st.st_mode);
    fs.size = st.st_size;
    // Widened to 64 bits before the multiplication: 2 s and 5 ns give 2000000005.
    // BodyReader::changed builds its time by the same formula.
    fs.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    fs.ctimeNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    fs.device = st.st_dev;
    fs.inode = st.st_ino;
    return fs;
}

std::vector<DirEntry> listDir(const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    if (!d) fail("open", path, errno);
    std::vector<DirEntry> out;
    // readdir() returns null both at the end and on an error, and only errno tells them apart. It
    // is cleared before each call because the loop's own work may set it.
    errno = 0;
    while (struct dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        DirEntry entry;
        entry.name = name;
        unsigned char type = e->d_type;
        // Some file systems do not report a type, so lstat() supplies it. A link to a directory is
        // marked as a link, not as a directory; if lstat() fails, neither flag is set.
        if (type == DT_UNKNOWN) {
            struct stat st;
            std::string full = joinPath(path, name);
            if (::lstat(full.c_str(), &st) == 0) {
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            }
        }
        entry.isDir = type == DT_DIR;
        entry.isSymlink = type == DT_LNK;
        out.push_back(std::move(entry));
        errno = 0;
    }
    int err = errno;
    ::closedir(d);
    if (err != 0) fail("readdirent", path, err);
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
}

int64_t readFileBlocks(const std::string& path, const std::function<void(const char*, size_t)>& sink) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) fail("open", path, errno);
    constexpr size_t kBlock = 1 << 20;
    // Calls on one thread share this buffer. The sink must therefore not keep the pointer after it
    // returns, nor call readFileBlocks itself.
    static thread_local std::vector<char> buf(kBlock);
    int64_t total = 0;
    for (;;) {
        ssize_t n = ::read(fd.get(), buf.data(), kBlock);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("read", path, errno);
        }
        if (n == 0) break;
        sink(buf.data(), size_t(n));
        total += n;
    }
    return total;
}

std::string readFile(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) fail("open", path, errno);
    struct stat st;
    std::string out;
    // The size is only a hint to spare reallocations: the file may grow or shrink meanwhile, so
    // reading goes on until read() returns 0.
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(size_t(st.st_size));
    char block[65536];
    for (;;) {
        // Read straight into the string once its size is known; fall back to blocks.
        if (out.capacity() > out.size()) {
            // The string is stretched to its capacity, filled, and cut back to what arrived. Once
            // a 100-byte file fills a capacity of exactly 100, the block read below finds the end
            // without enlarging the string.
            size_t old = out.size();
            out.resize(out.capacity());
            ssize_t n = ::read(fd.get(), out.data() + old, out.size() - old);
            if (n < 0) {
                out.resize(old);
                if (errno == EINTR) continue;
                fail("read", path, errno);
            }
            out.resize(old + size_t(n));
            if (n == 0) break;
            continue;
        }
        ssize_t n = ::read(fd.get(), block, sizeof block);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("read", path, errno);
        }
        if (n == 0) break;
        out.append(block, size_t(n));
    }
    return out;
}

struct AtomicFile::State {
    std::string path, tmpPath;
    mode_t mode = 0644;
    bool durable = false;
    int fd = -1;
};

AtomicFile::AtomicFile(const std::string& pathIn, const WriteOptions& opts) : state_(std::make_unique<State>()) {
    std::string path = pathIn;
    struct stat existing;
    bool exists = false;
    if (opts.followLinks) {
        char resolved[PATH_MAX];
        // With the link resolved, the rename replaces the file it points to and not the link
        // itself. realpath() fails for a target that does not exist yet, and the path then stays
        // as given.
        if (::realpath(path.c_str(), resolved)) path = resolved;
    }
    if (::lstat(path.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) fail("open", path, EISDIR);
        exists = S_ISREG(existing.st_mode);
    }
    // An existing regular file can pass on its mode, say 0600. Otherwise the requested mode
    // counts, less the umask if asked: 0666 with 022 gives 0644.
    state_->mode = exists && opts.keepMode ? (existing.st_mode & 07777)
                                           : mode_t(opts.mode) & (opts.applyUmask ? ~currentUmask() : 07777);
    state_->durable = opts.durable;
    state_->path = path;
    // Made with the mode it keeps, which spares a chmod before the rename when the umask leaves
    // the mode as it is (the usual case).
    state_->fd = createExclusive(dirName(path), "." + baseName(path) + ".", std::string(kTempSuffix), state_->mode,
                                 state_->tmpPath, path);
}

// An open descriptor means commit() never got as far as closing it, so the unfinished temporary is
// removed and the target stays untouched.
AtomicFile::~AtomicFile() {
    if (state_->fd >= 0) {
        ::close(state_->fd);
        ::unlink(state_->tmpPath.c_str());
    }
}

// Errors name the file being written, never its temporary.
void AtomicFile::write(const char* data, size_t n) { writeAll(state_->fd, data, n, state_->path); }

void AtomicFile::commit() {
    State& s = *state_;
    // Needed only where creation could not give the full mode: 0664 under umask 022 was made as
    // 0644, and bits above 0777 also end up here.
    if ((s.mode & ~currentUmask() & 0777) != s.mode && ::fchmod(s.fd, s.mode) != 0) fail("chmod", s.path, errno);
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete contents.
    if (s.durable && ::fsync(s.fd) != 0) fail("sync", s.path, errno);
    int fd = s.fd;
    // Cleared before close() so the destructor does not close it again. From here on the
    // destructor no longer removes the temporary, so each failure below unlinks it, saving errno
    // first.
    s.fd = -1;
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(s.tmpPath.c_str());
        fail("close", s.path, err);
    }
    if (::rename(s.tmpPath.c_str(), s.path.c_str()) != 0) {
        int err = errno;
        ::unlink(s.tmpPath.c_str());
        fail("rename", s.path, err);
    }
}

// Opens and closes at once, so the system itself judges the permissions. A directory passes as
// well.
void checkReadable(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) fail("open", path, errno);
}

void makeDirs(const std::string& path, int mode) {
    if (path.empty()) return;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return;
        fail("mkdir", path, ENOTDIR);
    }
    std::string parent = dirName(path);
    // Parents come first: "a/b/c" recurses to "a/b" and "a", then creates them on the way back.
    // The recursion ends at an existing directory, "." or "/".
    if (parent != path && parent != "." && parent != "/") makeDirs(parent, mode);
    if (::mkdir(path.c_str(), mode_t(mode)) != 0) {
        int err = errno;
        // Another process may have made the directory since the stat() above; that counts as
        // success.
        if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
        fail("mkdir", path, err);
    }
}

void removeFileQuiet(const std::string& path) { ::unlink(path.c_str()); }
void removeEmptyDirQuiet(const std::string& path) { ::rmdir(path.c_str()); }

// Unlike the mode given to mkdir(), this one is not reduced by the umask.
void setFolderMode(const std::string& path, int mode) {
    if (::chmod(path.c_str(), mode_t(mode)) != 0) fail("chmod", path, errno);
}

// Being in the target's parent directory normally keeps a later rename within one file system. The
// caller has to rename or remove the directory.
std::string makeTempDirBeside(const std::string& target, int mode) {
    return makeUnderNewName(dirName(target), "." + baseName(target) + ".", std::string(kTempSuffix), "mkdir", target,
                            [&](const std::string& p) { return ::mkdir(p.c_str(), mode_t(mode)) == 0; });
}

void renameEntry(const std::string& from, const std::string& to) {
    struct stat st;
    // rename() alone would replace an existing file or empty directory, so a taken name is refused
    // first, even if it is a dangling link.
    if (::lstat(to.c_str(), &st) == 0) fail("rename", to, EEXIST);
    if (::rename(from.c_str(), to.c_str()) != 0) fail("rename", to, errno);
}

std::string absolutePath(const std::string& path) {
    std::string p = path;
    if (p.empty() || p[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) fail("getwd", ".", errno);
        p = std::string(cwd) + "/" + p;
    }
    // Clean: drop "." parts and empty parts, resolve ".." lexically.
    std::vector<std::string> parts;
    size_t i = 0;
    // The bound includes p.size() so the last part is handled as well. "/a/./b/../c/" becomes
    // "/a/c", and ".." at the root is dropped.
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string part = p.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& part : parts) out += "/" + part;
    return out.empty() ? "/" : out;
}

std::string joinPath(std::string_view dir, std::string_view rel) {
    std::string out(dir);
    if (rel.empty()) return out;
    if (!out.empty() && out.back() != '/') out += '/';
    out.append(rel);
    return out;
}

// Trailing slashes do not count: "a/b/" gives "b". The root has no name and gives "".
std::string baseName(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::string(path);
    if (path.size() == 1) return "";
    return std::string(path.substr(slash + 1));
}

// "a/b/" gives "a", "a" gives "." and "/a" gives "/". Both "." and "/" return themselves, which is
// how upward walks notice that they are done.
std::string dirName(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

bool staysInside(const std::string& dir, const std::string& target) {
    char buf[PATH_MAX];
    if (!::realpath(dir.c_str(), buf)) return false;
    std::string root = buf;
    // Resolve the longest existing prefix of target; the rest cannot hold links yet.
    std::string probe = target;
    std::string rest;
    // Climbs until a prefix exists, collecting the missing names. With only /srv present,
    // /srv/new/x leaves rest "new/x" and resolves to /srv/new/x. Errors other than a missing name
    // answer false.
    while (!::realpath(probe.c_str(), buf)) {
        if (errno != ENOENT) return false;
        std::string parent = dirName(probe);
        if (parent == probe) return false;
        std::string name = baseName(probe);
        // A ".." below a missing directory cannot be resolved by the system, so it is refused
        // rather than interpreted.
        if (name == "..") return false;
        rest = rest.empty() ? name : name + "/" + rest;
        probe = parent;
    }
    std::string resolved = buf;
    if (!rest.empty()) resolved += "/" + rest;
    // The prefix test below would look for "//" here and match nothing.
    if (root == "/") return true;
    // The added slash keeps /srv2 from passing as a path inside /srv.
    return resolved == root || startsWith(resolved, root + "/");
}

bool isLink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string tempDir() {
    const char* t = std::getenv("TMPDIR");
    if (t && *t) return t;
    return "/tmp";
}

TempFile::TempFile(const std::string& dir, const std::string& pattern) {
    // The star marks where the random part goes: "up-*.zip" splits into "up-" and ".zip". Without
    // a star it is put at the end.
    size_t star = pattern.find('*');
    std::string prefix = star == std::string::npos ? pattern : pattern.substr(0, star);
    std::string suffix = star == std::string::npos ? "" : pattern.substr(star + 1);
    fd_ = createExclusive(dir, prefix, suffix, 0600, path_);
}

TempFile::~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!removed_) ::unlink(path_.c_str());
}

void TempFile::write(const char* data, size_t n) { writeAll(fd_, data, n, path_); }

void TempFile::close() {
    if (fd_ >= 0) {
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) fail("close", path_, errno);
    }
}

void TempFile::commitTo(const std::string& target) {
    // Closing first brings out a late write error before the target is replaced. removed_ is set
    // only after the rename, so a failed one leaves the temporary to the destructor.
    close();
    if (::rename(path_.c_str(), target.c_str()) != 0) fail("rename", target, errno);
    removed_ = true;
}

struct ScratchFile::Handle {
    int fd = -1;
};

ScratchFile::ScratchFile() : handle_(std::make_unique<Handle>()) {
    std::string dir = tempDir();
#ifdef O_TMPFILE
    // O_TMPFILE makes a file without a name, which vanishes when its descriptor closes.
    handle_->fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    // A file system without unnamed files: a name of our own, removed as soon as it is made.
    if (handle_->fd < 0) {
        std::string p;
        // Opened for reading too, since readAt() uses the same descriptor. The contents outlive
        // the unlink for as long as it is open.
        handle_->fd = createExclusive(dir, "merrowick-", std::string(kTempSuffix), 0600, p, "", O_RDWR);
        ::unlink(p.c_str());
    }
}

ScratchFile::~ScratchFile() {
    if (handle_->fd >= 0) ::close(handle_->fd);
}

void ScratchFile::write(const char* data, size_t n) {
    writeAll(handle_->fd, data, n, "temporary file");
    size_ += int64_t(n);
}

// pread() leaves the write position alone, so reads and appends can mix. The result may be shorter
// than n, and 0 means the offset is at or past the end, unless n is 0.
size_t ScratchFile::readAt(int64_t offset, char* out, size_t n) const {
    for (;;) {
        ssize_t got = ::pread(handle_->fd, out, n, off_t(offset));
        if (got >= 0) return size_t(got);
        if (errno != EINTR) fail("read", "temporary file", errno);
    }
}

}  // namespace mw

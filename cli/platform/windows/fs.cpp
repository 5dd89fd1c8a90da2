// The file system through the wide (UTF-16) API, so that every name works whatever the
// system's code page. Paths are UTF-8 in and out; "\" is the separator, "/" is accepted.
#include "platform/fs.h"

#include <io.h>
#include <fcntl.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <vector>

#include "platform/error.h"
#include "platform/random.h"
#include "platform/text.h"
#include "platform/windows/win.h"

namespace mw {

const char kPathSeparator = '\\';

namespace {

using win::failFile;
using win::filePath;
using win::Handle;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The length of the root part of a path: "C:\" 3, "C:" 2, "\" 1, "\\server\share\" to after the
// share's separator, "\\?\C:\" 7; 0 for a relative path.
size_t rootLength(std::string_view p) {
    if (p.size() >= 4 && isSeparator(p[0]) && isSeparator(p[1]) && (p[2] == '?' || p[2] == '.') && isSeparator(p[3])) {
        std::string_view rest = p.substr(4);
        if (rest.size() >= 2 && isLetter(rest[0]) && rest[1] == ':')
            return 4 + (rest.size() >= 3 && isSeparator(rest[2]) ? 3 : 2);
        size_t end = rest.find_first_of("\\/");
        return end == std::string_view::npos ? p.size() : 4 + end + 1;
    }
    if (p.size() >= 2 && isLetter(p[0]) && p[1] == ':') return p.size() >= 3 && isSeparator(p[2]) ? 3 : 2;
    if (p.size() >= 2 && isSeparator(p[0]) && isSeparator(p[1])) {
        // \\server\share\ : the server and the share are both part of the root.
        size_t server = p.find_first_of("\\/", 2);
        if (server == std::string_view::npos) return p.size();
        size_t share = p.find_first_of("\\/", server + 1);
        return share == std::string_view::npos ? p.size() : share + 1;
    }
    if (!p.empty() && isSeparator(p[0])) return 1;
    return 0;
}

// path without its trailing separators, the root's own left in place.
std::string_view trimSeparators(std::string_view path) {
    size_t root = rootLength(path);
    while (path.size() > root && isSeparator(path.back())) path.remove_suffix(1);
    return path;
}

int64_t fileTimeNs(LARGE_INTEGER t) {
    // 100-nanosecond ticks since 1601-01-01.
    constexpr int64_t kEpochDiff = 116444736000000000LL;
    return (t.QuadPart - kEpochDiff) * 100;
}

int64_t fileTimeNs(FILETIME t) {
    LARGE_INTEGER li;
    li.LowPart = t.dwLowDateTime;
    li.HighPart = LONG(t.dwHighDateTime);
    return fileTimeNs(li);
}

bool notThere(DWORD err) {
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_NAME ||
           err == ERROR_BAD_NETPATH || err == ERROR_BAD_NET_NAME || err == ERROR_NOT_READY;
}

// Opens an existing file or folder (links followed) for reading its attributes.
HANDLE openForAttributes(const std::wstring& path) {
    return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

HANDLE openForReading(const std::string& path) {
    HANDLE h = ::CreateFileW(filePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = ::GetLastError();
        // A folder cannot be opened as a file; say so as the POSIX side does.
        DWORD attrs = ::GetFileAttributesW(filePath(path).c_str());
        if (err == ERROR_ACCESS_DENIED && attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
            throw FileError("read", path, "is a directory");
        failFile("open", path, err);
    }
    return h;
}

void writeAll(HANDLE h, const char* data, size_t n, const std::string& path) {
    while (n > 0) {
        DWORD chunk = DWORD(std::min<size_t>(n, 1u << 30)), written = 0;
        if (!::WriteFile(h, data, chunk, &written, nullptr)) failFile("write", path, ::GetLastError());
        data += written;
        n -= written;
    }
}

// Whether a POSIX mode keeps everyone but the owner out (0700, 0600): on Windows such a folder
// or file gets an access list of its own instead of its folder's.
bool ownerOnly(int mode) { return mode != 0 && (mode & 0077) == 0; }

// A security descriptor, freed with LocalFree.
struct Descriptor {
    PSECURITY_DESCRIPTOR sd = nullptr;
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (sd) ::LocalFree(sd);
    }
    SECURITY_ATTRIBUTES* get() {
        if (!sd) return nullptr;
        attributes.lpSecurityDescriptor = sd;
        return &attributes;
    }
};

// Access for the current user and the system only, not inherited from the folder, passed on to
// what is made inside: what 0700 and 0600 are on POSIX. Fails rather than fall back to the
// folder's access, which may let others read the file.
void ownerOnlyAccess(Descriptor& d, const std::string& path) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) failFile("open", path, ::GetLastError());
    Handle owned(token);
    DWORD n = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &n);
    std::vector<BYTE> buf(n ? n : 1);
    LPWSTR sid = nullptr;
    if (!::GetTokenInformation(token, TokenUser, buf.data(), n, &n) ||
        !::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid))
        failFile("open", path, ::GetLastError());
    std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")(A;OICI;FA;;;SY)";
    ::LocalFree(sid);
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &d.sd, nullptr))
        failFile("open", path, ::GetLastError());
}

// Makes something new at dir/<prefix><random><suffix>, the tool's temporary names: make(path)
// returns ERROR_SUCCESS when it made it, else the system's error: "exists" when the name was
// taken (another is tried), any other is the error of op, about `shown` when given (the file
// the temporary stands in for: the user never asked for the temporary name), else about the
// temporary itself. Returns the path made.
template <class Make>
std::string makeUnderNewName(const std::string& dir, const std::string& prefix, const std::string& suffix,
                             const char* op, const std::string& shown, Make make) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix + randomHex(8) + suffix;
        std::string p = dir.empty() ? name : joinPath(dir, name);
        DWORD err = make(p);
        if (err == ERROR_SUCCESS) return p;
        if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) failFile(op, shown.empty() ? p : shown, err);
    }
    failFile(op, shown.empty() ? joinPath(dir, prefix + "*" + suffix) : shown, ERROR_FILE_EXISTS);
}

// Creates a new file exclusively in dir, named prefix + random + suffix; failures are about
// shown as for makeUnderNewName.
HANDLE createExclusive(const std::string& dir, const std::string& prefix, const std::string& suffix,
                       std::string& pathOut, SECURITY_ATTRIBUTES* access = nullptr, const std::string& shown = "") {
    HANDLE h = INVALID_HANDLE_VALUE;
    pathOut = makeUnderNewName(dir, prefix, suffix, "open", shown, [&](const std::string& p) {
        h = ::CreateFileW(filePath(p).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, access, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        return h != INVALID_HANDLE_VALUE ? ERROR_SUCCESS : ::GetLastError();
    });
    return h;
}

void replaceFile(const std::string& from, const std::string& to) {
    std::wstring wfrom = filePath(from), wto = filePath(to);
    DWORD err = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (::MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return;
        err = ::GetLastError();
        if (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) break;
        ::Sleep(25);
    }
    failFile("rename", to, err);
}

// The path the system resolves an open handle to, links and junctions followed (\\?\ form).
std::wstring finalPath(HANDLE h) {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), DWORD(buf.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        buf.resize(n);
    }
}

bool equalIgnoringCase(std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

FileStat statPath(const std::string& path) {
    FileStat fs;
    std::wstring wpath = filePath(path);
    Handle h(openForAttributes(wpath));
    if (!h.valid()) {
        DWORD err = ::GetLastError();
        if (notThere(err)) return fs;
        // A file that cannot be opened at all (in use by the system) still has attributes.
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!::GetFileAttributesExW(wpath.c_str(), GetFileExInfoStandard, &data)) failFile("stat", path, err);
        fs.exists = true;
        fs.isDir = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        fs.isRegular = !fs.isDir;
        fs.size = (int64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        fs.mtimeNs = fs.ctimeNs = fileTimeNs(data.ftLastWriteTime);
        return fs;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h.get(), &info)) failFile("stat", path, ::GetLastError());
    FILE_BASIC_INFO basic;
    bool haveBasic = ::GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof basic);
    fs.exists = true;
    fs.isDir = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    fs.isRegular = !fs.isDir && ::GetFileType(h.get()) == FILE_TYPE_DISK;
    fs.size = (int64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    fs.mtimeNs = fileTimeNs(info.ftLastWriteTime);
    // The change time moves with every change of the file's record (a rename over it included).
    fs.ctimeNs = haveBasic ? fileTimeNs(basic.ChangeTime) : fs.mtimeNs;
    fs.device = info.dwVolumeSerialNumber;
    fs.inode = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return fs;
}

std::vector<DirEntry> listDir(const std::string& path) {
    std::wstring pattern = filePath(path);
    if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    std::vector<DirEntry> out;
    if (find == INVALID_HANDLE_VALUE) {
        DWORD err = ::GetLastError();
        // Only a drive's root can be a folder without even "." in it.
        DWORD attrs = ::GetFileAttributesW(filePath(path).c_str());
        if (err == ERROR_FILE_NOT_FOUND && attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
            return out;
        if (err == ERROR_FILE_NOT_FOUND && attrs == INVALID_FILE_ATTRIBUTES) err = ERROR_PATH_NOT_FOUND;
        failFile("open", path, err);
    }
    for (bool more = true; more; more = ::FindNextFileW(find, &data)) {
        std::wstring_view name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        DirEntry entry;
        entry.name = win::narrow(name);
        // Symbolic links and junctions are links; other reparse points (cloud placeholders,
        // deduplicated files) are the files and folders they stand for.
        bool reparse = data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
        entry.isSymlink = reparse && (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
                                      data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
        entry.isDir = !entry.isSymlink && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        out.push_back(std::move(entry));
    }
    DWORD err = ::GetLastError();
    ::FindClose(find);
    if (err != ERROR_NO_MORE_FILES) failFile("readdirent", path, err);
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
}

int64_t readFileBlocks(const std::string& path, const std::function<void(const char*, size_t)>& sink) {
    Handle h(openForReading(path));
    constexpr DWORD kBlock = 1 << 20;
    static thread_local std::vector<char> buf(kBlock);
    int64_t total = 0;
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(h.get(), buf.data(), kBlock, &n, nullptr)) failFile("read", path, ::GetLastError());
        if (n == 0) break;
        sink(buf.data(), n);
        total += n;
    }
    return total;
}

std::string readFile(const std::string& path) {
    Handle h(openForReading(path));
    std::string out;
    LARGE_INTEGER size;
    if (::GetFileSizeEx(h.get(), &size) && size.QuadPart > 0) out.reserve(size_t(size.QuadPart));
    char block[65536];
    for (;;) {
        // Straight into the string while its known size lasts; then in blocks, in case it grew.
        char* into = block;
        size_t room = sizeof block;
        size_t old = out.size();
        if (out.capacity() > old) {
            out.resize(out.capacity());
            into = out.data() + old;
            room = out.size() - old;
        }
        DWORD n = 0;
        BOOL ok = ::ReadFile(h.get(), into, DWORD(std::min<size_t>(room, 1u << 30)), &n, nullptr);
        if (into != block) out.resize(old + (ok ? n : 0));
        if (!ok) failFile("read", path, ::GetLastError());
        if (n == 0) break;
        if (into == block) out.append(block, n);
    }
    return out;
}

struct AtomicFile::State {
    std::string path, tmpPath;
    bool durable = false;
    Handle h;
};

AtomicFile::AtomicFile(const std::string& pathIn, const WriteOptions& opts) : state_(std::make_unique<State>()) {
    std::string path = pathIn;
    DWORD attrs = ::GetFileAttributesW(filePath(path).c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) && opts.followLinks) {
        Handle h(openForAttributes(filePath(path)));
        std::wstring target = h.valid() ? finalPath(h.get()) : std::wstring();
        if (!target.empty()) {
            path = win::narrow(target);
            attrs = ::GetFileAttributesW(target.c_str());
        }
    }
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) &&
        !(attrs & FILE_ATTRIBUTE_REPARSE_POINT))
        throw FileError("open", path, "is a directory");
    // Windows has no permission bits: a private mode gives the file an access list of its own,
    // also when it replaces one; any other file takes its folder's.
    Descriptor access;
    if (ownerOnly(opts.mode)) ownerOnlyAccess(access, path);
    std::string prefix = ".";  // .name.<random>.merrowick-tmp beside the file it replaces
    prefix += baseName(path);
    prefix += '.';
    state_->path = path;
    state_->durable = opts.durable;
    state_->h =
        Handle(createExclusive(dirName(path), prefix, std::string(kTempSuffix), state_->tmpPath, access.get(), path));
}

AtomicFile::~AtomicFile() {
    if (state_->h.valid()) {
        state_->h.reset();
        ::DeleteFileW(filePath(state_->tmpPath).c_str());
    }
}

// Errors name the file being written, never its temporary.
void AtomicFile::write(const char* data, size_t n) { writeAll(state_->h.get(), data, n, state_->path); }

void AtomicFile::commit() {
    State& s = *state_;
    try {
        if (s.durable && !::FlushFileBuffers(s.h.get())) failFile("sync", s.path, ::GetLastError());
        HANDLE raw = s.h.release();
        if (!::CloseHandle(raw)) failFile("close", s.path, ::GetLastError());
        replaceFile(s.tmpPath, s.path);
    } catch (...) {
        s.h.reset();
        ::DeleteFileW(filePath(s.tmpPath).c_str());
        throw;
    }
}

void checkReadable(const std::string& path) { Handle h(openForReading(path)); }

void makeDirs(const std::string& pathIn, int mode) {
    std::string path(trimSeparators(pathIn));
    if (path.empty() || path.size() == rootLength(path)) return;
    std::wstring wpath = filePath(path);
    DWORD attrs = ::GetFileAttributesW(wpath.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES) {
        if (attrs & FILE_ATTRIBUTE_DIRECTORY) return;
        throw FileError("mkdir", path, "not a directory");
    }
    std::string parent = dirName(path);
    if (parent != path && parent != ".") makeDirs(parent, mode);
    Descriptor access;
    if (ownerOnly(mode)) ownerOnlyAccess(access, path);
    if (!::CreateDirectoryW(wpath.c_str(), access.get())) {
        DWORD err = ::GetLastError();
        attrs = ::GetFileAttributesW(wpath.c_str());
        if (err == ERROR_ALREADY_EXISTS && attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
            return;
        failFile("mkdir", path, err);
    }
}

void removeFileQuiet(const std::string& path) { ::DeleteFileW(filePath(path).c_str()); }
void removeEmptyDirQuiet(const std::string& path) { ::RemoveDirectoryW(filePath(path).c_str()); }

// A private folder got its access list when it was made; permission bits mean nothing here.
void setFolderMode(const std::string&, int) {}

std::string makeTempDirBeside(const std::string& target, int mode) {
    std::string prefix = ".";  // .name.<random>.merrowick-tmp beside its target
    prefix += baseName(target);
    prefix += '.';
    return makeUnderNewName(dirName(target), prefix, std::string(kTempSuffix), "mkdir", target,
                            [&](const std::string& p) {
                                Descriptor access;
                                if (ownerOnly(mode)) ownerOnlyAccess(access, p);
                                return ::CreateDirectoryW(filePath(p).c_str(), access.get()) ? ERROR_SUCCESS
                                                                                              : ::GetLastError();
                            });
}

void renameEntry(const std::string& from, const std::string& to) {
    if (!::MoveFileExW(filePath(from).c_str(), filePath(to).c_str(), MOVEFILE_WRITE_THROUGH))
        failFile("rename", to, ::GetLastError());
}

std::string absolutePath(const std::string& path) {
    std::wstring wide = win::widen(path.empty() ? "." : path);
    DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) failFile("getwd", path, ::GetLastError());
    std::wstring full(n, L'\0');
    n = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    if (n == 0) failFile("getwd", path, ::GetLastError());
    full.resize(n);
    return std::string(trimSeparators(win::narrow(full)));
}

std::string joinPath(std::string_view dir, std::string_view rel) {
    std::string out(dir);
    if (rel.empty()) return out;
    if (!out.empty() && !isSeparator(out.back()) && !(out.size() == 2 && out[1] == ':')) out += '\\';
    for (char c : rel) out += c == '/' ? '\\' : c;
    return out;
}

std::string baseName(std::string_view pathIn) {
    std::string_view path = trimSeparators(pathIn);
    size_t root = rootLength(path);
    if (path.size() == root) return "";
    size_t sep = path.find_last_of("\\/");
    if (sep == std::string_view::npos || sep < root) return std::string(path.substr(root));
    return std::string(path.substr(sep + 1));
}

std::string dirName(std::string_view pathIn) {
    std::string_view path = trimSeparators(pathIn);
    size_t root = rootLength(path);
    size_t sep = path.find_last_of("\\/");
    if (sep == std::string_view::npos || sep < root) return root > 0 ? std::string(path.substr(0, root)) : ".";
    return std::string(trimSeparators(path.substr(0, std::max(sep, root))));
}

bool isLink(const std::string& path) {
    DWORD attrs = ::GetFileAttributesW(filePath(path).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool staysInside(const std::string& dir, const std::string& target) {
    Handle root(openForAttributes(filePath(dir)));
    if (!root.valid()) return false;
    std::wstring rootPath = finalPath(root.get());
    if (rootPath.empty()) return false;
    // Resolve the longest existing part of target; the rest cannot hold links yet.
    std::string probe = win::narrow(filePath(target));
    std::string rest;
    std::wstring resolved;
    for (;;) {
        Handle h(openForAttributes(win::widen(probe)));
        if (h.valid()) {
            // A file with more names after it: Windows calls that path missing, POSIX "not a
            // directory"; either way it leads nowhere inside.
            BY_HANDLE_FILE_INFORMATION info;
            if (!rest.empty() && (!::GetFileInformationByHandle(h.get(), &info) ||
                                  !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)))
                return false;
            resolved = finalPath(h.get());
            if (resolved.empty()) return false;
            break;
        }
        if (!notThere(::GetLastError())) return false;
        std::string parent = dirName(probe);
        if (parent == probe || parent == ".") return false;
        rest = rest.empty() ? baseName(probe) : baseName(probe) + "\\" + rest;
        probe = parent;
    }
    if (!rest.empty()) resolved += L"\\" + win::widen(rest);
    if (!rootPath.empty() && rootPath.back() == L'\\') rootPath.pop_back();
    // Names on Windows volumes compare without regard to case.
    if (equalIgnoringCase(resolved, rootPath)) return true;
    return resolved.size() > rootPath.size() && resolved[rootPath.size()] == L'\\' &&
           equalIgnoringCase(std::wstring_view(resolved).substr(0, rootPath.size()), rootPath);
}

std::string tempDir() {
    wchar_t buf[MAX_PATH + 2];
    DWORD n = ::GetTempPathW(MAX_PATH + 2, buf);
    if (n == 0 || n > MAX_PATH + 1) return ".";
    return std::string(trimSeparators(win::narrow(std::wstring_view(buf, n))));
}

// The file is kept as a C runtime descriptor over its handle, so that the class stays the same
// on every system.
TempFile::TempFile(const std::string& dir, const std::string& pattern) {
    size_t star = pattern.find('*');
    std::string prefix = star == std::string::npos ? pattern : pattern.substr(0, star);
    std::string suffix = star == std::string::npos ? "" : pattern.substr(star + 1);
    HANDLE h = createExclusive(dir, prefix, suffix, path_);
    fd_ = ::_open_osfhandle(intptr_t(h), _O_BINARY);
    if (fd_ < 0) {
        ::CloseHandle(h);
        ::DeleteFileW(filePath(path_).c_str());
        failFile("open", path_, ERROR_TOO_MANY_OPEN_FILES);
    }
}

TempFile::~TempFile() {
    if (fd_ >= 0) ::_close(fd_);
    if (!removed_) ::DeleteFileW(filePath(path_).c_str());
}

void TempFile::write(const char* data, size_t n) { writeAll(HANDLE(::_get_osfhandle(fd_)), data, n, path_); }

void TempFile::close() {
    if (fd_ >= 0) {
        int fd = fd_;
        fd_ = -1;
        if (::_close(fd) != 0) failFile("close", path_, ::GetLastError());
    }
}

void TempFile::commitTo(const std::string& target) {
    close();
    replaceFile(path_, target);
    removed_ = true;
}

struct ScratchFile::Handle {
    mw::Handle h;
};

ScratchFile::ScratchFile() : handle_(std::make_unique<Handle>()) {
    makeUnderNewName(tempDir(), "merrowick-", std::string(kTempSuffix), "open", "", [&](const std::string& p) {
        HANDLE h = ::CreateFileW(filePath(p).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
        handle_->h = mw::Handle(h);
        return DWORD(ERROR_SUCCESS);
    });
}

ScratchFile::~ScratchFile() = default;

void ScratchFile::write(const char* data, size_t n) {
    OVERLAPPED at{};
    while (n > 0) {
        at.Offset = DWORD(uint64_t(size_) & 0xFFFFFFFF);
        at.OffsetHigh = DWORD(uint64_t(size_) >> 32);
        DWORD chunk = DWORD(std::min<size_t>(n, 1u << 30)), written = 0;
        if (!::WriteFile(handle_->h.get(), data, chunk, &written, &at)) failFile("write", "temporary file", ::GetLastError());
        data += written;
        n -= written;
        size_ += written;
    }
}

size_t ScratchFile::readAt(int64_t offset, char* out, size_t n) const {
    OVERLAPPED at{};
    at.Offset = DWORD(uint64_t(offset) & 0xFFFFFFFF);
    at.OffsetHigh = DWORD(uint64_t(offset) >> 32);
    DWORD got = 0;
    if (!::ReadFile(handle_->h.get(), out, DWORD(std::min<size_t>(n, 1u << 30)), &got, &at)) {
        DWORD err = ::GetLastError();
        if (err == ERROR_HANDLE_EOF) return 0;
        failFile("read", "temporary file", err);
    }
    return got;
}

}  // namespace mw

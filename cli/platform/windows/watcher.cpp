// Folder watching by ReadDirectoryChangesW: one recursive watch of the root, read with
// overlapped I/O and an event, so that a wait keeps its timeout without a thread of its own.
#include "platform/watcher.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/windows/win.h"

namespace mw {

namespace {

using win::Handle;

constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE |
                          FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_CREATION;
// The file's identity: its volume and its index there.
struct Identity {
    uint64_t volume = 0, index = 0;
    bool operator==(const Identity&) const = default;
};

// path's own form with every short (8.3) name in it made long; path itself when it is gone.
std::wstring longPath(const std::wstring& path) {
    DWORD n = ::GetLongPathNameW(path.c_str(), nullptr, 0);
    if (n == 0) return path;
    std::wstring out(n, L'\0');
    n = ::GetLongPathNameW(path.c_str(), out.data(), n);
    if (n == 0 || n >= out.size()) return path;
    out.resize(n);
    return out;
}

class DirectoryWatcher : public FolderWatcher {
public:
    // The system keeps the changes for the next read in a buffer of the first read's size; when
    // more come than it holds, they are all dropped and the read says so.
    DirectoryWatcher(std::string root, std::function<bool(const std::string&)> skipFolder, size_t bufferBytes)
        : root_(std::move(root)),
          skip_(std::move(skipFolder)),
          buffer_(std::max<size_t>(bufferBytes, 64) / sizeof(DWORD)) {}
    ~DirectoryWatcher() override { close(); }

    bool start(std::string& why) {
        if (onNetwork()) {
            // Changes made by other machines are not reported, and the events of a share come
            // late or not at all: polling is the only thing that is sure there.
            why = "the folder is on a network share, where file events are not reliable";
            return false;
        }
        event_ = Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!event_.valid()) {
            why = "cannot watch " + root_ + ": " + win::errorMessage(::GetLastError());
            return false;
        }
        if (DWORD err = open()) {
            why = "cannot watch " + root_ + ": " + win::errorMessage(err);
            return false;
        }
        rootLong_ = longPath(win::filePath(root_));
        showFolders("");
        return true;
    }

    FolderChanges wait(Duration timeout) override {
        using namespace std::chrono;
        auto deadline = steady_clock::now() + std::min<Duration>(timeout, hours(24));
        // The root removed or renamed: its handle follows the old folder (or a deleted one) and
        // says nothing about the folder now at the root's path. Watch that one, once it is there.
        if (dir_.valid() && !stillTheRoot()) {
            pending_.everything = true;
            close();
        }
        if (!dir_.valid() && open() == 0) {
            pending_.everything = true;
            showFolders("");
        }
        while (pending_.empty()) {
            auto left = ceil<milliseconds>(deadline - steady_clock::now()).count();
            if (left <= 0) break;
            DWORD ms = DWORD(std::min<long long>(left, INFINITE - 1));
            if (!dir_.valid()) {
                ::Sleep(ms);
                break;
            }
            DWORD w = ::WaitForSingleObject(event_.get(), ms);
            if (w == WAIT_OBJECT_0) complete();
            else if (w != WAIT_TIMEOUT) break;
        }
        return std::exchange(pending_, {});
    }

private:
    bool onNetwork() const {
        std::wstring path = win::filePath(root_);
        if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return true;
        std::wstring volume(path.size() + 1, L'\0');
        if (!::GetVolumePathNameW(path.c_str(), volume.data(), DWORD(volume.size()))) return false;
        volume.resize(volume.find(L'\0'));
        // GetDriveTypeW reads the drive's own name ("C:\"), not the \\?\ form.
        if (volume.rfind(L"\\\\?\\", 0) == 0) volume.erase(0, 4);
        return ::GetDriveTypeW(volume.c_str()) == DRIVE_REMOTE;
    }

    // Opens the root and starts the first read; the system's error code, 0 when watching.
    DWORD open() {
        dir_ = Handle(::CreateFileW(win::filePath(root_).c_str(), FILE_LIST_DIRECTORY,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
        if (!dir_.valid()) return ::GetLastError();
        BY_HANDLE_FILE_INFORMATION info;
        if (!::GetFileInformationByHandle(dir_.get(), &info)) {
            DWORD err = ::GetLastError();
            dir_.reset();
            return err;
        }
        identity_ = {info.dwVolumeSerialNumber, (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
        if (DWORD err = read()) {
            dir_.reset();
            return err;
        }
        return 0;
    }

    // Starts the next read of changes; the system's error code, 0 when it is under way.
    DWORD read() {
        ov_ = {};
        ov_.hEvent = event_.get();
        DWORD bytes = DWORD(buffer_.size() * sizeof(DWORD));
        if (!::ReadDirectoryChangesW(dir_.get(), buffer_.data(), bytes, TRUE, kFilter, nullptr, &ov_, nullptr))
            return ::GetLastError();
        reading_ = true;
        return 0;
    }

    // Stops the read under way (the system writes into buffer_ until it has) and lets go of the root.
    void close() {
        if (reading_) {
            DWORD n = 0;
            ::CancelIoEx(dir_.get(), &ov_);
            ::GetOverlappedResult(dir_.get(), &ov_, &n, TRUE);
            reading_ = false;
        }
        dir_.reset();
    }

    // Lists every folder below rel once. Windows needs none of it; Wine's recursive watch
    // covers a subfolder only once it has seen it made or opened, and without this would miss
    // every change in the folders that were there before the watch.
    void showFolders(const std::string& rel) {
        addFolderTree(root_, rel, skip_, [](const std::string&) { return true; }, nullptr);
    }

    // Whether the folder at the root's path is still the one watched. A folder removed while
    // this handle is open is only marked for removal until the handle closes, so the mark is
    // looked at first.
    bool stillTheRoot() const {
        FILE_STANDARD_INFO info;
        if (::GetFileInformationByHandleEx(dir_.get(), FileStandardInfo, &info, sizeof info) && info.DeletePending)
            return false;
        try {
            FileStat st = statPath(root_);
            return st.exists && st.isDir && Identity{st.device, st.inode} == identity_;
        } catch (const FileError&) {
            return false;
        }
    }

    // The read has ended: takes in what it brought and starts the next.
    void complete() {
        DWORD bytes = 0;
        bool ok = ::GetOverlappedResult(dir_.get(), &ov_, &bytes, FALSE);
        DWORD err = ok ? 0 : ::GetLastError();
        if (err == ERROR_IO_INCOMPLETE) return;
        reading_ = false;
        if (ok && bytes > 0) {
            takeAll(bytes);
        } else if (ok || err == ERROR_NOTIFY_ENUM_DIR) {
            pending_.everything = true;  // more changes than the buffer held
        } else {
            // The root is going (removed, or its volume): the next wait looks again.
            pending_.everything = true;
            close();
            return;
        }
        if (read() != 0) {
            pending_.everything = true;
            close();
        }
    }

    void takeAll(DWORD bytes) {
        const auto* base = reinterpret_cast<const BYTE*>(buffer_.data());
        constexpr DWORD kHead = offsetof(FILE_NOTIFY_INFORMATION, FileName);
        for (DWORD at = 0; at + kHead <= bytes;) {
            const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + at);
            if (at + kHead + info->FileNameLength > bytes) break;
            take(info->Action, std::wstring_view(info->FileName, info->FileNameLength / sizeof(WCHAR)));
            if (info->NextEntryOffset == 0) break;
            at += info->NextEntryOffset;
        }
    }

    // One change: name is relative to the root, with "\".
    void take(DWORD action, std::wstring_view name) {
        std::string rel = relative(name);
        if (rel.empty()) return;
        for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1))
            if (skip_(rel.substr(0, slash))) return;
        bool appeared = action == FILE_ACTION_ADDED || action == FILE_ACTION_RENAMED_NEW_NAME;
        bool modified = action == FILE_ACTION_MODIFIED;
        bool skipped = skip_(rel);
        if (appeared || modified || skipped) {
            std::string path = joinPath(root_, rel);
            FileStat st;
            try {
                st = statPath(path);
            } catch (const FileError&) {
            }
            bool folder = st.isDir && !isLink(path);
            // A skipped name is left out when it is a folder, or gone (it was one or a file).
            if (skipped && (folder || !st.exists)) return;
            // A folder's own times change with its entries, which come as changes of their own.
            if (modified && st.isDir) return;
            if (appeared && folder) {
                // A folder moved in comes as its own name alone: what it holds is reported here
                // (and listing its folders shows them to Wine, as showFolders says).
                addFolderTree(root_, rel, skip_, [](const std::string&) { return true; }, &pending_.paths);
                return;
            }
        }
        pending_.paths.insert(std::move(rel));
    }

    // The theme-relative form of a name the system reported; "" for one that would not stay
    // inside the root.
    std::string relative(std::wstring_view name) const {
        std::wstring wide(name);
        // The system may report a short (8.3) name where the change was made through one.
        if (wide.find(L'~') != std::wstring::npos) {
            std::wstring full = longPath(win::filePath(joinPath(root_, win::narrow(wide))));
            if (full.size() > rootLong_.size() + 1 && full.compare(0, rootLong_.size(), rootLong_) == 0 &&
                full[rootLong_.size()] == L'\\')
                wide = full.substr(rootLong_.size() + 1);
        }
        std::string rel = win::narrow(wide);
        std::replace(rel.begin(), rel.end(), '\\', '/');
        for (size_t at = 0; at <= rel.size();) {
            size_t end = std::min(rel.find('/', at), rel.size());
            std::string_view part(rel.data() + at, end - at);
            if (part.empty() || part == "." || part == "..") return "";
            at = end + 1;
        }
        return rel;
    }

    std::string root_;
    std::function<bool(const std::string&)> skip_;
    std::wstring rootLong_;
    Handle dir_;
    Handle event_;
    Identity identity_;
    OVERLAPPED ov_{};
    bool reading_ = false;
    std::vector<DWORD> buffer_;  // DWORD-aligned, as the system requires
    FolderChanges pending_;
};

}  // namespace

std::unique_ptr<FolderWatcher> watchFolder(const std::string& root, std::function<bool(const std::string&)> skipFolder,
                                           std::string& why, size_t bufferBytes) {
    auto watcher = std::make_unique<DirectoryWatcher>(absolutePath(root), std::move(skipFolder), bufferBytes);
    if (!watcher->start(why)) return nullptr;
    return watcher;
}

}  // namespace mw

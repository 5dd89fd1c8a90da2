// Folder watching by inotify (Linux): one watch per folder, added as folders appear. Other POSIX
// systems have no such events here, and their callers poll.
#include "platform/watcher.h"

#ifdef __linux__
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>

#include "platform/fs.h"
#endif

namespace mw {

#ifdef __linux__

namespace {

// IN_MODIFY catches a file written through a handle kept open (a shell's `exec 3>file`, a log
// writer) and a truncate(); IN_ATTRIB catches `touch` and chmod without a write. IN_CLOSE_WRITE
// alone would miss them.
constexpr uint32_t kFileEvents = IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                 IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
// Below the root, links to folders are not walked into (as the folder scan reads them), and a
// name that is no longer a folder is not watched.
constexpr uint32_t kBelowRoot = IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

std::string reason(int err) {
    std::string r = std::strerror(err);
    if (!r.empty() && r[0] >= 'A' && r[0] <= 'Z' && !(r.size() > 1 && r[1] >= 'A' && r[1] <= 'Z'))
        r[0] = char(r[0] - 'A' + 'a');
    return r;
}

bool isBelow(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path[folder.size()] == '/' && path.compare(0, folder.size(), folder) == 0;
}

const std::string& keyOf(const std::string& key) { return key; }
template <class V>
const std::string& keyOf(const std::pair<const std::string, V>& entry) {
    return entry.first;
}

// Removes from a map or set keyed by folder the entry of folder and every entry below it
// ("a-b" sorts between "a" and "a/b", so the two are looked up apart).
template <class Ordered, class Each>
void eraseTree(Ordered& entries, const std::string& folder, Each each) {
    if (auto it = entries.find(folder); it != entries.end()) {
        each(*it);
        entries.erase(it);
    }
    for (auto it = entries.lower_bound(folder + "/"); it != entries.end() && isBelow(keyOf(*it), folder);) {
        each(*it);
        it = entries.erase(it);
    }
}

class InotifyWatcher : public FolderWatcher {
public:
    InotifyWatcher(std::string root, std::function<bool(const std::string&)> skipFolder)
        : root_(std::move(root)), skip_(std::move(skipFolder)) {}
    ~InotifyWatcher() override {
        if (fd_ >= 0) ::close(fd_);
    }

    // Watches the whole tree; false with why set when some folder cannot be watched.
    bool start(std::string& why) {
        rebuild();
        if (unwatched_.empty()) return true;
        if (fd_ < 0 && lastError_ == EMFILE)
            why = "the system's limit of inotify instances is reached (fs.inotify.max_user_instances)";
        else if (lastError_ == ENOSPC)
            why = "the system's limit of inotify watches is reached (fs.inotify.max_user_watches)";
        else
            why = "cannot watch " + failedPath_ + ": " + reason(lastError_);
        return false;
    }

    FolderChanges wait(Duration timeout) override {
        using namespace std::chrono;
        auto deadline = steady_clock::now() + std::min<Duration>(timeout, hours(24));
        retryUnwatched();
        readEvents();
        while (pending_.empty()) {
            auto left = ceil<milliseconds>(deadline - steady_clock::now()).count();
            if (left <= 0) break;
            // With no instance (fd_ -1, the system refused a new one) poll() only sleeps.
            pollfd p{fd_, POLLIN, 0};
            int ready = ::poll(&p, 1, int(std::min<long long>(left, INT_MAX)));
            if (ready > 0) readEvents();
            else if (ready < 0 && errno != EINTR) break;
        }
        return std::exchange(pending_, {});
    }

private:
    enum class Watch { Added, Gone, Failed };

    // Watches the folder rel; Gone when it is no longer a folder there.
    Watch watch(const std::string& rel) {
        std::string path = joinPath(root_, rel);
        // The root may be a link to the theme's folder; below it, links are not followed.
        int wd = ::inotify_add_watch(fd_, path.c_str(), kFileEvents | (rel.empty() ? IN_ONLYDIR : kBelowRoot));
        if (wd < 0) {
            lastError_ = errno;
            failedPath_ = path;
            return (errno == ENOENT || errno == ENOTDIR) && !rel.empty() ? Watch::Gone : Watch::Failed;
        }
        auto [byWd, added] = folders_.try_emplace(wd, rel);
        if (!added && byWd->second != rel) {
            watches_.erase(byWd->second);  // the same folder under another name: keep the newest
            byWd->second = rel;
        }
        auto [byPath, fresh] = watches_.try_emplace(rel, wd);
        if (!fresh && byPath->second != wd) {
            // Another folder took this name (moved over it): its old watch is stale.
            ::inotify_rm_watch(fd_, byPath->second);
            folders_.erase(byPath->second);
            byPath->second = wd;
        }
        return Watch::Added;
    }

    // What addFolderTree calls before listing a folder: watch it first, so that nothing written
    // into it after the listing goes unseen.
    bool enter(const std::string& rel) {
        switch (watch(rel)) {
        case Watch::Added:
            return true;
        case Watch::Gone:
            return false;
        case Watch::Failed:
            // While running, a folder that cannot be watched (the watch limit reached, no access)
            // is reported as everything once, and the watcher keeps going with the folders it
            // has: it tries that folder again at each wait and reports all in it once watched.
            // Changes in it meanwhile are seen only by those later rescans.
            if (unwatched_.insert(rel).second) pending_.everything = true;
            return false;
        }
        return false;
    }

    // The folder rel and everything below it are gone from where they were: forget their watches.
    void unwatch(const std::string& rel) {
        eraseTree(watches_, rel, [&](const auto& entry) {
            ::inotify_rm_watch(fd_, entry.second);
            folders_.erase(entry.second);
        });
        eraseTree(unwatched_, rel, [](const auto&) {});
    }

    // Starts over: a new instance, every folder watched anew. The root left in unwatched_ when
    // even it cannot be watched.
    void rebuild() {
        if (fd_ >= 0) ::close(fd_);
        folders_.clear();
        watches_.clear();
        unwatched_.clear();
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) {
            lastError_ = errno;
            failedPath_ = root_;
            unwatched_.insert("");
            return;
        }
        // Whether what failed here is news is for the caller to say.
        bool keep = pending_.everything;
        addFolderTree(root_, "", skip_, [&](const std::string& rel) { return enter(rel); }, nullptr);
        pending_.everything = keep;
    }

    // The watcher no longer knows what changed: the caller rescans everything, and the
    // watches start over.
    void loseTrack() {
        pending_.everything = true;
        pending_.paths.clear();
        rebuild();
    }

    // Folders that could not be watched before are tried again.
    void retryUnwatched() {
        if (unwatched_.empty()) return;
        if (unwatched_.count("")) {
            // The root (gone, or no instance): back once it can be watched again, with
            // everything in it unknown.
            rebuild();
            if (!unwatched_.count("")) pending_.everything = true;
            return;
        }
        for (auto it = unwatched_.begin(); it != unwatched_.end();) {
            std::string rel = *it;
            Watch w = watch(rel);
            if (w == Watch::Failed) {
                if (lastError_ == ENOSPC) return;  // the same for every other folder
                ++it;
                continue;
            }
            it = unwatched_.erase(it);
            if (w == Watch::Added)
                addFolderTree(root_, rel, skip_, [&](const std::string& r) { return enter(r); }, &pending_.paths);
        }
    }

    // Takes in every event that is waiting, without blocking.
    void readEvents() {
        while (fd_ >= 0) {
            ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // EAGAIN: nothing more
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer_ + at);
                at += ssize_t(sizeof(inotify_event) + e->len);
                // After a start over, the rest of the buffer belongs to the old instance.
                if (!take(*e)) break;
            }
        }
    }

    // One event; false when it made the watcher start over.
    bool take(const inotify_event& e) {
        if (e.mask & IN_Q_OVERFLOW) {
            loseTrack();
            return false;
        }
        auto found = folders_.find(e.wd);
        if (found == folders_.end()) return true;  // a watch already forgotten
        const std::string dir = found->second;
        if (e.mask & (IN_IGNORED | IN_UNMOUNT)) {
            // The system dropped a watch that was still expected: a folder unmounted, or gone in
            // a way that brought no event for it.
            loseTrack();
            return false;
        }
        if (e.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            // The root itself removed or renamed; or a folder moved without the move being seen
            // from its parent (its parent's event comes first when it is watched).
            if (dir.empty() || (e.mask & IN_MOVE_SELF)) {
                loseTrack();
                return false;
            }
            pending_.paths.insert(dir);
            unwatch(dir);
            return true;
        }
        if (e.len == 0 || e.name[0] == '\0') return true;  // the folder's own times or modes
        std::string path = dir.empty() ? std::string(e.name) : dir + "/" + e.name;
        if (!(e.mask & IN_ISDIR)) {
            pending_.paths.insert(std::move(path));
            return true;
        }
        if (skip_(path)) return true;
        if (e.mask & (IN_DELETE | IN_MOVED_FROM)) {
            pending_.paths.insert(path);
            unwatch(path);
        } else if (e.mask & (IN_CREATE | IN_MOVED_TO)) {
            addFolderTree(root_, path, skip_, [&](const std::string& r) { return enter(r); }, &pending_.paths);
        }
        return true;
    }

    std::string root_;
    std::function<bool(const std::string&)> skip_;
    int fd_ = -1;
    std::unordered_map<int, std::string> folders_;  // watch descriptor -> folder
    std::map<std::string, int> watches_;            // folder -> watch descriptor
    std::set<std::string> unwatched_;               // folders that could not be watched ("" the root)
    int lastError_ = 0;                             // errno of the last failed watch, and its folder
    std::string failedPath_;
    FolderChanges pending_;
    alignas(inotify_event) char buffer_[64 * 1024];
};

}  // namespace

std::unique_ptr<FolderWatcher> watchFolder(const std::string& root, std::function<bool(const std::string&)> skipFolder,
                                           std::string& why, size_t) {
    auto watcher = std::make_unique<InotifyWatcher>(absolutePath(root), std::move(skipFolder));
    if (!watcher->start(why)) return nullptr;
    return watcher;
}

#else

std::unique_ptr<FolderWatcher> watchFolder(const std::string&, std::function<bool(const std::string&)>,
                                           std::string& why, size_t) {
    why = "file events are not available on this system";
    return nullptr;
}

#endif

}  // namespace mw

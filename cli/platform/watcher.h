// Watching a folder by the system's file events, so that `theme dev` learns of changes as they
// happen instead of rescanning the folder on a timer. One implementation per system: inotify on
// Linux, ReadDirectoryChangesW on Windows; elsewhere there is none and the caller polls.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/duration.h"

namespace mw {

// What a watcher saw since the last wait: theme-relative paths ("/"-separated, relative to the watched
// root) of files or folders that were created, written, removed or renamed (both names of a rename),
// or "everything" when it lost track (queue overflow, a lost watch, the root itself removed/renamed) and
// the whole folder must be rescanned.
struct FolderChanges {
    bool everything = false;
    std::set<std::string> paths;
    bool empty() const { return !everything && paths.empty(); }
};

class FolderWatcher {
public:
    virtual ~FolderWatcher() = default;
    // Waits up to timeout for changes; returns what has come (empty when nothing came in that time).
    // Returns as soon as at least one change is known (it does not wait for quiet: the caller settles).
    virtual FolderChanges wait(Duration timeout) = 0;
};

// Watches the folder and everything below it. skipFolder(relativePath) says which folders to leave
// unwatched (".git", "node_modules": the caller decides). Returns null and sets why (one short
// human-readable reason, e.g. "the system's limit of inotify watches is reached (fs.inotify.max_user_watches)")
// when the system cannot watch this folder by events: then the caller polls.
//
// A folder that appears (created, or moved in from elsewhere) is reported with every file and
// folder in it, since they may have been written before the watcher could look inside. A folder
// that goes is reported as its own path alone: a rescan of that path finds what went with it.
std::unique_ptr<FolderWatcher> watchFolder(const std::string& root,
                                           std::function<bool(const std::string&)> skipFolder,
                                           std::string& why);

// The room Windows keeps for the changes that come between two reads; when more come, they are
// dropped and reported as everything. Other systems have no such choice (inotify's queue is the
// system's fs.inotify.max_queued_events).
inline constexpr size_t kWatchBufferBytes = 64 * 1024;
// watchFolder with another room for changes, so that a test can make it overflow.
std::unique_ptr<FolderWatcher> watchFolder(const std::string& root,
                                           std::function<bool(const std::string&)> skipFolder,
                                           std::string& why, size_t bufferBytes);

// For the systems' watchers: adds rel (a folder relative to root) and every file and folder
// below it to paths (when paths is not null), leaving out skipped folders and what they hold.
// Before a folder is listed, enter(rel) is called for it and must return true for it to be
// listed (Linux watches the folder there: what is listed after that cannot be missed). A folder
// that cannot be listed (gone meanwhile) adds nothing below it.
void addFolderTree(const std::string& root, const std::string& rel,
                   const std::function<bool(const std::string&)>& skipFolder,
                   const std::function<bool(const std::string&)>& enter, std::set<std::string>* paths);

}  // namespace mw

#include "platform/watcher.h"

#include <vector>

#include "platform/error.h"
#include "platform/fs.h"

namespace mw {

std::unique_ptr<FolderWatcher> watchFolder(const std::string& root, std::function<bool(const std::string&)> skipFolder,
                                           std::string& why) {
    return watchFolder(root, std::move(skipFolder), why, kWatchBufferBytes);
}

void addFolderTree(const std::string& root, const std::string& rel,
                   const std::function<bool(const std::string&)>& skipFolder,
                   const std::function<bool(const std::string&)>& enter, std::set<std::string>* paths) {
    // Depth first with an explicit stack, as deep as the folder goes.
    std::vector<std::string> stack{rel};
    while (!stack.empty()) {
        std::string folder = std::move(stack.back());
        stack.pop_back();
        if (paths && !folder.empty()) paths->insert(folder);
        if (!enter(folder)) continue;
        std::vector<DirEntry> entries;
        try {
            entries = listDir(joinPath(root, folder));
        } catch (const FileError&) {
            continue;  // gone, or not readable: its own event or the caller's rescan tells the rest
        }
        for (const DirEntry& e : entries) {
            std::string path = folder.empty() ? e.name : folder + "/" + e.name;
            if (e.isDir) {
                if (!skipFolder(path)) stack.push_back(std::move(path));
            } else if (paths) {
                paths->insert(std::move(path));
            }
        }
    }
}

}  // namespace mw

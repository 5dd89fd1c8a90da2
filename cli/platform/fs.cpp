// The parts of the file system layer that are the same on every system, built on its primitives.
#include "platform/fs.h"

#include "platform/error.h"
#include "platform/text.h"

namespace mw {

void writeFileAtomicStream(const std::string& path, const WriteOptions& opts,
                           const std::function<void(const std::function<void(const char*, size_t)>&)>& produce) {
    AtomicFile file(path, opts);
    // If produce throws, commit is never reached and the destructor of file drops what was
    // written.
    produce([&](const char* data, size_t n) { file.write(data, n); });
    file.commit();
}

void writeFileAtomic(const std::string& path, std::string_view data, const WriteOptions& opts) {
    AtomicFile file(path, opts);
    file.write(data.data(), data.size());
    file.commit();
}

void removeTreeQuiet(const std::string& path) {
    try {
        // A path that is no folder is noticed by listDir throwing, which leads to the removal as a
        // file below.
        for (const DirEntry& e : listDir(path)) {
            std::string child = joinPath(path, e.name);
            // A link to a folder is removed as a file, so nothing behind the link is touched.
            if (e.isDir && !e.isSymlink)
                removeTreeQuiet(child);
            else
                removeFileQuiet(child);
        }
    } catch (const std::exception&) {
        // Not a folder, or gone: a file, if anything.
        removeFileQuiet(path);
        return;
    }
    removeEmptyDirQuiet(path);
}

void moveFolderInto(const std::string& from, const std::string& to) {
    FileStat st = statPath(to);
    if (!st.exists) return renameEntry(from, to);
    if (!st.isDir) throw FileError("rename", to, "not a directory");
    // Relies on an empty target folder, since renameEntry never replaces an entry. When a rename
    // throws, from keeps the entries not yet moved.
    for (const DirEntry& e : listDir(from)) renameEntry(joinPath(from, e.name), joinPath(to, e.name));
    removeEmptyDirQuiet(from);
}

bool isTemporaryName(std::string_view name) { return endsWith(name, kTempSuffix); }

void removeIfStale(const std::string& path) {
    // The name is checked before the disk is asked, so a path without the temporary ending is left
    // alone whatever its age.
    if (!isTemporaryName(baseName(path))) return;
    try {
        FileStat st = statPath(path);
        int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
        // The limit is 300000000000 ns. An entry exactly that old stays, as does one dated in the
        // future, whose age comes out negative.
        if (st.exists && now - st.mtimeNs > std::chrono::nanoseconds(kStaleTemporary).count()) removeTreeQuiet(path);
    } catch (const std::exception&) {
    }
}

void removeStaleTemporaries(const std::string& dir) {
    try {
        for (const DirEntry& e : listDir(dir))
            if (isTemporaryName(e.name)) removeIfStale(joinPath(dir, e.name));
    } catch (const std::exception&) {
    }
}

}  // namespace mw

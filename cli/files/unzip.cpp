#include <optional>

#include "files/safe_path.h"
#include "files/zip.h"
#include "files/zip_reader.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace mw {

int unzipTo(std::string_view archive, const std::string& dir) {
    zip::Reader reader(archive);
    int written = 0;
    for (const zip::Entry& e : reader.entries()) {
        if (e.isDir) continue;
        std::optional<std::string> name = safeRelativePath(e.name);
        if (!name) continue;
        makeDirs(dir, 0755);
        std::string target = joinPath(dir, *name);
        // The name is clean, but a symbolic link already in the folder could still lead out.
        if (leadsOutside(dir, target)) throw Error("zip: " + quote(e.name) + " would be written outside " + dir);
        makeDirs(dirName(target), 0755);
        writeFileAtomicStream(target, WriteOptions{}, [&](const ByteSink& write) { reader.read(e, write); });
        ++written;
    }
    return written;
}

}  // namespace mw

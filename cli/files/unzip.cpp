#include <algorithm>
#include <optional>

#include "files/zip.h"
#include "files/zip_reader.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace mw {

namespace {

// The path below the target folder that an entry's name stands for, or nothing when the
// entry is left out. Names with ".." anywhere (also inside a part) and absolute names, by a
// leading "/", a drive letter or a UNC "//server", could reach outside the folder; a name
// that cleans down to nothing names the folder itself; a NUL byte would cut the name short.
std::optional<std::string> targetName(std::string name) {
    for (char& c : name)
        if (c == '\\') c = '/';
    if (name.find("..") != std::string::npos || name.find('\0') != std::string::npos) return std::nullopt;
    if (!name.empty() && name[0] == '/') return std::nullopt;
    bool driveLetter = name.size() >= 2 && name[1] == ':' &&
                       ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
    if (driveLetter) return std::nullopt;
    std::string clean;
    for (size_t at = 0; at <= name.size();) {
        size_t slash = std::min(name.find('/', at), name.size());
        std::string_view part(name.data() + at, slash - at);
        if (!part.empty() && part != ".") {
            if (!clean.empty()) clean += '/';
            clean += part;
        }
        at = slash + 1;
    }
    if (clean.empty()) return std::nullopt;
    return clean;
}

// Why a target below dir cannot be written: a file where a folder should be, or else a link
// that leads out of dir.
[[noreturn]] void refuse(const std::string& dir, const std::string& target, const std::string& name) {
    for (std::string p = dirName(target); p.size() > dir.size(); p = dirName(p)) {
        FileStat st = statPath(p);
        if (!st.exists) continue;
        if (!st.isDir) throw FileError("mkdir", p, "not a directory");
        break;
    }
    throw Error("zip: " + quote(name) + " would be written outside " + dir);
}

}  // namespace

int unzipTo(std::string_view archive, const std::string& dir) {
    zip::Reader reader(archive);
    int written = 0;
    for (const zip::Entry& e : reader.entries()) {
        if (e.isDir) continue;
        std::optional<std::string> name = targetName(e.name);
        if (!name) continue;
        makeDirs(dir, 0755);
        std::string target = joinPath(dir, *name);
        // The name is clean, but a symbolic link already in the folder could still lead out.
        if (!staysInside(dir, target)) refuse(dir, target, e.name);
        makeDirs(dirName(target), 0755);
        writeFileAtomicStream(target, WriteOptions{}, [&](const ByteSink& write) { reader.read(e, write); });
        ++written;
    }
    return written;
}

}  // namespace mw

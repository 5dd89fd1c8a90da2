// The one guard for names that come from outside (a store's theme paths, archive entries):
// such a name becomes a path below a folder only through it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace mw {

// The relative path, with "/" between parts, that name stands for below a folder; nothing when
// it must not be written. "\" counts as "/", and empty and "." parts are dropped. Left out:
// names with ".." anywhere (also inside a part) and absolute names (a leading "/" or "\", a
// drive letter, a UNC "//server"), which could reach outside the folder; a NUL byte, which the
// system would take as the end of the name, so that one entry lands on another's file; and a
// name that cleans down to nothing, which names the folder itself.
std::optional<std::string> safeRelativePath(std::string_view name);

// Whether target, a path below dir made by joinPath from a safe relative path, would be
// written somewhere else through a symbolic link already in the folder. Not reaching it for
// another reason is the system's error, never a file silently left out: a file where a folder
// should be throws FileError ("mkdir <path>: not a directory").
bool leadsOutside(const std::string& dir, const std::string& target);

// leadsOutside for the many targets of one command below one folder, each of their folders
// resolved once rather than once a file: below a folder that stays inside, only a target that
// is itself a link needs the whole check. The answers hold while the folder gains only real
// files and folders (what the commands that use it write).
class OutsideGuard {
public:
    explicit OutsideGuard(std::string dir) : dir_(std::move(dir)) {}
    bool leadsOutside(const std::string& target);

private:
    std::string dir_;
    std::map<std::string, bool> folderInside_;  // resolves inside dir_, and is a folder or not there
};

}  // namespace mw

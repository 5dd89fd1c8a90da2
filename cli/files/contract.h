// The theme file contract: which files of a theme folder belong to a theme.
#pragma once

#include <iosfwd>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace mw {

// The nine top-level theme folders.
extern const std::set<std::string> themeDirs;
// Paths every theme keeps: never deleted from a store theme.
extern const std::set<std::string> requiredFiles;
// Extensions (lower case, no dot) of assets the rule checker gets by size instead of text.
extern const std::set<std::string> binaryExts;
// A theme path other than theme.json has a theme folder and up to three further levels.
constexpr int maxLevels = 4;

// Whether a theme path is under the contract: "theme.json", or 2 to maxLevels lower-case
// parts below a theme folder, where only the last part may start with "_".
bool isPackagePath(std::string_view themePath);

// Whether a theme path names a binary asset: below assets/ or demo/assets/, with an
// extension from binaryExts (compared in lower case).
bool isBinary(std::string_view themePath);

// One warning line per path on err, in the order given.
void warnSkipped(const std::vector<std::string>& paths, std::ostream& err);

}  // namespace mw

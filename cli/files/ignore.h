// Which paths take part: the ignore rules of a theme folder, and the --only selection. Both use
// the globs of files/glob.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mw {

// The patterns of dir's ignore file ".merrowickignore" after the built-in ones. Never fails:
// a missing or unreadable file adds nothing.
std::vector<std::string> loadIgnore(const std::string& dir);

// Whether a theme path (a folder when isDir) is ignored by the patterns.
bool ignored(std::string_view path, bool isDir, const std::vector<std::string>& patterns);

// Whether a theme path is selected by the --only globs; an empty list selects everything.
bool matchesOnly(std::string_view path, const std::vector<std::string>& globs);

}  // namespace mw

// Small helpers shared by the pull, push and watch-mode tests.
#pragma once

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "theme_files.h"

namespace e2e {

using mw::CannedTheme;
using mw::themeAnswer;

// The binding file of a theme folder, or "" when there is none.
inline std::string bindingOf(const std::string& dir) {
    std::string file = dir + "/.merrowick.json";
    return exists(file) ? readFile(file) : "";
}

// The binding file's bytes for a store and theme, as the tool writes them.
inline std::string bindingText(const std::string& store, const std::string& theme) {
    return "{\n  \"store\": \"" + store + "\",\n  \"theme\": \"" + theme + "\"\n}\n";
}

inline int fileMode(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

}  // namespace e2e

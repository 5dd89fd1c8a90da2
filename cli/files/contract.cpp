/*
 * Judges theme paths by their text alone, without touching the disk. isPackagePath splits a path
 * at its slashes and checks each part, while isBinary looks only at the folder and the extension;
 * a path can therefore be binary and still be refused, as assets/FONT.WOFF2 is. warnSkipped prints
 * the paths it is given and tests none of them.
 */
#include "files/contract.h"

#include <ostream>

#include "platform/text.h"

namespace mw {

const std::set<std::string> themeDirs = {"layout", "templates", "sections", "blocks", "snippets",
                                         "assets", "config",    "locales",  "demo"};
const std::set<std::string> requiredFiles = {"theme.json", "layout/theme.twig", "config/settings_data.json"};
const std::set<std::string> binaryExts = {"png",  "jpg",   "jpeg", "gif", "webp", "avif",
                                          "ico",  "woff",  "woff2", "ttf", "otf", "eot"};

namespace {

bool isLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool isNameChar(char c) { return isLowerAlnum(c) || c == '.' || c == '_' || c == '-'; }

// One part: a lower-case letter or digit, then letters, digits, ".", "_" or "-". The last
// part of a nested path may start with one "_" (partial templates such as snippets/_card.twig).
bool validPart(std::string_view part, bool mayStartWithUnderscore) {
    // Only one underscore is taken off: "__card.twig" still starts with one and fails, and "_"
    // alone leaves nothing and fails too.
    if (mayStartWithUnderscore && !part.empty() && part[0] == '_') part.remove_prefix(1);
    if (part.empty() || !isLowerAlnum(part[0])) return false;
    for (char c : part.substr(1))
        if (!isNameChar(c)) return false;
    return true;
}

}  // namespace

bool isPackagePath(std::string_view path) {
    if (path == "theme.json") return true;
    // ".." is refused even inside a part (assets/app..min.js): no part may look like a way up.
    if (path.find("..") != std::string_view::npos) return false;
    std::string_view parts[maxLevels];
    int count = 0;
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        // Tested before the store, so a fifth part, as in sections/a/b/c/d.twig, ends the split
        // instead of running past the array.
        if (count == maxLevels) return false;
        // A doubled, leading or trailing slash gives an empty part here, which validPart refuses
        // later.
        parts[count++] = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (count < 2) return false;
    for (int i = 0; i < count; ++i)
        if (!validPart(parts[i], i == count - 1)) return false;
    return themeDirs.count(std::string(parts[0])) > 0;
}

bool isBinary(std::string_view path) {
    if (!startsWith(path, "assets/") && !startsWith(path, "demo/assets/")) return false;
    // The prefix test above ensures there is a slash. Looking for the dot only after the last one
    // keeps the folder in assets/png.d/readme from counting as an extension.
    std::string_view last = path.substr(path.rfind('/') + 1);
    size_t dot = last.rfind('.');
    if (dot == std::string_view::npos) return false;
    // Only the last extension counts: archive.tar.gz is looked up as "gz".
    return binaryExts.count(lowerUnicode(last.substr(dot + 1))) > 0;
}

void warnSkipped(const std::vector<std::string>& paths, std::ostream& err) {
    for (const auto& p : paths)
        err << "  ! " << p << " is outside the theme file contract and will not be uploaded (lowercase, at most "
            << maxLevels << " levels)\n";
}

}  // namespace mw

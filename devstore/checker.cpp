/*
 * Reports problems in a theme from the text of its files and the sizes of its binaries, without
 * reading a folder or a store. checkTheme() goes through both maps, hands theme.json on to
 * checkManifest(), and gathers everything in one list sorted by path.
 */
#include "devstore/checker.h"

#include <algorithm>
#include <set>

#include "platform/json.h"
#include "platform/text.h"

namespace devstore {

namespace {

std::string extensionOf(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    // A dot before the last "/" belongs to a folder: "a.b/c" has no extension, "img/A.PNG" gives
    // "png".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return mw::lowerAscii(path.substr(dot + 1));
}

void checkManifest(const std::string& text, std::vector<Problem>& out) {
    mw::Json doc;
    try {
        doc = mw::parseJson(text);
    } catch (const mw::JsonError&) {
        return;  // already reported as a JSON file that does not parse
    }
    if (!doc.is_object()) {
        out.push_back({"theme.json", "error", "the manifest must be a JSON object"});
        return;
    }
    // Each key is reported on its own, so "{}" yields three problems.
    for (const char* key : {"name", "version", "handle"}) {
        auto it = doc.find(key);
        if (it == doc.end() || !it->is_string() || it->get<std::string>().empty())
            out.push_back({"theme.json", "error", std::string("the manifest needs a \"") + key + "\" text"});
    }
}

}  // namespace

std::vector<Problem> checkTheme(const std::map<std::string, int64_t>& binaries,
                                const std::map<std::string, std::string>& files) {
    static const std::set<std::string> imageExts = {"png", "jpg", "jpeg", "gif", "webp", "avif", "ico"};
    std::vector<Problem> out;
    for (const auto& [path, text] : files) {
        std::string ext = extensionOf(path);
        if (ext == "json") {
            try {
                mw::parseJson(text);
            } catch (const mw::JsonError& e) {
                out.push_back({path, "error", std::string("not valid JSON: ") + e.what()});
            }
        } else if (ext == "twig" && mw::trimSpace(text).empty()) {
            out.push_back({path, "error", "the template is empty"});
        }
        // Runs even if the text failed to parse above; checkManifest() then adds nothing.
        if (path == "theme.json") checkManifest(text, out);
    }
    if (!files.count("theme.json"))
        out.push_back({"theme.json", "error", "the theme has no manifest"});
    for (const auto& [path, size] : binaries) {
        // Only a size above the limit counts, not one equal to it. The message rounds down:
        // 2000000 bytes read as 1953 KB.
        if (size > kLargeImageBytes && imageExts.count(extensionOf(path)))
            out.push_back({path, "warning",
                           "the image is larger than 1 MB (" + std::to_string(size / 1024) +
                               " KB) - compress it or scale it down"});
    }
    // Stable, so problems of one path keep the order in which they were found.
    std::stable_sort(out.begin(), out.end(), [](const Problem& a, const Problem& b) { return a.path < b.path; });
    return out;
}

}  // namespace devstore

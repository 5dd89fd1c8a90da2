// Small helpers shared by the pull, push and watch-mode tests.
#pragma once

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "platform/json.h"
#include "platform/sha256.h"

namespace e2e {

// A theme answer the store does not give by itself: the file list in this order, with paths
// the store would never keep. Each file is (path, content); the checksum is the content's.
struct CannedTheme {
    std::string id = "1", name = "Canned", role = "unpublished", license = "custom", previewURL;
    bool editable = true;
    std::vector<std::pair<std::string, std::string>> files;
};

inline std::string themeAnswer(const CannedTheme& t) {
    mw::JsonWriter w;
    w.beginObject().key("theme").beginObject();
    w.key("id").string(t.id).key("name").string(t.name).key("role").string(t.role);
    w.key("license").string(t.license).key("editable").boolean(t.editable);
    w.key("preview_url").string(t.previewURL).endObject();
    w.key("files").beginArray();
    for (const auto& [path, content] : t.files)
        w.beginObject().key("path").string(path).key("checksum").string(mw::sha256Hex(content)).endObject();
    w.endArray().endObject();
    return w.take();
}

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

// Themes as the tests write them, in-process and end to end: a small valid theme's files, and
// the store's answer that describes a theme and lists its files.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "platform/sha256.h"

namespace mw {

// A small valid theme: the three required files and a few more; name sets its theme.json.
inline std::map<std::string, std::string> smallTheme(const std::string& name = "Small") {
    std::string handle;
    for (char c : name) handle += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : (c == ' ' ? '-' : c);
    return {
        {"theme.json", "{\n  \"name\": \"" + name + "\",\n  \"version\": \"1.0.0\",\n  \"author\": \"Tests\",\n"
                       "  \"handle\": \"" + handle + "\"\n}\n"},
        {"layout/theme.twig", "<html><body>{{ content_for_layout }}</body></html>\n"},
        {"config/settings_data.json", "{\"current\": {}}\n"},
        {"templates/index.json", "{\"sections\": {}, \"order\": []}\n"},
        {"sections/hero.twig", "<h1>{{ section.settings.heading }}</h1>\n"},
        {"assets/app.css", "body { margin: 0; }\n"},
    };
}

// A theme as the store's answer to GET /themes/{id} describes it. Each file is (path, content),
// listed in this order with the content's checksum, so that a test can give paths and orders the
// store would never keep.
struct CannedTheme {
    std::string id = "1", name = "Canned", role = "unpublished", license = "custom", previewURL;
    bool editable = true;
    std::vector<std::pair<std::string, std::string>> files;
};

inline std::string themeAnswer(const CannedTheme& t) {
    JsonWriter w;
    w.beginObject().key("theme").beginObject();
    w.key("id").string(t.id).key("name").string(t.name).key("role").string(t.role);
    w.key("license").string(t.license).key("editable").boolean(t.editable);
    w.key("preview_url").string(t.previewURL).endObject();
    w.key("files").beginArray();
    for (const auto& [path, content] : t.files)
        w.beginObject().key("path").string(path).key("checksum").string(sha256Hex(content)).endObject();
    w.endArray().endObject();
    return w.take();
}

}  // namespace mw

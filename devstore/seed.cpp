/*
 * Finds a theme by its name and editable flag, or else adds one with the files unpacked from the
 * starter archive. It uses only the server's direct methods, so the server need not be listening.
 */
#include "devstore/seed.h"

#include <map>

#include "files/zip.h"

namespace devstore {

std::string seedTheme(Server& server, SeedKind kind, const std::string& name) {
    bool editable = kind == SeedKind::Published;
    for (const ThemeRecord& t : server.themes()) {
        if (t.name != name || t.editable != editable) continue;
        if (kind == SeedKind::Published && t.role != "published") server.setRole(t.id, "published");
        return t.id;
    }
    std::map<std::string, std::string> files;
    mw::forEachZipEntry(server.starterArchive(), [&](const std::string& path, bool isDir, const std::string& content) {
        // Folder entries carry no text; the paths of the files already name their folders.
        if (!isDir) files[path] = content;
    });
    if (kind == SeedKind::Published) return server.addTheme(name, "published", true, "", files);
    return server.addTheme(name, "unpublished", false, kSeedLicense, files);
}

}  // namespace devstore

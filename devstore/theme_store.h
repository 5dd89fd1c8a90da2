// The themes of the local store and their files, kept in a data folder so that they survive a
// restart. Not thread-safe: the server serialises every call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace devstore {

struct ThemePackage {
    std::string handle, version;
};

// What the store knows about one theme besides its files.
struct ThemeRecord {
    std::string id;  // decimal, assigned in order
    std::string name;
    std::string role = "unpublished";
    std::string license;
    bool editable = true;
    bool publishable = true;
    std::string updatedAt;   // UTC, 2006-01-02T15:04:05Z
    std::string previewURL;  // empty: the store builds one from its own address
    std::optional<ThemePackage> package;
};

struct StoredFile {
    int64_t size = 0;
    std::string checksum;  // lower-case hex SHA-256 of the bytes
};

struct Theme {
    ThemeRecord record;
    std::map<std::string, StoredFile> files;  // by theme path
};

// Why a theme path cannot be stored ("" when it can): empty, a leading "/", an empty, "." or
// ".." part, a ".." anywhere, a NUL byte, or too long for one file name on disk.
std::string unsafePathReason(std::string_view path);

// The current time as updated_at shows it.
std::string timestampNow();

// A theme record as JSON, the same on disk and in answers; "package" only when there is one.
void writeThemeRecord(mw::JsonWriter& w, const ThemeRecord& record, const std::string& previewURL);

class ThemeStore {
public:
    // Opens (creating when needed) the data folder and loads every theme found there.
    explicit ThemeStore(std::string dataDir);

    const std::string& dataDir() const { return dir_; }

    // The token kept in the data folder: `wanted` when not empty (and saved), else the saved
    // one, else a new random one (saved).
    std::string token(const std::string& wanted, const std::string& prefix);

    std::vector<const Theme*> themes() const;  // in id order
    Theme* find(const std::string& id);

    // Stores a new theme with the next id; its files must have safe paths (else throws).
    Theme& create(ThemeRecord record, const std::map<std::string, std::string>& files);
    // Writes a changed record to disk.
    void saveRecord(const Theme& theme);
    // Gives the theme the role "published" and every other theme that had it "unpublished".
    void publish(Theme& theme);

    std::string read(const Theme& theme, const std::string& path) const;
    void put(Theme& theme, const std::string& path, std::string_view bytes);
    // false when the theme has no such file.
    bool remove(Theme& theme, const std::string& path);

private:
    std::string themeDir(const std::string& id) const;
    std::string fileLocation(const std::string& id, const std::string& path) const;
    void load();
    void touch(Theme& theme);  // a file changed: new updated_at

    std::string dir_;
    std::map<int64_t, Theme> themes_;
};

}  // namespace devstore

/*
 * Keeps each theme on disk as a folder with a JSON record and a flat folder of files, and mirrors
 * the records and each file's size and hash in a map keyed by numeric id. The constructor fills
 * that map; lookups then use memory, while file bytes are read from disk on demand. put and remove
 * change the disk first, then the map entry, then the record through touch. The theme pointers and
 * references handed out point into the map, whose nodes stay in place as themes are added.
 */
#include "devstore/theme_store.h"

#include <chrono>
#include <ctime>
#include <filesystem>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/random.h"
#include "platform/sha256.h"
#include "platform/url.h"

namespace devstore {

namespace {

// Theme files live flat in one folder per theme, each named by its whole theme path with "%"
// and "/" escaped (and a leading "."), so that no path can name a folder or reach outside, and
// the names left behind by an interrupted atomic write (".x.tmp") never look like a theme file.
constexpr size_t kMaxNameBytes = 200;

// Escaping "%" too keeps the names reversible and distinct: "a/b" becomes "a%2Fb", while a path
// that already reads "a%2Fb" becomes "a%252Fb". load() turns the names back into paths with
// percentDecode.
std::string flatName(std::string_view path) {
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (c == '%')
            out += "%25";
        else if (c == '/')
            out += "%2F";
        else if (c == '.' && i == 0)
            out += "%2E";
        else
            out += c;
    }
    return out;
}

std::string recordText(const ThemeRecord& r) {
    mw::JsonWriter w(mw::JsonWriter::Layout::Indented);
    // The stored previewURL is written as it is, so an empty one stays empty on disk and is not
    // frozen to one address.
    writeThemeRecord(w, r, r.previewURL);
    return w.take() + "\n";
}

ThemeRecord parseRecord(const std::string& text) {
    ThemeRecord r;
    mw::Json doc = mw::parseJson(text);
    mw::JsonRecord rec(doc, "theme record");
    rec.text("id", r.id);
    rec.text("name", r.name);
    rec.text("role", r.role);
    rec.text("license", r.license);
    rec.boolean("editable", r.editable);
    rec.boolean("publishable", r.publishable);
    rec.text("updated_at", r.updatedAt);
    rec.text("preview_url", r.previewURL);
    rec.object("package", [&](const mw::Json& p) {
        ThemePackage pkg;
        mw::JsonRecord pr(p, "package");
        pr.text("handle", pkg.handle);
        pr.text("version", pkg.version);
        r.package = pkg;
    });
    return r;
}

// Accepts one spelling per id: "7" passes, "07" does not. The limit of 15 digits keeps std::stoll
// on an accepted name far from overflow.
bool isDecimal(std::string_view s) {
    if (s.empty() || s.size() > 15 || (s.size() > 1 && s[0] == '0')) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

void writeThemeRecord(mw::JsonWriter& w, const ThemeRecord& r, const std::string& previewURL) {
    w.beginObject();
    w.key("id").string(r.id).key("name").string(r.name).key("role").string(r.role);
    w.key("license").string(r.license).key("editable").boolean(r.editable);
    w.key("publishable").boolean(r.publishable).key("updated_at").string(r.updatedAt);
    w.key("preview_url").string(previewURL);
    if (r.package) {
        w.key("package").beginObject().key("handle").string(r.package->handle);
        w.key("version").string(r.package->version).endObject();
    }
    w.endObject();
}

std::string unsafePathReason(std::string_view path) {
    if (path.empty()) return "empty theme path";
    if (path.front() == '/') return "theme paths are relative: no leading \"/\"";
    if (path.find('\0') != std::string_view::npos) return "theme path holds a NUL byte";
    // This refuses more than parent folders: a name such as "a..b" fails as well.
    if (path.find("..") != std::string_view::npos) return "theme path holds \"..\"";
    size_t start = 0;
    // Looks at the text between slashes, the last piece included, so "a//b" and "a/" are both
    // refused for an empty part.
    while (true) {
        size_t end = path.find('/', start);
        std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty() || part == ".") return "theme path has an empty or \".\" part";
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // The limit applies to the escaped name, where a "/" takes three bytes: a path of 190 bytes
    // with six slashes becomes 202 and is refused.
    if (flatName(path).size() > kMaxNameBytes) return "theme path is too long";
    return "";
}

std::string timestampNow() {
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm t{};
    gmtime_r(&now, &t);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &t);
    return buf;
}

ThemeStore::ThemeStore(std::string dataDir) : dir_(mw::absolutePath(dataDir)) {
    // load() lists this folder, so it has to exist first, even for a new store.
    mw::makeDirs(mw::joinPath(dir_, "themes"), 0755);
    load();
}

std::string ThemeStore::token(const std::string& wanted, const std::string& prefix) {
    std::string file = mw::joinPath(dir_, "token");
    if (!wanted.empty()) {
        // The mode is set without the umask so that the file is exactly 0600, readable by its
        // owner alone. A wanted token also replaces the saved one for later starts.
        mw::writeFileAtomic(file, wanted + "\n", {.mode = 0600, .applyUmask = false});
        return wanted;
    }
    try {
        std::string saved = mw::readFile(file);
        while (!saved.empty() && (saved.back() == '\n' || saved.back() == '\r')) saved.pop_back();
        // A file with nothing but line ends counts as no token, and a new one is made below.
        if (!saved.empty()) return saved;
    } catch (const mw::FileError& e) {
        // Only a missing file leads to a new token; another read error is passed on, so a token
        // that exists but cannot be read is not overwritten.
        if (!e.notFound()) throw;
    }
    std::string fresh = prefix + mw::randomHex(20);
    mw::writeFileAtomic(file, fresh + "\n", {.mode = 0600, .applyUmask = false});
    return fresh;
}

std::string ThemeStore::themeDir(const std::string& id) const {
    return mw::joinPath(mw::joinPath(dir_, "themes"), id);
}

std::string ThemeStore::fileLocation(const std::string& id, const std::string& path) const {
    return mw::joinPath(mw::joinPath(themeDir(id), "files"), flatName(path));
}

void ThemeStore::load() {
    std::string root = mw::joinPath(dir_, "themes");
    for (const mw::DirEntry& entry : mw::listDir(root)) {
        if (!entry.isDir || !isDecimal(entry.name)) continue;
        std::string recordFile = mw::joinPath(mw::joinPath(root, entry.name), "theme-record.json");
        if (!mw::statPath(recordFile).exists) continue;  // a creation that never finished
        Theme theme;
        try {
            theme.record = parseRecord(mw::readFile(recordFile));
        } catch (const mw::JsonError&) {
            throw mw::wrapError(recordFile + " is not valid JSON", std::current_exception());
        }
        // The folder name wins over the id in the record, because file locations are built from
        // record.id: a folder copied to "12" loads as theme 12 and writes to its own files.
        theme.record.id = entry.name;
        std::string filesDir = mw::joinPath(mw::joinPath(root, entry.name), "files");
        if (mw::statPath(filesDir).isDir) {
            for (const mw::DirEntry& f : mw::listDir(filesDir)) {
                std::string location = mw::joinPath(filesDir, f.name);
                if (f.name.empty() || f.name[0] == '.') {
                    mw::removeFileQuiet(location);  // left over from an interrupted write
                    continue;
                }
                if (f.isDir) continue;
                // Sizes and checksums are not part of the record, so they are computed from the
                // bytes at each load, which also picks up files changed between runs.
                mw::FileDigest d = mw::hashFile(location);
                // flatName leaves "+" alone, so it must decode to itself and not to a space.
                theme.files[mw::percentDecode(f.name, mw::Plus::Itself)] = StoredFile{d.size, d.checksum};
            }
        }
        themes_[std::stoll(entry.name)] = std::move(theme);
    }
}

std::vector<const Theme*> ThemeStore::themes() const {
    std::vector<const Theme*> out;
    for (const auto& [id, theme] : themes_) out.push_back(&theme);
    return out;
}

Theme* ThemeStore::find(const std::string& id) {
    if (!isDecimal(id)) return nullptr;
    auto it = themes_.find(std::stoll(id));
    return it == themes_.end() ? nullptr : &it->second;
}

Theme& ThemeStore::create(ThemeRecord record, const std::map<std::string, std::string>& files) {
    // All paths are checked before the first write, so one bad path leaves nothing behind on disk.
    for (const auto& [path, bytes] : files) {
        std::string why = unsafePathReason(path);
        if (!why.empty()) throw mw::Error(path + ": " + why);
    }
    // One above the highest id, gaps not filled: with themes 1, 2 and 5 the next is 6.
    int64_t id = themes_.empty() ? 1 : themes_.rbegin()->first + 1;
    record.id = std::to_string(id);
    if (record.updatedAt.empty()) record.updatedAt = timestampNow();
    // The files first and the record last: a theme folder without its record is ignored on load,
    // and cleared here before its id is used again.
    std::error_code ignored;
    std::filesystem::remove_all(themeDir(record.id), ignored);
    std::string filesDir = mw::joinPath(themeDir(record.id), "files");
    mw::makeDirs(filesDir, 0755);
    Theme theme;
    // The record is moved from here, so the id is read from theme.record below.
    theme.record = std::move(record);
    for (const auto& [path, bytes] : files) {
        mw::writeFileAtomic(fileLocation(theme.record.id, path), bytes);
        theme.files[path] = StoredFile{static_cast<int64_t>(bytes.size()), mw::sha256Hex(bytes)};
    }
    Theme& stored = themes_[id] = std::move(theme);
    saveRecord(stored);
    return stored;
}

// The other themes are saved as unpublished before this one is saved as published. Stopping in
// between can leave no published theme on disk, but not two. The address comparison keeps a theme
// that is already published from being demoted first.
void ThemeStore::publish(Theme& theme) {
    for (auto& [id, other] : themes_) {
        if (&other != &theme && other.record.role == "published") {
            other.record.role = "unpublished";
            saveRecord(other);
        }
    }
    theme.record.role = "published";
    saveRecord(theme);
}

void ThemeStore::touch(Theme& theme) {
    theme.record.updatedAt = timestampNow();
    saveRecord(theme);
}

void ThemeStore::saveRecord(const Theme& theme) {
    mw::writeFileAtomic(mw::joinPath(themeDir(theme.record.id), "theme-record.json"), recordText(theme.record));
}

std::string ThemeStore::read(const Theme& theme, const std::string& path) const {
    return mw::readFile(fileLocation(theme.record.id, path));
}

void ThemeStore::put(Theme& theme, const std::string& path, std::string_view bytes) {
    std::string why = unsafePathReason(path);
    if (!why.empty()) throw mw::Error(path + ": " + why);
    // If this write throws, the map entry and the update time still describe the old file.
    mw::writeFileAtomic(fileLocation(theme.record.id, path), bytes);
    theme.files[path] = StoredFile{static_cast<int64_t>(bytes.size()), mw::sha256Hex(bytes)};
    touch(theme);
}

bool ThemeStore::remove(Theme& theme, const std::string& path) {
    auto it = theme.files.find(path);
    // Only paths already in the map get further, so no path check is needed here, and a miss
    // leaves the update time as it was.
    if (it == theme.files.end()) return false;
    mw::removeFileQuiet(fileLocation(theme.record.id, path));
    theme.files.erase(it);
    touch(theme);
    return true;
}

}  // namespace devstore

/*
 * Answers the requests of a local theme store, from API calls to store front pages. handle()
 * compares the bearer token, splits the path into decoded parts and lets route() choose an
 * endpoint by the number and names of those parts. storefront() is the other entry: it asks for no
 * token and either serves an asset or renders a page for the theme it picks. Both reach themes
 * through store_, and the Theme pointers and references they get serve just the one request.
 * Refusals are returned as ordinary answers, while an exception that leaves route() becomes a 500
 * in handle().
 */
#include "devstore/api.h"

#include <algorithm>

#include "devstore/checker.h"
#include "devstore/preview.h"
#include "devstore/template_tags.h"
#include "files/contract.h"
#include "files/scan.h"
#include "files/zip.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/text.h"
#include "platform/url.h"

namespace devstore {

namespace {

// Splits an escaped API path at "/" (the leading one dropped) and decodes every part, so that
// an escaped "/" inside a part never splits it.
std::vector<std::string> pathParts(const std::string& escaped) {
    std::vector<std::string> parts;
    // The result holds at least one part, even for an empty path, so route() may read parts[0]
    // without a check. A trailing "/" adds an empty last part: "/themes/7/" gives "themes", "7"
    // and "".
    size_t start = escaped.empty() || escaped[0] != '/' ? 0 : 1;
    while (true) {
        size_t end = escaped.find('/', start);
        parts.push_back(mw::percentDecode(escaped.substr(start, end == std::string::npos ? end : end - start), mw::Plus::Itself));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

// Returns the first value with this name. found tells a parameter that is present but empty from
// one that is missing, since both return ""; storefront() depends on that difference.
std::string queryValue(const std::string& query, const std::string& name, bool& found) {
    found = false;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        std::string pair = query.substr(start, end - start);
        size_t eq = pair.find('=');
        // Names and values are decoded only after the split, so an escaped "&" or "=" stays inside
        // its value: "path=a%26b" gives "a&b". Without "=" the whole pair is the name.
        if (mw::percentDecode(pair.substr(0, eq), mw::Plus::Space) == name) {
            found = true;
            return eq == std::string::npos ? "" : mw::percentDecode(pair.substr(eq + 1), mw::Plus::Space);
        }
        start = end + 1;
    }
    return "";
}

Answer jsonAnswer(std::string body, int status = 200) {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    return a;
}

// Writes one complete object, so the caller must have just written a key or be inside an array.
// Whether a file counts as binary follows from its path, not from its bytes.
void writeFileRecord(mw::JsonWriter& w, const std::string& path, const StoredFile& file) {
    w.beginObject().key("path").string(path).key("checksum").string(file.checksum);
    w.key("size").integer(file.size).key("binary").boolean(mw::isBinary(path)).endObject();
}

// Covers element text and double-quoted attribute values; a single quote passes through unchanged.
std::string htmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string readOnly() { return "this theme is read-only"; }

// Names both the query parameter and the cookie in storefront(). previewURL() and preview() spell
// the same name out in the addresses they build, so they have to change together with this.
const char* const kPreviewParameter = "preview_theme_id";

// The value of a cookie in a Cookie header ("a=1; b=2"); "" when it is not there.
std::string cookieValue(const std::string& header, const std::string& name) {
    // The value comes back as it stands, without decoding, which matches storefront() writing the
    // theme id into the cookie unescaped. The split is at the first "=", so a value may itself
    // contain one.
    size_t start = 0;
    while (start < header.size()) {
        size_t end = header.find(';', start);
        if (end == std::string::npos) end = header.size();
        std::string pair = mw::trimSpace(std::string_view(header).substr(start, end - start));
        size_t eq = pair.find('=');
        if (eq != std::string::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
        start = end + 1;
    }
    return "";
}


}  // namespace

std::string Api::templateRefusal(const std::string& path, std::string_view bytes) const {
    // Callers take "" as accepted, so a switched-off setting and a file that is no template both
    // pass here without being parsed.
    if (!settings_.refuseBrokenTemplates || !mw::endsWith(path, ".twig")) return "";
    return unclosedTag(bytes);
}

Answer errorAnswer(int status, const std::string& message, const std::string& path) {
    mw::JsonWriter w;
    w.beginObject().key("error").string(message);
    if (!path.empty()) w.key("path").string(path);
    w.endObject();
    return jsonAnswer(w.take(), status);
}

std::string filePathOf(const std::string& decodedApiPath) {
    // /themes/{id}/files/{path}: the id has no "/" in it.
    const std::string head = "/themes/";
    if (!mw::startsWith(decodedApiPath, head)) return "";
    // For "/themes/7/files/assets/a.css" idEnd is 9 and the result is "assets/a.css". An empty id
    // finds its "/" right at head.size() and is turned down.
    size_t idEnd = decodedApiPath.find('/', head.size());
    if (idEnd == std::string::npos || idEnd == head.size()) return "";
    const std::string files = "/files/";
    if (decodedApiPath.compare(idEnd, files.size(), files) != 0) return "";
    return decodedApiPath.substr(idEnd + files.size());
}

std::string starterArchive(const std::string& starterDir) {
    std::string archive;
    // buildZip() delivers the archive in pieces; they are joined here, so the whole archive is
    // held in memory.
    mw::buildZip(mw::scan(starterDir), [&](const char* data, size_t n) { archive.append(data, n); });
    return archive;
}

std::string Api::previewURL(const ThemeRecord& theme) const {
    // An address stored in the record wins. Otherwise it is put together on each call, so a change
    // made through settings() shows in the next answer.
    if (!theme.previewURL.empty()) return theme.previewURL;
    return settings_.url + "/?preview_theme_id=" + theme.id;
}

Answer Api::handle(const ApiRequest& request) {
    // The token comes before the path, so a caller without it gets 401 even for an endpoint that
    // does not exist. The whole header must match exactly, including the case of "Bearer".
    if (request.authorization != "Bearer " + settings_.token)
        return errorAnswer(401, "invalid or missing theme token");
    // createTheme() and check() catch the errors of unreadable input themselves and answer 4xx;
    // what arrives here counts as a failure of the store.
    try {
        return route(request, pathParts(request.path));
    } catch (const std::exception& e) {
        return errorAnswer(500, std::string("the store failed: ") + e.what());
    }
}

Answer Api::route(const ApiRequest& request, const std::vector<std::string>& parts) {
    // HEAD takes the same way as GET, and the answer made here still carries the body.
    std::string method = request.method == "HEAD" ? "GET" : request.method;
    auto only = [&](const char* allowed) -> bool { return method == allowed; };
    auto notAllowed = [&] {
        return errorAnswer(405, method + " is not allowed on " + mw::percentDecode(request.path, mw::Plus::Itself));
    };
    size_t n = parts.size();
    if (n == 1 && parts[0] == "store") return only("GET") ? getStore() : notAllowed();
    if (n == 1 && parts[0] == "check") return only("POST") ? check(request.body) : notAllowed();
    if (n == 1 && parts[0] == "starter.zip") return only("GET") ? starter() : notAllowed();
    if (n == 1 && parts[0] == "themes") {
        if (method == "GET") return listThemes();
        if (method == "POST") return createTheme(request);
        return notAllowed();
    }
    if (n >= 2 && parts[0] == "themes") {
        // The shape of the path is settled before the theme is looked up, so a misspelt endpoint
        // is reported as such and not as a missing theme. "/themes/7/files" has three parts and is
        // unknown; a file endpoint needs at least four.
        bool known = n == 2 || (n == 3 && (parts[2] == "publish" || parts[2] == "preview")) ||
                     (n >= 4 && parts[2] == "files");
        if (known) {
            Theme* theme = store_.find(parts[1]);
            if (!theme) return errorAnswer(404, "no theme with id " + mw::quote(parts[1]) + " in this store");
            if (n == 2) return only("GET") ? getTheme(*theme) : notAllowed();
            if (parts[2] == "publish") return only("POST") ? publish(*theme) : notAllowed();
            if (parts[2] == "preview") return only("GET") ? preview(*theme, request.query) : notAllowed();
            std::string path;
            // Puts the file path back together from the decoded parts. An escaped "/" becomes a
            // plain one here, so "assets%2Fa.css" and "assets/a.css" name the same file.
            for (size_t i = 3; i < n; ++i) path += (i > 3 ? "/" : "") + parts[i];
            if (method == "GET") return getFile(*theme, path);
            if (method == "PUT") return putFile(*theme, path, request.body);
            if (method == "DELETE") return deleteFile(*theme, path);
            return notAllowed();
        }
    }
    return errorAnswer(404, "no such endpoint: " + request.method + " " + mw::percentDecode(request.path, mw::Plus::Itself));
}

Answer Api::getStore() {
    mw::JsonWriter w;
    w.beginObject().key("store").beginObject();
    w.key("name").string(settings_.name).key("handle").string(settings_.handle).key("url").string(settings_.url);
    // A fixed label stands in the answer; the token itself is not sent back.
    w.endObject().key("token").beginObject().key("name").string("local theme token").endObject();
    w.key("themes").beginArray();
    for (const Theme* t : store_.themes()) writeThemeRecord(w, t->record, previewURL(t->record));
    w.endArray().endObject();
    return jsonAnswer(w.take());
}

Answer Api::listThemes() {
    mw::JsonWriter w;
    w.beginObject().key("themes").beginArray();
    for (const Theme* t : store_.themes()) writeThemeRecord(w, t->record, previewURL(t->record));
    w.endArray().endObject();
    return jsonAnswer(w.take());
}

Answer Api::getTheme(Theme& theme) {
    mw::JsonWriter w;
    w.beginObject().key("theme");
    writeThemeRecord(w, theme.record, previewURL(theme.record));
    w.key("files").beginArray();
    for (const auto& [path, file] : theme.files) writeFileRecord(w, path, file);
    w.endArray().endObject();
    return jsonAnswer(w.take());
}

Answer Api::getFile(Theme& theme, const std::string& path) {
    // Looked up first so that a missing file gives 404 and an empty one gives 200 with an empty
    // body.
    if (!theme.files.count(path)) return errorAnswer(404, "no such file in this theme", path);
    Answer a;
    a.contentType = "application/octet-stream";
    a.body = store_.read(theme, path);
    return a;
}

Answer Api::putFile(Theme& theme, const std::string& path, std::string_view body) {
    // All refusals come before store_.put(), so a refused upload leaves the stored file as it was.
    // A .twig file with an unclosed tag, for instance, gets 422 and the earlier content stays.
    if (!theme.record.editable) return errorAnswer(422, readOnly(), path);
    std::string why = unsafePathReason(path);
    if (!why.empty()) return errorAnswer(422, why, path);
    if (!mw::isPackagePath(path)) return errorAnswer(422, "outside the theme file contract", path);
    why = templateRefusal(path, body);
    if (!why.empty()) return errorAnswer(422, why, path);
    store_.put(theme, path, body);
    mw::JsonWriter w;
    w.beginObject().key("file");
    // The record is read back after the put, so the checksum and size in the answer are those the
    // store now holds for this path.
    writeFileRecord(w, path, theme.files.at(path));
    w.endObject();
    return jsonAnswer(w.take());
}

Answer Api::deleteFile(Theme& theme, const std::string& path) {
    if (!theme.record.editable) return errorAnswer(422, readOnly(), path);
    // Asked before the removal, so a required file gets 422 even when the theme does not have it,
    // rather than 404.
    if (mw::requiredFiles.count(path)) return errorAnswer(422, "every theme needs this file", path);
    if (!store_.remove(theme, path)) return errorAnswer(404, "no such file in this theme", path);
    return jsonAnswer("{}");
}

Answer Api::publish(Theme& theme) {
    if (!theme.record.publishable) return errorAnswer(422, "this theme cannot be published");
    // Has to run before the record is written below, so that the answer shows the theme as
    // publishing left it.
    store_.publish(theme);
    mw::JsonWriter w;
    w.beginObject().key("theme");
    writeThemeRecord(w, theme.record, previewURL(theme.record));
    w.endObject();
    return jsonAnswer(w.take());
}

Answer Api::preview(Theme& theme, const std::string& query) {
    bool found = false;
    std::string page = queryValue(query, "path", found);
    // A missing path and an empty one both lead to "/", which is why found is not looked at;
    // "about" becomes "/about". Unlike previewURL(), the address below is built from the settings
    // even when the record has its own.
    if (page.empty() || page[0] != '/') page = "/" + page;
    mw::JsonWriter w;
    w.beginObject().key("url").string(settings_.url + mw::percentEncode(page, "/") + "?preview_theme_id=" + theme.record.id);
    w.endObject();
    return jsonAnswer(w.take());
}

Answer Api::createTheme(const ApiRequest& request) {
    if (!request.multipart) return errorAnswer(422, "send the theme as multipart/form-data with an \"archive\" part");
    // Points into request.parts, which outlives this call. If several parts are named "archive",
    // the last one is used.
    const Part* archive = nullptr;
    for (const Part& p : request.parts)
        if (p.name == "archive") archive = &p;
    if (!archive) return errorAnswer(422, "the form has no \"archive\" part");

    // Everything is gathered and checked here first; store_.create() runs only once the whole
    // archive has been read and no template was refused, so a refusal leaves no half-made theme
    // behind.
    std::map<std::string, std::string> files;
    std::vector<std::string> skipped;
    try {
        mw::forEachZipEntry(archive->content, [&](const std::string& name, bool isDir, const std::string& content) {
            if (isDir) return;
            if (mw::isPackagePath(name)) {
                // When an archive holds the same name twice, the later entry replaces the earlier
                // one. Names outside the file contract do not fail the upload: they are listed
                // once each in "skipped".
                files[name] = content;
            } else if (std::find(skipped.begin(), skipped.end(), name) == skipped.end()) {
                skipped.push_back(name);
            }
        });
    } catch (const std::exception& e) {
        return errorAnswer(422, std::string("the archive cannot be read: ") + e.what());
    }
    // A broken template refuses the whole theme, naming the file: a theme without it might lack
    // a file every theme needs.
    for (const auto& [path, content] : files) {
        std::string why = templateRefusal(path, content);
        if (!why.empty()) return errorAnswer(422, why, path);
    }

    ThemeRecord record;
    record.name = "Untitled";
    record.license = "custom";
    auto manifest = files.find("theme.json");
    if (manifest != files.end()) {
        // The manifest only supplies a name here, so a broken one does not stop the upload.
        // {"name": "Shop"} names the theme "Shop", while {"name": 5}, an empty name or invalid
        // JSON leave "Untitled".
        try {
            mw::Json doc = mw::parseJson(manifest->second);
            if (doc.is_object() && doc.contains("name") && doc["name"].is_string() &&
                !doc["name"].get<std::string>().empty())
                record.name = doc["name"].get<std::string>();
        } catch (const mw::JsonError&) {
        }
    }
    Theme& theme = store_.create(record, files);

    mw::JsonWriter w;
    w.beginObject().key("theme");
    // Written from the record in the store, since the local one was given just a name and a
    // license, and previewURL() may need the id.
    writeThemeRecord(w, theme.record, previewURL(theme.record));
    w.key("skipped").beginArray();
    for (const std::string& s : skipped) w.string(s);
    w.endArray().endObject();
    return jsonAnswer(w.take(), 201);
}

Answer Api::check(std::string_view body) {
    // Binaries arrive as sizes and the other files as text, as in {"binaries": {"assets/a.png":
    // 2000000}, "files": {"theme.json": "{}"}}. No stored theme is touched.
    std::map<std::string, int64_t> binaries;
    std::map<std::string, std::string> files;
    try {
        mw::Json doc = mw::parseJson(body);
        if (!doc.is_object()) return errorAnswer(422, "the check request must be a JSON object");
        for (const char* member : {"binaries", "files"}) {
            auto it = doc.find(member);
            // A missing or null member counts as empty, so a request with neither still gets
            // checked and reports the missing manifest.
            if (it == doc.end() || it->is_null()) continue;
            if (!it->is_object())
                return errorAnswer(422, std::string("\"") + member + "\" must be an object, not " + mw::jsonTypeName(*it));
            for (auto f = it->begin(); f != it->end(); ++f) {
                bool binary = std::string(member) == "binaries";
                // A size must be a JSON integer, so 1.5 is refused. Wrong types give 422, text
                // that does not parse gives 400.
                if (binary ? !f->is_number_integer() : !f->is_string())
                    return errorAnswer(422, std::string("\"") + member + "\" holds a " + mw::jsonTypeName(*f) +
                                                " for " + mw::quote(f.key()));
                if (binary)
                    binaries[f.key()] = f->get<int64_t>();
                else
                    files[f.key()] = f->get<std::string>();
            }
        }
    } catch (const mw::JsonError& e) {
        return errorAnswer(400, std::string("the check request is not valid JSON: ") + e.what());
    }
    // Problems found in the theme are a result and not a failure, so the status stays 200 however
    // many there are.
    mw::JsonWriter w;
    w.beginObject().key("problems").beginArray();
    for (const Problem& p : checkTheme(binaries, files))
        w.beginObject().key("path").string(p.path).key("level").string(p.level).key("message").string(p.message).endObject();
    w.endArray().endObject();
    return jsonAnswer(w.take());
}

Answer Api::storefront(const PageRequest& request) {
    // Assets carry the theme id in their path, so they are served before the query or the cookie
    // is considered.
    if (mw::startsWith(request.path, kAssetPrefix)) return asset(request.path);
    bool inQuery = false;
    std::string id = queryValue(request.query, kPreviewParameter, inQuery);
    const Theme* theme = nullptr;
    // An id in the query is binding: if the store does not know it, the visitor gets the 404 page
    // below, with no fallback to the published theme.
    if (inQuery) {
        theme = store_.find(id);
    } else {
        // A cookie that names a theme since deleted leads to the published one.
        theme = store_.find(cookieValue(request.cookie, kPreviewParameter));
        if (!theme)
            for (const Theme* t : store_.themes())
                if (t->record.role == "published") theme = t;
    }
    Answer a;
    a.contentType = "text/html; charset=utf-8";
    // The same address can show another theme once the cookie or the published theme changes, so a
    // stored copy of the page could be the wrong one.
    a.headers.emplace_back("Cache-Control", "no-store");
    if (!theme) {
        std::string title = htmlEscape(settings_.name);
        a.status = 404;
        a.body = "<!doctype html>\n<title>" + title + "</title>\n<h1>" + title + "</h1>\n<p>No theme to show here.</p>\n";
        return a;
    }
    // Like a real store, the preview address chooses the theme for the pages its links lead to.
    if (inQuery)
        a.headers.emplace_back("Set-Cookie", std::string(kPreviewParameter) + "=" + theme->record.id +
                                                 "; Path=/; HttpOnly; SameSite=Lax");
    // The two callbacks refer to locals of this call, so source must not be kept beyond it;
    // renderPage() is done with it before the return.
    PreviewTheme source;
    source.read = [&](const std::string& path) -> std::optional<std::string> {
        if (!theme->files.count(path)) return std::nullopt;
        return store_.read(*theme, path);
    };
    source.assetURL = [&](const std::string& file) {
        auto it = theme->files.find("assets/" + file);
        // A file the theme lacks still gets an address, with an empty checksum; following it ends
        // in the 404 of asset().
        return assetAddress(theme->record.id, file, it == theme->files.end() ? "" : it->second.checksum);
    };
    std::string page = pageTemplateOf(request.path);
    // The theme renders its own page for an unknown address; only the status marks it as not
    // found.
    if (page == "404") a.status = 404;
    a.body = renderPage(source, page);
    return a;
}

Answer Api::asset(const std::string& path) {
    // /assets/<id>/<file>: the id never holds a "/".
    size_t idStart = std::string(kAssetPrefix).size();
    size_t idEnd = path.find('/', idStart);
    const Theme* theme = idEnd == std::string::npos ? nullptr : store_.find(path.substr(idStart, idEnd - idStart));
    // idEnd is used only when a theme was found, which implies that the "/" was there. For
    // "/assets/7/img/a.png" the id is "7" and the file "assets/img/a.png".
    std::string file = theme ? "assets/" + path.substr(idEnd + 1) : "";
    Answer a;
    if (!theme || !theme->files.count(file)) {
        a.status = 404;
        a.contentType = "text/plain; charset=utf-8";
        a.body = "no such asset\n";
        return a;
    }
    a.contentType = assetContentType(file);
    // The address carries the file's checksum: a changed file gets a new address.
    a.headers.emplace_back("Cache-Control", "public, max-age=31536000, immutable");
    a.body = store_.read(*theme, file);
    return a;
}

Answer Api::starter() {
    Answer a;
    a.contentType = "application/zip";
    // Built anew for each request, so an edit in the starter folder is in the next download.
    a.body = starterArchive(settings_.starterDir);
    return a;
}

}  // namespace devstore

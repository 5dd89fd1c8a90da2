// The theme API of the local store: one request in, one answer out. No sockets here; the server
// hands every request that is not overridden to handle(), under its lock.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devstore/theme_store.h"

namespace devstore {

// One part of a multipart/form-data body, as the HTTP server's parser read it.
struct Part {
    std::string name, filename, contentType, content;
};

struct ApiRequest {
    std::string method;
    std::string path;   // relative to the API base, still escaped, without the query
    std::string query;  // after "?", still escaped
    std::string authorization;
    std::string_view body;  // the server's buffer, valid while handle() runs
    bool multipart = false;
    std::vector<Part> parts;
};

struct Answer {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::string location;  // a Location header when not empty
    std::vector<std::pair<std::string, std::string>> headers;  // further headers: name, value
};

// A request to the store front, outside the API.
struct PageRequest {
    std::string path;    // decoded
    std::string query;   // after "?", still escaped
    std::string cookie;  // the Cookie header
};

struct StoreSettings {
    std::string name, handle;
    std::string url;  // the store's own address, preview addresses start with it
    std::string token;
    std::string starterDir;
    bool refuseBrokenTemplates = true;  // a .twig file with an unclosed tag is refused (422)
};

// {"error": message} or {"error": message, "path": path}.
Answer errorAnswer(int status, const std::string& message, const std::string& path = "");

// The theme path of a file endpoint ("/themes/{id}/files/{path}", decoded), or "" for any other path.
std::string filePathOf(const std::string& decodedApiPath);

// The starter archive: the reference theme folder, scanned and zipped.
std::string starterArchive(const std::string& starterDir);

class Api {
public:
    Api(ThemeStore& store, StoreSettings settings) : store_(store), settings_(std::move(settings)) {}

    Answer handle(const ApiRequest& request);

    // The store front outside the API (no token needed). A page is built from the theme that a
    // preview address names (?preview_theme_id=ID), which a cookie then keeps for the pages the
    // same browser opens next, else from the published theme; /assets/<id>/<file> serves assets.
    Answer storefront(const PageRequest& request);

    std::string previewURL(const ThemeRecord& theme) const;
    StoreSettings& settings() { return settings_; }

private:
    Answer route(const ApiRequest& request, const std::vector<std::string>& parts);
    Answer getStore();
    Answer listThemes();
    Answer getTheme(Theme& theme);
    Answer getFile(Theme& theme, const std::string& path);
    Answer putFile(Theme& theme, const std::string& path, std::string_view body);
    Answer deleteFile(Theme& theme, const std::string& path);
    Answer publish(Theme& theme);
    Answer preview(Theme& theme, const std::string& query);
    Answer createTheme(const ApiRequest& request);
    Answer check(std::string_view body);
    Answer starter();
    Answer asset(const std::string& path);
    // Why a file cannot be stored as a template ("" when it can): a tag that is never closed,
    // which a real store's template parser refuses.
    std::string templateRefusal(const std::string& path, std::string_view bytes) const;

    ThemeStore& store_;
    StoreSettings settings_;
};

}  // namespace devstore

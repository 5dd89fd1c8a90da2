// The local store: a real HTTP(S) server on 127.0.0.1 that implements the theme API for one
// store, with controls for end-to-end tests (canned answers, a log of every request, direct
// access to the themes).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devstore/api.h"
#include "devstore/theme_store.h"

namespace devstore {

// The path below which the API is served, so that the base address looks like a real one.
inline constexpr const char* kApiPrefix = "/theme-api/v1";

struct Options {
    std::string dataDir;
    std::string token;               // empty: the one saved in dataDir, else a new random one
    std::string certFile, keyFile;   // both set: HTTPS
    std::string starterDir;          // empty: the reference theme starter/base of the source tree
    std::string storeName = "Dev Store", storeHandle = "dev-store";
    bool recordRequests = true;      // keep every request (with its body) for requests()
    bool refuseBrokenTemplates = true;  // refuse .twig files with an unclosed tag, as a real store
};

// One request as the server received it.
struct Request {
    std::string method;
    std::string target;  // the request target as sent: escaped, with the query
    std::string path;    // decoded, relative to the API base (the whole path for one outside it)
    std::multimap<std::string, std::string> headers;
    std::string body;          // empty for a multipart/form-data body: see parts
    std::vector<Part> parts;   // the parts of a multipart/form-data body
    int remotePort = 0;        // one per client connection

    std::string header(const std::string& name) const;  // first value, name in any case; "" if none
};

class Server {
public:
    explicit Server(Options options);
    ~Server();  // stops
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds 127.0.0.1:port (0: any free port), serves on background threads, returns the port.
    int start(int port = 0);
    void stop();

    int port() const;
    std::string baseURL() const;   // "http(s)://127.0.0.1:PORT/theme-api/v1"
    std::string storeURL() const;  // "http(s)://127.0.0.1:PORT": the store front, previews
    const std::string& token() const;
    const std::string& dataDir() const;

    // Answers method + API path (relative to the base, decoded, e.g. "/themes/1/files/assets/a.css")
    // with this status and body instead of handling it, until cleared. Works for any path, and
    // before the token is looked at; the request is still logged.
    void override(const std::string& method, const std::string& path, int status, const std::string& body,
                  const std::string& contentType = "application/json");
    // An error answer {"error": message, "path": <the theme path when path names a file>}.
    void refuse(const std::string& method, const std::string& path, int status, const std::string& message);
    // An answer with this status and a Location header.
    void redirect(const std::string& method, const std::string& path, int status, const std::string& location);
    void clearOverrides();

    // A theme with these files (theme path -> bytes); returns its id. A "published" role takes
    // that role from the theme that had it.
    std::string addTheme(const std::string& name, const std::string& role, bool editable, const std::string& license,
                         const std::map<std::string, std::string>& files);
    std::map<std::string, std::string> themeFiles(const std::string& id);  // path -> bytes
    std::optional<ThemeRecord> theme(const std::string& id);
    std::vector<ThemeRecord> themes();
    // Changes a theme's record as a test needs it (throws for an unknown id).
    void updateTheme(const std::string& id, const std::function<void(ThemeRecord&)>& change);
    void setPackage(const std::string& id, const std::string& handle, const std::string& version);
    void setRole(const std::string& id, const std::string& role);  // "published" as addTheme
    void setPreviewURL(const std::string& id, const std::string& url);
    void putFile(const std::string& id, const std::string& path, const std::string& bytes);
    bool deleteFile(const std::string& id, const std::string& path);
    // The bytes GET /starter.zip answers.
    std::string starterArchive();

    std::vector<Request> requests();  // every request received, in order
    void clearRequests();
    // The number of client connections among the recorded requests.
    size_t connections();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace devstore

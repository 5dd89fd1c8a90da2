// The theme API client: one exchange per call, the fixed headers, error answers as APIError.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/records.h"
#include "platform/error.h"
#include "platform/http.h"

namespace mw {

// An answer with status 400 or more.
class APIError : public mw::Error {
public:
    APIError(int status, std::string message, std::string path);
    // Path, ": " and Message; Message alone when Path is empty.
    std::string Error() const;

    int Status;
    std::string Message;
    std::string Path;
};

// "<path>: <message>" for a refused file: the API's own message when the error is (or wraps)
// an APIError, else the error's text.
std::string describe(const std::string& themePath, const std::exception_ptr& error);

// The escaped request path of a theme file: /themes/{id}/files/{path}.
std::string filePath(const std::string& themeID, const std::string& themePath);
// One path segment escaped: letters, digits and - . _ ~ $ & + = : @ stay, every other byte is %XX;
// a segment that is exactly "." or ".." has its dots escaped too.
std::string escapeSegment(const std::string& segment);
// A query value escaped: letters, digits and - . _ ~ stay, space is "+", every other byte %XX.
std::string escapeQuery(const std::string& value);

struct ThemeAnswer {
    ThemeInfo Theme;
    std::vector<RemoteFile> Files;
};

struct CreateAnswer {
    ThemeInfo Theme;
    std::vector<std::string> Skipped;
};

class Client {
public:
    Client(std::string base, std::string token, std::unique_ptr<HttpTransport> http);

    const std::string& base() const { return base_; }

    // One exchange: status 400 or more throws APIError (at most 1 MiB of its body is read);
    // transport failures throw TransportError. The answer body is returned whole.
    HttpResponse do_(const std::string& method, const std::string& path, const HttpBody* body,
                     const std::string& contentType);
    // GET path and decode the first JSON value of the answer.
    Json getJSON(const std::string& path);
    // Send a compact JSON body and decode the answer's first JSON value.
    Json sendJSON(const std::string& method, const std::string& path, const std::string& json);

    StoreInfo Store();
    std::vector<ThemeInfo> Themes();
    ThemeAnswer Theme(const std::string& id);
    std::string Download(const std::string& id, const std::string& themePath);
    void Upload(const std::string& id, const std::string& themePath, std::string bytes);
    void Delete(const std::string& id, const std::string& themePath);
    void Publish(const std::string& id);
    std::string Preview(const std::string& id, const std::string& page);
    // Sends the ZIP file at zipPath as a multipart form, straight from the file.
    CreateAnswer CreateFromArchive(const std::string& zipPath);
    std::vector<Problem> Check(const std::map<std::string, std::string>& files,
                               const std::map<std::string, int64_t>& binaries);
    std::string Starter();

private:
    std::string base_;
    std::string token_;
    std::unique_ptr<HttpTransport> http_;
};

// The time-out of every exchange with a store.
inline constexpr Duration kExchangeTimeout = std::chrono::seconds(120);

// The only way a Client is made: every trailing "/" of base removed; http made with
// kExchangeTimeout (the entry's transport factory does that).
std::unique_ptr<Client> newClient(const std::string& base, const std::string& token,
                                  std::unique_ptr<HttpTransport> http);

// The multipart form around an archive: what goes before the file's bytes and after them.
struct MultipartFrame {
    std::string boundary, head, tail;
};
MultipartFrame multipartFrame(const std::string& boundary);

}  // namespace mw

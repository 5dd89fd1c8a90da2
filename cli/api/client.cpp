#include "api/client.h"

#include <algorithm>

#include "build_settings.h"
#include "platform/json.h"
#include "platform/random.h"
#include "platform/url.h"

namespace mw {

namespace {

constexpr size_t kErrorBodyLimit = 1 << 20;

std::string errorText(const std::string& message, const std::string& path) {
    return path.empty() ? message : path + ": " + message;
}

}  // namespace

APIError::APIError(int status, std::string message, std::string path)
    : mw::Error(errorText(message, path)), Status(status), Message(std::move(message)), Path(std::move(path)) {}

std::string APIError::Error() const { return errorText(Message, Path); }

std::string describe(const std::string& themePath, const std::exception_ptr& error) {
    if (auto api = findError<APIError>(error)) return themePath + ": " + api->Message;
    return themePath + ": " + mw::errorText(error);
}

std::string escapeSegment(const std::string& segment) {
    // A segment that is only dots would be read as "this folder" or "the folder above" by the
    // HTTP client and by servers, taking the request to another endpoint; escaped dots are plain
    // characters to both.
    if (segment == "." || segment == "..") return segment == "." ? "%2E" : "%2E%2E";
    return percentEncode(segment, "$&+=:@");
}

std::string escapeQuery(const std::string& value) {
    // A space is kept by the encoding, then written as "+".
    std::string out = percentEncode(value, " ");
    std::replace(out.begin(), out.end(), ' ', '+');
    return out;
}

namespace {

// The id goes into the path as one escaped segment: ids are plain digits in practice, and an id
// from a binding file or an option must not be able to reach another endpoint ("1/../../store").
std::string themePath(const std::string& id) { return "/themes/" + escapeSegment(id); }

}  // namespace

std::string filePath(const std::string& themeID, const std::string& path) {
    std::string out = themePath(themeID) + "/files/";
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        out += escapeSegment(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        out += '/';
        start = slash + 1;
    }
    return out;
}

Client::Client(std::string base, std::string token, std::unique_ptr<HttpTransport> http)
    : base_(std::move(base)), token_(std::move(token)), http_(std::move(http)) {}

std::unique_ptr<Client> newClient(const std::string& base, const std::string& token,
                                  std::unique_ptr<HttpTransport> http) {
    std::string b = base;
    while (!b.empty() && b.back() == '/') b.pop_back();
    return std::make_unique<Client>(b, token, std::move(http));
}

HttpResponse Client::do_(const std::string& method, const std::string& path, const HttpBody* body,
                         const std::string& contentType) {
    HttpRequest req;
    req.method = method;
    req.url = base_ + path;
    req.privateHeaders.emplace_back("Authorization", "Bearer " + token_);
    req.headers.emplace_back("Accept", "application/json");
    req.headers.emplace_back("User-Agent", std::string("merrowick-cli/") + kVersion);
    if (!contentType.empty()) req.headers.emplace_back("Content-Type", contentType);
    req.body = body;
    HttpResponse res = http_->perform(req, kErrorBodyLimit);
    if (res.status < 400) return res;

    std::string message, errPath;
    try {
        Json doc = parseJson(res.body);
        if (doc.is_object()) {
            JsonRecord r(doc, "error answer");
            r.text("error", message);
            r.text("path", errPath);
        }
    } catch (const JsonError&) {
        message.clear();
        errPath.clear();
    }
    if (message.empty()) message = method + " " + path + " answered " + std::to_string(res.status);
    throw APIError(res.status, message, errPath);
}

Json Client::getJSON(const std::string& path) {
    HttpResponse res = do_("GET", path, nullptr, "");
    return parseFirstJson(res.body);
}

Json Client::sendJSON(const std::string& method, const std::string& path, const std::string& json) {
    HttpBody body;
    body.addBytes(json);
    HttpResponse res = do_(method, path, &body, "application/json");
    return parseFirstJson(res.body);
}

StoreInfo Client::Store() { return decodeStoreInfo(getJSON("/store")); }

std::vector<ThemeInfo> Client::Themes() {
    Json doc = getJSON("/themes");
    std::vector<ThemeInfo> themes;
    JsonRecord(doc, "answer").list("themes", [&](const Json& t) { themes.push_back(decodeTheme(t)); });
    return themes;
}

ThemeAnswer Client::Theme(const std::string& id) {
    Json doc = getJSON(themePath(id));
    ThemeAnswer a;
    JsonRecord r(doc, "answer");
    r.object("theme", [&](const Json& t) { a.Theme = decodeTheme(t); });
    r.list("files", [&](const Json& f) { a.Files.push_back(decodeRemoteFile(f)); });
    return a;
}

std::string Client::Download(const std::string& id, const std::string& path) {
    return do_("GET", filePath(id, path), nullptr, "").body;
}

void Client::Upload(const std::string& id, const std::string& path, std::string bytes) {
    HttpBody body;
    body.addBytes(std::move(bytes));
    do_("PUT", filePath(id, path), &body, "application/octet-stream");
}

void Client::Delete(const std::string& id, const std::string& path) { do_("DELETE", filePath(id, path), nullptr, ""); }

void Client::Publish(const std::string& id) {
    Json doc = sendJSON("POST", themePath(id) + "/publish", "{}");
    JsonRecord(doc, "answer").object("theme", [](const Json& t) { decodeTheme(t); });
}

std::string Client::Preview(const std::string& id, const std::string& page) {
    Json doc = getJSON(themePath(id) + "/preview?path=" + escapeQuery(page));
    std::string url;
    JsonRecord(doc, "answer").text("url", url);
    return url;
}

MultipartFrame multipartFrame(const std::string& boundary) {
    MultipartFrame f;
    f.boundary = boundary;
    f.head = "--" + boundary +
             "\r\n"
             "Content-Disposition: form-data; name=\"archive\"; filename=\"theme.zip\"\r\n"
             "Content-Type: application/octet-stream\r\n"
             "\r\n";
    f.tail = "\r\n--" + boundary + "--\r\n";
    return f;
}

CreateAnswer Client::CreateFromArchive(const std::string& zipPath) {
    MultipartFrame frame = multipartFrame(randomHex(30));
    HttpBody body;
    body.addBytes(frame.head);
    body.addFile(zipPath);
    body.addBytes(frame.tail);
    HttpResponse res = do_("POST", "/themes", &body, "multipart/form-data; boundary=" + frame.boundary);
    Json doc = parseFirstJson(res.body);
    CreateAnswer a;
    JsonRecord r(doc, "answer");
    r.object("theme", [&](const Json& t) { a.Theme = decodeTheme(t); });
    r.textList("skipped", a.Skipped);
    return a;
}

std::vector<Problem> Client::Check(const std::map<std::string, std::string>& files,
                                   const std::map<std::string, int64_t>& binaries) {
    JsonWriter w;
    w.beginObject().key("binaries").beginObject();
    for (const auto& [path, size] : binaries) w.key(path).integer(size);
    w.endObject().key("files").beginObject();
    for (const auto& [path, text] : files) w.key(path).string(text);
    w.endObject().endObject();
    Json doc = sendJSON("POST", "/check", w.take());
    std::vector<Problem> problems;
    JsonRecord(doc, "answer").list("problems", [&](const Json& p) { problems.push_back(decodeProblem(p)); });
    return problems;
}

std::string Client::Starter() { return do_("GET", "/starter.zip", nullptr, "").body; }

}  // namespace mw

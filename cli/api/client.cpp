#include "api/client.h"

#include <algorithm>

#include "api/pacing.h"

#include "build_settings.h"
#include "platform/json.h"
#include "platform/random.h"
#include "platform/text.h"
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
    : base_(std::move(base)), token_(std::move(token)), http_(std::move(http)), clock_(&systemClock()) {}

std::unique_ptr<Client> newClient(const std::string& base, const std::string& token,
                                  std::unique_ptr<HttpTransport> http) {
    std::string b = base;
    while (!b.empty() && b.back() == '/') b.pop_back();
    return std::make_unique<Client>(b, token, std::move(http));
}

void Client::setPacing(Clock& clock, std::function<void(const std::string&)> notify) {
    clock_ = &clock;
    notify_ = std::move(notify);
}

namespace {

// The API base the store's redirect points at: the address it led to, less the request's own
// path when it ends with it.
std::string suggestedBase(const std::string& droppedAt, const std::string& path) {
    std::string address = droppedAt.substr(0, droppedAt.find('?'));
    std::string own = path.substr(0, path.find('?'));
    if (endsWith(address, own)) address.erase(address.size() - own.size());
    return address;
}

APIError apiError(const APICall& call, const HttpResponse& res) {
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
    if (message.empty()) message = call.method + " " + call.path + " answered " + std::to_string(res.status);
    // A store that moved the API (http to https, another host) gets the request without the
    // token, which never follows a redirect off the API's own address: say so, or the user is
    // left with a bare "invalid token".
    if ((res.status == 401 || res.status == 403) && !res.privateDroppedAt.empty())
        message += " (the API address redirected to " + quote(res.privateDroppedAt) +
                   ", where the token is not sent: log in with that address, merrowick login --api " +
                   suggestedBase(res.privateDroppedAt, call.path) + ")";
    return APIError(res.status, message, errPath);
}

}  // namespace

// ---- calls under way at once

struct Calls::Entry {
    Entry(uint64_t t, APICall c) : tag(t), call(std::move(c)) {}
    uint64_t tag;
    APICall call;
    HttpRequest request;
    int waits = 0;
    Duration waited{0};
    size_t startedUnder = 0;  // the bound on calls under way when it last started
};

Calls::Calls(Client& client, size_t limit) : client_(client), limit_(std::max<size_t>(limit, 1)) {}

Calls::~Calls() {
    // Calls still under way (an error thrown past this object) are waited for, so that no
    // exchange outlives the request it reads.
    while (underWay_ > 0)
        if (client_.http_->wait(std::chrono::hours(1))) --underWay_;
}

void Calls::add(uint64_t tag, APICall call) {
    auto e = std::make_unique<Entry>(tag, std::move(call));
    HttpRequest& req = e->request;
    req.method = e->call.method;
    req.url = client_.base_ + e->call.path;
    req.privateHeaders.emplace_back("Authorization", "Bearer " + client_.token_);
    req.headers.emplace_back("Accept", "application/json");
    req.headers.emplace_back("User-Agent", std::string("merrowick-cli/") + kVersion);
    if (!e->call.contentType.empty()) req.headers.emplace_back("Content-Type", e->call.contentType);
    req.body = e->call.body ? &*e->call.body : nullptr;
    req.sink = e->call.sink;
    req.progress = e->call.progress;
    req.bodyLimit = e->call.limit;
    req.errorBodyLimit = kErrorBodyLimit;
    uint64_t id = nextId_++;
    entries_[id] = std::move(e);
    waiting_.push_back(id);
}

void Calls::dropWaiting() {
    for (uint64_t id : waiting_) entries_.erase(id);
    waiting_.clear();
}

size_t Calls::mostUnderWay() const { return std::min(limit_, client_.mostUnderWay_); }

void Calls::startWhatMayStart() {
    while (underWay_ < mostUnderWay() && !waiting_.empty() && client_.clock_->now() >= client_.holdUntil_) {
        uint64_t id = waiting_.front();
        waiting_.pop_front();
        Entry& e = *entries_[id];
        e.startedUnder = mostUnderWay();
        client_.http_->start(id, e.request);
        ++underWay_;
    }
}

void Calls::slowDownAfter(const Entry& limited) {
    size_t now = mostUnderWay();
    // The others of a burst started beside it, under the bound that has been halved already.
    if (now == 1 || limited.startedUnder != now) return;
    client_.mostUnderWay_ = now / 2;
    if (client_.notify_)
        client_.notify_("  \xE2\x80\xA6 the store is limiting requests - " + std::to_string(now / 2) +
                        " at a time from now on");
}

std::optional<APIResult> Calls::next() {
    Clock& clock = *client_.clock_;
    for (;;) {
        if (client_.interrupted()) dropWaiting();
        startWhatMayStart();
        if (underWay_ == 0) {
            if (waiting_.empty()) return std::nullopt;
            clock.sleepFor(client_.holdUntil_ - clock.now());  // held back by the store's wait
            continue;
        }
        Duration timeout = std::chrono::hours(1);
        if (!waiting_.empty() && client_.holdUntil_ > clock.now()) timeout = client_.holdUntil_ - clock.now();
        std::optional<HttpDone> done = client_.http_->wait(timeout);
        if (!done) continue;
        --underWay_;
        Entry& e = *entries_.at(done->tag);
        if (!done->error) {
            const HttpResponse& res = done->response;
            std::optional<Duration> wait =
                waitBeforeResending(res.status, res.retryAfter, e.waits, e.waited, clock.wallNow());
            if (wait) {
                ++e.waits;
                e.waited += *wait;
                client_.holdUntil_ = std::max(client_.holdUntil_, clock.now() + *wait);
                if (client_.notify_)
                    client_.notify_("  \xE2\x80\xA6 the store asks to wait " + formatDuration(*wait) + " (" +
                                    statusText(res.status) + ")");
            }
            if (res.status == 429) slowDownAfter(e);
            if (wait) {
                waiting_.push_front(done->tag);
                continue;
            }
        }
        APIResult result{e.tag, std::move(done->response), done->error};
        if (!result.error && result.response.status >= 400)
            result.error = std::make_exception_ptr(apiError(e.call, result.response));
        entries_.erase(done->tag);
        // The next call goes out while the caller deals with this answer (writes a download in
        // place, prints a line): one at a time, that work no longer waits for a round trip.
        // After a failure the caller may rather drop what waits, so nothing starts then; nor
        // once the user has stopped the work.
        if (!result.error && !client_.interrupted()) startWhatMayStart();
        return result;
    }
}

// ---- one call at a time

HttpResponse Client::do_(APICall call) {
    Calls calls(*this, 1);
    calls.add(0, std::move(call));
    APIResult result = *calls.next();
    if (result.error) std::rethrow_exception(result.error);
    return std::move(result.response);
}

Json Client::getJSON(const std::string& path) {
    HttpResponse res = do_(APICall{"GET", path});
    return parseFirstJson(res.body);
}

Json Client::sendJSON(const std::string& method, const std::string& path, const std::string& json) {
    APICall call{method, path};
    call.body.emplace().addBytes(json);
    call.contentType = "application/json";
    HttpResponse res = do_(std::move(call));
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

APICall Client::downloadCall(const std::string& id, const std::string& path, HttpSink sink) {
    APICall call{"GET", filePath(id, path)};
    call.sink = std::move(sink);
    return call;
}

APICall Client::uploadCall(const std::string& id, const std::string& path, const std::string& localFile) {
    APICall call{"PUT", filePath(id, path)};
    call.body.emplace().addFile(localFile);
    call.contentType = "application/octet-stream";
    return call;
}

APICall Client::deleteCall(const std::string& id, const std::string& path) {
    return APICall{"DELETE", filePath(id, path)};
}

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

CreateAnswer Client::CreateFromArchive(std::shared_ptr<const ScratchFile> archive,
                                       std::function<void(int64_t)> progress) {
    MultipartFrame frame = multipartFrame(randomHex(30));
    APICall call{"POST", "/themes"};
    HttpBody& body = call.body.emplace();
    body.addBytes(frame.head);
    body.addScratch(std::move(archive));
    body.addBytes(frame.tail);
    call.contentType = "multipart/form-data; boundary=" + frame.boundary;
    if (progress) call.progress = [progress](int64_t sent, int64_t) { progress(sent); };
    HttpResponse res = do_(std::move(call));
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

std::string Client::Starter(size_t limit, std::function<void(int64_t)> progress) {
    APICall call{"GET", "/starter.zip"};
    call.limit = limit;
    if (progress) call.progress = [progress](int64_t, int64_t received) { progress(received); };
    return do_(std::move(call)).body;
}

}  // namespace mw

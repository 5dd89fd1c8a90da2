// The theme API client: one exchange per call (or several at once), the fixed headers, error
// answers as APIError, and the pacing the store asks for.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/records.h"
#include "platform/clock.h"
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

// The time allowed to connect to a store, and with nothing moving during an exchange.
inline constexpr Duration kExchangeTimeout = std::chrono::seconds(120);
// The most an answer kept in memory may hold: far above any theme's file list, so that a broken
// or hostile store cannot fill the memory.
inline constexpr size_t kAnswerLimit = size_t(64) << 20;

// One call to the theme API.
struct APICall {
    APICall(std::string m, std::string p) : method(std::move(m)), path(std::move(p)) {}

    std::string method;   // "GET", "PUT", "POST", "DELETE"
    std::string path;     // relative to the base: escaped, with any query
    std::optional<HttpBody> body;
    std::string contentType;  // "" for none
    // A success answer's body goes here as it arrives; without a sink it is kept (up to limit).
    HttpSink sink;
    size_t limit = kAnswerLimit;
    // See HttpRequest::progress.
    std::function<void(int64_t sent, int64_t received)> progress;
};

// A finished call: its tag, and its answer or its error (APIError for status 400 or more,
// TransportError, or the error of a body's file).
struct APIResult {
    uint64_t tag = 0;
    HttpResponse response;
    std::exception_ptr error;
};

class Client {
public:
    Client(std::string base, std::string token, std::unique_ptr<HttpTransport> http);

    const std::string& base() const { return base_; }

    // Waits (rate limits) go through this clock; notify receives each wait's line. The defaults
    // are the system's clock and no line.
    void setPacing(Clock& clock, std::function<void(const std::string& line)> notify);

    // Asked before any call starts: once it says the user wants the work to stop, no further
    // call starts (those under way are still answered). By default the work is never stopped.
    void setInterrupt(std::function<bool()> requested) { interrupt_ = std::move(requested); }
    bool interrupted() const { return interrupt_ && interrupt_(); }

    // One exchange: status 400 or more throws APIError (at most 1 MiB of its body is read);
    // transport failures throw TransportError. The answer body is returned whole (or went to
    // the call's sink).
    HttpResponse do_(APICall call);
    // GET path and decode the first JSON value of the answer.
    Json getJSON(const std::string& path);
    // Send a compact JSON body and decode the answer's first JSON value.
    Json sendJSON(const std::string& method, const std::string& path, const std::string& json);

    StoreInfo Store();
    std::vector<ThemeInfo> Themes();
    ThemeAnswer Theme(const std::string& id);
    void Publish(const std::string& id);
    std::string Preview(const std::string& id, const std::string& page);
    // Sends the ZIP archive as a multipart form, straight from its file; progress is told the
    // bytes sent so far.
    CreateAnswer CreateFromArchive(std::shared_ptr<const ScratchFile> archive,
                                   std::function<void(int64_t sent)> progress = {});
    std::vector<Problem> Check(const std::map<std::string, std::string>& files,
                               const std::map<std::string, int64_t>& binaries);
    // The starter archive, kept in memory up to limit bytes; progress is told the bytes received
    // so far.
    std::string Starter(size_t limit, std::function<void(int64_t received)> progress = {});

    // The calls that move one theme file, for Calls (or do_): its bytes to sink; the file at
    // localFile sent as its bytes, read from the disk as it goes; its deletion.
    static APICall downloadCall(const std::string& id, const std::string& themePath, HttpSink sink);
    static APICall uploadCall(const std::string& id, const std::string& themePath, const std::string& localFile);
    static APICall deleteCall(const std::string& id, const std::string& themePath);

private:
    friend class Calls;

    std::string base_;
    std::string token_;
    std::unique_ptr<HttpTransport> http_;
    Clock* clock_;
    std::function<void(const std::string&)> notify_;
    std::function<bool()> interrupt_;
    // No call starts before this time: the store asked to wait until then.
    Clock::Instant holdUntil_{};
    // The most calls under way at once from now on, whatever a Calls allows: lowered each time
    // the store answers 429, for the rest of the run.
    size_t mostUnderWay_ = SIZE_MAX;
};

// Calls to the store under way at once: at most `limit` of them, each started in the order
// added when there is room, none once the client is interrupted. An answer 429, or 503 with
// Retry-After, is waited out as the store says and the same call sent again (see
// api/pacing.h); while such a wait lasts, no call of the client starts. Each wait prints one
// line through the client's notify. A 429 also halves the calls the client has under way at
// once, down to one, for every Calls after it too; a burst of 429s to calls sent side by side
// halves it once. Each halving prints one line as well.
class Calls {
public:
    Calls(Client& client, size_t limit);
    ~Calls();
    Calls(const Calls&) = delete;
    Calls& operator=(const Calls&) = delete;

    void add(uint64_t tag, APICall call);
    // The next call to finish, in the order they finish; nothing once none is waiting or under way.
    // When it went through, the next waiting call has started by the time it is handed back.
    std::optional<APIResult> next();
    // Forgets the calls that have not started.
    void dropWaiting();

private:
    struct Entry;
    void startWhatMayStart();
    // The most calls under way at once now: the limit, or lower after the store's 429s.
    size_t mostUnderWay() const;
    // Halves the client's calls under way at once after a 429 to a call that started under
    // the present bound, and says so.
    void slowDownAfter(const Entry& limited);

    Client& client_;
    size_t limit_;
    uint64_t nextId_ = 0;
    std::map<uint64_t, std::unique_ptr<Entry>> entries_;
    std::deque<uint64_t> waiting_;
    size_t underWay_ = 0;
};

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

// HTTP exchanges with the store: one at a time or several at once, over kept-alive connections.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/duration.h"
#include "platform/error.h"
#include "platform/fs.h"

namespace mw {

// A request body sent whole with its length: pieces of memory and whole files, in order. A file
// is read as it is sent, never held in memory.
class HttpBody {
public:
    struct Piece {
        std::string bytes;  // used when neither file nor scratch is given
        std::string file;   // a file sent as it is on disk
        std::shared_ptr<const ScratchFile> scratch;  // a temporary file the tool wrote
        int64_t size = 0;
        int64_t mtimeNs = 0;  // the file's modification time when it was added
    };
    void addBytes(std::string bytes);
    void addScratch(std::shared_ptr<const ScratchFile> file);
    // Adds a file; its size is taken now, and a file that differs in size or time when the last
    // of it is sent fails the exchange. Throws FileError when it cannot be examined.
    void addFile(const std::string& path);
    int64_t size() const { return size_; }
    const std::vector<Piece>& pieces() const { return pieces_; }

private:
    std::vector<Piece> pieces_;
    int64_t size_ = 0;
};

// Receives an answer's body piece by piece as it arrives.
using HttpSink = std::function<void(const char* data, size_t n)>;

// Header fields as sent, in order; a name sent twice (Set-Cookie) appears twice.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;  // "GET", "PUT", "POST", "DELETE"
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // Sent to the first address only: dropped when a redirect leads to another scheme, host or port.
    std::vector<std::pair<std::string, std::string>> privateHeaders;
    const HttpBody* body = nullptr;
    // A success answer's body goes to sink when there is one; otherwise it is kept, and one
    // longer than bodyLimit fails the exchange without being read further.
    HttpSink sink;
    size_t bodyLimit = SIZE_MAX;
    // Of an answer with status 400 or more at most this much is kept, and no more is read.
    size_t errorBodyLimit = 1 << 20;
    // Told, as the exchange goes, how many bytes of the request's body have been sent and of the
    // answer's body received so far (for a progress line; may be called from a transport's own
    // thread). What it throws ends the exchange with that error.
    std::function<void(int64_t sent, int64_t received)> progress;

    // For a caller that passes answers on as they arrive (the live preview):
    // false: a redirect is not followed but is the exchange's answer, Location and all.
    bool followRedirects = true;
    // Told the status and headers of the exchange's answer once they are in, before the first
    // call of the sink (never those of a redirect that is followed, nor of a 100 Continue). What it
    // throws ends the exchange with that error.
    std::function<void(int status, const HttpHeaders& headers)> onHeaders;
    // true: the body of the exchange's answer goes to the sink whatever its status (a 3xx that is
    // not followed, a 404 page), instead of only a success answer's.
    bool sinkAnyStatus = false;
};

struct HttpResponse {
    int status = 0;
    std::string body;        // unless the request had a sink (and the status is below 400)
    std::string retryAfter;  // the Retry-After header as sent, "" when there is none
    HttpHeaders headers;     // every header of the answer as sent
    // The address at which a redirect left the private headers behind; "" when they went with
    // every step.
    std::string privateDroppedAt;
};

// A transport failure (name resolution, connection, TLS, time-out, too many redirects, a
// dropped or cut-short answer): "Get \"<address>\": <cause>".
class TransportError : public Error {
public:
    using Error::Error;
};

// An exchange as wait() hands it back: the caller's tag and the answer, or the failure.
struct HttpDone {
    uint64_t tag = 0;
    HttpResponse response;
    std::exception_ptr error;  // a TransportError (or the error of a body's file); the answer is empty then
};

// The most exchanges a caller has under way on one transport at once (the bound of --jobs); a
// transport keeps as many idle connections for them.
inline constexpr int kMostUnderWay = 64;

// Carries exchanges to a server. Each exchange follows up to 10 redirects (unless the request
// says not to). A request that changes something (any method but GET) is sent at most once: a
// connection that closes after the request went out and before an answer came fails the
// exchange, since the server may have done the change, and so does an HTTP/2 stream that the
// server resets or leaves behind when it goes away. A GET may be sent again on a new
// connection. A connection that holds bytes nobody asked for is never used again. Time: 120
// seconds (the limit given to the transport) to connect, and as long with nothing sent or
// received at all; a transfer that keeps moving is never cut short.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;

    // Starts an exchange and returns at once; the request may go out before it returns. The
    // request, its body and its sink must stay alive until wait() hands the exchange back. The
    // callbacks of the exchanges under way (sink, onHeaders, progress) are called from within
    // start() or wait(), or by a transport that runs exchanges on threads of its own from such
    // a thread; the calls for one exchange never overlap.
    virtual void start(uint64_t tag, const HttpRequest& request) = 0;
    // Hands back one finished exchange, waiting up to timeout for one; nothing when none
    // finished in that time or none is under way.
    virtual std::optional<HttpDone> wait(Duration timeout) = 0;

    // One exchange, waited for; its failure is thrown. Only while no other is under way.
    HttpResponse perform(const HttpRequest& request);
};

// Makes a new transport: for each API Client, for each exchange the live preview has under way.
using TransportFactory = std::function<std::unique_ptr<HttpTransport>()>;

// The system's HTTP client: proxies from the environment, the system's trusted roots
// (SSL_CERT_FILE and SSL_CERT_DIR honoured), kept-alive connections reused; several exchanges
// share one HTTP/2 connection where the server offers it, else each has one of its own.
// limit: the time allowed to connect, and with nothing moving.
std::unique_ptr<HttpTransport> newHttpTransport(Duration limit);

// One step of an exchange, redirects worked out: what a transport sends as it is.
struct HttpHop {
    std::string method;
    std::string url;  // an http or https address
    std::vector<std::pair<std::string, std::string>> headers;
    const HttpBody* body = nullptr;
};

// The exchange policy every transport shares. A header value holding CR, LF or NUL is refused
// before anything is sent (it would start a header of the sender's making), and so is an
// address that is not http or https (a guessed "http" would carry the token in the clear). Up
// to 10 redirects are followed (none when the request says so), each target read relative to the address that answered; 301,
// 302 and 303 turn a method other than GET and HEAD into a GET without a body (its
// Content-Type goes with it); once an address leaves the first one's scheme, host or port, the
// private headers stay behind for good. Errors name the request's own method.
class Redirects {
public:
    // Throws TransportError for a header value that would break the request.
    explicit Redirects(const HttpRequest& request);
    // The step to send now. Throws TransportError for an address that is not http or https.
    const HttpHop& hop() const;
    // Given the answer to hop() (status and Location, "" for none): true when it leads on to a
    // next step, which hop() then is; false when it is the exchange's answer. Throws
    // TransportError after 10 redirects.
    bool follow(int status, const std::string& location);
    // Whether follow() would lead on from this answer (it may still throw for too many).
    bool leadsOn(int status, const std::string& location) const;
    // Where the private headers were left behind; "" when they went with every step.
    const std::string& privateDroppedAt() const { return droppedAt_; }
    // "Get \"<address of the current step>\": <cause>".
    TransportError failure(const std::string& cause) const;

private:
    void chooseHeaders();

    const HttpRequest& request_;
    HttpHop hop_;
    std::string origin_;
    bool sendPrivate_ = true;
    int redirects_ = 0;
    std::string droppedAt_;
};

// Adds one line of an answer's header block to headers: "Name: value" (its line end and the
// spaces around the value dropped); a line that starts with a space or a tab continues the last
// field. The status line and the blank line at the end are not fields: they are left out.
void addHeaderLine(HttpHeaders& headers, std::string_view line);

// The first value of a header field, its name matched in any letter case; "" when it is not there.
std::string headerValue(const HttpHeaders& headers, std::string_view name);

// "Get", "Put", "Post", "Delete": the method as transport errors name it.
std::string methodWord(const std::string& method);

// Runs a transport's one-at-a-time exchange function on threads of its own, so that several
// exchanges are under way at once: each start() goes to a free thread (one is made when none is
// free). For transports whose system client has no multiplexing of its own.
class ThreadedTransport : public HttpTransport {
public:
    using Exchange = std::function<HttpResponse(const HttpRequest& request)>;
    explicit ThreadedTransport(Exchange exchange);
    ~ThreadedTransport() override;

    void start(uint64_t tag, const HttpRequest& request) override;
    std::optional<HttpDone> wait(Duration timeout) override;

private:
    struct Pool;
    std::unique_ptr<Pool> pool_;
};

}  // namespace mw

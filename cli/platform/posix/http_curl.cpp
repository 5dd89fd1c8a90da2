// The HTTP transport on libcurl's multi interface: one exchange or many at once over kept-alive
// connections (one HTTP/2 connection for all where the server offers it). Redirects are followed
// here, not by libcurl, so that the private headers (the token) never leave the API's own
// scheme, host and port.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/posix/curl_library.h"
#include "platform/system.h"
#include "platform/text.h"

namespace mw {

namespace {

// Answer bodies are read in blocks of this size (libcurl's default is 16 KiB): a pulled image
// of a few megabytes then takes a few dozen reads instead of hundreds.
constexpr long kReceiveBuffer = 256 * 1024;
// The most memory set aside up front for an answer from its announced length; a larger body
// grows as it arrives, so a wrong or hostile Content-Length cannot claim memory by itself.
constexpr curl_off_t kMaxReserve = 64 << 20;
// How often a connection found holding stray bytes may be replaced before one exchange gives up.
constexpr int kMaxStaleConnections = 3;
// How often a GET may start over after its connection or stream broke off before any answer came.
constexpr int kMaxFreshStarts = 2;

// Walks a body's pieces for libcurl's read callback; can start over when libcurl rewinds. The
// last bytes of a file are handed over only once the file is known to be the one that was
// announced: a file that changed while it was sent fails the exchange before its end reaches
// the server.
class BodyReader {
public:
    explicit BodyReader(const HttpBody* body) : body_(body) {}
    ~BodyReader() { closeFile(); }
    BodyReader(const BodyReader&) = delete;
    BodyReader& operator=(const BodyReader&) = delete;

    size_t read(char* dest, size_t max) {
        const auto& pieces = body_->pieces();
        while (index_ < pieces.size()) {
            const auto& p = pieces[index_];
            if (p.scratch) {
                size_t n = p.scratch->readAt(int64_t(offset_), dest, size_t(std::min<int64_t>(int64_t(max), p.size - int64_t(offset_))));
                offset_ += n;
                if (int64_t(offset_) == p.size) next();
                if (n > 0) return n;
                if (int64_t(offset_) < p.size) {
                    failure_ = "read the temporary file: it ended early";
                    return CURL_READFUNC_ABORT;
                }
                continue;
            }
            if (p.file.empty()) {
                size_t n = std::min(max, p.bytes.size() - offset_);
                std::memcpy(dest, p.bytes.data() + offset_, n);
                offset_ += n;
                if (offset_ == p.bytes.size()) next();
                if (n > 0) return n;
                continue;
            }
            if (!file_) {
                file_ = std::fopen(p.file.c_str(), "rb");
                if (!file_) {
                    failure_ = "open " + p.file + ": " + std::strerror(errno);
                    return CURL_READFUNC_ABORT;
                }
            }
            size_t want = size_t(std::min<int64_t>(int64_t(max), p.size - int64_t(offset_)));
            size_t n = want == 0 ? 0 : std::fread(dest, 1, want, file_);
            if ((n == 0 && want > 0) || (int64_t(offset_ + n) == p.size && changed(p))) {
                failure_ = "read " + p.file + ": the file changed while it was sent";
                return CURL_READFUNC_ABORT;
            }
            offset_ += n;
            if (int64_t(offset_) == p.size) next();
            if (n > 0) return n;
        }
        return 0;
    }

    void rewind() {
        closeFile();
        index_ = 0;
        offset_ = 0;
    }

    const std::string& failure() const { return failure_; }

private:
    // Whether the open file is no longer the one the body announced: longer or shorter, or
    // written since.
    bool changed(const HttpBody::Piece& p) const {
        struct stat st;
        if (::fstat(::fileno(file_), &st) != 0) return true;
        int64_t mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        return st.st_size != p.size || mtime != p.mtimeNs;
    }
    void next() {
        closeFile();
        ++index_;
        offset_ = 0;
    }
    void closeFile() {
        if (file_) std::fclose(file_);
        file_ = nullptr;
    }

    const HttpBody* body_;
    size_t index_ = 0;
    size_t offset_ = 0;
    FILE* file_ = nullptr;
    std::string failure_;
};

// strerror() in lower case, as the causes of other errors read.
std::string systemReason(long err) {
    std::string r = std::strerror(int(err));
    if (!r.empty() && r[0] >= 'A' && r[0] <= 'Z' && !(r.size() > 1 && r[1] >= 'A' && r[1] <= 'Z'))
        r[0] = char(r[0] - 'A' + 'a');
    return r;
}

// libcurl's "Failed to connect to H port P after N ms: Couldn't connect to server" hides the
// reason and varies with timing: "failed to connect to H port P: connection refused".
std::string connectFailure(std::string text, long osError) {
    const std::string vague = ": Couldn't connect to server";
    if (endsWith(text, vague)) text.erase(text.size() - vague.size());
    size_t after = text.rfind(" after ");
    if (after != std::string::npos && endsWith(text, " ms")) text.erase(after);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = char(text[0] - 'A' + 'a');
    return text + ": " + systemReason(osError);
}

// The local port of a socket; 0 when it has none (not connected yet).
int localPort(curl_socket_t fd) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    return 0;
}

// Whether bytes (or the end of the stream) wait to be read on a socket.
bool readable(curl_socket_t fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

class CurlTransport : public HttpTransport {
public:
    explicit CurlTransport(Duration limit)
        : curl_(curlLibrary()), limit_(limit), caFile_(getEnv("SSL_CERT_FILE")), caDir_(getEnv("SSL_CERT_DIR")) {
        multi_ = curl_.multi_init();
        if (!multi_) throw Error("cannot start the HTTP client");
        // Idle connections wait for the next request however few exchanges are under way for the
        // moment. libcurl's own rule keeps four per exchange under way, so the pause between two
        // tiers of a push with eight in flight closed half of them, to open new ones a moment
        // later. Callers never have more than kMostUnderWay under way, so neither are there more
        // connections.
        curl_.multi_setopt(multi_, CURLMOPT_MAXCONNECTS, long(kMostUnderWay));
    }

    ~CurlTransport() override {
        for (auto& [id, ex] : active_) release(*ex);
        for (CURL* h : idle_) curl_.easy_cleanup(h);
        curl_.multi_cleanup(multi_);
    }

    void start(uint64_t tag, const HttpRequest& request) override {
        auto ex = std::make_unique<Exchange>(tag, request, *this);
        try {
            ex->redirects.emplace(request);
            launch(*ex);
        } catch (...) {
            finish(*ex, std::current_exception());
            return;
        }
        Exchange* raw = ex.get();
        active_[raw] = std::move(ex);
        // On a connection that is ready the request goes out now, not at the next wait().
        int running = 0;
        curl_.multi_perform(multi_, &running);
    }

    std::optional<HttpDone> wait(Duration timeout) override {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (!finished_.empty()) {
                HttpDone done = std::move(finished_.front());
                finished_.pop_front();
                return done;
            }
            if (active_.empty()) return std::nullopt;
            int running = 0;
            curl_.multi_perform(multi_, &running);
            int left = 0;
            while (CURLMsg* msg = curl_.multi_info_read(multi_, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                Exchange* ex = nullptr;
                curl_.easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&ex));
                if (ex) completed(*ex, msg->data.result);
            }
            if (!finished_.empty()) continue;
            auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return std::nullopt;
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            curl_.multi_poll(multi_, nullptr, 0, int(std::clamp<long long>(ms, 1, 1000)), nullptr);
        }
    }

private:
    // How a connection carries requests: not known before its first answer, then one at a time
    // (HTTP/1) or many at once over streams of their own (HTTP/2).
    enum class Framing { Unknown, OneAtATime, Multiplexed };

    // A socket libcurl opened through this transport.
    struct Socket {
        Framing framing = Framing::Unknown;
        int port = 0;  // its local port, once it has one (looked up once, not once a request)

        int localPortOf(curl_socket_t fd) {
            if (port == 0) port = localPort(fd);
            return port;
        }
    };

    // What one step of an exchange keeps while libcurl carries it: made afresh for each step
    // (a redirect, a new start after a stale connection), so that nothing of the last one is left.
    struct Step {
        Step(const CurlLibrary& curl, const HttpBody* body) : curl(curl), reader(body) {}
        ~Step() {
            if (headers) curl.slist_free_all(headers);
        }
        Step(const Step&) = delete;
        Step& operator=(const Step&) = delete;

        const CurlLibrary& curl;
        BodyReader reader;
        curl_slist* headers = nullptr;
        char errbuf[CURL_ERROR_SIZE] = {0};
        HttpResponse answer;
        std::exception_ptr sinkError;
        bool cut = false;       // an error answer's body reached its limit
        bool tooLarge = false;  // a kept answer went past its limit
        int sends = 0;          // times libcurl was about to send the request
        curl_off_t moved = 0;   // bytes sent and received so far
        std::chrono::steady_clock::time_point lastMoved = std::chrono::steady_clock::now();
        bool stalled = false;
        bool resendRefused = false;
        bool staleConnection = false;
        curl_socket_t openedSocket = CURL_SOCKET_BAD;  // made for this step
        int headStatus = 0;        // of the answer whose headers are coming in
        bool headersIn = false;    // of an answer past 100 Continue
        bool finalAnswer = false;  // that answer is the exchange's (no redirect followed from it)
    };

    struct Exchange {
        Exchange(uint64_t t, const HttpRequest& r, CurlTransport& owner) : tag(t), request(r), transport(&owner) {}
        uint64_t tag;
        const HttpRequest& request;
        CurlTransport* transport;
        std::optional<Redirects> redirects;
        CURL* handle = nullptr;
        int staleConnections = 0;
        int freshStarts = 0;
        std::optional<Step> step;  // the step under way
    };

    // ---- libcurl's callbacks

    static size_t onWrite(char* data, size_t size, size_t count, void* user) {
        auto* ex = static_cast<Exchange*>(user);
        size_t n = size * count;
        long status = 0;
        ex->transport->curl_.easy_getinfo(ex->handle, CURLINFO_RESPONSE_CODE, &status);
        HttpResponse& a = ex->step->answer;
        // An error answer, and a redirect's own body (the next step's answer is the one that
        // counts), are kept in memory up to the error limit; only a final answer goes to the sink.
        bool sinkAny = ex->request.sinkAnyStatus && ex->step->finalAnswer;
        if (status >= 300 && !(sinkAny && ex->request.sink)) {
            size_t limit = ex->request.errorBodyLimit;
            size_t room = limit - std::min(limit, a.body.size());
            if (n >= room) {
                // Enough of an error answer: keep the limit and stop reading.
                a.body.append(data, room);
                ex->step->cut = true;
                return n == room ? n : 0;
            }
            a.body.append(data, n);
            return n;
        }
        if (ex->request.sink) {
            try {
                ex->request.sink(data, n);
            } catch (...) {
                ex->step->sinkError = std::current_exception();
                return 0;
            }
            return n;
        }
        if (a.body.size() + n > ex->request.bodyLimit) {
            ex->step->tooLarge = true;
            return 0;
        }
        if (a.body.empty()) {
            curl_off_t length = -1;
            if (ex->transport->curl_.easy_getinfo(ex->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
                    CURLE_OK &&
                length > 0)
                // (the limit compared as a size: SIZE_MAX, no limit, is -1 as a curl_off_t)
                a.body.reserve(size_t(std::min<uint64_t>({uint64_t(length), uint64_t(kMaxReserve), ex->request.bodyLimit})));
        }
        a.body.append(data, n);
        return n;
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* user) {
        auto* ex = static_cast<Exchange*>(user);
        std::string_view line(data, size * count);
        Step& step = *ex->step;
        if (step.headersIn) return line.size();  // the trailer of a chunked body
        // Each answer of the hop (a 100 Continue, then the real one) starts with its status line.
        if (startsWith(line, "HTTP/")) {
            step.answer.retryAfter.clear();
            step.answer.headers.clear();
            size_t space = line.find(' ');
            step.headStatus = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
            return line.size();
        }
        if (line == "\r\n" || line == "\n") return headersEnd(*ex) ? line.size() : 0;
        constexpr std::string_view name = "retry-after:";
        if (line.size() > name.size() && equalFold(line.substr(0, name.size()), name))
            step.answer.retryAfter = trimSpace(line.substr(name.size()));
        addHeaderLine(step.answer.headers, line);
        return line.size();
    }

    // The headers of an answer are in: the exchange's answer (not a redirect that is followed,
    // not a 100 Continue) is shown to the request's onHeaders. False ends the exchange.
    static bool headersEnd(Exchange& ex) {
        Step& step = *ex.step;
        if (step.headStatus < 200) return true;
        step.headersIn = true;
        step.finalAnswer = !ex.redirects->leadsOn(step.headStatus, headerValue(step.answer.headers, "Location"));
        if (!step.finalAnswer || !ex.request.onHeaders) return true;
        try {
            ex.request.onHeaders(step.headStatus, step.answer.headers);
        } catch (...) {
            step.sinkError = std::current_exception();
            return false;
        }
        return true;
    }

    static size_t onRead(char* dest, size_t size, size_t count, void* user) {
        return static_cast<Exchange*>(user)->step->reader.read(dest, size * count);
    }

    static int onSeek(void* user, curl_off_t offset, int origin) {
        if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
        static_cast<Exchange*>(user)->step->reader.rewind();
        return CURL_SEEKFUNC_OK;
    }

    // Called at least once a second while the exchange is under way.
    static int onProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
        auto* ex = static_cast<Exchange*>(user);
        Step& step = *ex->step;
        if (ex->request.progress) {
            try {
                ex->request.progress(sent, received);
            } catch (...) {
                step.sinkError = std::current_exception();
                return 1;
            }
        }
        auto now = std::chrono::steady_clock::now();
        if (received + sent != step.moved) {
            step.moved = received + sent;
            step.lastMoved = now;
        } else if (now - step.lastMoved > ex->transport->limit_) {
            step.stalled = true;
            return 1;
        }
        return 0;
    }

    static curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
        auto* ex = static_cast<Exchange*>(user);
        curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (fd != CURL_SOCKET_BAD) {
            ex->step->openedSocket = fd;
            ex->transport->sockets_[fd] = Socket{};
        }
        return fd;
    }

    static int onCloseSocket(void* user, curl_socket_t fd) {
        static_cast<CurlTransport*>(user)->sockets_.erase(fd);
        return ::close(fd);
    }

    // Called when the connection for the request is made or taken from the cache, right before
    // the request goes out.
    static int onBeforeSend(void* user, char*, char*, int, int localPortNumber) {
        auto* ex = static_cast<Exchange*>(user);
        Step& step = *ex->step;
        // A second time within one step means libcurl is about to send the request again on a
        // new connection because the last one closed, or an HTTP/2 connection reset the
        // request's stream or went away without it: the server may have done the change.
        if (++step.sends > 1 && ex->redirects->hop().method != "GET") {
            step.resendRefused = true;
            return CURL_PREREQFUNC_ABORT;
        }
        // A kept-alive HTTP/1 connection that holds bytes nobody asked for (a server or proxy
        // that sent more than it announced) would hand them to this request as its answer.
        // Nothing has been written yet: the exchange starts over on a new connection. Only a
        // connection known to be HTTP/1 is looked at: frames may wait on an HTTP/2 one at any
        // time, and one whose first answer is still on its way can only be an HTTP/2 one
        // shared with this request.
        for (auto& [fd, socket] : ex->transport->sockets_) {
            if (fd == step.openedSocket || socket.framing != Framing::OneAtATime ||
                socket.localPortOf(fd) != localPortNumber)
                continue;
            if (readable(fd)) {
                step.staleConnection = true;
                return CURL_PREREQFUNC_ABORT;
            }
        }
        return CURL_PREREQFUNC_OK;
    }

    // ---- exchanges

    // Hands the exchange's next step to libcurl.
    void launch(Exchange& ex) {
        const HttpHop& hop = ex.redirects->hop();
        ex.step.emplace(curl_, hop.body);
        CURL* h = handleFor(ex);
        curl_.easy_reset(h);  // keeps the connection cache and TLS sessions
        setConnection(h);
        setCallbacks(h, ex);
        setHeaders(h, *ex.step, hop);
        setMethod(h, ex, hop);
        curl_.easy_setopt(h, CURLOPT_URL, hop.url.c_str());
        if (curl_.multi_add_handle(multi_, h) != CURLM_OK) throw ex.redirects->failure("cannot start the exchange");
    }

    // The exchange's handle: its own from the step before, an idle one, or a new one.
    CURL* handleFor(Exchange& ex) {
        if (ex.handle) return ex.handle;
        if (!idle_.empty()) {
            ex.handle = idle_.back();
            idle_.pop_back();
        } else {
            ex.handle = curl_.easy_init();
            if (!ex.handle) throw Error("cannot start the HTTP client");
        }
        return ex.handle;
    }

    // How the connection is made and kept: the same for every step.
    void setConnection(CURL* h) {
        curl_.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        long limitMs = long(std::chrono::duration_cast<std::chrono::milliseconds>(limit_).count());
        curl_.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, limitMs));
        curl_.easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_.easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBuffer);
        // Several exchanges at once wait for a connection that multiplexes rather than each
        // opening one of their own.
        curl_.easy_setopt(h, CURLOPT_PIPEWAIT, 1L);
        if (!caFile_.empty()) curl_.easy_setopt(h, CURLOPT_CAINFO, caFile_.c_str());
        if (!caDir_.empty()) curl_.easy_setopt(h, CURLOPT_CAPATH, caDir_.c_str());
    }

    void setCallbacks(CURL* h, Exchange& ex) {
        curl_.easy_setopt(h, CURLOPT_PRIVATE, &ex);
        curl_.easy_setopt(h, CURLOPT_ERRORBUFFER, ex.step->errbuf);
        // Nothing sent or received for the whole limit ends the exchange (onProgress); a
        // transfer that keeps moving, however slowly, goes on.
        curl_.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_.easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
        curl_.easy_setopt(h, CURLOPT_WRITEFUNCTION, onWrite);
        curl_.easy_setopt(h, CURLOPT_WRITEDATA, &ex);
        curl_.easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
        curl_.easy_setopt(h, CURLOPT_HEADERDATA, &ex);
        curl_.easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's own answer is no answer
        curl_.easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
        curl_.easy_setopt(h, CURLOPT_OPENSOCKETDATA, &ex);
        curl_.easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, onCloseSocket);
        curl_.easy_setopt(h, CURLOPT_CLOSESOCKETDATA, this);
        curl_.easy_setopt(h, CURLOPT_PREREQFUNCTION, onBeforeSend);
        curl_.easy_setopt(h, CURLOPT_PREREQDATA, &ex);
    }

    void setHeaders(CURL* h, Step& step, const HttpHop& hop) {
        bool hasContentType = false;
        for (const auto& [name, value] : hop.headers) {
            if (equalFold(name, "Content-Type")) hasContentType = true;
            step.headers = curl_.slist_append(step.headers, (name + ": " + value).c_str());
        }
        step.headers = curl_.slist_append(step.headers, "Expect:");  // no 100-continue pause before a body
        if (!hasContentType) step.headers = curl_.slist_append(step.headers, "Content-Type:");
        curl_.easy_setopt(h, CURLOPT_HTTPHEADER, step.headers);
    }

    void setMethod(CURL* h, Exchange& ex, const HttpHop& hop) {
        const std::string& method = hop.method;
        if (hop.body) {
            curl_.easy_setopt(h, CURLOPT_POST, 1L);
            curl_.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(hop.body->size()));
            curl_.easy_setopt(h, CURLOPT_READFUNCTION, onRead);
            curl_.easy_setopt(h, CURLOPT_READDATA, &ex);
            curl_.easy_setopt(h, CURLOPT_SEEKFUNCTION, onSeek);
            curl_.easy_setopt(h, CURLOPT_SEEKDATA, &ex);
            if (method != "POST") curl_.easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        } else if (method == "GET") {
            curl_.easy_setopt(h, CURLOPT_HTTPGET, 1L);
        } else if (method == "HEAD") {
            curl_.easy_setopt(h, CURLOPT_NOBODY, 1L);
        } else if (method == "POST" || method == "PUT") {
            curl_.easy_setopt(h, CURLOPT_POST, 1L);
            curl_.easy_setopt(h, CURLOPT_POSTFIELDS, "");
            curl_.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
            if (method != "POST") curl_.easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        } else {
            curl_.easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
    }

    void completed(Exchange& ex, CURLcode code) {
        CURL* h = ex.handle;
        curl_.multi_remove_handle(multi_, h);
        try {
            noteFraming(h);
            if (ex.step->staleConnection && code == CURLE_ABORTED_BY_CALLBACK) {
                if (++ex.staleConnections > kMaxStaleConnections)
                    throw ex.redirects->failure("every connection held bytes that no request asked for");
                launch(ex);
                return;
            }
            if (mayStartOver(ex, code)) {
                ++ex.freshStarts;
                launch(ex);
                return;
            }
            HttpResponse res = answerOf(ex, code);
            std::string location;
            char* redirect = nullptr;
            curl_.easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect);
            if (redirect) location = redirect;
            if (ex.redirects->follow(res.status, location)) {
                launch(ex);
                return;
            }
            res.privateDroppedAt = ex.redirects->privateDroppedAt();
            if (ex.request.sink && res.status < 400 && !res.body.empty()) {
                ex.request.sink(res.body.data(), res.body.size());  // a 3xx that leads nowhere
                res.body.clear();
            }
            finish(ex, nullptr, std::move(res));
        } catch (...) {
            finish(ex, std::current_exception());
        }
    }

    // Whether a GET may start over: its connection closed, or its HTTP/2 stream was reset or
    // left behind by a server that went away, before anything of an answer came. libcurl sends
    // such a request again by itself only on a connection that served one before, and on a
    // stream the server refused; with several requests in flight most go out on new connections
    // and streams. A change is never sent again.
    bool mayStartOver(const Exchange& ex, CURLcode code) {
        bool brokeOff = code == CURLE_GOT_NOTHING || code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR ||
                        code == CURLE_HTTP2 || code == CURLE_HTTP2_STREAM;
        if (!brokeOff || ex.redirects->hop().method != "GET" || ex.freshStarts >= kMaxFreshStarts) return false;
        curl_off_t body = 0;
        long head = 0;
        return curl_.easy_getinfo(ex.handle, CURLINFO_SIZE_DOWNLOAD_T, &body) == CURLE_OK && body == 0 &&
               curl_.easy_getinfo(ex.handle, CURLINFO_HEADER_SIZE, &head) == CURLE_OK && head == 0;
    }

    // Notes how the connection of the handle's last transfer carries requests, once it is known.
    void noteFraming(CURL* h) {
        long version = 0, port = 0;
        if (curl_.easy_getinfo(h, CURLINFO_HTTP_VERSION, &version) != CURLE_OK || version == 0 ||
            curl_.easy_getinfo(h, CURLINFO_LOCAL_PORT, &port) != CURLE_OK || port <= 0)
            return;
        for (auto& [fd, socket] : sockets_)
            if (socket.localPortOf(fd) == port)
                socket.framing = version >= CURL_HTTP_VERSION_2_0 ? Framing::Multiplexed : Framing::OneAtATime;
    }

    // The step's answer, or its failure thrown.
    HttpResponse answerOf(Exchange& ex, CURLcode code) {
        CURL* h = ex.handle;
        Step& step = *ex.step;
        if (step.sinkError) std::rethrow_exception(step.sinkError);
        if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && step.cut)) {
            if (step.resendRefused)
                throw ex.redirects->failure(
                    "the connection closed after the request was sent and before an answer came; "
                    "it was not sent again, since the store may have done it");
            if (!step.reader.failure().empty()) throw ex.redirects->failure(step.reader.failure());
            if (step.stalled)
                throw ex.redirects->failure("nothing was sent or received for " + formatDuration(limit_));
            if (step.tooLarge)
                throw ex.redirects->failure("the answer is larger than " + std::to_string(ex.request.bodyLimit >> 20) +
                                            " MiB, more than any answer of the theme API");
            std::string cause = step.errbuf[0] ? std::string(step.errbuf) : curl_.easy_strerror(code);
            long osError = 0;
            if (code == CURLE_COULDNT_CONNECT && curl_.easy_getinfo(h, CURLINFO_OS_ERRNO, &osError) == CURLE_OK &&
                osError != 0)
                cause = connectFailure(cause, osError);
            throw ex.redirects->failure(cause);
        }
        long status = 0;
        curl_.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        HttpResponse res = std::move(step.answer);
        res.status = int(status);
        return res;
    }

    void finish(Exchange& ex, std::exception_ptr error, HttpResponse answer = {}) {
        HttpDone done;
        done.tag = ex.tag;
        done.error = error;
        if (!error) done.response = std::move(answer);
        finished_.push_back(std::move(done));
        release(ex);
        active_.erase(&ex);
    }

    void release(Exchange& ex) {
        if (ex.handle) {
            curl_.multi_remove_handle(multi_, ex.handle);
            curl_.easy_setopt(ex.handle, CURLOPT_PRIVATE, nullptr);
            curl_.easy_setopt(ex.handle, CURLOPT_ERRORBUFFER, nullptr);
            curl_.easy_setopt(ex.handle, CURLOPT_HTTPHEADER, nullptr);
            idle_.push_back(ex.handle);
        }
        ex.handle = nullptr;
    }

    const CurlLibrary& curl_;
    Duration limit_;
    std::string caFile_, caDir_;  // SSL_CERT_FILE and SSL_CERT_DIR, "" when unset
    CURLM* multi_ = nullptr;
    std::vector<CURL*> idle_;
    std::map<Exchange*, std::unique_ptr<Exchange>> active_;
    std::deque<HttpDone> finished_;
    // Every socket libcurl has open through this transport.
    std::map<curl_socket_t, Socket> sockets_;
};

}  // namespace

std::unique_ptr<HttpTransport> newHttpTransport(Duration limit) { return std::make_unique<CurlTransport>(limit); }

}  // namespace mw

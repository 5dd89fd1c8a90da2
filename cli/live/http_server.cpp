/*
 * Accepts connections on one thread and serves each on a thread of its own. In serve(), bytes
 * gather in a buffer until a head is complete, parseRequestHead() checks it, the body is read by
 * its Content-Length, and the handler writes through a ServerAnswer, whose finish() decides
 * whether the connection takes another request. The accept thread adds and removes connections; a
 * connection's own thread only sets its done flag and leaves the joining to others.
 */
#include "live/http_server.h"

#include <atomic>
#include <charconv>
#include <list>
#include <mutex>
#include <thread>

#include "platform/text.h"

namespace mw {

namespace {

// A request's line and headers may take this much; a longer head is refused.
constexpr size_t kMaxHead = 64 * 1024;
// A request's body (a form, a cart change) may take this much; it is held in memory.
constexpr uint64_t kMaxRequestBody = 64 << 20;
// The most connections served at once; more are closed as they come.
constexpr size_t kMaxConnections = 256;
// How long a kept-alive connection may sit idle (and a request take to arrive).
constexpr auto kIdleLimit = std::chrono::seconds(60);

// The characters HTTP allows in a method or a field name. An empty string is no token, so a line
// starting with a colon fails too.
bool isToken(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

// Whether a header value can be written as it is: no line break, no NUL, no other control
// character but the tab.
bool cleanValue(std::string_view v) {
    // Read as unsigned: where char is signed, UTF-8 bytes from 0x80 up would be negative and count
    // as control characters.
    for (unsigned char c : v)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}

// Fields that describe one connection rather than the answer; start() drops them from the
// handler's headers and writes its own, so they cannot contradict the framing it chose.
bool connectionField(std::string_view name) {
    for (std::string_view n : {"connection", "keep-alive", "transfer-encoding", "proxy-connection", "upgrade", "te", "trailer"})
        if (lowerAscii(name) == n) return true;
    return false;
}

// The whole text must be decimal digits that fit 64 bits: "12" gives 12, while "", "-1", "12x" and
// an overflowing number give nothing.
std::optional<uint64_t> parseLength(std::string_view s) {
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

const char* reason(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 411: return "Length Required";
        case 413: return "Content Too Large";
        case 422: return "Unprocessable Content";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        // A placeholder for codes not listed: clients go by the number, not by this text.
        default: return "Status";
    }
}

// Looks for one item in a comma-separated list, whole items only. The list is lowercased but the
// token is not, so callers pass it in lower case: "Keep-Alive, Close" contains "close".
bool hasToken(std::string_view list, std::string_view token) {
    std::string l = lowerAscii(list);
    size_t at = 0;
    while (at <= l.size()) {
        size_t comma = l.find(',', at);
        if (comma == std::string::npos) comma = l.size();
        if (trimSpace(std::string_view(l).substr(at, comma - at)) == token) return true;
        at = comma + 1;
    }
    return false;
}

}  // namespace

std::optional<ServerRequest> parseRequestHead(std::string_view head) {
    ServerRequest r;
    size_t end = head.find("\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = head.substr(0, end);
    // Split at the first and the last space, so "GET /a b HTTP/1.1" yields the target "/a b",
    // which the check below turns down. With a single space both positions are equal.
    size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
    r.method = std::string(line.substr(0, sp1));
    r.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    std::string_view version = line.substr(sp2 + 1);
    if (!isToken(r.method) || r.target.empty() || r.target[0] != '/' || !cleanValue(r.target) ||
        r.target.find(' ') != std::string::npos)
        return std::nullopt;
    if (version == "HTTP/1.0")
        r.http10 = true;
    else if (version != "HTTP/1.1")
        return std::nullopt;
    for (size_t at = end + 2; at < head.size();) {
        size_t eol = head.find("\r\n", at);
        if (eol == std::string_view::npos) return std::nullopt;
        std::string_view field = head.substr(at, eol - at);
        at = eol + 2;
        // The blank line must be the very end of the head; the body is never part of what is
        // passed in.
        if (field.empty()) return at == head.size() ? std::optional(r) : std::nullopt;
        size_t colon = field.find(':');
        // A folded line or a name with spaces: nothing a browser sends, and a way to smuggle.
        if (colon == std::string_view::npos || !isToken(field.substr(0, colon))) return std::nullopt;
        std::string value = trimSpace(field.substr(colon + 1));
        if (!cleanValue(value)) return std::nullopt;
        r.headers.emplace_back(std::string(field.substr(0, colon)), std::move(value));
    }
    // The fields ran out before a blank line came.
    return std::nullopt;
}

// ---- an answer

ServerAnswer::ServerAnswer(TcpConnection& connection, const ServerRequest& request)
    : connection_(connection),
      head_(request.method == "HEAD"),
      http10_(request.http10),
      keepAlive_(!request.http10 && !hasToken(headerValue(request.headers, "Connection"), "close")) {}

// All bytes of an answer pass through here. After one failed write broken_ stays set, so nothing
// later is sent into the middle of a damaged answer.
bool ServerAnswer::put(std::string_view bytes) {
    if (broken_) return false;
    if (!connection_.write(bytes.data(), bytes.size())) broken_ = true;
    return !broken_;
}

// Picks how the end of the body will be marked, in this order: no body at all, a known length, the
// connection's close, chunks. write() and finish() follow that choice, so it is made once; a
// second start() sends nothing.
bool ServerAnswer::start(int status, HttpHeaders headers) {
    if (started_) return !broken_;
    started_ = true;
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    std::optional<uint64_t> length;
    for (const auto& [name, value] : headers) {
        // A field that is not well-formed is skipped and the rest still go out; a line break
        // inside a value would otherwise begin a new header line.
        if (connectionField(name) || !isToken(name) || !cleanValue(value)) continue;
        if (lowerAscii(name) == "content-length") {
            length = parseLength(value);
            // An unreadable length is left out altogether, and the body is framed as if none had
            // been given.
            if (!length) continue;
        }
        out += name + ": " + value + "\r\n";
    }
    // These answers end at their blank line by the rules of HTTP. For HEAD a Content-Length is
    // still sent, telling the size a GET would have.
    bool noBody = head_ || status < 200 || status == 204 || status == 304;
    if (noBody) {
        framing_ = Framing::None;
    } else if (length) {
        framing_ = Framing::Length;
        left_ = *length;
    } else if (http10_ || untilClose_) {
        framing_ = Framing::UntilClose;
        // Closing is the only end mark here, so the connection cannot be used again; this must
        // precede the Connection line below.
        keepAlive_ = false;
    } else {
        framing_ = Framing::Chunked;
        out += "Transfer-Encoding: chunked\r\n";
    }
    if (!keepAlive_) out += "Connection: close\r\n";
    out += "\r\n";
    return put(out);
}

bool ServerAnswer::write(std::string_view bytes) {
    if (!started_ || broken_) return false;
    // An empty piece must not become a chunk: a chunk of size zero is what ends the body.
    if (bytes.empty()) return true;
    switch (framing_) {
        // Reported as success, so a handler can write the same body for HEAD as for GET.
        case Framing::None: return true;
        case Framing::Length: {
            // Bytes beyond the announced length would be taken by the browser for the start of the
            // next answer.
            if (bytes.size() > left_) bytes = bytes.substr(0, size_t(left_));
            left_ -= bytes.size();
            return put(bytes);
        }
        case Framing::UntilClose: return put(bytes);
        case Framing::Chunked: {
            char size[20];
            // Chunk sizes are hexadecimal: 5000 bytes are announced as "1388". A 64-bit size needs
            // at most 16 digits, so the buffer suffices.
            auto [end, ec] = std::to_chars(size, size + sizeof size, bytes.size(), 16);
            std::string chunk(size, end);
            chunk += "\r\n";
            // Small pieces (events) go out in one write, large ones without a copy.
            if (bytes.size() <= 16 * 1024) {
                chunk.append(bytes);
                chunk += "\r\n";
                return put(chunk);
            }
            return put(chunk) && put(bytes) && put("\r\n");
        }
    }
    return false;
}

bool ServerAnswer::send(int status, HttpHeaders headers, std::string_view body) {
    // Any length the handler passed is removed first, in whatever case it is spelled, so that
    // exactly one goes out and it matches the body.
    for (auto it = headers.begin(); it != headers.end();)
        it = lowerAscii(it->first) == "content-length" ? headers.erase(it) : it + 1;
    headers.emplace_back("Content-Length", std::to_string(body.size()));
    return start(status, std::move(headers)) && write(body);
}

// False makes serve() return and the connection end. An abandoned answer stops at the first check,
// without the closing chunk, which is how the browser can tell it was cut short.
bool ServerAnswer::finish() {
    if (broken_) return false;
    if (framing_ == Framing::Chunked) put("0\r\n\r\n");
    // A body shorter than it announced leaves the browser waiting for the rest: only closing
    // the connection tells it.
    if (framing_ == Framing::Length && left_ > 0) return false;
    return keepAlive_ && !broken_;
}

// ---- the server

struct HttpServer::Impl {
    // Held by pointer in the list, so its address stays the same for the thread that uses it until
    // reap() or the destructor has joined that thread.
    struct Connection {
        TcpConnection socket;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    TcpListener listener;
    ServerHandler handler;
    std::thread acceptor;
    std::mutex mu;
    std::list<std::unique_ptr<Connection>> connections;

    Impl(TcpListener l, ServerHandler h) : listener(std::move(l)), handler(std::move(h)) {}

    void acceptLoop() {
        for (;;) {
            TcpConnection socket = listener.accept();
            // An invalid socket is the signal to stop; the destructor brings it about by closing
            // the listener.
            if (!socket.valid()) return;
            std::lock_guard<std::mutex> lock(mu);
            // Ended connections are cleared before the count, so they take no place under the
            // maximum. This happens only when a new connection arrives; until then a finished one
            // stays in the list.
            reap();
            if (connections.size() >= kMaxConnections) continue;
            auto c = std::make_unique<Connection>();
            c->socket = std::move(socket);
            Connection* raw = c.get();
            connections.push_back(std::move(c));
            raw->thread = std::thread([this, raw] {
                serve(raw->socket);
                // Ends the connection for the browser at once, as the socket object itself lives
                // on until the entry is erased.
                raw->socket.shutdown();
                // Must be the thread's last use of raw: once it is set, reap() may join the thread
                // and delete the entry.
                raw->done = true;
            });
        }
    }

    // Joins the threads of connections that have ended. Under mu.
    void reap() {
        for (auto it = connections.begin(); it != connections.end();) {
            if ((*it)->done) {
                (*it)->thread.join();
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }

    // A refusal the server makes itself, before any handler; the connection ends after it.
    static void refuse(TcpConnection& socket, int status, const std::string& text) {
        ServerRequest r;
        // An HTTP/1.0 request turns keep-alive off in ServerAnswer, so the refusal carries
        // "Connection: close"; each caller then returns from serve().
        r.http10 = true;  // no keep-alive
        ServerAnswer a(socket, r);
        a.send(status, {{"Content-Type", "text/plain; charset=utf-8"}}, text + "\n");
    }

    // Serves the requests of one connection, one after the other.
    void serve(TcpConnection& socket) {
        socket.setReadLimit(kIdleLimit);
        // Outlives a single request: bytes read past the end of one, when a client sends several
        // in a row, are the start of the next.
        std::string in;
        char buf[16 * 1024];
        for (;;) {
            size_t headEnd;
            while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
                // Checked before each read, so the buffer may pass the limit by up to one read of
                // 16 KiB.
                if (in.size() > kMaxHead) return refuse(socket, 431, "the request's header is too large");
                size_t n = socket.read(buf, sizeof buf);
                if (n == 0) return;
                in.append(buf, n);
            }
            // The 4 is the blank line's "\r\n\r\n", which the parser requires to be there.
            std::optional<ServerRequest> request = parseRequestHead(std::string_view(in).substr(0, headEnd + 4));
            in.erase(0, headEnd + 4);
            if (!request) return refuse(socket, 400, "malformed request");
            // Chunked request bodies are not decoded here. Without a length there is no telling
            // where the next request starts, so the connection cannot go on.
            if (!headerValue(request->headers, "Transfer-Encoding").empty())
                return refuse(socket, 411, "a request body needs a Content-Length");
            // No Content-Length means an empty body, the usual case for GET; an empty optional
            // below means one that was given but unreadable.
            std::optional<uint64_t> length = uint64_t(0);
            std::string lengthText = headerValue(request->headers, "Content-Length");
            if (!lengthText.empty()) length = parseLength(lengthText);
            if (!length) return refuse(socket, 400, "malformed Content-Length");
            if (*length > kMaxRequestBody) return refuse(socket, 413, "the request's body is too large");
            // A client that sent Expect holds its body back until told to go on, so waiting for
            // the body without this would stall. If the body is already in the buffer, there is
            // nothing to ask for.
            if (*length > in.size() && hasToken(headerValue(request->headers, "Expect"), "100-continue")) {
                static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                if (!socket.write(kContinue.data(), kContinue.size())) return;
            }
            while (in.size() < *length) {
                size_t n = socket.read(buf, sizeof buf);
                if (n == 0) return;
                in.append(buf, n);
            }
            request->body = in.substr(0, size_t(*length));
            in.erase(0, size_t(*length));

            ServerAnswer answer(socket, *request);
            // An exception must not leave the thread's function, as that would end the whole
            // process. Once the answer has begun a 500 can no longer be sent, so the connection
            // just closes and the body stays unfinished.
            try {
                handler(*request, answer);
            } catch (...) {
                if (!answer.started())
                    answer.send(500, {{"Content-Type", "text/plain; charset=utf-8"}}, "the live preview failed\n");
                return;
            }
            // A handler that returns without answering would leave the browser waiting.
            if (!answer.started()) answer.send(500, {{"Content-Type", "text/plain; charset=utf-8"}}, "no answer\n");
            if (!answer.finish()) return;
        }
    }
};

HttpServer::HttpServer(TcpListener listener, ServerHandler handler)
    : impl_(std::make_unique<Impl>(std::move(listener), std::move(handler))) {
    // The thread holds the address of Impl, not of the HttpServer; it is started last, when the
    // listener and handler are in place.
    impl_->acceptor = std::thread([impl = impl_.get()] { impl->acceptLoop(); });
}

// The order matters. The accept thread is joined first, so the list can no longer grow, and before
// mu is taken, since its last round may need that lock. Shutting the sockets down then wakes
// threads waiting in a read, so the joins at the end can finish.
HttpServer::~HttpServer() {
    impl_->listener.close();
    impl_->acceptor.join();
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        for (auto& c : impl_->connections) c->socket.shutdown();
    }
    // No new connection can come now; each thread ends once its handler returns.
    for (auto& c : impl_->connections) c->thread.join();
}

int HttpServer::port() const { return impl_->listener.port(); }

}  // namespace mw

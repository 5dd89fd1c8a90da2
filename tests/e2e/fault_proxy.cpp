/*
 * Runs an HTTP/1.1 server on a loopback port that misbehaves on request: a script picks a Fault
 * for each request, and the server answers, stalls, drops or relays it to an upstream. An acceptor
 * thread starts one worker per connection. The worker reads a head, logs it, asks the script,
 * reads the body, builds an Outgoing and passes it to sendAnswer, which adds framing, pacing and
 * truncation. The script and the log are shared between threads, each behind its own mutex, and
 * neither mutex is held while a worker reads or sends. Shutdown writes to a stop pipe that the
 * waits poll, joins the threads, then closes the descriptors.
 */
#include "fault_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "devstore/server.h"

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kBlock = 64 << 10;  // bytes per read and per streamed block
// Lines are read in small pieces so that little of a body is read along with its head, before
// a slow read paces it.
constexpr size_t kLineRead = 1 << 10;
// Bounds both a single unfinished line in readLine and the summed line lengths of a head in
// readHead.
constexpr size_t kMaxHeadLine = 64 << 10;

std::string lower(std::string s) {
    // tolower is undefined for negative values other than EOF, hence the cast for bytes above 127.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Tells an absent header from an empty one, which headerValue cannot: it returns "" for both.
bool hasHeader(const HttpHeaders& headers, const std::string& name) {
    std::string want = lower(name);
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == want; });
}

// A substring match, so "close" is also found in a list such as "Keep-Alive, Close".
bool saysClose(const HttpHeaders& headers) {
    return lower(headerValue(headers, "Connection")).find("close") != std::string::npos;
}

// Headers that describe one connection, not the message: a proxy never passes them on. The
// message's length is not passed on either, since the proxy frames each message itself.
bool isHopByHop(const std::string& name) {
    // Names are compared after lowering, so entries added here must be in lower case.
    static const char* const names[] = {"connection", "keep-alive", "proxy-connection", "te",
                                        "trailer", "transfer-encoding", "upgrade", "proxy-authenticate",
                                        "proxy-authorization", "expect", "content-length"};
    std::string n = lower(name);
    return std::any_of(std::begin(names), std::end(names), [&](const char* h) { return n == h; });
}

const char* reasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 413: return "Content Too Large";
        case 422: return "Unprocessable Content";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "Status";
    }
}

std::string hex(uint64_t n) {
    // A 64-bit value has at most 16 hex digits, so to_chars cannot run out of room; it writes no
    // terminator, so the string is built from the range.
    char buf[20];
    auto end = std::to_chars(buf, buf + sizeof buf, n, 16).ptr;
    return std::string(buf, end);
}

enum class Wait { Ready, Stopped, TimedOut };

// Waits until fd is ready for events (fd < 0: for nothing), the server stops or the deadline
// passes. Stopping wins over readiness, so that every loop ends promptly at shutdown.
Wait waitFor(int fd, short events, int stopFd, Clock::time_point deadline = Clock::time_point::max()) {
    for (;;) {
        pollfd fds[2] = {{stopFd, POLLIN, 0}, {fd, events, 0}};
        int timeout = -1;
        if (deadline != Clock::time_point::max()) {
            // Rounded up: 0.4 ms left must become 1 ms, since truncating to 0 would report the
            // deadline as passed too early.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // A deadline already passed gives 0, an immediate check, because a negative timeout
            // would make poll wait forever. The upper bound keeps the value within an int.
            timeout = int(std::clamp<int64_t>(left, 0, 1 << 30));
        }
        int n = ::poll(fds, fd >= 0 ? 2 : 1, timeout);
        if (n < 0 && errno == EINTR) continue;
        // A failed poll counts as a stop, so callers leave their loops instead of spinning.
        if (n < 0 || fds[0].revents) return Wait::Stopped;
        // A hangup or error on fd also lands here; the recv or send that follows reports it.
        if (n > 0) return Wait::Ready;
        return Wait::TimedOut;
    }
}

// One socket of a connection with what has been read from it and not yet consumed. Every wait
// also watches the server's stop pipe: a blocked read or write ends when the server stops.
class Socket {
public:
    // Takes ownership of fd, which the destructor closes, but merely borrows stopFd, which the
    // server shares between its connections.
    Socket(int fd, int stopFd) : fd_(fd), stopFd_(stopFd) {
        // Without TCP_NODELAY the system could hold back small paced slices and merge them, which
        // would spoil the steady flow.
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Socket() { ::close(fd_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // From now on, reads take at most this many bytes per second (0: no limit), in slices of a
    // twentieth of a second so that the sender sees a steady flow rather than bursts.
    void limitReadRate(uint64_t bytesPerSecond) {
        // A small receive buffer for a paced read: left to itself the system takes in megabytes
        // ahead of the pace (up to tcp_rmem's maximum, tens of megabytes on some machines), and the
        // sender then sees nothing move for as long as they take to drain.
        if (bytesPerSecond > 0) {
            // An eighth of a second of data, kept between 64 KiB and 1 MiB: at 1,000,000 bytes per
            // second it is 125,000 bytes, while at 80,000 the computed 10,000 is raised to 65,536.
            int size = int(std::clamp<uint64_t>(bytesPerSecond / 8, 64 << 10, 1 << 20));
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        // The count and the start time restart together, since fill derives its schedule from
        // both; time spent before this call earns no credit.
        rate_ = bytesPerSecond;
        paced_ = 0;
        paceStart_ = Clock::now();
    }

    // Reads what is there, at least one byte and at most max; false at the end of the stream,
    // on an error or when the server stops.
    bool fill(size_t max = kBlock) {
        // max must not exceed kBlock, the size of the local buffer that recv writes into.
        size_t want = max;
        // At 1000 bytes per second a slice is 50 bytes. Rates below 20 would give 0, which recv
        // could not tell from the end of the stream, so at least one byte is asked for.
        if (rate_ > 0) want = size_t(std::clamp<uint64_t>(rate_ / 20, 1, max));
        if (waitFor(fd_, POLLIN, stopFd_) != Wait::Ready) return false;
        char buf[kBlock];
        ssize_t n;
        do n = ::recv(fd_, buf, want, 0);
        while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        buffer_.append(buf, size_t(n));
        if (rate_ > 0) {
            paced_ += uint64_t(n);
            // The due time comes from the total since paceStart_, not from the last slice, so
            // small delays do not add up: at 1000 bytes per second, 50 bytes are due at 50 ms and
            // 100 bytes at 100 ms.
            auto due = paceStart_ + std::chrono::microseconds(paced_ * 1000000 / rate_);
            // With no descriptor to watch the wait can end just by timeout or stop, so a timeout
            // is the success case here.
            return waitFor(-1, 0, stopFd_, due) == Wait::TimedOut;
        }
        return true;
    }

    // A line without its line end (CRLF, or a bare LF).
    bool readLine(std::string& line) {
        // The search resumes where the last one ended, so a long line arriving in small pieces is
        // not scanned again from its start.
        size_t from = 0, eol;
        while ((eol = buffer_.find('\n', from)) == std::string::npos) {
            // Checked while no line end has been found, so a peer that never sends one cannot make
            // the buffer grow without end.
            if (buffer_.size() > kMaxHeadLine) return false;
            from = buffer_.size();
            if (!fill(kLineRead)) return false;
        }
        line = buffer_.substr(0, eol);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // What follows the line stays buffered: it may be the start of the body or of the next
        // request.
        buffer_.erase(0, eol + 1);
        return true;
    }

    // Appends to out rather than replacing it, which lets readChunked collect a body chunk by
    // chunk. Surplus bytes stay buffered for the next read, and n = 0 succeeds without touching
    // the socket.
    bool readExact(size_t n, std::string& out) {
        while (buffer_.size() < n)
            if (!fill()) return false;
        out.append(buffer_, 0, n);
        buffer_.erase(0, n);
        return true;
    }

    void readToEnd(std::string& out) {
        while (fill()) {}
        // Includes body bytes that came in together with the head and were still buffered.
        out += buffer_;
        buffer_.clear();
    }

    // Reads and forgets until the peer closes or the server stops.
    void drain() {
        while (fill()) buffer_.clear();
    }

    // Loops because send may take just part of the bytes. False means that the peer is gone or the
    // server is stopping, and part of the data may already be out.
    bool send(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            if (waitFor(fd_, POLLOUT, stopFd_) != Wait::Ready) return false;
            // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE
            // would by default end the whole test process.
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }

    int stopFd() const { return stopFd_; }

    // False when the server stopped meanwhile.
    bool sleep(std::chrono::milliseconds ms) {
        // A timeout means that the full time was slept.
        return waitFor(-1, 0, stopFd_, Clock::now() + ms) == Wait::TimedOut;
    }

private:
    int fd_, stopFd_;
    std::string buffer_;
    // paced_ counts the bytes read since paceStart_ and has meaning just while rate_ is not 0.
    uint64_t rate_ = 0, paced_ = 0;
    Clock::time_point paceStart_;
};

// The start line is a request line or a status line, depending on which side is read; header order
// and duplicates are kept.
struct Head {
    std::string startLine;
    HttpHeaders headers;
};

// Reads up to and including the empty line that ends a head, leaving the socket at the first body
// byte. False covers a closed stream, a stop, a malformed header and a head that is too long.
bool readHead(Socket& s, Head& head) {
    // Empty lines before a request are allowed and ignored.
    do
        if (!s.readLine(head.startLine)) return false;
    while (head.startLine.empty());
    // Line ends are not counted in this total.
    size_t total = head.startLine.size();
    for (std::string line;;) {
        if (!s.readLine(line)) return false;
        if (line.empty()) return true;
        total += line.size();
        size_t colon = line.find(':');
        // A line without a colon, or with nothing before it, makes the head invalid.
        if (colon == std::string::npos || colon == 0 || total > kMaxHeadLine) return false;
        // Trims blanks around the value. In "Host:  a " the colon is at 4 and both v and e are 7,
        // which gives "a"; a value of blanks alone leaves v at npos and becomes empty.
        size_t v = line.find_first_not_of(" \t", colon + 1);
        size_t e = line.find_last_not_of(" \t");
        head.headers.emplace_back(line.substr(0, colon), v == std::string::npos ? "" : line.substr(v, e + 1 - v));
    }
}

// A substring match, so "gzip, chunked" counts as well.
bool isChunked(const HttpHeaders& headers) {
    return lower(headerValue(headers, "Transfer-Encoding")).find("chunked") != std::string::npos;
}

// Decides whether a client that sent Expect is told to continue; readBody works out the framing
// for itself.
bool hasBody(const HttpHeaders& headers) {
    if (isChunked(headers)) return true;
    return hasHeader(headers, "Content-Length") && headerValue(headers, "Content-Length") != "0";
}

// Appends the decoded data of the chunks to body and drops the chunk framing, so the caller sees
// plain bytes.
bool readChunked(Socket& s, std::string& body) {
    for (std::string line;;) {
        if (!s.readLine(line)) return false;
        uint64_t size = 0;
        // Parsing stops at the first character that is not a hex digit, so "1a;name=x" gives 26
        // and the chunk extension is ignored.
        auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
        if (ec != std::errc() || end == line.data()) return false;
        // Trailers must be read even though they are dropped, or they would be taken for the next
        // request on this connection.
        if (size == 0) {  // trailers, then an empty line
            do
                if (!s.readLine(line)) return false;
            while (!line.empty());
            return true;
        }
        // The line read after the data is the line end that closes the chunk; anything else there
        // means that the stated size was wrong.
        if (!s.readExact(size_t(size), body) || !s.readLine(line) || !line.empty()) return false;
    }
}

// A message's body as its headers frame it; unframed, a request has none and an answer runs
// to the end of the stream.
bool readBody(Socket& s, const HttpHeaders& headers, bool isAnswer, std::string& body) {
    // Checked first, so chunked framing wins when a Content-Length is present too.
    if (isChunked(headers)) return readChunked(s, body);
    if (hasHeader(headers, "Content-Length")) {
        std::string text = headerValue(headers, "Content-Length");
        uint64_t n = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        // The whole text must be a number: an empty value or "12, 12" is refused.
        if (ec != std::errc() || end != text.data() + text.size()) return false;
        return s.readExact(size_t(n), body);
    }
    if (isAnswer) s.readToEnd(body);
    return true;
}

int statusOf(const std::string& statusLine) {
    int status = 0;
    // In "HTTP/1.1 404 Not Found" the code is at offsets 9 to 11. A line shorter than 12
    // characters gives 0.
    if (statusLine.size() >= 12) std::from_chars(statusLine.data() + 9, statusLine.data() + 12, status);
    return status;
}

// An answer about to be sent; its framing headers are added as the fault says.
struct Outgoing {
    // Fixed sends the stored body; Oversized and Endless are generated by BodyStream and leave
    // body unused.
    enum class Kind { Fixed, Oversized, Endless };
    std::string statusLine;
    HttpHeaders headers;
    std::string body;  // Fixed
    Kind kind = Kind::Fixed;
    uint64_t size = 0;      // Oversized
    bool noBody = false;    // an answer to HEAD, a 204 or a 304: its headers are sent as they are
};

// Builds an answer from parts without framing: the caller's Content-Length and Transfer-Encoding
// are dropped because sendAnswer writes its own, and two sets could contradict each other.
Outgoing cannedAnswer(int status, const HttpHeaders& headers, std::string body) {
    Outgoing a;
    a.statusLine = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status);
    for (const auto& h : headers)
        if (lower(h.first) != "content-length" && lower(h.first) != "transfer-encoding") a.headers.push_back(h);
    // A body is taken to be JSON unless the headers name a type; an empty body gets no default.
    if (!body.empty() && !hasHeader(a.headers, "Content-Type"))
        a.headers.emplace_back("Content-Type", "application/json");
    a.body = std::move(body);
    return a;
}

// The message is inserted without escaping, so it must not contain quotes, backslashes or control
// characters.
Outgoing jsonError(int status, const std::string& message) {
    return cannedAnswer(status, {}, "{\"error\":\"" + message + "\"}");
}

// The body of an answer in blocks, generated as it goes for the streamed kinds so that a huge
// or endless answer never sits in memory.
class BodyStream {
public:
    // Keeps a reference, so the answer must outlive the stream.
    explicit BodyStream(const Outgoing& a) : a_(a) {}

    // The next block of at most max bytes; empty at the end.
    std::string next(size_t max) {
        std::string block;
        switch (a_.kind) {
            case Outgoing::Kind::Fixed:
                if (pos_ < a_.body.size()) block = a_.body.substr(size_t(pos_), max);
                break;
            case Outgoing::Kind::Endless:
                // An opened JSON array followed by blanks stays valid but unfinished, so a parser
                // has to keep reading. max must be at least 1, or max - 1 would wrap; sendAnswer
                // keeps to that.
                block = pos_ == 0 ? "[" + std::string(max - 1, ' ') : std::string(max, ' ');
                break;
            case Outgoing::Kind::Oversized: {
                // {"padding":"xxx…x"}
                static const std::string head = "{\"padding\":\"", tail = "\"}";
                // Byte positions map to three parts: 12 bytes of head, filler, 2 bytes of tail.
                // With a size of 20 the filler is at 12 to 17 and the tail at 18 and 19. The size
                // must be at least 14, or the head and tail would overlap.
                uint64_t end = std::min<uint64_t>(a_.size, pos_ + max);
                // A block may cross from one part into the next, so each pass adds what falls
                // within a single part. At the end pos_ equals the size, the loop does not run and
                // the empty block ends the body.
                for (uint64_t p = pos_; p < end;) {
                    if (p < head.size()) {
                        size_t n = size_t(std::min<uint64_t>(head.size() - p, end - p));
                        block.append(head, size_t(p), n);
                        p += n;
                    } else if (p < a_.size - tail.size()) {
                        size_t n = size_t(std::min<uint64_t>(a_.size - tail.size(), end) - p);
                        block.append(n, 'x');
                        p += n;
                    } else {
                        size_t from = size_t(p - (a_.size - tail.size()));
                        size_t n = size_t(end - p);
                        block.append(tail, from, n);
                        p += n;
                    }
                }
                break;
            }
        }
        pos_ += block.size();
        return block;
    }

private:
    const Outgoing& a_;
    uint64_t pos_ = 0;
};

// Sends an answer shaped by the fault; false when the connection is to close after it.
bool sendAnswer(Socket& s, const Outgoing& a, const Fault& f) {
    std::string out = a.statusLine + "\r\n";
    for (const auto& [k, v] : a.headers) out += k + ": " + v + "\r\n";
    // After a truncated body the client still expects more bytes, so the connection cannot carry
    // another answer.
    bool close = saysClose(a.headers) || f.truncateAt.has_value();
    if (!a.noBody) {
        // Chunked framing takes precedence over the kind, so it applies to endless and oversized
        // bodies too.
        if (f.chunkedAnswer) {
            out += "Transfer-Encoding: chunked\r\n";
        } else if (a.kind == Outgoing::Kind::Endless) {
            out += "Connection: close\r\n";  // the end of the stream would end the body
            close = true;
        } else {
            // The full length is announced even when the body will be cut: 100 bytes truncated at
            // 40 still say 100, which is how the client can notice the loss.
            uint64_t length = a.kind == Outgoing::Kind::Fixed ? a.body.size() : a.size;
            out += "Content-Length: " + std::to_string(length) + "\r\n";
        }
    }
    out += "\r\n";

    BodyStream body(a);
    // Both count body bytes; headers and chunk framing do not use up the limit.
    uint64_t limit = f.truncateAt.value_or(UINT64_MAX), sent = 0;
    // A paced body goes out in slices of a twentieth of a second, each sent on its own, so that
    // the client sees a steady flow rather than bursts.
    uint64_t slice = f.writeRate > 0 ? std::clamp<uint64_t>(f.writeRate / 20, 1, kBlock) : kBlock;
    Clock::time_point paceStart = Clock::now();
    while (!a.noBody && sent < limit) {
        // The request is never 0, as slice is at least 1 and the loop runs while sent is below
        // limit.
        std::string block = body.next(size_t(std::min<uint64_t>(slice, limit - sent)));
        if (block.empty()) break;
        sent += block.size();
        // A chunk carries its size in hex on a line of its own: 26 bytes are announced as "1a".
        if (f.chunkedAnswer) out += hex(block.size()) + "\r\n" + block + "\r\n";
        else out += block;
        if (f.writeRate > 0) {
            // The first paced send also carries the head, so the client gets the headers without
            // waiting for the pace.
            if (!s.send(out)) return false;
            out.clear();
            // Measured from the start, like the pacing of reads: at 1000 bytes per second, 200
            // sent bytes are due at 200 ms.
            auto due = paceStart + std::chrono::microseconds(sent * 1000000 / f.writeRate);
            if (waitFor(-1, 0, s.stopFd(), due) == Wait::Stopped) return false;
        } else if (out.size() >= kBlock) {
            if (!s.send(out)) return false;
            out.clear();
        }
    }
    // A truncated answer never gets the final chunk, even if the limit was beyond the end of its
    // body, so the client sees it as unfinished.
    if (!a.noBody && f.chunkedAnswer && !f.truncateAt) out += "0\r\n\r\n";
    // Without a delay the stray bytes join the same send as the answer's end; with one they follow
    // later, while the client may hold the connection as idle.
    bool strayNow = !f.stray.empty() && f.strayDelay.count() == 0;
    if (strayNow && !close) out += f.stray;
    // False makes serve return, and the Socket's destructor then closes the connection.
    if (!s.send(out) || close) return false;
    // The worker sleeps here, so a next request on this connection is not read until the stray
    // bytes are out.
    if (!f.stray.empty() && !strayNow) return s.sleep(f.strayDelay) && s.send(f.stray);
    return true;
}

struct Upstream {
    sockaddr_in address{};
};

Upstream parseUpstream(const std::string& url) {
    const std::string scheme = "http://";
    if (url.rfind(scheme, 0) != 0) throw std::invalid_argument("upstream must be http://HOST:PORT: " + url);
    std::string rest = url.substr(scheme.size());
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    size_t colon = rest.rfind(':');
    if (colon == std::string::npos) throw std::invalid_argument("upstream without a port: " + url);
    std::string host = rest.substr(0, colon), portText = rest.substr(colon + 1);
    if (host == "localhost") host = "127.0.0.1";
    int port = 0;
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    Upstream u;
    u.address.sin_family = AF_INET;
    // The narrowing to 16 bits comes before the range check, but an out-of-range port throws below
    // before the address is returned.
    u.address.sin_port = htons(uint16_t(port));
    if (ec != std::errc() || end != portText.data() + portText.size() || port <= 0 || port > 65535 ||
        ::inet_pton(AF_INET, host.c_str(), &u.address.sin_addr) != 1)
        throw std::invalid_argument("upstream must be http://HOST:PORT with an IPv4 address: " + url);
    return u;
}

// One exchange with the upstream over a fresh connection; nothing when it cannot be reached or
// its answer breaks off.
std::optional<Outgoing> exchange(const Upstream& up, const ProxyRequest& r, int stopFd) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    // From here on the descriptor is closed on each return path.
    Socket s(fd, stopFd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&up.address), sizeof up.address) != 0) return std::nullopt;

    std::string out = r.method + " " + r.target + " HTTP/1.1\r\n";
    for (const auto& [k, v] : r.headers)
        if (!isHopByHop(k)) out += k + ": " + v + "\r\n";
    // The body has been decoded already, so it is framed anew: chunks of 3 and 4 bytes go on as
    // Content-Length: 7. An empty POST keeps its length of 0, while a GET without framing gets
    // none.
    if (hasHeader(r.headers, "Content-Length") || isChunked(r.headers))
        out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    // Asking the upstream to close lets an answer without a length end with the stream.
    out += "Connection: close\r\n\r\n" + r.body;
    if (!s.send(out)) return std::nullopt;

    Head head;
    // Skips interim answers such as 100 Continue. The head is reset each time because readHead
    // appends to its headers.
    do {
        head = Head{};
        if (!readHead(s, head)) return std::nullopt;
    } while (statusOf(head.startLine) / 100 == 1);
    int status = statusOf(head.startLine);

    Outgoing a;
    // Replaces the version, so "HTTP/1.0 200 OK" becomes "HTTP/1.1 200 OK". The min keeps substr
    // from throwing on a line shorter than 8 characters.
    a.statusLine = "HTTP/1.1" + head.startLine.substr(std::min<size_t>(8, head.startLine.size()));
    // These answers may state a length although no body follows; reading one would wait for bytes
    // that never come.
    a.noBody = r.method == "HEAD" || status == 204 || status == 304;
    // Content-Length normally goes, as sendAnswer writes its own. Without a body sendAnswer adds
    // no framing, so the upstream's value is kept.
    for (const auto& h : head.headers)
        if (!isHopByHop(h.first) || (a.noBody && lower(h.first) == "content-length")) a.headers.push_back(h);
    if (!a.noBody && !readBody(s, head.headers, true, a.body)) return std::nullopt;
    return a;
}

}  // namespace

// The first match wins when a header is repeated, and an absent header gives "".
std::string headerValue(const HttpHeaders& headers, const std::string& name) {
    std::string want = lower(name);
    for (const auto& [k, v] : headers)
        if (lower(k) == want) return v;
    return "";
}

// ---- ProxyRequest and Fault

std::string ProxyRequest::header(const std::string& name) const { return headerValue(headers, name); }

// The key that faultFirst and count compare exactly, for example "GET /items?page=2"; the version
// is not part of it.
std::string ProxyRequest::line() const { return method + " " + target; }

Fault Fault::forward() { return Fault{}; }

Fault Fault::answer(int status, HttpHeaders headers, std::string body) {
    Fault f;
    f.action = Action::Answer;
    f.status = status;
    f.headers = std::move(headers);
    f.body = std::move(body);
    return f;
}

// With forwardFirst the upstream handles the request but the client never learns of it; without it
// the request goes no further than the proxy.
Fault Fault::dropBeforeAnswer(bool forwardFirst) {
    Fault f;
    f.action = Action::DropBeforeAnswer;
    f.forwardFirst = forwardFirst;
    return f;
}

// Takes effect once the head is read and logged, before the body.
Fault Fault::closeOnArrival() {
    Fault f;
    f.action = Action::CloseOnArrival;
    return f;
}

Fault Fault::stall() {
    Fault f;
    f.action = Action::Stall;
    return f;
}

Fault Fault::endless() {
    Fault f;
    f.action = Action::Endless;
    return f;
}

Fault Fault::oversized(uint64_t bytes) {
    // 14 is the length of the padding object with no filler: 12 bytes before it and 2 after.
    if (bytes < 14) throw std::invalid_argument("an oversized answer has at least 14 bytes");
    Fault f;
    f.action = Action::Oversized;
    f.size = bytes;
    return f;
}

// Like the modifiers below, returns a changed copy, so calls can be chained and a shared Fault
// stays as it was.
Fault Fault::delayed(std::chrono::milliseconds ms) const {
    Fault f = *this;
    f.delay = ms;
    return f;
}

Fault Fault::slowRead(uint64_t bytesPerSecond) const {
    Fault f = *this;
    f.readRate = bytesPerSecond;
    return f;
}

Fault Fault::slowWrite(uint64_t bytesPerSecond) const {
    Fault f = *this;
    f.writeRate = bytesPerSecond;
    return f;
}

Fault Fault::chunked() const {
    Fault f = *this;
    f.chunkedAnswer = true;
    return f;
}

// Counts body bytes without chunk framing; 0 sends the headers alone and then closes.
Fault Fault::truncated(uint64_t bodyBytes) const {
    Fault f = *this;
    f.truncateAt = bodyBytes;
    return f;
}

Fault Fault::strayBytes(std::string bytes, std::chrono::milliseconds after) const {
    Fault f = *this;
    f.stray = std::move(bytes);
    f.strayDelay = after;
    return f;
}

FaultProxy::Script faultFirst(std::string methodAndTarget, Fault fault, int times) {
    int seen = 0;
    // The counter lives inside the returned function, hence mutable; decide calls it under
    // scriptMu, so it needs no lock of its own. With times = 2 the first two matching requests get
    // the fault and the third is forwarded.
    return [=](const ProxyRequest& r) mutable {
        if (r.line() == methodAndTarget && seen < times) {
            ++seen;
            return fault;
        }
        return Fault::forward();
    };
}

// ---- the server

struct FaultProxy::Impl {
    std::optional<Upstream> upstream;
    int listenFd = -1, stopRead = -1, stopWrite = -1;
    int port = 0;
    std::thread acceptor;

    // The thread sets done as its last act, so the acceptor can join it without a long wait.
    // Threads keep a reference to their Worker, which a list leaves in place as others come and
    // go.
    struct Worker {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    std::list<Worker> workers;  // only the acceptor touches it until it has ended

    std::mutex scriptMu;
    Script script;

    mutable std::mutex logMu;
    std::vector<ProxyRequest> log;
    std::atomic<size_t> accepted{0};

    Impl(const std::string& upstreamURL, Script s) : script(std::move(s)) {
        // Parsed before anything is opened, so a bad URL throws with nothing to clean up.
        if (!upstreamURL.empty()) upstream = parseUpstream(upstreamURL);
        try {
            open();
        } catch (...) {
            // The destructor does not run when a constructor throws, so what open had already
            // acquired is released here.
            closeAll();
            throw;
        }
        // Started last, because the loop uses the descriptors at once.
        acceptor = std::thread([this] { acceptLoop(); });
    }

    ~Impl() {
        char byte = 's';
        // The byte is never read, so the pipe stays readable and this one write wakes the acceptor
        // and the workers alike.
        while (::write(stopWrite, &byte, 1) < 0 && errno == EINTR) {}
        // The acceptor goes first: once it has ended no worker can be added, and the list may be
        // walked here. The descriptors are closed after the joins because the threads still poll
        // them.
        acceptor.join();
        for (Worker& w : workers) w.thread.join();
        closeAll();
    }

    // Stores each descriptor as soon as it exists, so that closeAll finds it if a later step
    // throws.
    void open() {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        stopRead = pipeFds[0];
        stopWrite = pipeFds[1];
        listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listenFd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
        int one = 1;
        ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The port stays 0, so the system picks a free one, and getsockname reads it back into the
        // same address.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd, 64) != 0 ||
            ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error(std::string("listening on 127.0.0.1: ") + std::strerror(errno));
        port = ntohs(a.sin_port);
    }

    void closeAll() {
        // Each descriptor is set to -1 as it is closed, so a second call does nothing.
        for (int* fd : {&listenFd, &stopRead, &stopWrite})
            if (*fd >= 0) ::close(std::exchange(*fd, -1));
    }

    void acceptLoop() {
        while (waitFor(listenFd, POLLIN, stopRead) == Wait::Ready) {
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // Serial numbers start at 1.
            int serial = int(++accepted);
            // Joins the workers that have finished, so ended threads do not pile up over a long
            // test.
            workers.remove_if([](Worker& w) {
                bool done = w.done;
                if (done) w.thread.join();
                return done;
            });
            // The entry is made before its thread starts, because the thread marks it as done.
            Worker& w = workers.emplace_back();
            w.thread = std::thread([this, fd, serial, &w] {
                serve(fd, serial);
                w.done = true;
            });
        }
    }

    Fault decide(const ProxyRequest& r) {
        // Held while the script runs, so scripts run one at a time even with several connections.
        // A script must therefore not call setScript, which takes the same mutex.
        std::lock_guard<std::mutex> lock(scriptMu);
        if (!script) return Fault::forward();
        try {
            return script(r);
        } catch (const std::exception& e) {
            // An exception leaving a worker thread would end the process, so it becomes a test
            // failure and a 500 answer.
            ADD_FAILURE() << "the fault script threw for " << r.line() << ": " << e.what();
            return Fault::answer(500, {}, "{\"error\":\"the fault script threw\"}");
        }
    }

    // Returns an index rather than a reference, since later requests can move the entries of the
    // vector. Entries are never removed, so the index stays valid.
    size_t record(ProxyRequest& r) {
        std::lock_guard<std::mutex> lock(logMu);
        r.sequence = int(log.size()) + 1;
        log.push_back(r);
        return log.size() - 1;
    }

    // The body is added after the entry was made, so a request that breaks off in its body is
    // still in the log, with an empty one.
    void recordBody(size_t at, const std::string& body) {
        std::lock_guard<std::mutex> lock(logMu);
        log[at].body = body;
    }

    // One connection: requests one after another until the client or a fault ends it.
    void serve(int fd, int serial) {
        Socket s(fd, stopRead);
        for (int index = 1;; ++index) {
            Head head;
            if (!readHead(s, head)) return;
            ProxyRequest r;
            size_t sp1 = head.startLine.find(' '), sp2 = head.startLine.rfind(' ');
            // The first and last spaces bound the target: in "GET /a HTTP/1.1" they are at 3 and
            // 6, which gives "/a". A single space makes both equal, so the version is missing.
            if (sp1 == std::string::npos || sp2 == sp1) {
                sendAnswer(s, jsonError(400, "malformed request line"), Fault{});
                return;
            }
            r.method = head.startLine.substr(0, sp1);
            r.target = head.startLine.substr(sp1 + 1, sp2 - sp1 - 1);
            r.version = head.startLine.substr(sp2 + 1);
            r.headers = std::move(head.headers);
            r.connection = serial;
            r.index = index;
            size_t logged = record(r);

            // The script runs before the body is read, so it sees an empty body and can end the
            // connection while the client is still sending.
            Fault f = decide(r);
            if (f.action == Fault::Action::CloseOnArrival) return;
            if (hasBody(r.headers) && lower(r.header("Expect")) == "100-continue" &&
                !s.send("HTTP/1.1 100 Continue\r\n\r\n"))
                return;
            // Just the body is paced; the limit is lifted afterwards so that the next head is read
            // at full speed.
            s.limitReadRate(f.readRate);
            if (!readBody(s, r.headers, false, r.body)) return;
            s.limitReadRate(0);
            recordBody(logged, r.body);
            // Comes before the action, so a delay also holds back forwarding, stalling and
            // dropping.
            if (f.delay.count() > 0 && !s.sleep(f.delay)) return;

            Outgoing a;
            switch (f.action) {
                case Fault::Action::CloseOnArrival:  // done above, before the body
                    return;
                case Fault::Action::Stall:
                    // Keeps the connection open in silence and discards what the client sends,
                    // until it gives up or the server stops.
                    s.drain();
                    return;
                case Fault::Action::DropBeforeAnswer:
                    // The upstream's answer is thrown away on purpose.
                    if (f.forwardFirst && upstream) exchange(*upstream, r, stopRead);
                    return;
                case Fault::Action::Answer:
                    a = cannedAnswer(f.status, f.headers, f.body);
                    break;
                case Fault::Action::Endless:
                    // The type is given explicitly because cannedAnswer adds none for an empty
                    // body.
                    a = cannedAnswer(200, {{"Content-Type", "application/json"}}, "");
                    a.kind = Outgoing::Kind::Endless;
                    break;
                case Fault::Action::Oversized:
                    a = cannedAnswer(200, {{"Content-Type", "application/json"}}, "");
                    a.kind = Outgoing::Kind::Oversized;
                    // Repeats the minimum of Fault::oversized for a size set in another way, since
                    // BodyStream relies on it.
                    a.size = std::max<uint64_t>(f.size, 14);
                    break;
                case Fault::Action::Forward:
                    if (!upstream) {
                        a = jsonError(404, "no upstream");
                    } else if (auto relayed = exchange(*upstream, r, stopRead)) {
                        a = std::move(*relayed);
                    } else {
                        a = jsonError(502, "no answer from the upstream");
                    }
                    break;
            }
            // Just ever sets the flag, so a relayed 204 or 304 keeps the one exchange gave it.
            if (r.method == "HEAD") a.noBody = true;
            // A client of another version, such as HTTP/1.0, gets one answer per connection. A
            // close asked for by the answer's own headers is handled in sendAnswer.
            bool keepAlive = r.version == "HTTP/1.1" && !saysClose(r.headers);
            if (!sendAnswer(s, a, f) || !keepAlive) return;
        }
    }
};

FaultProxy::FaultProxy(const std::string& upstream, Script script)
    : impl_(std::make_unique<Impl>(upstream, std::move(script))) {}

// Defined here, where Impl is complete, as unique_ptr needs the full type to delete it.
FaultProxy::~FaultProxy() = default;

void FaultProxy::setScript(Script script) {
    // Waits for a running script to return. Requests already decided keep their Fault, and later
    // ones see the new script.
    std::lock_guard<std::mutex> lock(impl_->scriptMu);
    impl_->script = std::move(script);
}

int FaultProxy::port() const { return impl_->port; }

std::string FaultProxy::baseURL() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::string FaultProxy::apiURL() const { return baseURL() + devstore::kApiPrefix; }

std::vector<ProxyRequest> FaultProxy::requests() const {
    std::lock_guard<std::mutex> lock(impl_->logMu);
    // Returns a copy made under the lock, so the caller can walk it while workers go on logging.
    return impl_->log;
}

// Requests count from the moment their head is read, so dropped, stalled and unfinished ones are
// included.
size_t FaultProxy::count(const std::string& methodAndTarget) const {
    std::lock_guard<std::mutex> lock(impl_->logMu);
    return size_t(std::count_if(impl_->log.begin(), impl_->log.end(),
                                [&](const ProxyRequest& r) { return r.line() == methodAndTarget; }));
}

// Includes connections that never sent a request.
size_t FaultProxy::connections() const { return impl_->accepted; }

}  // namespace e2e

// A deliberately misbehaving HTTP/1.1 server for transport tests. It stands where a proxy or a
// load balancer would stand in front of a store: each request goes through a script that lets it
// through to the upstream (the local store) or answers it, and can drop the connection, cut the
// answer short, send bytes nobody asked for, stall, stream without end, or read an upload or send
// an answer slowly.
//
//   FaultProxy proxy(store().storeURL(), faultFirst("PUT " + target, Fault::dropBeforeAnswer(true)));
//   ... the tool talks to proxy.apiURL() ...
//   EXPECT_EQ(proxy.count("PUT " + target), 2u);  // the lost answer made it send again
//
// Plain HTTP on 127.0.0.1 only; the upstream too.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The first value of the header, its name in any case; "" when there is none.
std::string headerValue(const HttpHeaders& headers, const std::string& name);

// One request as the client sent it.
struct ProxyRequest {
    std::string method;
    std::string target;   // as sent: escaped, with the query
    std::string version;  // "HTTP/1.1"
    HttpHeaders headers;  // in order, names as sent
    // The body, a chunked one decoded. Still empty when the script sees the request: the script
    // runs once the head has arrived, so that its fault can choose how to read the body, or not
    // to read it at all. The log has it.
    std::string body;
    int connection = 0;  // the connection's serial number: 1, 2, ... in accept order
    int index = 0;       // the request's number on its connection: 1, 2, ...
    int sequence = 0;    // the request's number over all connections: 1, 2, ...

    std::string header(const std::string& name) const;  // first value, name in any case; "" if none
    std::string line() const;                           // "METHOD target"
};

// What happens to one request: an action, and modifiers that shape how the request is read and
// the answer sent. Built with the static functions and the modifiers, e.g.
// Fault::answer(429, {{"Retry-After", "2"}}) or Fault::forward().truncated(100).
struct Fault {
    enum class Action {
        Forward,           // relayed to the upstream; without one, 404 {"error":"no upstream"}
        Answer,            // status, headers and body below
        DropBeforeAnswer,  // read the request (forwarded first when forwardFirst), close silently
        CloseOnArrival,    // close as soon as the head arrived, the body left unread
        Stall,             // read the request, never answer until the client or the server leaves
        Endless,           // 200 application/json: "[" and spaces without end, until the client leaves
        Oversized,         // 200 application/json: a valid object of exactly `size` bytes, streamed
    };
    Action action = Action::Forward;

    int status = 200;        // Answer
    HttpHeaders headers;     // Answer; framing headers are the server's own
    std::string body;        // Answer
    bool forwardFirst = false;  // DropBeforeAnswer: the store did the change, only its answer is lost
    uint64_t size = 0;          // Oversized

    std::chrono::milliseconds delay{0};   // wait after reading the request, before acting on it
    uint64_t readRate = 0;                // read the body at this many bytes per second; 0: at once
    uint64_t writeRate = 0;               // send the answer's body at this many bytes per second
    bool chunkedAnswer = false;           // the answer's body chunked instead of a Content-Length
    // Send at most this many bytes of the answer's body, then close. Content-Length still
    // announces the whole body; a chunked answer lacks its final zero-length chunk.
    std::optional<uint64_t> truncateAt;
    // Bytes sent after a complete answer, on a connection that stays open: in the same write
    // as the answer when strayDelay is 0.
    std::string stray;
    std::chrono::milliseconds strayDelay{0};

    static Fault forward();
    static Fault answer(int status, HttpHeaders headers = {}, std::string body = "");
    static Fault dropBeforeAnswer(bool forwardFirst = false);
    static Fault closeOnArrival();
    static Fault stall();
    static Fault endless();
    static Fault oversized(uint64_t bytes);  // at least 14: {"padding":""}

    Fault delayed(std::chrono::milliseconds ms) const;
    Fault slowRead(uint64_t bytesPerSecond) const;
    Fault slowWrite(uint64_t bytesPerSecond) const;
    Fault chunked() const;
    Fault truncated(uint64_t bodyBytes) const;
    Fault strayBytes(std::string bytes, std::chrono::milliseconds after = {}) const;
};

class FaultProxy {
public:
    // Decides each request's fault. Called for one request at a time, so it may keep plain state.
    using Script = std::function<Fault(const ProxyRequest&)>;

    // Listens on 127.0.0.1, a free port. upstream: "" or the base of a plain HTTP server on this
    // machine, "http://127.0.0.1:PORT". No script: every request is forwarded.
    explicit FaultProxy(const std::string& upstream = "", Script script = {});
    ~FaultProxy();  // stops at once, closing every connection: stalled and streaming ones too
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    void setScript(Script script);

    int port() const;
    std::string baseURL() const;  // "http://127.0.0.1:PORT"
    std::string apiURL() const;   // baseURL() with the local store's API prefix

    std::vector<ProxyRequest> requests() const;            // every request received, in order
    size_t count(const std::string& methodAndTarget) const;  // how many were "METHOD target"
    size_t connections() const;                             // connections accepted so far

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A script that gives `fault` to the first `times` requests that are "METHOD target" and
// forwards everything else.
FaultProxy::Script faultFirst(std::string methodAndTarget, Fault fault, int times = 1);

}  // namespace e2e

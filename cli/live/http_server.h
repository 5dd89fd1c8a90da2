// A small HTTP/1.1 server on 127.0.0.1 for the live preview: one thread accepts, one thread
// serves each connection (kept alive between requests), and the handler writes each answer as
// it likes: whole, or piece by piece as its bytes arrive. It moves bytes and nothing more; what
// an answer says is the handler's.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http.h"
#include "platform/socket.h"

namespace mw {

struct ServerRequest {
    std::string method;
    std::string target;  // as sent: the path and the query
    HttpHeaders headers;
    std::string body;
    bool http10 = false;  // an HTTP/1.0 request
};

// The request line and header fields of one request, its blank line included; nothing when
// they are not a well-formed HTTP/1.x request of origin form ("GET /path?q HTTP/1.1").
std::optional<ServerRequest> parseRequestHead(std::string_view head);

// The answer to one request as its handler writes it: start() then write() pieces, or send()
// it whole. Each returns false once the browser has gone; later calls do nothing.
class ServerAnswer {
public:
    ServerAnswer(TcpConnection& connection, const ServerRequest& request);

    // Sends the status line and headers. A Content-Length among them fixes the body's length;
    // without one the body goes in chunks (to an HTTP/1.0 client: until the connection closes).
    // Fields about the connection itself (Connection, Transfer-Encoding, Keep-Alive) are the
    // server's: the handler's are left out.
    bool start(int status, HttpHeaders headers);
    bool write(std::string_view bytes);
    // A whole answer; its Content-Length is set here.
    bool send(int status, HttpHeaders headers, std::string_view body);

    // Makes this answer the connection's last, its body without a length ending when the
    // connection closes, in no chunks: for an event stream, which goes on until one side leaves
    // (a client that reads chunk by chunk may hold each piece until the next chunk begins).
    // Before start().
    void lastOnConnection() { keepAlive_ = false, untilClose_ = true; }

    bool started() const { return started_; }
    // The answer cannot be completed (its source failed half-way): the connection closes without
    // the end of the body, so the browser sees it cut short rather than whole.
    void abandon() { broken_ = true; }
    // Ends the answer; whether the connection can carry another request.
    bool finish();

private:
    enum class Framing { None, Length, Chunked, UntilClose };
    bool put(std::string_view bytes);

    TcpConnection& connection_;
    bool head_;
    bool http10_;
    bool keepAlive_;
    bool untilClose_ = false;
    bool started_ = false;
    bool broken_ = false;
    Framing framing_ = Framing::None;
    uint64_t left_ = 0;  // of a body of fixed length
};

using ServerHandler = std::function<void(const ServerRequest& request, ServerAnswer& answer)>;

class HttpServer {
public:
    // Serves on the listener from now on.
    HttpServer(TcpListener listener, ServerHandler handler);
    // Stops: the listener and every connection closed, every thread joined. A handler still at
    // work finds its next write failing, and must return soon after.
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mw

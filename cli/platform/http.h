// One HTTP exchange at a time over one kept-alive connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/duration.h"
#include "platform/error.h"

namespace mw {

// A request body sent whole with its length: pieces of memory and whole files, in order.
class HttpBody {
public:
    struct Piece {
        std::string bytes;  // used when file is empty
        std::string file;   // a file sent as it is on disk
        int64_t size = 0;
    };
    void addBytes(std::string bytes);
    // Adds a file; its size is taken now. Throws FileError when it cannot be examined.
    void addFile(const std::string& path);
    int64_t size() const { return size_; }
    const std::vector<Piece>& pieces() const { return pieces_; }

private:
    std::vector<Piece> pieces_;
    int64_t size_ = 0;
};

struct HttpRequest {
    std::string method;  // "GET", "PUT", "POST", "DELETE"
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // Sent to the first address only: dropped when a redirect leads to another scheme, host or port.
    std::vector<std::pair<std::string, std::string>> privateHeaders;
    const HttpBody* body = nullptr;
};

struct HttpResponse {
    int status = 0;
    std::string body;  // for status 400 or more: at most errorBodyLimit bytes
};

// A transport failure (name resolution, connection, TLS, time-out, too many redirects):
// "Get \"<address>\": <cause>".
class TransportError : public Error {
public:
    using Error::Error;
};

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // Performs one exchange, following up to 10 redirects. The time-out covers the whole
    // exchange, reading the answer included.
    virtual HttpResponse perform(const HttpRequest& request, size_t errorBodyLimit) = 0;
};

// The system's HTTP client: proxies from the environment, the system's trusted roots
// (SSL_CERT_FILE and SSL_CERT_DIR honoured), one connection reused for every exchange.
std::unique_ptr<HttpTransport> newHttpTransport(Duration timeout);

// One step of an exchange, redirects worked out: what a transport sends as it is.
struct HttpHop {
    std::string method;
    std::string url;  // an http or https address
    std::vector<std::pair<std::string, std::string>> headers;
    const HttpBody* body = nullptr;
};

// One exchange as a transport makes it, following no redirect: `location` gets a redirect's
// target as the answer gives it ("" for none).
using SingleExchange = std::function<HttpResponse(const HttpHop& hop, std::string& location)>;

// The exchange policy every transport shares. A header value holding CR, LF or NUL is refused
// before anything is sent (it would start a header of the sender's making), and so is an
// address that is not http or https (a guessed "http" would carry the token in the clear). Up
// to 10 redirects are followed, each target read relative to the address that answered; 301,
// 302 and 303 turn a method other than GET and HEAD into a GET without a body (its
// Content-Type goes with it); once an address leaves the first one's scheme, host or port, the
// private headers stay behind for good. Errors name the request's own method.
HttpResponse followRedirects(const HttpRequest& request, const SingleExchange& once);

// "Get", "Put", "Post", "Delete": the method as transport errors name it.
std::string methodWord(const std::string& method);

}  // namespace mw

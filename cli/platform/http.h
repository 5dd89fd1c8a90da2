// One HTTP exchange at a time over one kept-alive connection.
#pragma once

#include <cstdint>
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

// "Get", "Put", "Post", "Delete": the method as transport errors name it.
std::string methodWord(const std::string& method);

}  // namespace mw

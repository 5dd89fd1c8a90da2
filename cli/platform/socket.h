// TCP on the loopback address, for the local servers the tool runs (the live preview): a
// listening socket on 127.0.0.1 and the connections it accepts. Nothing here listens on any
// other address.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/duration.h"

namespace mw {

// One accepted connection. Reads and writes block; shutdown() from another thread makes a
// blocked one return at once, which is how a server stops a connection it is serving.
class TcpConnection {
public:
    TcpConnection() = default;
    explicit TcpConnection(intptr_t socket) : socket_(socket) {}
    ~TcpConnection();
    TcpConnection(TcpConnection&& other) noexcept : socket_(other.socket_.exchange(-1)) {}
    TcpConnection& operator=(TcpConnection&& other) noexcept;
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    bool valid() const { return socket_ != -1; }
    // Up to n bytes of what has arrived, waiting for some; 0 at the end of the stream, after a
    // failure, or when nothing came within the read limit.
    size_t read(char* into, size_t n);
    // All n bytes, or false when the peer has gone (never a signal that ends the process).
    bool write(const char* data, size_t n);
    // The longest a read waits for a byte (0: for ever).
    void setReadLimit(Duration limit);
    // Ends both directions now; reads and writes in other threads return. (Windows wakes a
    // blocked read only by closing the socket: there the connection is closed here, and later
    // reads and writes fail.)
    void shutdown();

private:
    std::atomic<intptr_t> socket_{-1};
};

// A socket listening on 127.0.0.1.
class TcpListener {
public:
    // Listens on 127.0.0.1:port (0: a free port the system picks). Nothing when that port is
    // in use; throws Error for any other failure.
    static std::optional<TcpListener> open(int port);
    ~TcpListener();
    TcpListener(TcpListener&& other) noexcept;
    TcpListener& operator=(TcpListener&&) = delete;
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    int port() const { return port_; }
    // The next connection, waiting for one; an invalid one once close() was called (or on a
    // failure that leaves the socket unusable).
    TcpConnection accept();
    // Stops listening; a thread blocked in accept() returns.
    void close();

private:
    TcpListener(intptr_t socket, int port) : socket_(socket), port_(port) {}
    std::atomic<intptr_t> socket_{-1};
    std::atomic<bool> closed_{false};
    int port_ = 0;
};

}  // namespace mw

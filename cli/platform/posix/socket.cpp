#include "platform/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/error.h"

namespace mw {

namespace {

int fdOf(intptr_t s) { return int(s); }

}  // namespace

TcpConnection::~TcpConnection() {
    if (valid()) ::close(fdOf(socket_));
}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
    if (this != &other) {
        if (valid()) ::close(fdOf(socket_));
        socket_ = other.socket_.exchange(-1);
    }
    return *this;
}

size_t TcpConnection::read(char* into, size_t n) {
    for (;;) {
        ssize_t got = ::recv(fdOf(socket_), into, n, 0);
        if (got >= 0) return size_t(got);
        if (errno != EINTR) return 0;
    }
}

bool TcpConnection::write(const char* data, size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL: a peer that has gone is a false, not a SIGPIPE that ends the process.
        ssize_t put = ::send(fdOf(socket_), data, n, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        n -= size_t(put);
    }
    return true;
}

void TcpConnection::setReadLimit(Duration limit) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
    timeval tv{};
    tv.tv_sec = time_t(us / 1000000);
    tv.tv_usec = suseconds_t(us % 1000000);
    ::setsockopt(fdOf(socket_), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void TcpConnection::shutdown() {
    if (valid()) ::shutdown(fdOf(socket_), SHUT_RDWR);
}

std::optional<TcpListener> TcpListener::open(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw Error(std::string("cannot open a socket: ") + std::strerror(errno));
    // A port whose last connections wait out their closing is free to listen on again; one that
    // another program listens on is not.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 128) != 0) {
        int err = errno;
        ::close(fd);
        if (err == EADDRINUSE) return std::nullopt;
        throw Error("cannot listen on 127.0.0.1 port " + std::to_string(port) + ": " + std::strerror(err));
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return TcpListener(fd, ntohs(a.sin_port));
}

TcpListener::TcpListener(TcpListener&& other) noexcept
    : socket_(other.socket_.exchange(-1)), closed_(other.closed_.load()), port_(other.port_) {}

TcpListener::~TcpListener() {
    if (socket_ != -1) ::close(fdOf(socket_));
}

TcpConnection TcpListener::accept() {
    for (;;) {
        if (closed_) return TcpConnection();
        int fd = ::accept4(fdOf(socket_), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            if (closed_) {
                ::close(fd);
                return TcpConnection();
            }
            int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return TcpConnection(fd);
        }
        // A connection that went away before it was taken, or a signal: wait for the next.
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        // Out of descriptors for the moment: the connection waits in the queue.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            ::usleep(50000);
            continue;
        }
        return TcpConnection();
    }
}

void TcpListener::close() {
    closed_ = true;
    // Wakes a thread blocked in accept(); the descriptor itself is closed by the destructor, so
    // that its number is not reused while that thread may still hold it.
    if (socket_ != -1) ::shutdown(fdOf(socket_), SHUT_RDWR);
}

}  // namespace mw

/*
 * Carries TCP over Winsock for clients on this machine. TcpListener::open binds a loopback port,
 * accept turns each client into a TcpConnection, and read and write move its bytes until the peer
 * or shutdown ends it. Each object owns one socket, with -1 for none. shutdown and close swap in
 * -1 before closing, so they can be called from another thread to end a blocked call, and a
 * repeated call does nothing.
 */
#include "platform/windows/win.h"
// windows.h first (win.h keeps winsock.h out of it): then Winsock 2.
#include <winsock2.h>

#include <algorithm>
#include <climits>
#include <mutex>

#include "platform/error.h"
#include "platform/socket.h"

namespace mw {

namespace {

SOCKET handleOf(intptr_t s) { return SOCKET(s); }

// Winsock is started once, by the first listener.
void startWinsock() {
    // If startup throws, the flag stays unset and the next open tries again.
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        if (int err = ::WSAStartup(MAKEWORD(2, 2), &data)) throw Error("cannot start Winsock: " + win::errorMessage(DWORD(err)));
    });
}

}  // namespace

TcpConnection::~TcpConnection() {
    if (valid()) ::closesocket(handleOf(socket_));
}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
    if (this != &other) {
        if (valid()) ::closesocket(handleOf(socket_));
        socket_ = other.socket_.exchange(-1);
    }
    return *this;
}

// Returns 0 for an orderly close, an error, an expired read limit and a connection already shut
// down alike; the caller cannot tell them apart.
size_t TcpConnection::read(char* into, size_t n) {
    intptr_t s = socket_;
    if (s == -1) return 0;
    int got = ::recv(handleOf(s), into, int(std::min<size_t>(n, INT_MAX)), 0);
    return got > 0 ? size_t(got) : 0;
}

// send may take only part of the data, so the loop goes on from where it stopped. The socket is
// read afresh on each pass to notice a shutdown between sends. On false, some bytes may already
// have gone out.
bool TcpConnection::write(const char* data, size_t n) {
    while (n > 0) {
        intptr_t s = socket_;
        if (s == -1) return false;
        int put = ::send(handleOf(s), data, int(std::min<size_t>(n, 1 << 30)), 0);
        if (put <= 0) return false;
        data += put;
        n -= size_t(put);
    }
    return true;
}

void TcpConnection::setReadLimit(Duration limit) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    // Winsock takes milliseconds, with 0 meaning no limit: 2.5 seconds becomes 2500.
    DWORD value = DWORD(std::clamp<long long>(ms, 0, LONG_MAX));
    intptr_t s = socket_;
    if (s == -1) return;
    ::setsockopt(handleOf(s), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value), sizeof value);
}

void TcpConnection::shutdown() {
    // A recv() blocked in another thread returns only when the socket is closed.
    intptr_t s = socket_.exchange(-1);
    if (s == -1) return;
    ::shutdown(handleOf(s), SD_BOTH);
    ::closesocket(handleOf(s));
}

// Port 0 lets the system choose a free port. An empty result means the port is taken, so the
// caller can try another; other failures throw.
std::optional<TcpListener> TcpListener::open(int port) {
    startWinsock();
    // Child processes must not inherit the socket, or they could keep the port occupied after
    // close.
    SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) throw Error("cannot open a socket: " + win::errorMessage(DWORD(::WSAGetLastError())));
    // No other program may listen on the same port beside us (Windows lets it by default).
    BOOL on = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(u_short(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 128) != 0) {
        // Saved first, since closesocket may overwrite the last error.
        int err = ::WSAGetLastError();
        ::closesocket(s);
        // A port another program holds for itself alone answers "access denied".
        if (err == WSAEADDRINUSE || err == WSAEACCES) return std::nullopt;
        throw Error("cannot listen on 127.0.0.1 port " + std::to_string(port) + ": " + win::errorMessage(DWORD(err)));
    }
    int len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    return TcpListener(intptr_t(s), ntohs(a.sin_port));
}

TcpListener::TcpListener(TcpListener&& other) noexcept
    : socket_(other.socket_.exchange(-1)), closed_(other.closed_.load()), port_(other.port_) {}

TcpListener::~TcpListener() { close(); }

TcpConnection TcpListener::accept() {
    for (;;) {
        intptr_t s = socket_;
        if (closed_ || s == -1) return TcpConnection();
        SOCKET c = ::accept(handleOf(s), nullptr, nullptr);
        if (c != INVALID_SOCKET) {
            // close may have run while this client was being accepted.
            if (closed_) {
                ::closesocket(c);
                return TcpConnection();
            }
            BOOL on = TRUE;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
            return TcpConnection(intptr_t(c));
        }
        int err = ::WSAGetLastError();
        // A client that gave up while queued must not end the listener.
        if (err == WSAECONNRESET || err == WSAEINTR) continue;
        return TcpConnection();
    }
}

void TcpListener::close() {
    // Set before the socket is closed, so a woken accept already sees it.
    closed_ = true;
    // Closing the socket is what wakes a thread blocked in accept() on Windows.
    intptr_t s = socket_.exchange(-1);
    if (s != -1) ::closesocket(handleOf(s));
}

}  // namespace mw

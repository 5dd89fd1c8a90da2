// delay_line: a TCP relay on 127.0.0.1 that stands for a distant store. Every connection it
// accepts is forwarded to a target port on 127.0.0.1, and every chunk read from either side is
// held D milliseconds before it is written to the other, so a round trip costs about 2D, as on a
// link with that one-way latency. Nothing else is limited: a direction reads on while it holds
// less than kMaxHeld bytes (far above what a loopback link moves in D), so the delay line adds
// latency and no bandwidth limit of its own.
//
//   delay_line --target PORT [--listen PORT] [--delay MS]
//
// Prints "Port: N" once it listens (--listen 0, the default, picks a free port). Runs until
// SIGINT or SIGTERM, then prints on stderr how many connections it carried and how late the
// held chunks went out when they fell due (the time the loop took to wake and write them: the
// precision of D).
//
// What a link does, and so does this relay:
//   - bytes keep their order in each direction, and each direction is delayed on its own;
//   - a new connection costs one round trip before its first bytes arrive (the handshake the
//     client would have waited for): the client's first bytes reach the target 3D after it
//     connected, its answer is back 4D after;
//   - an end of stream (shutdown or close) is passed on D after it was read, behind the data
//     read before it, so half-closed connections keep working in the other direction;
//   - a reset read from one side resets the other once the data before it has been passed on;
//     a write that fails (the peer has gone) resets both sides at once.
//
// One thread and epoll; a timerfd wakes the loop when the oldest held chunk falls due. At 0 ms
// a chunk is written straight from the read buffer, with nothing held.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

#include "options/flags.h"
#include "platform/error.h"

namespace {

using Clock = std::chrono::steady_clock;
using Nanos = std::chrono::nanoseconds;

constexpr size_t kReadSize = 256 * 1024;
constexpr size_t kMaxHeld = 64 * 1024 * 1024;  // per direction; reading pauses above it

// epoll tags: sockets carry 2 * link id + side, with link ids from 1.
constexpr uint64_t kListenTag = 0, kTimerTag = 1, kSignalTag = 2, kFirstLink = 2;

[[noreturn]] void fail(const std::string& what) { throw mw::Error(what + ": " + std::strerror(errno)); }

void setNoDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Closes with a reset instead of an orderly end of stream.
void closeWithReset(int fd) {
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fd);
}

struct Chunk {
    enum Kind { Data, End, Reset } kind = Data;
    std::unique_ptr<char[]> bytes;
    size_t size = 0, sent = 0;
    Clock::time_point due;
};

// One direction of a link: read from side `from`, written to the other side.
struct Direction {
    std::deque<Chunk> held;
    size_t heldBytes = 0;
    bool readDone = false;  // end of stream or reset read: nothing more to read
    bool ended = false;     // end of stream passed on (shutdown of the write side)
    bool blocked = false;   // the last write would have blocked: wait for the socket to drain
};

struct Link {
    uint64_t id = 0;
    int fd[2] = {-1, -1};          // 0: the client's connection, 1: ours to the target
    uint32_t interest[2] = {0, 0};  // what epoll watches on each (0: not registered)
    bool connected = false;         // the connection to the target is up
    Clock::time_point firstDue;     // no client byte reaches the target before this
    Direction dir[2];               // dir[s] reads fd[s] and writes fd[1 - s]
};

struct Due {
    Clock::time_point at;
    uint64_t link;
    int side;
    bool operator>(const Due& o) const { return at > o.at; }
};

class Relay {
public:
    Relay(int listenPort, int targetPort, Nanos delay) : target_(targetPort), delay_(delay) {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        if (epoll_ < 0) fail("epoll_create1");

        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (listen_ < 0) fail("socket");
        int one = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = loopback(listenPort);
        if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
            fail("cannot listen on 127.0.0.1:" + std::to_string(listenPort));
        if (listen(listen_, SOMAXCONN) < 0) fail("listen");
        socklen_t len = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        watch(listen_, EPOLLIN, kListenTag);

        // The default slack of 50 us would add to every hold; a link's latency does not wander.
        prctl(PR_SET_TIMERSLACK, 1UL);
        timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (timer_ < 0) fail("timerfd_create");
        watch(timer_, EPOLLIN, kTimerTag);

        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGINT);
        sigaddset(&stop, SIGTERM);
        sigprocmask(SIG_BLOCK, &stop, nullptr);
        signals_ = signalfd(-1, &stop, SFD_NONBLOCK | SFD_CLOEXEC);
        if (signals_ < 0) fail("signalfd");
        watch(signals_, EPOLLIN, kSignalTag);
    }

    int port() const { return port_; }

    void printSummary(std::ostream& err) const {
        using Ms = std::chrono::duration<double, std::milli>;
        err << "delay_line: " << accepted_ << " connections, " << bytes_ / 1000000 << " MB";
        if (held_ > 0)
            err << "; " << held_ << " chunks written when due, on average " << Ms(lateSum_).count() / double(held_)
                << " ms after their time (max " << Ms(lateMax_).count() << " ms)";
        err << "\n";
    }

    void run() {
        epoll_event events[128];
        for (;;) {
            int n = epoll_wait(epoll_, events, 128, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail("epoll_wait");
            }
            for (int i = 0; i < n; ++i) {
                uint64_t tag = events[i].data.u64;
                if (tag == kListenTag) {
                    acceptAll();
                } else if (tag == kTimerTag) {
                    uint64_t expirations;
                    while (read(timer_, &expirations, sizeof expirations) > 0) {
                    }
                    armed_ = Clock::time_point::max();
                    runDue();
                } else if (tag == kSignalTag) {
                    return;
                } else {
                    socketEvent(tag / 2, int(tag % 2), events[i].events);
                    // Under a flood of reads, chunks that fall due go first.
                    if (!due_.empty() && due_.top().at <= Clock::now()) runDue();
                }
            }
            armTimer();
        }
    }

private:
    static sockaddr_in loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    void watch(int fd, uint32_t events, uint64_t tag) {
        epoll_event e{};
        e.events = events;
        e.data.u64 = tag;
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e) < 0) fail("epoll_ctl");
    }

    void noteLateness(Clock::duration late) {
        ++held_;
        lateSum_ += late;
        if (late > lateMax_) lateMax_ = late;
    }

    void acceptAll() {
        for (;;) {
            int client = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) return;
                if (errno == EINTR || errno == ECONNABORTED) continue;
                std::cerr << "delay_line: accept: " << std::strerror(errno) << "\n";
                return;
            }
            int up = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in a = loopback(target_);
            if (up < 0 || (connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 && errno != EINPROGRESS)) {
                std::cerr << "delay_line: cannot connect to 127.0.0.1:" << target_ << ": " << std::strerror(errno)
                          << "\n";
                if (up >= 0) close(up);
                closeWithReset(client);
                continue;
            }
            setNoDelay(client);
            setNoDelay(up);
            auto link = std::make_unique<Link>();
            link->id = nextId_++;
            link->fd[0] = client;
            link->fd[1] = up;
            link->firstDue = Clock::now() + 3 * delay_;
            ++accepted_;
            Link& l = *link;
            links_[l.id] = std::move(link);
            update(l);
        }
    }

    // What epoll watches on each socket follows from the link's state; a socket with nothing to
    // wait for is taken out, as epoll would report a hung-up socket over and over.
    void update(Link& l) {
        for (int s = 0; s < 2; ++s) {
            uint32_t want = 0;
            const Direction& in = l.dir[s];       // read from fd[s]
            const Direction& out = l.dir[1 - s];  // written to fd[s]
            if (!in.readDone && in.heldBytes < kMaxHeld) want |= EPOLLIN;
            if (out.blocked || (s == 1 && !l.connected)) want |= EPOLLOUT;
            if (want == l.interest[s]) continue;
            epoll_event e{};
            e.events = want;
            e.data.u64 = l.id * 2 + s;
            int op = l.interest[s] == 0 ? EPOLL_CTL_ADD : want == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
            if (epoll_ctl(epoll_, op, l.fd[s], &e) < 0) fail("epoll_ctl");
            l.interest[s] = want;
        }
    }

    void socketEvent(uint64_t id, int side, uint32_t events) {
        auto it = links_.find(id);
        if (it == links_.end()) return;
        Link& l = *it->second;
        if (side == 1 && !l.connected) {
            int err = 0;
            socklen_t len = sizeof err;
            getsockopt(l.fd[1], SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                std::cerr << "delay_line: cannot connect to 127.0.0.1:" << target_ << ": " << std::strerror(err)
                          << "\n";
                return drop(l, true);
            }
            if (!(events & (EPOLLOUT | EPOLLIN | EPOLLHUP | EPOLLERR))) return;
            l.connected = true;
            if (!flush(l, 0)) return;
        }
        if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP) && l.dir[1 - side].blocked) {
            l.dir[1 - side].blocked = false;
            if (!flush(l, 1 - side)) return;
        }
        if (events & (EPOLLIN | EPOLLERR | EPOLLHUP) && !l.dir[side].readDone) {
            if (!readFrom(l, side)) return;
        }
        update(l);
    }

    // Reads one buffer from fd[side] and holds it; false when the link has gone.
    bool readFrom(Link& l, int side) {
        Direction& d = l.dir[side];
        ssize_t n = recv(l.fd[side], buffer_, kReadSize, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
        Clock::time_point now = Clock::now();
        Chunk c;
        c.due = now + delay_;
        if (side == 0 && c.due < l.firstDue) c.due = l.firstDue;
        d.readDone = n <= 0;
        if (n < 0) {
            c.kind = Chunk::Reset;
        } else if (n == 0) {
            c.kind = Chunk::End;
        } else {
            c.size = size_t(n);
            bytes_ += uint64_t(n);
            // Nothing held and nothing to wait for: straight from the buffer, no copy.
            if (d.held.empty() && c.due <= now && (side == 1 || l.connected)) {
                ssize_t w = send(l.fd[1 - side], buffer_, c.size, MSG_NOSIGNAL);
                if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    drop(l, true);
                    return false;
                }
                if (w == n) return true;
                c.sent = w > 0 ? size_t(w) : 0;
                d.blocked = true;
            }
            c.bytes.reset(new char[c.size - c.sent]);
            std::memcpy(c.bytes.get(), buffer_ + c.sent, c.size - c.sent);
            c.size -= c.sent;
            c.sent = 0;
            d.heldBytes += c.size;
        }
        bool first = d.held.empty();
        Clock::time_point due = c.due;
        d.held.push_back(std::move(c));
        if (first) return flushOrSchedule(l, side, due, now);
        return true;
    }

    bool flushOrSchedule(Link& l, int side, Clock::time_point due, Clock::time_point now) {
        if (due <= now) return flush(l, side);
        due_.push(Due{due, l.id, side});
        return true;
    }

    // Writes what is due in one direction, in order; schedules the next chunk that is not due
    // yet. False when the link has gone. onTime: called when chunks fall due, so that how late
    // they go out is the loop's own delay (not a receiver that was slow to take them).
    bool flush(Link& l, int side, bool onTime = false) {
        Direction& d = l.dir[side];
        int to = l.fd[1 - side];
        if (d.blocked || (side == 0 && !l.connected)) return true;
        Clock::time_point now = Clock::now();
        while (!d.held.empty()) {
            Chunk& c = d.held.front();
            if (c.due > now) {
                due_.push(Due{c.due, l.id, side});
                break;
            }
            if (c.kind == Chunk::Reset) {
                drop(l, true);
                return false;
            }
            if (c.kind == Chunk::End) {
                shutdown(to, SHUT_WR);
                d.ended = true;
                d.held.pop_front();
                continue;
            }
            if (onTime && c.sent == 0) noteLateness(now - c.due);
            ssize_t w = send(to, c.bytes.get() + c.sent, c.size - c.sent, MSG_NOSIGNAL);
            if (w < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    d.blocked = true;
                    break;
                }
                drop(l, true);
                return false;
            }
            c.sent += size_t(w);
            if (c.sent < c.size) {
                d.blocked = true;
                break;
            }
            d.heldBytes -= c.size;
            d.held.pop_front();
        }
        if (l.dir[0].ended && l.dir[1].ended) {
            drop(l, false);
            return false;
        }
        update(l);
        return true;
    }

    void runDue() {
        Clock::time_point now = Clock::now();
        while (!due_.empty() && due_.top().at <= now) {
            Due d = due_.top();
            due_.pop();
            auto it = links_.find(d.link);
            if (it == links_.end()) continue;
            Link& l = *it->second;
            // A stale entry (its chunk already went out) only costs a look at the front.
            if (!l.dir[d.side].held.empty() && l.dir[d.side].held.front().due <= now) flush(l, d.side, true);
        }
    }

    void armTimer() {
        if (due_.empty() || due_.top().at == armed_) return;
        armed_ = due_.top().at;
        itimerspec t{};
        auto ns = std::chrono::duration_cast<Nanos>(armed_.time_since_epoch()).count();
        if (ns <= 0) ns = 1;
        t.it_value.tv_sec = ns / 1000000000;
        t.it_value.tv_nsec = ns % 1000000000;
        // steady_clock is CLOCK_MONOTONIC on Linux, so its time points are the timer's.
        if (timerfd_settime(timer_, TFD_TIMER_ABSTIME, &t, nullptr) < 0) fail("timerfd_settime");
    }

    void drop(Link& l, bool reset) {
        for (int s = 0; s < 2; ++s) {
            if (l.interest[s] != 0) epoll_ctl(epoll_, EPOLL_CTL_DEL, l.fd[s], nullptr);
            if (reset)
                closeWithReset(l.fd[s]);
            else
                close(l.fd[s]);
        }
        links_.erase(l.id);
    }

    int target_;
    Nanos delay_;
    int epoll_ = -1, listen_ = -1, timer_ = -1, signals_ = -1, port_ = 0;
    uint64_t nextId_ = kFirstLink;
    std::unordered_map<uint64_t, std::unique_ptr<Link>> links_;
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> due_;
    Clock::time_point armed_ = Clock::time_point::max();
    uint64_t accepted_ = 0, bytes_ = 0, held_ = 0;
    Clock::duration lateSum_{0}, lateMax_{0};
    char buffer_[kReadSize];
};

int portNumber(const std::string& text, const char* option) {
    size_t used = 0;
    int port = -1;
    try {
        port = std::stoi(text, &used);
    } catch (const std::exception&) {
    }
    if (used != text.size() || port < 0 || port > 65535)
        throw mw::Error(std::string("--") + option + " must be a port, 0 to 65535");
    return port;
}

}  // namespace

int main(int argc, char** argv) {
    mw::Args words(argv + 1, argv + argc);
    mw::FlagSet flags("delay_line", std::cerr);
    std::string listenPort, targetPort, delayMs;
    flags.text(listenPort, "listen", "0", "port on 127.0.0.1 to listen on (0: any free port)");
    flags.text(targetPort, "target", "", "port on 127.0.0.1 to forward every connection to (required)");
    flags.text(delayMs, "delay", "0", "milliseconds every chunk is held, in each direction");
    try {
        flags.parse(words);
        if (targetPort.empty()) throw mw::Error("--target is required");
        int listenOn = portNumber(listenPort, "listen"), target = portNumber(targetPort, "target");
        if (target == 0) throw mw::Error("--target must be a port, 1 to 65535");
        size_t used = 0;
        double ms = -1;
        try {
            ms = std::stod(delayMs, &used);
        } catch (const std::exception&) {
        }
        if (used != delayMs.size() || !(ms >= 0 && ms <= 60000)) throw mw::Error("--delay must be 0 to 60000 ms");
        auto relay = std::make_unique<Relay>(listenOn, target, Nanos(std::llround(ms * 1e6)));
        std::cout << "Port: " << relay->port() << std::endl;
        relay->run();
        relay->printSummary(std::cerr);
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

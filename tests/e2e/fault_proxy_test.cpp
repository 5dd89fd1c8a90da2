// The misbehaving server does exactly the harm it is told to, seen from a raw socket that reads
// every byte: transport tests built on it can then blame the transport, not the test double.
#include "fault_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <optional>
#include <stdexcept>

#include "harness.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;

// How long the client waits for bytes before it gives up and fails the test: a guard against a
// hang, never reached when things work.
constexpr std::chrono::milliseconds kPatience = 10s;

// The status stays 0 when no usable status line came, so a failed read does not match an expected
// status. The body is filled in by readAnswer alone; after readHead it is still empty and its
// bytes wait in the client's buffer.
struct Answer {
    std::string statusLine;
    int status = 0;
    HttpHeaders headers;
    std::string body;
    std::string header(const std::string& name) const { return headerValue(headers, name); }
};

// A client that puts bytes on the wire as they are and sees every byte that comes back,
// including bytes no request asked for.
class RawClient {
public:
    // Throws instead of recording a test failure, because no later step of a test makes sense
    // without a connection. Port and address go in network byte order.
    explicit RawClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    }
    ~RawClient() { close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // May be called more than once: the descriptor is swapped for -1 before it is closed, so the
    // destructor does nothing after an explicit close and cannot hit a number the process has
    // since reused.
    void close() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

    // False when the server closed the connection meanwhile.
    bool send(const std::string& bytes) {
        // The kernel may take only part of a large body, so the loop continues from what was
        // accepted. MSG_NOSIGNAL turns a write to a closed connection into an error return;
        // without it SIGPIPE would end the whole test process, and some tests here do write to a
        // server that closes early.
        for (size_t done = 0; done < bytes.size();) {
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }

    // Whether nothing arrives, and the connection does not end, for this long.
    bool quietFor(std::chrono::milliseconds wait) {
        // Bytes already buffered arrived earlier, perhaps together with an answer, and poll would
        // not see them. Poll also wakes when the peer closes, so only a plain timeout, result 0,
        // counts as quiet.
        if (!buffer_.empty()) return false;
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, int(wait.count())) == 0;
    }

    // Everything until the server ends the connection (closes or resets it).
    std::string readToEnd() {
        // fill returns false both at the end of the connection and after kPatience; ended_ tells
        // the two apart, so a server that merely goes silent fails the test here. What had arrived
        // is returned either way.
        while (fill()) {}
        EXPECT_TRUE(ended_) << "the connection stayed open";
        return std::exchange(buffer_, "");
    }

    // Takes the bytes up to and including the blank line and leaves the rest buffered for
    // readBytes, readChunks or the next answer. If the head never completes, the test is marked
    // failed and an empty Answer comes back, so the caller carries on.
    Answer readHead() {
        Answer a;
        size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) {
                ADD_FAILURE() << "no complete answer head, got: " << buffer_.substr(0, 200);
                return a;
            }
        }
        // The head keeps the line break of its last header, so each line in it ends the same way
        // and the loop below needs no special case. For "HTTP/1.1 200 OK\r\nA: b\r\n\r\n" the
        // blank line is found at 21, the head is 23 bytes long and 25 are removed from the buffer.
        std::string head = buffer_.substr(0, end + 2);
        buffer_.erase(0, end + 4);
        size_t eol = head.find("\r\n");
        a.statusLine = head.substr(0, eol);
        // "HTTP/1.1 " takes 9 characters, so the three digits sit at 9 to 11 and the line must
        // have at least 12.
        if (a.statusLine.size() >= 12) a.status = std::stoi(a.statusLine.substr(9, 3));
        // The body moves eol to the end of the current line, and the step starts the next line two
        // bytes later. With the 23-byte head above, at goes from 17 to 23, which equals the size
        // and ends the loop.
        for (size_t at = eol + 2; at < head.size(); at = eol + 2) {
            eol = head.find("\r\n", at);
            std::string line = head.substr(at, eol - at);
            // Splits at the first colon followed by a space, the form the answers must have here.
            // Colons inside a value, as in a time of day, stay in the value.
            size_t colon = line.find(": ");
            a.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        }
        return a;
    }

    // Returns exactly n bytes and keeps any surplus for the next read. When the stream stops early
    // the test fails, but the shorter data is still returned, so later comparisons show what did
    // come.
    std::string readBytes(size_t n) {
        while (buffer_.size() < n) {
            if (!fill()) {
                ADD_FAILURE() << "the answer ended after " << buffer_.size() << " of " << n << " bytes";
                break;
            }
        }
        std::string out = buffer_.substr(0, n);
        buffer_.erase(0, out.size());
        return out;
    }

    // A chunked body, decoded, up to its final chunk or until it holds at least `enough` bytes.
    std::string readChunks(size_t enough = SIZE_MAX) {
        std::string body;
        // The limit is checked between chunks only, so the result can be longer than `enough`, and
        // the rest of the body is then still to come. After such an early stop the connection is
        // no use for another answer.
        while (body.size() < enough) {
            // Chunk sizes are hexadecimal: "64" announces 100 bytes. If the line cannot be read,
            // readLine gives "" and stoul throws, which ends the test instead of looping on.
            size_t size = std::stoul(readLine(), nullptr, 16);
            if (size == 0) {
                // The zero-length chunk is followed directly by an empty line; trailer fields
                // would fail this check.
                EXPECT_EQ(readLine(), "");
                break;
            }
            body += readBytes(size);
            // The line break after the chunk's data is not counted in its size, so it must be
            // consumed before the next size line.
            EXPECT_EQ(readLine(), "");
        }
        return body;
    }

    // The next answer, its body framed by Content-Length or chunked.
    Answer readAnswer() {
        // An answer with neither header gets an empty body and nothing more is read. That suits
        // "100 Continue", which has no body, while a body that runs to the end of the stream has
        // to be read with readHead and readBytes.
        Answer a = readHead();
        if (a.header("Transfer-Encoding") == "chunked") a.body = readChunks();
        else if (!a.header("Content-Length").empty()) a.body = readBytes(std::stoul(a.header("Content-Length")));
        return a;
    }

private:
    // Returns the line without its line break, so an empty result stands for an empty line, or for
    // a failure that has already been reported.
    std::string readLine() {
        size_t eol;
        while ((eol = buffer_.find("\r\n")) == std::string::npos) {
            if (!fill()) {
                ADD_FAILURE() << "the answer ended within a line";
                return "";
            }
        }
        std::string line = buffer_.substr(0, eol);
        buffer_.erase(0, eol + 2);
        return line;
    }

    // Reads what comes; false when the connection ended or nothing came within kPatience.
    bool fill() {
        // Each wait has its own time limit, so a slow answer may take longer than kPatience in
        // total as long as bytes keep coming.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(kPatience.count())) <= 0) return false;
        char buf[64 << 10];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        // A reset counts as an end just like an orderly close. A server that closes with part of
        // an upload unread may well cause a reset, and the tests accept both.
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        buffer_.append(buf, size_t(n));
        return true;
    }

    // -1 once closed.
    int fd_ = -1;
    // Bytes received but not yet handed out. One recv can bring the end of one answer and the
    // start of the next, so every reader takes its bytes from here first.
    std::string buffer_;
    // Set by fill when recv reports the end or an error, and left false on a timeout.
    bool ended_ = false;
};

// The caller's headers go in after Host, in the given order. Nothing is escaped or checked, so the
// target must already be in the form it has on the wire.
std::string request(const std::string& method, const std::string& target, const std::string& body = "",
                    const HttpHeaders& headers = {}) {
    std::string out = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
    // POST and PUT announce a length even when it is 0, so that the server knows no body follows.
    // A GET without a body gets no framing header at all.
    if (!body.empty() || method == "POST" || method == "PUT")
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return out + "\r\n" + body;
}

// Each element becomes one chunk, so none may be empty: its size line would read 0 and end the
// body there. "hel" is sent as 3, a line break, the three letters and another line break.
std::string chunkedRequest(const std::string& method, const std::string& target, const std::vector<std::string>& chunks,
                           const HttpHeaders& headers = {}) {
    std::string out = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n";
    for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
    out += "\r\n";
    for (const std::string& c : chunks) {
        char size[20];
        // The size is written in hexadecimal without a prefix: 50000 bytes are announced as c350.
        std::snprintf(size, sizeof size, "%zx", c.size());
        out += std::string(size) + "\r\n" + c + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// What a forwarded request gets when the proxy has no upstream. Many tests below take this body as
// the sign that the server handled a request normally, without a fault.
const std::string kNoUpstream = "{\"error\":\"no upstream\"}";

// Bytes that tell their offset, so a cut shows where it happened.
std::string countingBody(size_t size) {
    // Numbers and commas are appended until the size is reached, then cut to fit: size 5 builds
    // "0,1,2," and keeps "0,1,2".
    std::string out;
    for (size_t i = 0; out.size() < size; ++i) out += std::to_string(i) + ",";
    out.resize(size);
    return out;
}

// ---- the well-behaved part: keep-alive, framing, the log

TEST(E2eFaultProxyTest, ServesKeptAliveRequestsInOrderAndLogsThem) {
    FaultProxy proxy;
    RawClient first(proxy.port());
    // Three requests in one write: what the server read past the first request is kept for the next.
    first.send(request("GET", "/a") + request("POST", "/b?x=%20", "hello", {{"X-Trace", "t1"}}) +
               chunkedRequest("PUT", "/c", {"hel", "lo world"}));
    // The answers must come back one after another, each with correct framing; a length wrong by
    // one byte would shift the start of the next head.
    for (int i = 0; i < 3; ++i) {
        Answer a = first.readAnswer();
        EXPECT_EQ(a.statusLine, "HTTP/1.1 404 Not Found");
        EXPECT_EQ(a.header("Content-Type"), "application/json");
        EXPECT_EQ(a.header("Content-Length"), std::to_string(kNoUpstream.size()));
        EXPECT_EQ(a.body, kNoUpstream);
    }
    // Opened only after the first client has read its three answers, so this request is sure to be
    // number 4 in the overall sequence.
    RawClient second(proxy.port());
    second.send(request("GET", "/a"));
    EXPECT_EQ(second.readAnswer().body, kNoUpstream);

    struct Want {
        std::string line, body;
        int connection, index, sequence;
    };
    // The last row shows the counters apart: on the second connection the index starts again at 1
    // while the sequence goes on to 4.
    const std::vector<Want> want = {
        {"GET /a", "", 1, 1, 1},
        {"POST /b?x=%20", "hello", 1, 2, 2},
        {"PUT /c", "hello world", 1, 3, 3},
        {"GET /a", "", 2, 1, 4},
    };
    std::vector<ProxyRequest> log = proxy.requests();
    ASSERT_EQ(log.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].line);
        EXPECT_EQ(log[i].line(), want[i].line);
        EXPECT_EQ(log[i].version, "HTTP/1.1");
        EXPECT_EQ(log[i].body, want[i].body);
        EXPECT_EQ(log[i].connection, want[i].connection);
        EXPECT_EQ(log[i].index, want[i].index);
        EXPECT_EQ(log[i].sequence, want[i].sequence);
    }
    EXPECT_EQ(log[1].header("x-trace"), "t1");
    EXPECT_EQ(log[2].header("TRANSFER-ENCODING"), "chunked");
    // The count compares the whole "METHOD target" over all connections. "GET /b" finds nothing,
    // since that path was requested with POST and with a query.
    EXPECT_EQ(proxy.count("GET /a"), 2u);
    EXPECT_EQ(proxy.count("GET /b"), 0u);
    EXPECT_EQ(proxy.connections(), 2u);
    EXPECT_EQ(proxy.baseURL(), "http://127.0.0.1:" + std::to_string(proxy.port()));
    EXPECT_EQ(proxy.apiURL(), proxy.baseURL() + devstore::kApiPrefix);
}

TEST(E2eFaultProxyTest, AnswersExpectContinueBeforeReadingTheBody) {
    FaultProxy proxy;
    RawClient c(proxy.port());
    // The body is held back on purpose. A server that waited for it before sending the interim
    // answer would leave both sides waiting until the client's patience ran out.
    c.send("PUT /a HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    EXPECT_EQ(c.readAnswer().statusLine, "HTTP/1.1 100 Continue");
    c.send("hello");
    EXPECT_EQ(c.readAnswer().status, 404);
    EXPECT_EQ(proxy.requests().at(0).body, "hello");
}

// ---- canned answers

TEST(E2eFaultProxyTest, CannedAnswersKeepTheConnection) {
    struct Case {
        std::string target;
        Fault fault;
        std::string statusLine;
        // An empty value here means the header must be absent, because the lookup gives "" for a
        // missing one. The chunked case uses this to rule out a Content-Length.
        HttpHeaders headers;  // expected among the answer's
        std::string body;
    };
    const std::string httpDate = "Wed, 21 Oct 2015 07:28:00 GMT";
    const std::vector<Case> cases = {
        {"/limited", Fault::answer(429, {{"Retry-After", "2"}}, "{\"error\":\"slow down\"}"),
         "HTTP/1.1 429 Too Many Requests", {{"Retry-After", "2"}, {"Content-Type", "application/json"}},
         "{\"error\":\"slow down\"}"},
        {"/busy-until", Fault::answer(503, {{"Retry-After", httpDate}}), "HTTP/1.1 503 Service Unavailable",
         {{"Retry-After", httpDate}, {"Content-Length", "0"}}, ""},
        {"/busy", Fault::answer(503, {}, "{}"), "HTTP/1.1 503 Service Unavailable", {{"Retry-After", ""}}, "{}"},
        {"/late", Fault::answer(200, {{"Content-Type", "text/plain"}}, "late").delayed(20ms), "HTTP/1.1 200 OK",
         {{"Content-Type", "text/plain"}, {"Content-Length", "4"}}, "late"},
        {"/chunked", Fault::answer(201, {}, "{\"id\":1}").chunked(), "HTTP/1.1 201 Created",
         {{"Transfer-Encoding", "chunked"}, {"Content-Length", ""}}, "{\"id\":1}"},
    };
    // The script holds `cases` by reference, so they are declared before the proxy and outlive it.
    FaultProxy proxy("", [&](const ProxyRequest& r) {
        for (const Case& c : cases)
            if (c.target == r.target) return c.fault;
        return Fault::forward();
    });
    RawClient c(proxy.port());
    for (const Case& want : cases) {
        SCOPED_TRACE(want.target);
        c.send(request("GET", want.target));
        Answer a = c.readAnswer();
        EXPECT_EQ(a.statusLine, want.statusLine);
        for (const auto& [name, value] : want.headers) EXPECT_EQ(a.header(name), value) << name;
        EXPECT_EQ(a.body, want.body);
    }
    // All the requests went through one client, so a count of 1 confirms that none of these
    // answers, the delayed and the chunked one included, cost the connection.
    EXPECT_EQ(proxy.connections(), 1u);
}

// ---- answers that never come

TEST(E2eFaultProxyTest, ClosesWithoutAnsweringAfterReadingOrOnArrival) {
    struct Case {
        const char* name;
        Fault fault;
        bool bodyRead;
    };
    const std::string body = countingBody(200 << 10);
    for (const Case& c : {Case{"dropBeforeAnswer", Fault::dropBeforeAnswer(), true},
                          Case{"closeOnArrival", Fault::closeOnArrival(), false}}) {
        SCOPED_TRACE(c.name);
        // Each case has a fresh proxy, so connection numbers start at 1 again: the first client
        // meets the fault and the second is forwarded.
        FaultProxy proxy("", [&](const ProxyRequest& r) { return r.connection == 1 ? c.fault : Fault::forward(); });
        RawClient client(proxy.port());
        client.send(request("PUT", "/a", body));  // may fail half-way when the server closes early
        EXPECT_EQ(client.readToEnd(), "");

        // The server goes on with other connections.
        RawClient next(proxy.port());
        next.send(request("PUT", "/a", "again"));
        EXPECT_EQ(next.readAnswer().body, kNoUpstream);

        std::vector<ProxyRequest> log = proxy.requests();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].line(), "PUT /a");
        // The request is logged in both cases. Its body shows the difference: all 204800 bytes
        // when the server read before closing, none when it closed on arrival.
        EXPECT_EQ(log[0].body, c.bodyRead ? body : "");
        EXPECT_EQ(log[1].body, "again");
    }
}

TEST(E2eFaultProxyTest, StallsUntilTheClientOrTheServerLeaves) {
    // Held in an optional so that the test can destroy the server while a client is still
    // connected. The clients below are connections 1, 2 and 3 in that order, so the third is the
    // one that gets an answer.
    std::optional<FaultProxy> proxy(std::in_place, "", [](const ProxyRequest& r) {
        return r.connection <= 2 ? Fault::stall() : Fault::forward();
    });
    {
        RawClient leaving(proxy->port());
        leaving.send(request("GET", "/a"));
        EXPECT_TRUE(leaving.quietFor(50ms));
    }
    RawClient waiting(proxy->port());
    waiting.send(request("POST", "/b", "body"));
    EXPECT_TRUE(waiting.quietFor(20ms));

    RawClient other(proxy->port());
    other.send(request("GET", "/c"));
    EXPECT_EQ(other.readAnswer().body, kNoUpstream);

    // Stopping the server ends the stalled exchange: the client sees the end, no answer.
    proxy.reset();
    // An empty result means that not even part of an answer was sent, and readToEnd itself checks
    // that the connection really ended.
    EXPECT_EQ(waiting.readToEnd(), "");
}

// ---- answers that go wrong on the way

TEST(E2eFaultProxyTest, StrayBytesFollowACompleteAnswer) {
    // The stray bytes form a complete answer with a 7-byte body, so readAnswer can parse them as
    // if they had been asked for.
    const std::string stray = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n{\"a\":1}";
    for (std::chrono::milliseconds after : {0ms, 20ms}) {
        SCOPED_TRACE(after.count());
        FaultProxy proxy("", [&](const ProxyRequest& r) {
            return r.target == "/first" ? Fault::answer(200, {}, "{}").strayBytes(stray, after) : Fault::forward();
        });
        RawClient c(proxy.port());
        c.send(request("GET", "/first"));
        // Content-Length ends this body after 2 bytes. Stray bytes that came in the same read stay
        // in the buffer, and the next readAnswer finds them there.
        EXPECT_EQ(c.readAnswer().body, "{}");
        Answer unasked = c.readAnswer();
        EXPECT_EQ(unasked.statusLine, "HTTP/1.1 200 OK");
        EXPECT_EQ(unasked.body, "{\"a\":1}");

        // The connection stays open and serves the next request.
        c.send(request("GET", "/second"));
        EXPECT_EQ(c.readAnswer().body, kNoUpstream);
        std::vector<ProxyRequest> log = proxy.requests();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[1].connection, 1);
    }
}

TEST(E2eFaultProxyTest, TruncatedAnswersStopShortAndClose) {
    const std::string body = countingBody(1000);
    struct Case {
        const char* name;
        Fault fault;
        std::string framing;  // the header line that frames the body
        std::string rest;     // every byte after the head
    };
    const Fault answer = Fault::answer(200, {}, body);
    // The chunk sizes are hexadecimal: 64 is 100 and 3e8 is 1000. The limit of 5000 lies above the
    // 1000-byte body, so the whole body goes out and only the final chunk is missing.
    const std::vector<Case> cases = {
        {"length announced, 100 bytes sent", answer.truncated(100), "Content-Length: 1000", body.substr(0, 100)},
        {"chunked, cut within", answer.chunked().truncated(100), "Transfer-Encoding: chunked",
         "64\r\n" + body.substr(0, 100) + "\r\n"},
        {"chunked, whole body without the last chunk", answer.chunked().truncated(5000), "Transfer-Encoding: chunked",
         "3e8\r\n" + body + "\r\n"},
        {"nothing of the body", answer.truncated(0), "Content-Length: 1000", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultProxy proxy("", [&](const ProxyRequest&) { return c.fault; });
        RawClient client(proxy.port());
        client.send(request("GET", "/a"));
        std::string raw = client.readToEnd();
        size_t end = raw.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << raw;
        // The head keeps its last line break, so the framing line is found between two line breaks
        // even when it is the last header.
        std::string head = raw.substr(0, end + 2);
        EXPECT_THAT(head, HasSubstr("\r\n" + c.framing + "\r\n"));
        EXPECT_EQ(raw.substr(end + 4), c.rest);
    }
}

TEST(E2eFaultProxyTest, EndlessAnswersStreamUntilTheClientLeaves) {
    const size_t enough = 4 << 20;
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "until the end of the stream");
        // The fault depends on the target, so the request for /other on the same server gets an
        // ordinary answer while /themes streams.
        std::optional<FaultProxy> proxy(std::in_place, "", [&](const ProxyRequest& r) {
            if (r.target != "/themes") return Fault::forward();
            return chunked ? Fault::endless().chunked() : Fault::endless();
        });
        {
            RawClient c(proxy->port());
            c.send(request("GET", "/themes"));
            Answer a = c.readHead();
            EXPECT_EQ(a.statusLine, "HTTP/1.1 200 OK");
            EXPECT_EQ(a.header("Content-Type"), "application/json");
            EXPECT_EQ(a.header("Content-Length"), "");
            EXPECT_EQ(a.header("Transfer-Encoding"), chunked ? "chunked" : "");
            // readChunks stops at a chunk boundary and may return more than 4 MiB, hence the check
            // for at least that many. Leaving the block then closes the client in the middle of
            // the stream.
            std::string body = chunked ? c.readChunks(enough) : c.readBytes(enough);
            ASSERT_GE(body.size(), enough);
            EXPECT_EQ(body[0], '[');
            EXPECT_EQ(body.find_first_not_of(' ', 1), std::string::npos);
        }
        // Meanwhile the server serves others.
        RawClient other(proxy->port());
        other.send(request("GET", "/other"));
        EXPECT_EQ(other.readAnswer().body, kNoUpstream);

        // A client that asked and stopped reading holds a stream the server cannot finish;
        // stopping the server still ends it.
        RawClient idle(proxy->port());
        idle.send(request("GET", "/themes"));
        EXPECT_EQ(idle.readHead().status, 200);
        // The idle client is still connected here, so the stream can end only from the server's
        // side; a destructor that waited for the client to leave would hang.
        proxy.reset();
    }
}

TEST(E2eFaultProxyTest, OversizedAnswersAreValidJsonOfTheGivenSize) {
    const uint64_t size = 5'000'003;
    FaultProxy proxy("", [&](const ProxyRequest& r) {
        return r.index == 1 ? Fault::oversized(size) : Fault::oversized(20).chunked();
    });
    RawClient c(proxy.port());
    c.send(request("GET", "/themes"));
    Answer big = c.readAnswer();
    EXPECT_EQ(big.header("Content-Length"), std::to_string(size));
    EXPECT_EQ(big.header("Content-Type"), "application/json");
    ASSERT_EQ(big.body.size(), size);
    nlohmann::json parsed = nlohmann::json::parse(big.body);
    // The empty object {"padding":""} takes 14 bytes, so the string holds the other 4,999,989. In
    // the same way a size of 20 leaves six letters below, and 13 is too small to build.
    EXPECT_EQ(parsed.at("padding").get<std::string>(), std::string(size - 14, 'x'));

    c.send(request("GET", "/themes"));
    EXPECT_EQ(c.readAnswer().body, "{\"padding\":\"xxxxxx\"}");
    EXPECT_THROW(Fault::oversized(13), std::invalid_argument);
}

// ---- uploads read slowly

TEST(E2eFaultProxyTest, SlowReadTakesTheWholeBodyThenAnswers) {
    // The rate itself is not checked here: that would be a timed assertion. What matters to a
    // test built on it is that pacing loses nothing and the connection goes on afterwards.
    const std::string body = countingBody(96 << 10);
    // The body is 96 KiB and the rate 384 KiB per second, so each upload takes about a quarter of
    // a second, far below the client's patience.
    FaultProxy proxy("", [](const ProxyRequest&) { return Fault::answer(200, {}, "{}").slowRead(384 << 10); });
    RawClient c(proxy.port());
    c.send(request("PUT", "/a", body));
    EXPECT_EQ(c.readAnswer().status, 200);
    // The same bytes in two chunks, of 50000 and 48304 bytes, so pacing is also tried across a
    // chunk boundary.
    c.send(chunkedRequest("PUT", "/b", {body.substr(0, 50000), body.substr(50000)}));
    EXPECT_EQ(c.readAnswer().status, 200);
    std::vector<ProxyRequest> log = proxy.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].body, body);
    EXPECT_EQ(log[1].body, body);
}

TEST(E2eFaultProxyTest, SlowWriteSendsTheWholeAnswerThenGoesOn) {
    // As with slowRead, the rate is not checked: what a test built on it needs is every byte, in
    // its framing, and a connection that goes on afterwards.
    const std::string body = countingBody(96 << 10);
    FaultProxy proxy("", [&](const ProxyRequest& r) {
        Fault paced = Fault::answer(200, {}, body).slowWrite(384 << 10);
        return r.index == 1 ? paced : paced.chunked();
    });
    RawClient c(proxy.port());
    // The order must match the script, which sends the first answer with a length and the second
    // chunked. The name only labels a failure.
    for (const char* framing : {"Content-Length", "chunked"}) {
        SCOPED_TRACE(framing);
        c.send(request("GET", "/a"));
        Answer a = c.readAnswer();
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, body);
    }
}

// ---- in front of the local store

class E2eFaultProxyStoreTest : public StoreTest {
protected:
    std::string filesTarget(const std::string& id, const std::string& path) const {
        return std::string(devstore::kApiPrefix) + "/themes/" + id + "/files/" + path;
    }
    HttpHeaders auth() { return {{"Authorization", "Bearer " + store().token()}}; }
};

TEST_F(E2eFaultProxyStoreTest, RelaysRequestsAndAnswersOverOneKeptConnection) {
    std::string id = store().addTheme("Harbour", "unpublished", true, "", {});
    const std::string themes = std::string(devstore::kApiPrefix) + "/themes";
    // Asks the store directly, to have an answer to compare the relayed one with. The store's log
    // is cleared afterwards, so that it holds only what came through the proxy.
    RawClient direct(store().port());
    direct.send(request("GET", themes, "", auth()));
    Answer want = direct.readAnswer();
    ASSERT_EQ(want.status, 200);
    store().clearRequests();

    FaultProxy proxy(store().storeURL());
    RawClient c(proxy.port());
    HttpHeaders withHopHeaders = auth();
    // These two headers concern a single connection and not the request itself. The check on
    // Keep-Alive below shows that the proxy does not pass it on.
    withHopHeaders.insert(withHopHeaders.end(), {{"Connection", "keep-alive"}, {"Keep-Alive", "timeout=5"}});
    c.send(request("GET", themes, "", withHopHeaders));
    Answer got = c.readAnswer();
    EXPECT_EQ(got.statusLine, want.statusLine);
    EXPECT_EQ(got.header("Content-Type"), want.header("Content-Type"));
    EXPECT_EQ(got.body, want.body);
    EXPECT_THAT(got.body, HasSubstr("Harbour"));

    c.send(chunkedRequest("PUT", filesTarget(id, "assets/a.css"), {"body {", " color: red }"}, auth()));
    EXPECT_EQ(c.readAnswer().status, 200);
    EXPECT_EQ(store().themeFiles(id).at("assets/a.css"), "body { color: red }");

    c.send(request("GET", themes));  // no token: the store's refusal comes back as it is
    EXPECT_EQ(c.readAnswer().status, 401);
    EXPECT_EQ(proxy.connections(), 1u);

    std::vector<devstore::Request> seen = store().requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].target, themes);
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + store().token());
    EXPECT_EQ(seen[0].header("Keep-Alive"), "");
    EXPECT_EQ(seen[1].method, "PUT");
    // The chunks of 6 and 13 bytes reach the store as one body with a Content-Length of 19: the
    // proxy decodes the upload and frames it anew.
    EXPECT_EQ(seen[1].header("Content-Length"), "19");
    EXPECT_EQ(seen[1].header("Transfer-Encoding"), "");
    EXPECT_EQ(seen[1].body, "body { color: red }");
}

TEST_F(E2eFaultProxyStoreTest, ADroppedAnswerLeavesTheChangeDone) {
    std::string id = store().addTheme("Harbour", "unpublished", true, "", {});
    const std::string target = filesTarget(id, "assets/a.css");
    // faultFirst covers one request by default: the first PUT reaches the store and loses its
    // answer, and the second is forwarded as usual.
    FaultProxy proxy(store().storeURL(), faultFirst("PUT " + target, Fault::dropBeforeAnswer(true)));

    RawClient lost(proxy.port());
    lost.send(request("PUT", target, "v1", auth()));
    EXPECT_EQ(lost.readToEnd(), "");
    // This can be checked without waiting, because the proxy forwards the request before it closes
    // the connection, and the client has already seen the close.
    EXPECT_EQ(store().themeFiles(id).at("assets/a.css"), "v1");

    RawClient again(proxy.port());
    again.send(request("PUT", target, "v2", auth()));
    EXPECT_EQ(again.readAnswer().status, 200);
    EXPECT_EQ(store().themeFiles(id).at("assets/a.css"), "v2");
    EXPECT_EQ(proxy.count("PUT " + target), 2u);
    EXPECT_EQ(store().requests().size(), 2u);
}

TEST_F(E2eFaultProxyStoreTest, CutsARelayedAnswerAndReportsAGoneUpstream) {
    const std::string themes = std::string(devstore::kApiPrefix) + "/themes";
    store().addTheme("Harbour", "unpublished", true, "", {});
    RawClient direct(store().port());
    direct.send(request("GET", themes, "", auth()));
    const std::string whole = direct.readAnswer().body;

    FaultProxy proxy(store().storeURL(), [](const ProxyRequest& r) {
        // Chosen by the overall sequence number, so only the first client is cut, and the later
        // one shows what a stopped store looks like.
        return r.sequence == 1 ? Fault::forward().truncated(10) : Fault::forward();
    });
    RawClient cut(proxy.port());
    cut.send(request("GET", themes, "", auth()));
    std::string raw = cut.readToEnd();
    // The announced length is still that of the whole body, which is how a client can tell that
    // the 10 bytes it received are not all.
    EXPECT_THAT(raw, HasSubstr("\r\nContent-Length: " + std::to_string(whole.size()) + "\r\n"));
    EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), whole.substr(0, 10));

    // The proxy keeps running and still tries to forward, so the next client gets an answer made
    // by the proxy itself.
    store().stop();
    RawClient gone(proxy.port());
    gone.send(request("GET", themes, "", auth()));
    Answer a = gone.readAnswer();
    EXPECT_EQ(a.statusLine, "HTTP/1.1 502 Bad Gateway");
    EXPECT_EQ(a.body, "{\"error\":\"no answer from the upstream\"}");
}

}  // namespace
}  // namespace e2e

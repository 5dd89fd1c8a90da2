// The local server against the tool's own transport (libcurl here, WinHTTP under Wine): what
// the one writes the other must read, headers and all. The transport's own additions for the
// live preview (every header of an answer, the headers before the body, redirects not
// followed, error bodies streamed) are checked here too.
#include "live/http_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/socket.h"

namespace mw {
namespace {

TEST(ParseRequestHead, WellFormedRequestsOnly) {
    auto r = parseRequestHead("GET /a?b=1 HTTP/1.1\r\nHost: x\r\nCookie:  c=1 \r\nCookie: d=2\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->method, "GET");
    EXPECT_EQ(r->target, "/a?b=1");
    EXPECT_FALSE(r->http10);
    EXPECT_EQ(r->headers, (HttpHeaders{{"Host", "x"}, {"Cookie", "c=1"}, {"Cookie", "d=2"}}));
    EXPECT_TRUE(parseRequestHead("POST / HTTP/1.0\r\n\r\n")->http10);

    for (std::string bad : {
             "GET http://elsewhere/ HTTP/1.1\r\n\r\n",  // a proxy's request: never served
             "GET /\r\n\r\n",
             "GET / HTTP/2.0\r\n\r\n",
             "GET / HTTP/1.1\r\nHost : x\r\n\r\n",
             "GET / HTTP/1.1\r\nA: 1\r\n folded\r\n\r\n",
             "GET / HTTP/1.1\r\nNoColon\r\n\r\n",
             "GET / HTTP/1.1\r\nA: x\x01y\r\n\r\n",
             "G(T / HTTP/1.1\r\n\r\n",
             "GET /a b HTTP/1.1\r\n\r\n",
             "GET / HTTP/1.1\r\nHost: x\r\n",  // no blank line
         })
        EXPECT_FALSE(parseRequestHead(bad)) << bad;
}

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto listener = TcpListener::open(0);
        ASSERT_TRUE(listener);
        server = std::make_unique<HttpServer>(std::move(*listener), [this](const ServerRequest& r, ServerAnswer& a) {
            seen.push_back(r);
            handle(r, a);
        });
        base = "http://127.0.0.1:" + std::to_string(server->port());
    }

    static void handle(const ServerRequest& r, ServerAnswer& a) {
        if (r.target == "/whole") {
            a.send(200, {{"Set-Cookie", "a=1"}, {"X-Middle", "m"}, {"Set-Cookie", "b=2"}, {"Content-Type", "text/plain"}},
                   "hello");
        } else if (r.target == "/pieces") {
            a.start(200, {{"Content-Type", "text/plain"}, {"Transfer-Encoding", "gzip"}});
            for (std::string piece : {std::string("one "), std::string("two "), std::string(100000, 'x')}) a.write(piece);
        } else if (r.target == "/echo") {
            a.send(201, {{"X-Method", r.method}}, r.body);
        } else if (r.target == "/moved") {
            a.send(302, {{"Location", "/whole"}}, "moved");
        } else {
            a.send(404, {{"Content-Type", "text/html"}}, "<p>no such page</p>");
        }
    }

    HttpResponse get(HttpRequest request) {
        request.url = base + request.url;
        if (request.method.empty()) request.method = "GET";
        return transport->perform(request);
    }

    std::unique_ptr<HttpServer> server;
    std::string base;
    std::vector<ServerRequest> seen;
    std::unique_ptr<HttpTransport> transport = newHttpTransport(std::chrono::seconds(20));
};

TEST_F(HttpServerTest, EveryHeaderInOrderAndBodiesWholeOrInPieces) {
    HttpRequest r;
    r.url = "/whole";
    HttpResponse res = get(r);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "hello");
    HttpHeaders cookies;
    for (const auto& h : res.headers)
        if (h.first == "Set-Cookie" || h.first == "X-Middle") cookies.push_back(h);
    EXPECT_EQ(cookies, (HttpHeaders{{"Set-Cookie", "a=1"}, {"X-Middle", "m"}, {"Set-Cookie", "b=2"}}));
    EXPECT_EQ(headerValue(res.headers, "content-length"), "5");

    r.url = "/pieces";
    res = get(r);
    EXPECT_EQ(res.body, "one two " + std::string(100000, 'x'));
    // The handler's own framing field is not the server's: the body went in chunks.
    EXPECT_EQ(headerValue(res.headers, "Transfer-Encoding"), "chunked");

    r.url = "/echo";
    r.method = "POST";
    HttpBody body;
    body.addBytes("id=1&qty=2");
    r.body = &body;
    res = get(r);
    EXPECT_EQ(res.status, 201);
    EXPECT_EQ(res.body, "id=1&qty=2");
    EXPECT_EQ(headerValue(res.headers, "X-Method"), "POST");

    r.method = "HEAD";
    r.body = nullptr;
    res = get(r);
    EXPECT_EQ(res.body, "");
    EXPECT_EQ(headerValue(res.headers, "Content-Length"), "0");
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[3].method, "HEAD");
}

TEST_F(HttpServerTest, HeadersComeBeforeTheBodyAndRedirectsNeedNotBeFollowed) {
    std::vector<std::string> calls;
    HttpRequest r;
    r.url = "/moved";
    r.followRedirects = false;
    r.sinkAnyStatus = true;
    r.onHeaders = [&](int status, const HttpHeaders& h) {
        calls.push_back("headers " + std::to_string(status) + " " + headerValue(h, "Location"));
    };
    r.sink = [&](const char* data, size_t n) { calls.push_back("body " + std::string(data, n)); };
    HttpResponse res = get(r);
    EXPECT_EQ(res.status, 302);
    EXPECT_EQ(calls, (std::vector<std::string>{"headers 302 /whole", "body moved"}));

    // Followed, the redirect's own headers are never shown: only the answer's.
    calls.clear();
    r.followRedirects = true;
    res = get(r);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(calls, (std::vector<std::string>{"headers 200 ", "body hello"}));

    // An error page goes to the sink too when asked.
    calls.clear();
    r.url = "/missing";
    res = get(r);
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.body, "");
    EXPECT_EQ(calls, (std::vector<std::string>{"headers 404 ", "body <p>no such page</p>"}));

    // What onHeaders throws ends the exchange with it.
    r.onHeaders = [](int, const HttpHeaders&) { throw Error("not wanted"); };
    EXPECT_THROW(get(r), Error);
}

// A body without a length is refused (browsers never send one to an HTTP/1.1 server); the
// next connection is served as ever.
TEST_F(HttpServerTest, ABodyWithoutALengthIsRefusedAndTheServerGoesOn) {
    HttpRequest r;
    r.url = "/whole";
    r.headers = {{"Transfer-Encoding", "chunked"}};
    HttpBody body;
    body.addBytes("x");
    r.body = &body;
    r.method = "POST";
    HttpResponse res = get(r);
    EXPECT_EQ(res.status, 411);
    r.headers.clear();
    r.method = "GET";
    r.body = nullptr;
    EXPECT_EQ(get(r).status, 200);
}

}  // namespace
}  // namespace mw

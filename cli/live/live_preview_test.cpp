// The live preview in-process: the store is a fake network (or a test transport that makes
// bytes as they are read), the browser is the tool's own transport on 127.0.0.1.
#include "live/live_preview.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fake_transport.h"
#include "platform/error.h"
#include "platform/socket.h"

namespace mw {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A browser's request for "/" is sent to the store with this address's query, while other paths,
// such as /products/a, go up without it.
const std::string kPreview = "https://shop.example/?preview_theme_id=12";
// The longest a test waits for something that should happen at once.
constexpr auto kPatience = std::chrono::seconds(20);

// A browser request passes through a real local server and the proxy into the fake store, which
// records it in store.sent for the test to check. Each test makes its own preview as a local, so
// the preview and its threads are gone before the members below, which those threads use through
// the factory.
class LivePreviewTest : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, so tests running side by side do not collide. The
    // real number has to be read back with port().
    std::unique_ptr<LivePreview> start(TransportFactory upstream) {
        return std::make_unique<LivePreview>(kPreview, 0, true, std::move(upstream));
    }

    // A browser's request to the live preview; redirects are not followed.
    HttpResponse browse(LivePreview& live, const std::string& target, const std::string& method = "GET",
                        HttpHeaders headers = {}, const std::string& body = "") {
        HttpRequest r;
        r.method = method;
        r.url = "http://127.0.0.1:" + std::to_string(live.port()) + target;
        r.headers = std::move(headers);
        r.followRedirects = false;
        // The request holds just a pointer to the body, so the body has to live until perform
        // returns. Without body text the pointer stays null.
        HttpBody b;
        if (!body.empty()) {
            b.addBytes(body);
            r.body = &b;
        }
        return browser->perform(r);
    }

    std::string local(LivePreview& live) { return "http://127.0.0.1:" + std::to_string(live.port()); }

    FakeNetwork store;
    TransportFactory fake = [this] { return store.transport(); };
    std::unique_ptr<HttpTransport> browser = newHttpTransport(kPatience);
};

TEST_F(LivePreviewTest, APageGetsTheScriptAndStaysOnTheLocalOrigin) {
    // The page mixes the link forms that matter: an absolute store address, one without a scheme,
    // a form's action, and another host's address, which must stay as it is. The upper-case BODY
    // checks that the place for the script is found whatever the case of the tag.
    const std::string page =
        "<html><head><link rel=stylesheet href=\"https://shop.example/assets/theme.css?v=1\">"
        "<script src=\"https://cdn.example/lib.js\"></script></head>"
        "<BODY><a href=\"//shop.example/products/a\">A</a><form action=\"https://shop.example/cart/add\"></form></BODY></html>";
    store.onEach("GET", "/?preview_theme_id=12",
                 {answerWith(200,
                             {{"Content-Type", "text/html; charset=utf-8"},
                              {"Content-Length", std::to_string(page.size())},
                              {"Content-Security-Policy", "script-src 'self'"},
                              {"ETag", "\"v1\""},
                              {"Set-Cookie", "session=s1; Domain=shop.example; Secure; SameSite=None; Path=/"}},
                             page)});
    auto live = start(fake);
    EXPECT_EQ(live->address(), local(*live) + "/");
    // The browser offers gzip, yet the store must be asked for identity (checked below), because
    // the proxy has to read the page's text to change it.
    HttpResponse res = browse(*live, "/", "GET", {{"Accept-Encoding", "gzip"}, {"Cookie", "a=1"}});

    EXPECT_EQ(res.status, 200);
    std::string l = local(*live);
    // The script tag goes just before the closing body tag. It says since=0 because no pass has
    // been posted yet, so lastId was still 0 when the page was asked for.
    EXPECT_EQ(res.body, "<html><head><link rel=stylesheet href=\"" + l + "/assets/theme.css?v=1\">"
                        "<script src=\"https://cdn.example/lib.js\"></script></head>"
                        "<BODY><a href=\"" + l + "/products/a\">A</a><form action=\"" + l + "/cart/add\"></form>"
                        "<script src=\"/__merrowick/live.js?since=0\"></script></BODY></html>");
    // The length must be that of the changed page. The store's own Content-Length counts the bytes
    // before links were replaced and the script added, and would make the browser misread the
    // body's end.
    EXPECT_EQ(headerValue(res.headers, "Content-Length"), std::to_string(res.body.size()));
    EXPECT_EQ(headerValue(res.headers, "Content-Security-Policy"), "");
    // The store's ETag names bytes that the browser never gets, so it must not go along with the
    // changed page.
    EXPECT_EQ(headerValue(res.headers, "ETag"), "");
    EXPECT_EQ(headerValue(res.headers, "Set-Cookie"), "session=s1; SameSite=Lax; Path=/");

    // The store was asked for the theme's preview, as a browser would ask it, never with a token.
    ASSERT_EQ(store.sent.size(), 1u);
    EXPECT_EQ(store.sent[0].request.url, kPreview);
    EXPECT_EQ(headerValue(store.sent[0].request.headers, "Accept-Encoding"), "identity");
    EXPECT_EQ(headerValue(store.sent[0].request.headers, "Cookie"), "a=1");
    // The browser's Host named the local server. It is dropped so that the transport can name the
    // store from the URL.
    EXPECT_EQ(headerValue(store.sent[0].request.headers, "Host"), "");
    EXPECT_TRUE(store.sent[0].request.privateHeaders.empty());
    EXPECT_EQ(headerValue(store.sent[0].request.headers, "Authorization"), "");
}

TEST_F(LivePreviewTest, AStylesheetIsChangedAndNeverCached) {
    store.onEach("GET", "/assets/theme.css",
                 {answerWith(200, {{"Content-Type", "text/css"}, {"Cache-Control", "max-age=3600"}, {"Last-Modified", "x"}},
                             "body{background:url(https://shop.example/bg.png)}")});
    auto live = start(fake);
    HttpResponse res = browse(*live, "/assets/theme.css?v=1&merrowick-live=5");
    EXPECT_EQ(res.body, "body{background:url(" + local(*live) + "/bg.png)}");
    // With the store's max-age=3600 the browser could go on showing the old stylesheet for an hour
    // after a pass changed it.
    EXPECT_EQ(headerValue(res.headers, "Cache-Control"), "no-store");
    EXPECT_EQ(headerValue(res.headers, "Last-Modified"), "");
    // The query reaches the store whole, the merrowick-live part included: the proxy does not
    // strip it.
    EXPECT_EQ(store.lines(), (std::vector<std::string>{"GET /assets/theme.css?v=1&merrowick-live=5"}));
}

TEST_F(LivePreviewTest, TheScriptIsServedLocallyAndNothingBelowItsFolderIsForwarded) {
    auto live = start(fake);
    HttpResponse res = browse(*live, "/__merrowick/live.js");
    EXPECT_EQ(res.status, 200);
    EXPECT_THAT(headerValue(res.headers, "Content-Type"), HasSubstr("javascript"));
    // The text looked for stops right after the path, which leaves the script free to add a since
    // query to it.
    EXPECT_THAT(res.body, HasSubstr("new EventSource(\"/__merrowick/events\""));
    EXPECT_THAT(res.body, HasSubstr("__merrowickLive"));
    // A refusal's message can quote markup from the theme, so the script must not put it into the
    // page as HTML.
    EXPECT_THAT(res.body, Not(HasSubstr("innerHTML")));
    EXPECT_EQ(browse(*live, "/__merrowick/other").status, 404);
    EXPECT_EQ(browse(*live, "/__merrowick/live.js", "POST", {}, "x").status, 404);
    // handle() checks the local prefix before it proxies, so both the unknown path and the POST to
    // the script end in a local 404 and the store hears of neither.
    EXPECT_TRUE(store.sent.empty());
}

TEST_F(LivePreviewTest, FormsRedirectsAndCookiesGoBothWays) {
    store.onEach("POST", "/cart/add",
                 {answerWith(302,
                             {{"Location", "https://shop.example/cart"},
                              {"Set-Cookie", "cart=c1; Secure; Path=/"},
                              {"Set-Cookie", "seen=1; Domain=.shop.example"},
                              {"Content-Length", "0"}},
                             "")});
    auto live = start(fake);
    std::string l = local(*live);
    // A browser on the preview names the local address as Origin and Referer. The store must see
    // its own origin in both, or the form would look as if it came from another site.
    HttpResponse res = browse(*live, "/cart/add", "POST",
                              {{"Content-Type", "application/x-www-form-urlencoded"}, {"Origin", l}, {"Referer", l + "/products/a"}},
                              "id=7&quantity=2");
    EXPECT_EQ(res.status, 302);
    // An unchanged Location would take the browser off the preview and onto the store itself.
    EXPECT_EQ(headerValue(res.headers, "Location"), l + "/cart");
    HttpHeaders cookies;
    for (const auto& h : res.headers)
        if (h.first == "Set-Cookie") cookies.push_back(h);
    // The two cookies stay separate fields in the store's order. A cookie that came without
    // SameSite is not given one.
    EXPECT_EQ(cookies, (HttpHeaders{{"Set-Cookie", "cart=c1; Path=/"}, {"Set-Cookie", "seen=1"}}));

    ASSERT_EQ(store.sent.size(), 1u);
    const FakeNetwork::Sent& sent = store.sent[0];
    EXPECT_EQ(sent.line, "POST /cart/add");
    EXPECT_EQ(sent.body, "id=7&quantity=2");
    // The proxy must not follow the redirect itself: the cookies on the 302 would then not reach
    // the browser, nor would its address change to the cart.
    EXPECT_FALSE(sent.request.followRedirects);
    EXPECT_EQ(headerValue(sent.request.headers, "Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(headerValue(sent.request.headers, "Origin"), "https://shop.example");
    EXPECT_EQ(headerValue(sent.request.headers, "Referer"), "https://shop.example/products/a");
}

TEST_F(LivePreviewTest, AnErrorPageIsAPageAndAStoreOutOfReachIsA502) {
    // The content type makes this a page, not the status, so a 404 gets the script too and reloads
    // like any other page once the theme is mended.
    store.onEach("GET", "/missing", {answerWith(404, {{"Content-Type", "text/html"}}, "<body>Not found</body>")});
    store.onEach("GET", "/asset.bin", {answerWith(500, {{"Content-Type", "application/octet-stream"}}, "oops")});
    auto live = start(fake);
    HttpResponse res = browse(*live, "/missing");
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.body, "<body>Not found<script src=\"/__merrowick/live.js?since=0\"></script></body>");
    res = browse(*live, "/asset.bin");
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.body, "oops");

    // The failure comes before any header, so the proxy's answer has not begun and can still
    // become a 502 carrying the exception's text. Had it begun, closing the connection early would
    // be the one sign left.
    store.handler = [](const FakeNetwork::Sent& s) -> HttpResponse {
        throw TransportError("Get \"" + s.request.url + "\": no such host \"shop.example\"");
    };
    res = browse(*live, "/products/a");
    EXPECT_EQ(res.status, 502);
    EXPECT_EQ(res.body,
              "The live preview could not reach the store: Get \"https://shop.example/products/a\": no such host "
              "\"shop.example\"\n");
    EXPECT_THAT(headerValue(res.headers, "Content-Type"), HasSubstr("text/plain"));
}

// A store that makes an asset's bytes as the proxy asks for them, counting how far it got.
class GeneratedAsset : public HttpTransport {
public:
    GeneratedAsset(int64_t size, std::atomic<int64_t>& made) : size_(size), made_(made) {}
    // The first term alone repeats every 256 bytes, which would make all blocks of 256 KiB alike.
    // The second term tells them apart: byteAt(0) is 0 and byteAt(262144) is 64, since 262144 /
    // 4093 is 64. A lost or repeated block therefore shows.
    static char byteAt(int64_t i) { return char((i * 131 + i / 4093) & 0xff); }

    // Keeps just the address of the request, which must stay alive until wait has run the
    // exchange.
    void start(uint64_t tag, const HttpRequest& request) override {
        tag_ = tag;
        request_ = &request;
    }
    // Runs the whole exchange on the caller's thread, so a sink that blocks on a slow browser also
    // stops the making of bytes. The request is cleared first, so a second call without a new
    // start returns nothing.
    std::optional<HttpDone> wait(Duration) override {
        if (!request_) return std::nullopt;
        const HttpRequest& r = *request_;
        request_ = nullptr;
        HttpDone done{tag_, {}, nullptr};
        done.response.status = 200;
        done.response.headers = {{"Content-Type", "application/octet-stream"}, {"Content-Length", std::to_string(size_)}};
        try {
            r.onHeaders(200, done.response.headers);
            std::string block(256 * 1024, '\0');
            for (int64_t at = 0; at < size_; at += int64_t(block.size())) {
                size_t n = size_t(std::min<int64_t>(int64_t(block.size()), size_ - at));
                for (size_t i = 0; i < n; ++i) block[i] = byteAt(at + int64_t(i));
                r.sink(block.data(), n);
                // Counted after the sink returns, so a block that the sink refused by throwing is
                // not included.
                made_ += int64_t(n);
            }
        } catch (...) {
            // What a callback throws, such as the proxy's Abandoned, is handed over with the
            // result instead of leaving wait directly.
            done.error = std::current_exception();
        }
        return done;
    }

private:
    int64_t size_;
    // Atomic because a server thread adds to it while the test's thread reads it.
    std::atomic<int64_t>& made_;
    uint64_t tag_ = 0;
    const HttpRequest* request_ = nullptr;
};

// A large asset goes to the browser as it comes from the store: never more than a few socket
// buffers ahead of what the browser has read, whatever its size.
TEST_F(LivePreviewTest, AnAssetStreamsThroughUnchangedWithoutPilingUp) {
    constexpr int64_t kSize = 96 << 20;
    std::atomic<int64_t> made{0};
    auto live = start([&] { return std::make_unique<GeneratedAsset>(kSize, made); });
    int64_t received = 0, mostAhead = 0;
    bool same = true;
    HttpRequest r;
    r.method = "GET";
    r.url = local(*live) + "/assets/big.bin";
    r.sink = [&](const char* data, size_t n) {
        for (size_t i = 0; i < n; ++i) same = same && data[i] == GeneratedAsset::byteAt(received + int64_t(i));
        received += int64_t(n);
        // The sum can be negative, because a block may reach the browser before it is counted as
        // made; starting from 0, mostAhead ignores that.
        mostAhead = std::max(mostAhead, made - received);
    };
    HttpResponse res = browser->perform(r);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(headerValue(res.headers, "Content-Length"), std::to_string(kSize));
    EXPECT_EQ(received, kSize);
    EXPECT_TRUE(same);
    // The limit is a quarter of the asset. A proxy that held the body would have all 96 MiB made
    // before the first byte arrived here.
    EXPECT_LT(mostAhead, 24 << 20) << "the proxy held the asset instead of passing it on";
}

// A browser that stops reading an asset half-way ends the store's exchange too.
TEST_F(LivePreviewTest, ABrowserThatGoesAwayEndsTheStoresExchange) {
    std::atomic<int64_t> made{0};
    // 1 TiB cannot be finished within a test, so the exchange has to be cut off. This store never
    // calls progress, so the proxy's check of stopping cannot do it: a failed write must.
    auto live = start([&] { return std::make_unique<GeneratedAsset>(int64_t(1) << 40, made); });
    HttpRequest r;
    r.method = "GET";
    r.url = local(*live) + "/assets/endless.bin";
    int64_t received = 0;
    r.sink = [&](const char*, size_t n) {
        received += int64_t(n);
        if (received > (4 << 20)) throw Error("enough");
    };
    EXPECT_THROW(browser->perform(r), Error);
    // The preview's end waits for the exchange's: it ends because the browser went.
    live.reset();
    // Read after the preview's threads are joined, so the count is final. 4 GiB is 1/256 of the
    // asset, which leaves ample room for bytes already under way.
    EXPECT_LT(made.load(), int64_t(1) << 32);
}

TEST_F(LivePreviewTest, AGivenPortThatIsTakenIsAnErrorTheDefaultMovesUp) {
    auto taken = TcpListener::open(0);
    ASSERT_TRUE(taken);
    int port = taken->port();
    try {
        LivePreview live(kPreview, port, true, fake);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "port " + std::to_string(port) + " on 127.0.0.1 is in use - choose another with --port");
    }
    // The same port as a mere starting point: the first try fails on the listener still held
    // above, and the search goes on through at most 99 ports more.
    LivePreview live(kPreview, port, false, fake);
    EXPECT_GT(live.port(), port);
    EXPECT_LT(live.port(), port + kLivePortsTried);
    EXPECT_EQ(live.address(), "http://127.0.0.1:" + std::to_string(live.port()) + "/");
    EXPECT_THROW(LivePreview("not an address", 0, true, fake), Error);
}

// One tab's event stream, read on a thread of its own.
class Tab {
public:
    // The preview is used here just for its port. The thread starts last, when the request and its
    // sink are complete.
    explicit Tab(LivePreview& live, const std::string& target = "/__merrowick/events", HttpHeaders headers = {}) {
        request_.method = "GET";
        request_.url = "http://127.0.0.1:" + std::to_string(live.port()) + target;
        request_.headers = std::move(headers);
        request_.sink = [this](const char* data, size_t n) {
            std::lock_guard<std::mutex> lock(mu_);
            if (closing_) throw Error("tab closed");
            text_.append(data, n);
            changed_.notify_all();
        };
        thread_ = std::thread([this] {
            try {
                // An exception that left the thread's function would end the whole test program,
                // so a closed tab or a broken stream just counts as ended.
                transport_->perform(request_);
            } catch (const std::exception&) {
            }
            std::lock_guard<std::mutex> lock(mu_);
            ended_ = true;
            changed_.notify_all();
        });
    }
    // Waits for the stream to end, so the preview must be stopped, or the tab closed and sent
    // something, before a Tab is destroyed.
    ~Tab() { thread_.join(); }

    // Waits until the stream has carried text; false when it did not in time.
    bool got(const std::string& text) {
        // Searches everything received so far, so text that came before the call counts as well.
        std::unique_lock<std::mutex> lock(mu_);
        return changed_.wait_for(lock, kPatience, [&] { return text_.find(text) != std::string::npos; });
    }
    bool ended() {
        std::unique_lock<std::mutex> lock(mu_);
        return changed_.wait_for(lock, kPatience, [&] { return ended_; });
    }
    // The tab goes away at the next bytes that reach it.
    void close() {
        std::lock_guard<std::mutex> lock(mu_);
        closing_ = true;
    }
    std::string text() {
        std::lock_guard<std::mutex> lock(mu_);
        return text_;
    }

private:
    std::unique_ptr<HttpTransport> transport_ = newHttpTransport(kPatience);
    HttpRequest request_;
    std::mutex mu_;
    std::condition_variable changed_;
    std::string text_;
    bool closing_ = false, ended_ = false;
    std::thread thread_;
};

TEST_F(LivePreviewTest, EveryTabHearsEachPassAndATabThatWentAwayHoldsNothingUp) {
    auto live = start(fake);
    Tab first(*live), second(*live);
    // The state must be seen before a pass is posted: a stream that names no earlier event starts
    // at the newest one and would miss a pass made before it began.
    ASSERT_TRUE(first.got("event: state\ndata: {\"refused\":[]}\n\n"));
    ASSERT_TRUE(second.got("event: state"));

    live->afterPass({});  // nothing done: nothing said
    live->afterPass({{"assets/theme.css"}, {}});
    const std::string css = "event: css\ndata: {\"paths\":[\"assets/theme.css\"]}\n\n";
    EXPECT_TRUE(first.got(css));
    EXPECT_TRUE(second.got(css));
    // The first event after the state is the css one, which shows that the empty pass wrote
    // nothing.
    EXPECT_EQ(first.text().find("event:", first.text().find("event: state") + 1), first.text().find(css));

    second.close();
    // This pass also supplies the bytes at which the second tab's sink throws; close() by itself
    // ends nothing.
    live->afterPass({{"sections/hero.twig"}, {{"templates/index.json", "unknown section \"x\""}}});
    EXPECT_TRUE(first.got("event: reload"));
    EXPECT_TRUE(second.ended());
    // Gone tabs cost the next pass nothing: it still reaches the tab that stayed.
    live->afterPass({{}, {{"snippets/a.twig", "<b>bad</b>"}}});
    EXPECT_TRUE(first.got("event: refused\ndata: {\"path\":\"snippets/a.twig\",\"message\":\"\\u003cb\\u003ebad\\u003c/b\\u003e\"}"));

    // A tab that opens now shows the refusals still open at once.
    Tab third(*live);
    // The refusal of templates/index.json is still open although the later pass did not mention
    // it.
    EXPECT_TRUE(third.got("event: state\ndata: {\"refused\":[{\"path\":\"snippets/a.twig\",\"message\":"
                          "\"\\u003cb\\u003ebad\\u003c/b\\u003e\"},{\"path\":\"templates/index.json\",\"message\":"
                          "\"unknown section \\\"x\\\"\"}]}"));
    live->afterPass({{"snippets/a.twig"}, {}});
    EXPECT_TRUE(third.got("event: reload"));

    // The preview's end closes the streams still open.
    live.reset();
    // The destructor sets stopping and wakes the waiting streams, so they end at once rather than
    // at their next keep-alive.
    EXPECT_TRUE(first.ended());
    EXPECT_TRUE(third.ended());
}

// A pass made after a page was asked of the store, and before its stream began, may be missing
// from the page: the page names the last event before it was made, and its stream starts with
// those after it; a stream that is asked again starts after the last one it carried.
TEST_F(LivePreviewTest, ATabHearsThePassesMadeSinceItsPageWasAsked) {
    store.onEach("GET", "/?preview_theme_id=12", {answerWith(200, {{"Content-Type", "text/html"}}, "<body></body>")});
    auto live = start(fake);
    const std::string css = "event: css\ndata: {\"paths\":[\"assets/a.css\"]}\n\n";
    live->afterPass({{"assets/a.css"}, {}});  // event 1
    EXPECT_EQ(browse(*live, "/").body, "<body><script src=\"/__merrowick/live.js?since=1\"></script></body>");
    live->afterPass({{"sections/a.twig"}, {}});                     // 2
    live->afterPass({{}, {{"snippets/b.twig", "line 1: broken"}}});  // 3

    Tab late(*live, "/__merrowick/events?since=1");
    // Events 2 and 3 follow the state in the same order as they were posted. Event 1 is left out
    // because the page was asked for after it.
    EXPECT_TRUE(late.got("event: state\ndata: {\"refused\":[{\"path\":\"snippets/b.twig\",\"message\":\"line 1: broken\"}]}\n\n"
                         "id: 2\nevent: reload\ndata: {}\n\nid: 3\nevent: refused\n"));
    // A stream asked again names the last event it had; one that had them all gets none again.
    Tab again(*live, "/__merrowick/events?since=1", {{"Last-Event-ID", "3"}});
    Tab current(*live, "/__merrowick/events?since=3");
    Tab plain(*live);
    // The plain tab names no earlier event, so pass 4 must wait until its stream has begun.
    for (Tab* tab : {&again, &current, &plain}) ASSERT_TRUE(tab->got("event: state"));
    live->afterPass({{"assets/a.css"}, {}});  // 4
    for (Tab* tab : {&again, &current, &plain}) {
        EXPECT_TRUE(tab->got("id: 4\n" + css));
        // Last-Event-ID 3 wins over the since=1 still in the address; otherwise events 2 and 3
        // would have come again before event 4.
        EXPECT_EQ(tab->text().find("event: reload"), std::string::npos) << tab->text();
        EXPECT_EQ(tab->text().find("event: refused"), std::string::npos) << tab->text();
    }

    // A page older than the events kept loads again.
    for (int i = 0; i < 70; ++i) live->afterPass({{"assets/a.css"}, {}});
    Tab old(*live, "/__merrowick/events?since=2");
    EXPECT_TRUE(old.got("event: state"));
    EXPECT_TRUE(old.got("id: 74\nevent: reload\n"));
    EXPECT_EQ(old.text().find("event: css"), std::string::npos) << old.text();
    // The tabs were declared after the preview and are destroyed before it, and each joins its
    // thread. Ending the streams here lets those joins return.
    live.reset();
}

}  // namespace
}  // namespace mw

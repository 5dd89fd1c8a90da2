#include "live/live_preview.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "live/content_encoding.h"
#include "live/http_server.h"
#include "live/live_script.h"
#include "live/rewrite.h"
#include "platform/error.h"
#include "platform/socket.h"
#include "platform/text.h"

namespace mw {

namespace {

// A comment on every event stream this often, so that a tab that has gone is noticed (its
// write fails) and no proxy on the way closes a quiet stream.
constexpr auto kKeepAlive = std::chrono::seconds(15);
// The events kept for streams that are behind; a stream further behind misses the oldest.
constexpr size_t kKeptEvents = 64;
// Idle transports kept for the next request (each keeps its connections to the store).
constexpr size_t kIdleTransports = 16;

// Thrown from the exchange's callbacks when the browser has gone or the preview stops: the
// exchange with the store ends there.
struct Abandoned {};

HttpHeaders plainText() { return {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}}; }

TcpListener listenFor(int port, bool portGiven) {
    if (portGiven) {
        if (auto l = TcpListener::open(port)) return std::move(*l);
        throw Error("port " + std::to_string(port) + " on 127.0.0.1 is in use - choose another with --port");
    }
    int last = std::min(port + kLivePortsTried - 1, 65535);
    for (int p = port; p <= last; ++p)
        if (auto l = TcpListener::open(p)) return std::move(*l);
    throw Error("no free port on 127.0.0.1 from " + std::to_string(port) + " to " + std::to_string(last) +
                " - choose one with --port");
}

std::optional<uint64_t> eventNumber(std::string_view text) {
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

// The last event a tab has had, after which its stream starts: the stream's own last one when
// the browser asks again (Last-Event-ID), else the one its page was made after
// ("/__merrowick/events?since=12"); nothing when neither is named.
std::optional<uint64_t> sinceOf(const ServerRequest& request) {
    if (auto n = eventNumber(trimSpace(headerValue(request.headers, "Last-Event-ID")))) return n;
    std::string_view target = request.target;
    size_t q = target.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    for (std::string_view query = target.substr(q + 1); !query.empty();) {
        std::string_view part = query.substr(0, query.find('&'));
        query.remove_prefix(std::min(query.size(), part.size() + 1));
        if (startsWith(part, "since=")) return eventNumber(part.substr(6));
    }
    return std::nullopt;
}

// An event as the stream carries it, with its number, which the browser names when it asks again.
std::string numbered(uint64_t id, const std::string& message) { return "id: " + std::to_string(id) + "\n" + message; }

}  // namespace

struct LivePreview::Impl {
    PreviewAddress preview;
    Origins origins;
    TransportFactory factory;

    std::mutex poolMu;
    std::vector<std::unique_ptr<HttpTransport>> idle;

    std::mutex mu;  // open, messages, lastId, stopping
    std::condition_variable posted;
    OpenRefusals open;
    std::deque<std::pair<uint64_t, std::string>> messages;  // id, the message as the stream carries it
    uint64_t lastId = 0;
    std::atomic<bool> stopping{false};

    std::unique_ptr<HttpServer> server;  // last: its threads use everything above

    Impl(std::string previewURL, TransportFactory f) : preview(splitPreviewURL(previewURL)), factory(std::move(f)) {
        origins.store = preview.origin;
    }

    void handle(const ServerRequest& request, ServerAnswer& answer) {
        std::string_view path = std::string_view(request.target).substr(0, request.target.find('?'));
        if (!startsWith(path, kLivePrefix)) return proxy(request, answer);
        if (path == kLiveScriptPath && (request.method == "GET" || request.method == "HEAD")) {
            answer.send(200, {{"Content-Type", "text/javascript; charset=utf-8"}, {"Cache-Control", "no-store"}},
                        liveScript());
        } else if (path == kLiveEventsPath && request.method == "GET") {
            stream(answer, sinceOf(request));
        } else {
            answer.send(404, plainText(), "no such page of the live preview\n");
        }
    }

    // ---- the event stream of one tab

    // since: the last event the tab has had (see sinceOf).
    void stream(ServerAnswer& answer, std::optional<uint64_t> since) {
        answer.lastOnConnection();
        if (!answer.start(200, {{"Content-Type", "text/event-stream; charset=utf-8"},
                                {"Cache-Control", "no-store"},
                                {"X-Accel-Buffering", "no"}}))
            return;
        std::unique_lock<std::mutex> lock(mu);
        // A tab that loses the stream asks again after a second; it starts with the refusals
        // open now.
        std::string out = "retry: 1000\n\n" + stateMessage(open);
        // The passes since then, which the page may not show: again, or a reload when some of
        // them are no longer kept.
        if (since && *since < lastId) {
            if (messages.empty() || messages.front().first > *since + 1)
                out += numbered(lastId, eventMessage({LiveEvent::Kind::Reload, {}, {}}));
            else
                for (const auto& [id, message] : messages)
                    if (id > *since) out += message;
        }
        uint64_t seen = lastId;
        for (;;) {
            lock.unlock();
            bool sent = answer.write(out);
            lock.lock();
            if (!sent) return;
            posted.wait_for(lock, kKeepAlive, [&] { return stopping || lastId > seen; });
            if (stopping) return;
            out.clear();
            for (const auto& [id, message] : messages)
                if (id > seen) out += message;
            seen = lastId;
            if (out.empty()) out = ": keep-alive\n\n";
        }
    }

    void post(const std::vector<LiveEvent>& events) {
        for (const LiveEvent& e : events) {
            ++lastId;
            messages.emplace_back(lastId, numbered(lastId, eventMessage(e)));
            if (messages.size() > kKeptEvents) messages.pop_front();
        }
    }

    // ---- the proxy

    std::unique_ptr<HttpTransport> takeTransport() {
        {
            std::lock_guard<std::mutex> lock(poolMu);
            if (!idle.empty()) {
                auto t = std::move(idle.back());
                idle.pop_back();
                return t;
            }
        }
        return factory();
    }

    void giveBack(std::unique_ptr<HttpTransport> t) {
        std::lock_guard<std::mutex> lock(poolMu);
        if (idle.size() < kIdleTransports) idle.push_back(std::move(t));
    }

    // Forwards one request to the store and its answer to the browser: a page or stylesheet is
    // held and changed, anything else goes on as it arrives, one piece at a time.
    void proxy(const ServerRequest& request, ServerAnswer& answer) {
        HttpRequest up;
        up.method = request.method;
        up.url = upstreamURL(preview, request.target);
        up.headers = upstreamHeaders(request.headers, origins);
        HttpBody body;
        if (!request.body.empty() || (request.method != "GET" && request.method != "HEAD")) {
            body.addBytes(request.body);
            up.body = &body;
        }
        up.followRedirects = false;
        up.sinkAnyStatus = true;

        int status = 0;
        HttpHeaders head;
        BodyKind kind = BodyKind::Stream;
        bool holding = false;
        std::string held;
        // Passes the answer on unchanged from here (a body too large to hold, or one never held).
        auto passOn = [&] {
            holding = false;
            if (!answer.start(status, browserHeaders(head, BodyKind::Stream, origins)) || !answer.write(held))
                throw Abandoned{};
            std::string().swap(held);
        };
        up.onHeaders = [&](int s, const HttpHeaders& h) {
            status = s;
            head = h;
            kind = bodyKindOf(request.method, status, head);
            holding = kind != BodyKind::Stream;
            if (!holding) passOn();
        };
        up.sink = [&](const char* data, size_t n) {
            if (holding && held.size() + n > kMaxHeldBody) passOn();
            if (holding)
                held.append(data, n);
            else if (!answer.write(std::string_view(data, n)))
                throw Abandoned{};
        };
        up.progress = [&](int64_t, int64_t) {
            if (stopping) throw Abandoned{};
        };

        // A pass posted after this is not sure to be in the page: its stream asks for it.
        uint64_t since;
        {
            std::lock_guard<std::mutex> lock(mu);
            since = lastId;
        }
        std::unique_ptr<HttpTransport> transport = takeTransport();
        try {
            transport->perform(up);
        } catch (const Abandoned&) {
            giveBack(std::move(transport));
            answer.abandon();
            return;
        } catch (const std::exception& e) {
            giveBack(std::move(transport));
            // Once the answer has begun, only a connection closed early can tell the browser.
            if (answer.started())
                answer.abandon();
            else
                answer.send(502, plainText(), std::string("The live preview could not reach the store: ") + e.what() + "\n");
            return;
        }
        giveBack(std::move(transport));
        if (!holding) return;

        std::string encoding = headerValue(head, "Content-Encoding");
        std::optional<std::string> text;
        if (encoding.empty())
            text = std::move(held);
        else
            text = decodeBody(encoding, held, kMaxHeldBody);
        if (!text) {  // bytes that cannot be read as they claim: passed on as they are
            answer.send(status, browserHeaders(head, BodyKind::Stream, origins), held);
            return;
        }
        std::string changed = kind == BodyKind::Html ? injectLiveScript(rewriteHtmlLinks(*text, origins), since)
                                                     : rewriteCssLinks(*text, origins);
        answer.send(status, browserHeaders(head, kind, origins), changed);
    }
};

LivePreview::LivePreview(std::string previewURL, int port, bool portGiven, TransportFactory transport)
    : impl_(std::make_unique<Impl>(std::move(previewURL), std::move(transport))) {
    TcpListener listener = listenFor(port, portGiven);
    impl_->origins.local = "http://127.0.0.1:" + std::to_string(listener.port());
    impl_->server = std::make_unique<HttpServer>(
        std::move(listener), [impl = impl_.get()](const ServerRequest& r, ServerAnswer& a) { impl->handle(r, a); });
}

LivePreview::~LivePreview() {
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        impl_->stopping = true;
    }
    impl_->posted.notify_all();
    impl_->server.reset();
}

std::string LivePreview::address() const { return impl_->origins.local + "/"; }

int LivePreview::port() const { return impl_->server->port(); }

void LivePreview::afterPass(const PassOutcome& pass) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    std::vector<LiveEvent> events = eventsAfterPass(pass, impl_->open);
    if (events.empty()) return;
    impl_->post(events);
    impl_->posted.notify_all();
}

}  // namespace mw

// A transport for tests that sends nothing: answers come from routes set by the test, and every
// request is kept with its body. One FakeNetwork serves every transport a test makes, so that a
// command run in-process (which makes its own Client) answers from the test's routes.
//
//   FakeNetwork net;
//   net.on("GET", "/themes/7", 200, R"({"theme": {"id": "7"}, "files": []})");
//   auto client = newClient("http://store.test/v1", "mwt_x", net.transport());
//   ...
//   EXPECT_EQ(net.lines(), (std::vector<std::string>{"GET /v1/themes/7"}));
//
// Exchanges finish in the order they started unless the test asks for the reverse (the last
// started first), which is how tests see that output and order do not depend on it. No redirect
// is followed: a 3xx is the answer. The request's onHeaders sees an answer's status and headers
// before its sink gets the body. Transports of one network may be used from several threads.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/http.h"

namespace mw {

// An answer as a test writes it.
inline HttpResponse answer(int status, std::string body, std::string retryAfter = {}) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    r.retryAfter = std::move(retryAfter);
    return r;
}

// An answer with headers, for code that reads them (the live preview's proxy).
inline HttpResponse answerWith(int status, HttpHeaders headers, std::string body) {
    HttpResponse r = answer(status, std::move(body));
    r.headers = std::move(headers);
    return r;
}

class FakeNetwork {
public:
    struct Sent {
        HttpRequest request;  // body, sink, onHeaders cleared: they do not outlive the exchange
        std::string body;     // the body's bytes, files read as they were when sent
        std::string line;     // "METHOD <address without scheme and host>"
        // The lines of the other exchanges under way when it started, in any transport of
        // this network.
        std::vector<std::string> alongside;
    };

    // Answers METHOD <address ending in pathSuffix> with this status and body from now on (the
    // longest matching suffix wins).
    void on(const std::string& method, const std::string& pathSuffix, int status, std::string body,
            std::string retryAfter = "") {
        routes_[{method, pathSuffix}] = {mw::answer(status, std::move(body), std::move(retryAfter))};
    }
    // Answers the route with these in turn, the last one again and again.
    void onEach(const std::string& method, const std::string& pathSuffix, std::deque<HttpResponse> answers) {
        routes_[{method, pathSuffix}] = std::move(answers);
    }
    // Decides every answer itself (routes are not looked at); may throw to act as a transport
    // failure.
    std::function<HttpResponse(const Sent& sent)> handler;

    // Whether the last exchange started is the first to finish.
    bool reversed = false;

    std::vector<Sent> sent;
    size_t mostUnderWay = 0;  // the most exchanges under way at once, in any transport of this network

    // "METHOD /path?query" of every request, in order.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const Sent& s : sent) out.push_back(s.line);
        return out;
    }

    // A transport that answers from this network; make as many as the code under test needs.
    std::unique_ptr<HttpTransport> transport() { return std::make_unique<Transport>(*this); }

private:
    struct Pending {
        uint64_t tag;
        const HttpRequest* request;
        HttpResponse answer;
        std::exception_ptr error;
    };

    class Transport : public HttpTransport {
    public:
        explicit Transport(FakeNetwork& net) : net_(net) {}
        void start(uint64_t tag, const HttpRequest& request) override {
            std::lock_guard<std::mutex> lock(net_.mu_.m);
            Pending p{tag, &request, {}, nullptr};
            try {
                p.answer = net_.answer(request);
            } catch (...) {
                p.error = std::current_exception();
            }
            net_.flying_.push_back(net_.sent.back().line);
            net_.mostUnderWay = std::max(net_.mostUnderWay, net_.flying_.size());
            pending_.push_back(std::move(p));
        }
        std::optional<HttpDone> wait(Duration) override {
            if (pending_.empty()) return std::nullopt;
            Pending p = net_.reversed ? std::move(pending_.back()) : std::move(pending_.front());
            if (net_.reversed)
                pending_.pop_back();
            else
                pending_.pop_front();
            const HttpRequest& r = *p.request;
            {
                std::lock_guard<std::mutex> lock(net_.mu_.m);
                auto& flying = net_.flying_;
                flying.erase(std::find(flying.begin(), flying.end(), r.method + " " + pathOf(r.url)));
            }
            // The whole body went out at once, as far as a progress line can tell.
            if (r.progress && r.body && !p.error) r.progress(r.body->size(), 0);
            HttpDone done{p.tag, std::move(p.answer), p.error};
            if (!done.error && (r.onHeaders || (r.sink && r.sinkAnyStatus))) {
                try {
                    if (r.onHeaders) r.onHeaders(done.response.status, done.response.headers);
                    if (r.sink && r.sinkAnyStatus) {
                        r.sink(done.response.body.data(), done.response.body.size());
                        done.response.body.clear();
                    }
                } catch (...) {
                    done.error = std::current_exception();
                    done.response = {};
                }
            }
            if (!done.error && done.response.status < 400 && !(r.sink && r.sinkAnyStatus)) {
                if (r.sink) {
                    r.sink(done.response.body.data(), done.response.body.size());
                    done.response.body.clear();
                } else if (done.response.body.size() > r.bodyLimit) {
                    done.error = std::make_exception_ptr(TransportError(methodWord(r.method) + " \"" + r.url +
                                                                        "\": the answer is too large"));
                    done.response = {};
                }
            }
            return done;
        }

    private:
        FakeNetwork& net_;
        std::deque<Pending> pending_;
    };

    HttpResponse answer(const HttpRequest& request) {
        Sent s{request, bodyOf(request.body), request.method + " " + pathOf(request.url), flying_};
        s.request.body = nullptr;
        s.request.sink = nullptr;
        s.request.onHeaders = nullptr;
        sent.push_back(s);
        if (handler) return handler(s);
        std::pair<std::string, std::string> best;
        std::deque<HttpResponse>* answers = nullptr;
        for (auto& [key, list] : routes_) {
            const auto& [method, suffix] = key;
            const std::string& address = request.url;
            std::string path = address.substr(0, address.find('?'));
            bool matches = method == request.method && (endsWith(address, suffix) || endsWith(path, suffix));
            if (matches && suffix.size() >= best.second.size()) {
                best = key;
                answers = &list;
            }
        }
        if (!answers) return mw::answer(404, R"({"error": "no route for )" + s.line + R"("})");
        HttpResponse r = answers->front();
        if (answers->size() > 1) answers->pop_front();
        return r;
    }

    static bool endsWith(const std::string& s, const std::string& suffix) {
        return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
    }

    static std::string pathOf(const std::string& url) {
        size_t scheme = url.find("://");
        size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
        return slash == std::string::npos ? "/" : url.substr(slash);
    }

    static std::string bodyOf(const HttpBody* body) {
        std::string out;
        if (!body) return out;
        for (const HttpBody::Piece& p : body->pieces()) {
            if (p.scratch) {
                std::string part(size_t(p.size), '\0');
                part.resize(p.scratch->readAt(0, part.data(), part.size()));
                out += part;
            } else {
                out += p.file.empty() ? p.bytes : readFile(p.file);
            }
        }
        return out;
    }

    // Guards sent, routes and the exchanges under way; a network assigned anew (a test that
    // starts over with net = FakeNetwork()) keeps its own.
    struct Mutex {
        std::mutex m;
        Mutex() = default;
        Mutex(const Mutex&) {}
        Mutex& operator=(const Mutex&) { return *this; }
    } mu_;
    std::map<std::pair<std::string, std::string>, std::deque<HttpResponse>> routes_;
    std::vector<std::string> flying_;  // the lines of the exchanges under way
};

}  // namespace mw

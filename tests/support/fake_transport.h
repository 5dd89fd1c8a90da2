// A transport for tests that sends nothing: answers come from routes set by the test, and every
// request is kept with its body. One FakeNetwork serves every transport a test makes, so that a
// command run in-process (which makes its own Client) answers from the test's routes.
//
//   FakeNetwork net;
//   net.on("GET", "/themes/7", 200, R"({"theme": {"id": "7"}, "files": []})");
//   auto client = newClient("http://store.test/v1", "mwt_x", net.transport());
//   ...
//   EXPECT_EQ(net.lines(), (std::vector<std::string>{"GET /themes/7"}));
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/http.h"

namespace mw {

class FakeNetwork {
public:
    struct Sent {
        HttpRequest request;  // body pointer cleared: it does not outlive the call
        std::string body;     // the body's bytes, files read as they were when sent
        std::string line;     // "METHOD <address without scheme and host>"
    };

    // Answers METHOD <address ending in pathSuffix> with this status and body from now on (the
    // longest matching suffix wins).
    void on(const std::string& method, const std::string& pathSuffix, int status, std::string body) {
        routes_[{method, pathSuffix}] = {HttpResponse{status, std::move(body)}};
    }
    // Answers the route with these in turn, the last one again and again.
    void onEach(const std::string& method, const std::string& pathSuffix, std::deque<HttpResponse> answers) {
        routes_[{method, pathSuffix}] = std::move(answers);
    }
    // Decides every answer itself (routes are not looked at); may throw to act as a transport
    // failure.
    std::function<HttpResponse(const Sent& sent)> handler;

    std::vector<Sent> sent;

    // "METHOD /path?query" of every request, in order.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const Sent& s : sent) out.push_back(s.line);
        return out;
    }

    // A transport that answers from this network; make as many as the code under test needs.
    std::unique_ptr<HttpTransport> transport() { return std::make_unique<Transport>(*this); }

    HttpResponse perform(const HttpRequest& request) {
        Sent s{request, bodyOf(request.body), request.method + " " + pathOf(request.url)};
        s.request.body = nullptr;
        sent.push_back(s);
        if (handler) return handler(s);
        std::pair<std::string, std::string> best;
        std::deque<HttpResponse>* answers = nullptr;
        for (auto& [key, list] : routes_) {
            const auto& [method, suffix] = key;
            const std::string& address = request.url;
            size_t query = address.find('?');
            std::string path = address.substr(0, query);
            bool matches = method == request.method && (endsWith(address, suffix) || endsWith(path, suffix));
            if (matches && suffix.size() >= best.second.size()) {
                best = key;
                answers = &list;
            }
        }
        if (!answers) return {404, R"({"error": "no route for )" + s.line + R"("})"};
        HttpResponse r = answers->front();
        if (answers->size() > 1) answers->pop_front();
        return r;
    }

private:
    class Transport : public HttpTransport {
    public:
        explicit Transport(FakeNetwork& net) : net_(net) {}
        HttpResponse perform(const HttpRequest& request, size_t) override { return net_.perform(request); }

    private:
        FakeNetwork& net_;
    };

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
        for (const HttpBody::Piece& p : body->pieces()) out += p.file.empty() ? p.bytes : readFile(p.file);
        return out;
    }

    std::map<std::pair<std::string, std::string>, std::deque<HttpResponse>> routes_;
};

}  // namespace mw

#include "platform/http.h"

#include "platform/fs.h"
#include "platform/text.h"
#include "platform/url.h"

namespace mw {

void HttpBody::addBytes(std::string bytes) {
    Piece p;
    p.size = int64_t(bytes.size());
    p.bytes = std::move(bytes);
    size_ += p.size;
    pieces_.push_back(std::move(p));
}

void HttpBody::addFile(const std::string& path) {
    FileStat st = statPath(path);
    if (!st.exists) throw FileError("open", path, "no such file or directory", true);
    Piece p;
    p.file = path;
    p.size = st.size;
    size_ += p.size;
    pieces_.push_back(std::move(p));
}

namespace {

constexpr int kMaxRedirects = 10;

std::string originOrNothing(const std::string& url) {
    auto parts = splitUrl(url);
    return parts ? originOf(*parts) : std::string();
}

}  // namespace

HttpResponse followRedirects(const HttpRequest& request, const SingleExchange& once) {
    for (const auto* list : {&request.headers, &request.privateHeaders})
        for (const auto& [name, value] : *list)
            if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
                throw TransportError(methodWord(request.method) + " " + quote(request.url) +
                                     ": invalid header field value for " + quote(name));
    HttpHop hop{request.method, request.url, {}, request.body};
    const std::string origin = originOrNothing(hop.url);
    bool sendPrivate = true;
    auto chooseHeaders = [&] {
        hop.headers.clear();
        auto add = [&](const std::pair<std::string, std::string>& hv) {
            if (!hop.body && equalFold(hv.first, "Content-Type")) return;
            hop.headers.push_back(hv);
        };
        for (const auto& hv : request.headers) add(hv);
        if (sendPrivate)
            for (const auto& hv : request.privateHeaders) add(hv);
    };
    chooseHeaders();
    for (int hops = 0;; ++hops) {
        std::string scheme = lowerAscii(urlScheme(hop.url));
        if (scheme != "http" && scheme != "https")
            throw TransportError(methodWord(request.method) + " " + quote(hop.url) + ": unsupported protocol scheme " +
                                 quote(urlScheme(hop.url)));
        std::string location;
        HttpResponse res = once(hop, location);
        bool redirect = (res.status == 301 || res.status == 302 || res.status == 303 || res.status == 307 ||
                         res.status == 308) &&
                        !location.empty();
        if (!redirect) return res;
        std::string next = resolveReference(hop.url, location);
        if (hops == kMaxRedirects)
            throw TransportError(methodWord(request.method) + " " + quote(next) + ": stopped after " +
                                 std::to_string(kMaxRedirects) + " redirects");
        bool changed = false;
        if (res.status <= 303 && hop.method != "GET" && hop.method != "HEAD") {
            hop.method = "GET";
            hop.body = nullptr;
            changed = true;
        }
        if (sendPrivate && (origin.empty() || originOrNothing(next) != origin)) {
            sendPrivate = false;
            changed = true;
        }
        if (changed) chooseHeaders();
        hop.url = next;
    }
}

std::string methodWord(const std::string& method) {
    std::string out;
    for (size_t i = 0; i < method.size(); ++i) {
        char c = method[i];
        if (i > 0 && c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        out += c;
    }
    return out;
}

}  // namespace mw

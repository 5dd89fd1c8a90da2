// The HTTP transport on WinHTTP: the system's proxy settings and trusted roots. Redirects are
// followed here, not by WinHTTP, so that the private headers (the token) never leave the API's
// own scheme, host and port.
#include "platform/windows/win.h"
// windows.h first: winhttp.h needs its types.
#include <winhttp.h>

#include <chrono>
#include <map>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/text.h"
#include "platform/url.h"

namespace mw {

namespace {

using Clock = std::chrono::steady_clock;
using win::Handle;
using win::widen;

constexpr size_t kBlock = 64 * 1024;

class Internet {
public:
    Internet() = default;
    explicit Internet(HINTERNET h) : h_(h) {}
    ~Internet() {
        if (h_) ::WinHttpCloseHandle(h_);
    }
    Internet(Internet&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
    Internet& operator=(Internet&& o) noexcept {
        std::swap(h_, o.h_);
        return *this;
    }
    HINTERNET get() const { return h_; }

private:
    HINTERNET h_ = nullptr;
};

// What a WinHTTP failure was, in the words a person expects.
std::string cause(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT: return "timeout awaiting the answer";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "no such host";
        case ERROR_WINHTTP_CANNOT_CONNECT: return "connection refused";
        case ERROR_WINHTTP_CONNECTION_ERROR: return "connection reset";
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "TLS handshake failed";
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_INVALID_CA: return "certificate is not trusted";
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return "certificate is not valid for this host";
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return "certificate has expired or is not yet valid";
        case ERROR_WINHTTP_SECURE_CERT_REVOKED: return "certificate has been revoked";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "malformed HTTP response";
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
        case ERROR_WINHTTP_INVALID_URL: return "invalid address";
        default: break;
    }
    std::string text = win::errorMessage(code, ::GetModuleHandleW(L"winhttp.dll"));
    return startsWith(text, "error ") ? "WinHTTP error " + std::to_string(code) : text;
}

// The system's proxy for one address: the user's Internet settings (automatic detection, a
// configuration script or a fixed proxy), else the machine-wide WinHTTP setting.
class ProxyChooser {
public:
    struct Choice {
        std::wstring proxy, bypass;  // empty proxy: connect directly
    };

    Choice choose(HINTERNET session, const std::wstring& url) {
        WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
        Choice choice;
        if (::WinHttpGetIEProxyConfigForCurrentUser(&ie)) {
            if (ie.fAutoDetect || ie.lpszAutoConfigUrl) {
                WINHTTP_AUTOPROXY_OPTIONS auto_{};
                auto_.fAutoLogonIfChallenged = TRUE;
                if (ie.lpszAutoConfigUrl) {
                    auto_.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
                    auto_.lpszAutoConfigUrl = ie.lpszAutoConfigUrl;
                }
                if (ie.fAutoDetect) {
                    auto_.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
                    auto_.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
                }
                WINHTTP_PROXY_INFO info{};
                if (::WinHttpGetProxyForUrl(session, url.c_str(), &auto_, &info)) {
                    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && info.lpszProxy)
                        choice = {info.lpszProxy, info.lpszProxyBypass ? info.lpszProxyBypass : L""};
                    free(info);
                    freeConfig(ie);
                    return choice;
                }
            }
            if (ie.lpszProxy) choice = {ie.lpszProxy, ie.lpszProxyBypass ? ie.lpszProxyBypass : L""};
            freeConfig(ie);
            return choice;
        }
        WINHTTP_PROXY_INFO info{};
        if (::WinHttpGetDefaultProxyConfiguration(&info)) {
            if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && info.lpszProxy)
                choice = {info.lpszProxy, info.lpszProxyBypass ? info.lpszProxyBypass : L""};
            free(info);
        }
        return choice;
    }

private:
    static void free(WINHTTP_PROXY_INFO& info) {
        if (info.lpszProxy) ::GlobalFree(info.lpszProxy);
        if (info.lpszProxyBypass) ::GlobalFree(info.lpszProxyBypass);
    }
    static void freeConfig(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& ie) {
        if (ie.lpszAutoConfigUrl) ::GlobalFree(ie.lpszAutoConfigUrl);
        if (ie.lpszProxy) ::GlobalFree(ie.lpszProxy);
        if (ie.lpszProxyBypass) ::GlobalFree(ie.lpszProxyBypass);
    }
};

class WinHttpTransport : public HttpTransport {
public:
    explicit WinHttpTransport(Duration timeout) : timeout_(timeout) {
        // No agent string: the User-Agent header comes with each request.
        session_ = Internet(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                          WINHTTP_NO_PROXY_BYPASS, 0));
        if (!session_.get()) throw Error("cannot start the HTTP client: " + cause(::GetLastError()));
        DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
#ifdef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
        protocols |= WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
#endif
        // Older systems lack TLS 1.3 and refuse the option as a whole; TLS 1.2 alone then.
        if (!::WinHttpSetOption(session_.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
            protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
            ::WinHttpSetOption(session_.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
        }
    }

    HttpResponse perform(const HttpRequest& request, size_t errorBodyLimit) override {
        auto deadline = Clock::now() + timeout_;
        return followRedirects(request, [&](const HttpHop& hop, std::string& location) {
            return once(hop, request.method, deadline, errorBodyLimit, location);
        });
    }

private:
    // One connection handle per server, kept for the transport's life: WinHTTP keeps the
    // connection under it alive between requests.
    struct Server {
        Internet connection;
        ProxyChooser::Choice proxy;
    };

    // The server's entry, made on first use; nothing when WinHTTP refuses the address.
    Server* serverFor(const UrlParts& parts, const std::string& url) {
        std::string key = originOf(parts);
        auto it = servers_.find(key);
        if (it != servers_.end()) return &it->second;
        Server s;
        s.connection = Internet(
            ::WinHttpConnect(session_.get(), widen(parts.host).c_str(), INTERNET_PORT(parts.port), 0));
        if (!s.connection.get()) return nullptr;
        s.proxy = ProxyChooser().choose(session_.get(), widen(url));
        return &servers_.emplace(key, std::move(s)).first->second;
    }

    HttpResponse once(const HttpHop& hop, const std::string& askedMethod, Clock::time_point deadline,
                      size_t errorBodyLimit, std::string& location) {
        const std::string& method = hop.method;
        const std::string& url = hop.url;
        const HttpBody* body = hop.body;
        // Errors name the method the command asked for, also after a redirect turned it into a GET.
        auto fail = [&](const std::string& why) -> TransportError {
            return TransportError(methodWord(askedMethod) + " " + quote(url) + ": " + why);
        };
        auto failed = [&]() -> TransportError { return fail(cause(::GetLastError())); };
        // Every step may take what is left of the exchange's time, and no more.
        auto remaining = [&]() -> int {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (ms <= 0) throw fail(cause(ERROR_WINHTTP_TIMEOUT));
            return int(std::min<long long>(ms, 0x7fffffff));
        };

        auto parts = splitUrl(url);
        if (!parts) throw fail("malformed address");
        Server* server = serverFor(*parts, url);
        if (!server) throw failed();

        DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
        if (parts->scheme == "https") flags |= WINHTTP_FLAG_SECURE;
        Internet req(::WinHttpOpenRequest(server->connection.get(), widen(method).c_str(), widen(parts->target).c_str(),
                                          nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
        if (!req.get()) throw failed();

        DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
        ::WinHttpSetOption(req.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
        if (!server->proxy.proxy.empty()) {
            WINHTTP_PROXY_INFO info{};
            info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
            info.lpszProxy = server->proxy.proxy.data();
            info.lpszProxyBypass = server->proxy.bypass.empty() ? nullptr : server->proxy.bypass.data();
            ::WinHttpSetOption(req.get(), WINHTTP_OPTION_PROXY, &info, sizeof info);
        }

        std::wstring headers;
        for (const auto& [name, value] : hop.headers) headers += widen(name) + L": " + widen(value) + L"\r\n";
        int64_t length = body ? body->size() : 0;
        // The exact length, also for an empty PUT or POST; never chunked.
        if (body || method == "POST" || method == "PUT") headers += L"Content-Length: " + std::to_wstring(length) + L"\r\n";

        int ms = remaining();
        ::WinHttpSetTimeouts(req.get(), ms, ms, ms, ms);
        DWORD total = length <= 0xFFFFFFFFLL ? DWORD(length) : WINHTTP_IGNORE_REQUEST_TOTAL_LENGTH;
        if (!::WinHttpSendRequest(req.get(), headers.c_str(), DWORD(-1), WINHTTP_NO_REQUEST_DATA, 0, total, 0))
            throw failed();
        if (body) sendBody(req.get(), *body, remaining, fail, failed);

        setReceiveTimeout(req.get(), remaining());
        if (!::WinHttpReceiveResponse(req.get(), nullptr)) throw failed();

        DWORD status = 0, size = sizeof status;
        if (!::WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                   WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
            throw failed();
        location = header(req.get(), WINHTTP_QUERY_LOCATION);

        HttpResponse res;
        res.status = int(status);
        size_t limit = status >= 400 ? errorBodyLimit : SIZE_MAX;
        char buf[kBlock];
        while (res.body.size() < limit) {
            setReceiveTimeout(req.get(), remaining());
            DWORD n = 0;
            size_t want = std::min(sizeof buf, limit - res.body.size());
            if (!::WinHttpReadData(req.get(), buf, DWORD(want), &n)) throw failed();
            if (n == 0) break;
            res.body.append(buf, n);
        }
        return res;
    }

    template <class Remaining, class Fail, class Failed>
    void sendBody(HINTERNET req, const HttpBody& body, Remaining& remaining, Fail& fail, Failed& failed) {
        auto write = [&](const char* data, size_t n) {
            while (n > 0) {
                int ms = remaining();
                ::WinHttpSetOption(req, WINHTTP_OPTION_SEND_TIMEOUT, &ms, sizeof ms);
                DWORD chunk = DWORD(std::min(n, kBlock)), written = 0;
                if (!::WinHttpWriteData(req, data, chunk, &written)) throw failed();
                data += written;
                n -= written;
            }
        };
        for (const HttpBody::Piece& piece : body.pieces()) {
            if (piece.file.empty()) {
                write(piece.bytes.data(), piece.bytes.size());
                continue;
            }
            int64_t sent = 0;
            try {
                readFileBlocks(piece.file, [&](const char* data, size_t n) {
                    size_t room = size_t(std::min<int64_t>(int64_t(n), piece.size - sent));
                    write(data, room);
                    sent += int64_t(room);
                });
            } catch (const TransportError&) {
                throw;
            } catch (const std::exception& e) {
                throw fail(e.what());
            }
            // The promised length has been announced; a file that shrank cannot keep it.
            if (sent != piece.size) throw fail("read " + piece.file + ": the file changed while it was sent");
        }
    }

    static void setReceiveTimeout(HINTERNET req, int ms) {
        ::WinHttpSetOption(req, WINHTTP_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms);
        ::WinHttpSetOption(req, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &ms, sizeof ms);
    }

    static std::string header(HINTERNET req, DWORD which) {
        DWORD size = 0;
        ::WinHttpQueryHeaders(req, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                              WINHTTP_NO_HEADER_INDEX);
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
        std::wstring value(size / sizeof(wchar_t), L'\0');
        if (!::WinHttpQueryHeaders(req, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                                   WINHTTP_NO_HEADER_INDEX))
            return {};
        value.resize(size / sizeof(wchar_t));
        return win::narrow(value);
    }

    Duration timeout_;
    Internet session_;
    std::map<std::string, Server> servers_;
};

}  // namespace

std::unique_ptr<HttpTransport> newHttpTransport(Duration timeout) {
    return std::make_unique<WinHttpTransport>(timeout);
}

}  // namespace mw

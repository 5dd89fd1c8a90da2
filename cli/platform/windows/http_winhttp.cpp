// The HTTP transport on WinHTTP: the system's proxy settings and trusted roots. Each exchange is
// one synchronous run of WinHTTP calls on a thread of ThreadedTransport's; the session is shared
// (WinHTTP sessions are safe to use from several threads) and WinHTTP keeps the connections
// alive between requests. Redirects are followed here, not by WinHTTP, so that the private
// headers (the token) never leave the API's own scheme, host and port.
//
// What WinHTTP does by itself, and what this file does about it:
//
// - Sending a request again. Wine's WinHTTP never does: a kept-alive connection found closed
//   before use is replaced before anything is written, and one that closes after the request
//   went out fails WinHttpReceiveResponse. Microsoft documents automatic retries only as an
//   opt-in (WINHTTP_OPTION_FAILED_CONNECTION_RETRIES: after a 408, a failed TLS handshake, or a
//   send that timed out on a stale connection), which this file never sets. WinHTTP keeps no
//   copy of a body written with WinHttpWriteData, as every body here is, so it cannot send such
//   a request again by itself (where a redirect or a sign-in challenge would need that, it fails
//   with ERROR_WINHTTP_RESEND_REQUEST). Its own redirects are turned off. The re-sends it may
//   make with Windows credentials after a 401 or 407 answer a refusal: that request was not
//   carried out. So a change goes out once; a GET whose connection closed before any answer is
//   sent once more, here.
// - Answers cut short. Wine's WinHTTP ends a body that stops early as if it were complete
//   (and Microsoft documents no error for it): WinHttpReadData reports the end, not an error,
//   when the connection closes with Content-Length bytes still missing or in the middle of a
//   chunked body. The bytes read are compared with Content-Length here. A chunked body cut short
//   cannot be told from a whole one through the API (nothing keeps a trace of the missing last
//   chunk); the layers above catch it where the answer has a checksum or a syntax of its own.
// - Bytes nobody asked for. WinHTTP picks the kept-alive connection for each request itself,
//   and this file cannot see its sockets. Bytes that arrive together with an answer stay in
//   WinHTTP's read buffer and go with the request handle, as long as no read asks for more than
//   the announced length (Wine hands over whatever its buffer holds, then waits for more): reads
//   here never do. Bytes that arrive while a connection waits in the pool are not noticed: Wine
//   checks a pooled connection by peeking at one byte and takes a byte waiting there for a sign
//   of life, so they are read as the next request's answer; Microsoft documents nothing either
//   way. Turning keep-alive off would close that gap at the price of a new connection and TLS
//   handshake for every request; it stays on.
// - Time-outs. WinHTTP's own defaults (30 seconds to receive, 60 to connect) are replaced by the
//   transport's limit for every single operation (resolve, connect, each send and each read),
//   which is what the limit means: a transfer that keeps moving is never cut short.
#include "platform/windows/win.h"
// windows.h first: winhttp.h needs its types.
#include <winhttp.h>
#include <winsock2.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/error.h"
#include "platform/http.h"
#include "platform/text.h"
#include "platform/url.h"

namespace mw {

namespace {

using win::widen;

// Bodies are sent and read in blocks of this size.
constexpr size_t kBlock = 256 * 1024;
// The most memory set aside up front for an answer from its announced length; a larger body
// grows as it arrives, so a wrong or hostile Content-Length cannot claim memory by itself.
constexpr uint64_t kMaxReserve = 64 << 20;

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

bool isTimeout(DWORD code) { return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT; }

// Failures of WinHttpReceiveResponse that mean the connection ended before the first byte of an
// answer: Wine reports an empty answer as an invalid one and hands on the socket's own error for
// a reset; Windows says CONNECTION_ERROR.
bool closedBeforeAnswer(DWORD code) {
    return code == ERROR_WINHTTP_INVALID_SERVER_RESPONSE || code == ERROR_WINHTTP_CONNECTION_ERROR ||
           code == WSAECONNRESET || code == WSAECONNABORTED || code == ERROR_CONNECTION_ABORTED;
}

// What a failure was, in the words a person expects.
std::string cause(DWORD code, const UrlParts& parts) {
    switch (code) {
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "no such host " + quote(parts.host);
        case ERROR_WINHTTP_CANNOT_CONNECT:
        case WSAECONNREFUSED:
            // WinHTTP has one code for a refusal and for a host out of reach.
            return "failed to connect to " + parts.host + " port " + std::to_string(parts.port) +
                   ": connection refused (or the host is out of reach)";
        case ERROR_WINHTTP_CONNECTION_ERROR:
        case WSAECONNRESET:
        case WSAECONNABORTED: return "the connection was reset";
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "TLS handshake failed";
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_INVALID_CA: return "certificate is not trusted";
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return "certificate is not valid for this host";
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return "certificate has expired or is not yet valid";
        case ERROR_WINHTTP_SECURE_CERT_REVOKED: return "certificate has been revoked";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "malformed HTTP response";
        case ERROR_WINHTTP_RESEND_REQUEST:
            return "the server asked for the request again (an authentication challenge); it was not sent again";
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
        case ERROR_WINHTTP_INVALID_URL: return "invalid address";
        default: break;
    }
    bool ours = code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST;
    std::string text = win::errorMessage(code, ours ? ::GetModuleHandleW(L"winhttp.dll") : nullptr);
    return startsWith(text, "error ") ? (ours ? "WinHTTP error " : "system error ") + std::to_string(code) : text;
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

// The connection ended before any answer came (thrown inside one hop, caught in exchange()).
struct AnswerLost {};

// A file's modification time as statPath reports it: nanoseconds since 1970.
int64_t modifiedNs(const BY_HANDLE_FILE_INFORMATION& info) {
    constexpr int64_t kEpochDiff = 116444736000000000LL;  // 1601-01-01 to 1970-01-01 in 100 ns ticks
    int64_t ticks = (int64_t(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    return (ticks - kEpochDiff) * 100;
}

// Whether an open file is no longer the one a body announced: longer or shorter, or written since.
bool changed(HANDLE file, const HttpBody::Piece& piece) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(file, &info)) return true;
    int64_t size = (int64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return size != piece.size || modifiedNs(info) != piece.mtimeNs;
}

std::optional<uint64_t> parseLength(const std::string& text) {
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

class WinHttpClient {
public:
    explicit WinHttpClient(Duration limit) : limit_(limit) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
        limitMs_ = int(std::clamp<long long>(ms, 1, INT_MAX));
        // No agent string: the User-Agent header comes with each request.
        session_ = Internet(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                          WINHTTP_NO_PROXY_BYPASS, 0));
        if (!session_.get()) throw Error("cannot start the HTTP client: " + win::errorMessage(::GetLastError()));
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

    HttpResponse exchange(const HttpRequest& request) {
        Redirects redirects(request);
        for (;;) {
            const HttpHop& hop = redirects.hop();
            std::string location;
            HttpResponse res;
            for (int attempt = 1;; ++attempt) {
                try {
                    res = sendHop(hop, request, redirects, location);
                    break;
                } catch (const AnswerLost&) {
                    if (hop.method != "GET")
                        throw redirects.failure(
                            "the connection closed after the request was sent and before an answer came; "
                            "it was not sent again, since the store may have done it");
                    // A kept-alive connection the server had given up on: once more, on another.
                    if (attempt == 2) throw redirects.failure("the connection closed before an answer came");
                }
            }
            if (redirects.follow(res.status, location)) continue;
            res.privateDroppedAt = redirects.privateDroppedAt();
            if (request.sink && res.status < 400 && !res.body.empty()) {
                request.sink(res.body.data(), res.body.size());  // a 3xx that leads nowhere
                res.body.clear();
            }
            return res;
        }
    }

private:
    // One connection handle per server, kept for the client's life: WinHTTP keeps the
    // connections under it alive between requests.
    struct Server {
        Internet connection;
        ProxyChooser::Choice proxy;
    };

    const Server& serverFor(const UrlParts& parts, const std::string& url, const Redirects& redirects) {
        std::lock_guard<std::mutex> lock(mu_);
        std::string key = originOf(parts);
        auto it = servers_.find(key);
        if (it != servers_.end()) return *it->second;
        auto s = std::make_unique<Server>();
        s->connection = Internet(
            ::WinHttpConnect(session_.get(), widen(parts.host).c_str(), INTERNET_PORT(parts.port), 0));
        if (!s->connection.get()) throw redirects.failure(cause(::GetLastError(), parts));
        s->proxy = ProxyChooser().choose(session_.get(), widen(url));
        return *servers_.emplace(key, std::move(s)).first->second;
    }

    // Sends one hop and reads its answer: the status, Retry-After and the body as the request
    // wants it kept or streamed; location gets the Location header.
    HttpResponse sendHop(const HttpHop& hop, const HttpRequest& request, const Redirects& redirects,
                         std::string& location) {
        auto parts = splitUrl(hop.url);
        if (!parts) throw redirects.failure("malformed address");
        auto failed = [&](DWORD code) -> TransportError {
            if (isTimeout(code)) return redirects.failure("nothing was sent or received for " + formatDuration(limit_));
            return redirects.failure(cause(code, *parts));
        };
        const Server& server = serverFor(*parts, hop.url, redirects);

        DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
        if (parts->scheme == "https") flags |= WINHTTP_FLAG_SECURE;
        Internet req(::WinHttpOpenRequest(server.connection.get(), widen(hop.method).c_str(),
                                          widen(parts->target).c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
        if (!req.get()) throw failed(::GetLastError());
        HINTERNET h = req.get();

        DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
        ::WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
        if (!server.proxy.proxy.empty()) {
            WINHTTP_PROXY_INFO info{};
            info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
            info.lpszProxy = const_cast<wchar_t*>(server.proxy.proxy.c_str());
            info.lpszProxyBypass = server.proxy.bypass.empty() ? nullptr : const_cast<wchar_t*>(server.proxy.bypass.c_str());
            ::WinHttpSetOption(h, WINHTTP_OPTION_PROXY, &info, sizeof info);
        }
        // The limit for each single step, never for the exchange as a whole.
        ::WinHttpSetTimeouts(h, limitMs_, limitMs_, limitMs_, limitMs_);
        ::WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &limitMs_, sizeof limitMs_);

        std::wstring headers;
        for (const auto& [name, value] : hop.headers) headers += widen(name) + L": " + widen(value) + L"\r\n";
        int64_t length = hop.body ? hop.body->size() : 0;
        // The exact length, also for an empty PUT or POST; never chunked.
        if (hop.body || hop.method == "POST" || hop.method == "PUT")
            headers += L"Content-Length: " + std::to_wstring(length) + L"\r\n";
        DWORD total = length <= 0xFFFFFFFFLL ? DWORD(length) : WINHTTP_IGNORE_REQUEST_TOTAL_LENGTH;
        if (!::WinHttpSendRequest(h, headers.c_str(), DWORD(-1), WINHTTP_NO_REQUEST_DATA, 0, total, 0))
            throw failed(::GetLastError());
        if (hop.body) {
            bool refused = false;
            try {
                sendBody(h, *hop.body, request, redirects, failed, refused);
            } catch (const TransportError&) {
                // A server may answer before it has read the whole body (a refusal, then it
                // closes): that answer is the one to report when it is there.
                if (!refused || !::WinHttpReceiveResponse(h, nullptr)) throw;
                return readAnswer(h, hop, request, redirects, failed, location);
            }
        }
        if (!::WinHttpReceiveResponse(h, nullptr)) {
            DWORD code = ::GetLastError();
            if (closedBeforeAnswer(code)) throw AnswerLost{};
            throw failed(code);
        }
        return readAnswer(h, hop, request, redirects, failed, location);
    }

    template <class Failed>
    HttpResponse readAnswer(HINTERNET h, const HttpHop& hop, const HttpRequest& request, const Redirects& redirects,
                            Failed& failed, std::string& location) {
        DWORD status = 0, size = sizeof status;
        if (!::WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                   WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
            throw failed(::GetLastError());
        location = header(h, WINHTTP_QUERY_LOCATION);
        HttpResponse res;
        res.status = int(status);
        res.retryAfter = trimSpace(header(h, WINHTTP_QUERY_RETRY_AFTER));
        std::string block = header(h, WINHTTP_QUERY_RAW_HEADERS_CRLF);
        for (size_t at = 0; at < block.size();) {
            size_t end = block.find('\n', at);
            if (end == std::string::npos) end = block.size();
            addHeaderLine(res.headers, std::string_view(block).substr(at, end - at));
            at = end + 1;
        }
        bool final = !redirects.leadsOn(res.status, location);
        if (final && request.onHeaders) request.onHeaders(res.status, res.headers);
        bool chunked = lowerAscii(header(h, WINHTTP_QUERY_TRANSFER_ENCODING)).find("chunked") != std::string::npos;
        std::optional<uint64_t> announced;
        if (!chunked) announced = parseLength(trimSpace(header(h, WINHTTP_QUERY_CONTENT_LENGTH)));
        // Answers that carry no body whatever their headers say.
        if (status == 204 || status == 304 || hop.method == "HEAD") announced = 0;

        // An error answer, and a redirect's own body (the next step's answer is the one that
        // counts), are kept in memory up to the error limit; only a final answer goes to the sink.
        bool error = status >= 300;
        bool streamed = request.sink && (!error || (request.sinkAnyStatus && final));
        auto tooLarge = [&] {
            return redirects.failure("the answer is larger than " + std::to_string(request.bodyLimit >> 20) +
                                     " MiB, more than any answer of the theme API");
        };
        if (!error && !streamed && announced) {
            if (*announced > request.bodyLimit) throw tooLarge();
            res.body.reserve(size_t(std::min<uint64_t>(*announced, kMaxReserve)));
        }

        static thread_local std::vector<char> buf(kBlock);
        uint64_t received = 0;
        bool cut = false;  // an error answer's body reached its limit: no more is read
        for (;;) {
            size_t want = kBlock;
            // Never more than the announced rest: Wine's WinHTTP hands over whatever its buffer
            // holds, bytes past the announced end included, and then waits for more.
            if (announced) {
                if (received >= *announced) {
                    // One more read finds the end without taking a byte: only then does WinHTTP
                    // put the connection back in its pool (an empty body included).
                    DWORD none = 0;
                    ::WinHttpReadData(h, buf.data(), 1, &none);
                    break;
                }
                want = size_t(std::min<uint64_t>(want, *announced - received));
            } else if (streamed) {
                // A body of no announced length goes to the sink as it comes (an event stream
                // through the live preview): only what is there is asked for, since a read
                // waits until it has all it asked for.
                DWORD ready = 0;
                if (!::WinHttpQueryDataAvailable(h, &ready)) throw failed(::GetLastError());
                if (ready == 0) break;
                want = std::min<size_t>(want, ready);
            }
            if (error && !streamed) {
                size_t room = request.errorBodyLimit - std::min(request.errorBodyLimit, res.body.size());
                if (room == 0) {
                    cut = true;
                    break;
                }
                want = std::min(want, room);
            }
            DWORD n = 0;
            if (!::WinHttpReadData(h, buf.data(), DWORD(want), &n)) throw failed(::GetLastError());
            if (n == 0) break;
            received += n;
            if (request.progress) request.progress(0, int64_t(received));
            if (streamed) {
                request.sink(buf.data(), n);
                continue;
            }
            if (!error && res.body.size() + n > request.bodyLimit) throw tooLarge();
            res.body.append(buf.data(), n);
        }
        // WinHTTP ends a body that stops short without a word: its announced length tells.
        if (!cut && announced && received < *announced)
            throw redirects.failure("the connection closed after " + std::to_string(received) + " of the answer's " +
                                    std::to_string(*announced) + " bytes");
        return res;
    }

    // Writes a body's pieces; a file is read as it goes, and its last bytes are written only once
    // the file is known to be the one that was announced: a file that changed while it was sent
    // fails the exchange before its end reaches the server.
    // refused: set when the connection took no more of the body.
    template <class Failed>
    void sendBody(HINTERNET h, const HttpBody& body, const HttpRequest& request, const Redirects& redirects,
                  Failed& failed, bool& refused) {
        int64_t total = 0;
        auto write = [&](const char* data, size_t n) {
            while (n > 0) {
                DWORD written = 0;
                if (!::WinHttpWriteData(h, data, DWORD(std::min(n, kBlock)), &written)) {
                    refused = true;
                    throw failed(::GetLastError());
                }
                data += written;
                n -= written;
                total += written;
                if (request.progress) request.progress(total, 0);
            }
        };
        static thread_local std::vector<char> buf(kBlock);
        for (const HttpBody::Piece& piece : body.pieces()) {
            if (piece.scratch) {
                for (int64_t at = 0; at < piece.size;) {
                    size_t n = piece.scratch->readAt(at, buf.data(), size_t(std::min<int64_t>(int64_t(kBlock), piece.size - at)));
                    if (n == 0) throw redirects.failure("read the temporary file: it ended early");
                    write(buf.data(), n);
                    at += int64_t(n);
                }
                continue;
            }
            if (piece.file.empty()) {
                write(piece.bytes.data(), piece.bytes.size());
                continue;
            }
            win::Handle file(::CreateFileW(win::filePath(piece.file).c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
            if (!file.valid())
                throw redirects.failure("open " + piece.file + ": " + win::errorMessage(::GetLastError()));
            const std::string changedText = "read " + piece.file + ": the file changed while it was sent";
            int64_t sent = 0;
            if (piece.size == 0 && changed(file.get(), piece)) throw redirects.failure(changedText);
            while (sent < piece.size) {
                DWORD want = DWORD(std::min<int64_t>(int64_t(kBlock), piece.size - sent)), n = 0;
                if (!::ReadFile(file.get(), buf.data(), want, &n, nullptr))
                    throw redirects.failure("read " + piece.file + ": " + win::errorMessage(::GetLastError()));
                if (n == 0 || (sent + n == piece.size && changed(file.get(), piece)))
                    throw redirects.failure(changedText);
                write(buf.data(), n);
                sent += n;
            }
        }
    }

    static std::string header(HINTERNET h, DWORD which) {
        DWORD size = 0;
        ::WinHttpQueryHeaders(h, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                              WINHTTP_NO_HEADER_INDEX);
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
        std::wstring value(size / sizeof(wchar_t), L'\0');
        if (!::WinHttpQueryHeaders(h, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                                   WINHTTP_NO_HEADER_INDEX))
            return {};
        value.resize(size / sizeof(wchar_t));
        return win::narrow(value);
    }

    Duration limit_;
    int limitMs_ = 0;
    Internet session_;
    std::mutex mu_;
    std::map<std::string, std::unique_ptr<Server>> servers_;
};

}  // namespace

std::unique_ptr<HttpTransport> newHttpTransport(Duration limit) {
    // The client is shared with the exchange function, so that it outlives the threads that
    // run exchanges.
    auto client = std::make_shared<WinHttpClient>(limit);
    return std::make_unique<ThreadedTransport>([client](const HttpRequest& r) { return client->exchange(r); });
}

}  // namespace mw

// The HTTP transport on libcurl. Redirects are followed here, not by libcurl, so that the
// private headers (the token) never leave the API's own scheme, host and port.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/system.h"
#include "platform/text.h"

namespace mw {

namespace {

// Walks a body's pieces for libcurl's read callback; can start over when libcurl rewinds.
class BodyReader {
public:
    explicit BodyReader(const HttpBody* body) : body_(body) {}
    ~BodyReader() { closeFile(); }

    size_t read(char* dest, size_t max) {
        const auto& pieces = body_->pieces();
        while (index_ < pieces.size()) {
            const auto& p = pieces[index_];
            if (p.file.empty()) {
                size_t n = std::min(max, p.bytes.size() - offset_);
                std::memcpy(dest, p.bytes.data() + offset_, n);
                offset_ += n;
                if (offset_ == p.bytes.size()) next();
                if (n > 0) return n;
                continue;
            }
            if (!file_) {
                file_ = std::fopen(p.file.c_str(), "rb");
                if (!file_) {
                    failure_ = "open " + p.file + ": " + std::strerror(errno);
                    return CURL_READFUNC_ABORT;
                }
            }
            size_t want = size_t(std::min<int64_t>(int64_t(max), p.size - int64_t(offset_)));
            size_t n = want == 0 ? 0 : std::fread(dest, 1, want, file_);
            if (n == 0 && want > 0) {
                failure_ = "read " + p.file + ": the file changed while it was sent";
                return CURL_READFUNC_ABORT;
            }
            offset_ += n;
            if (int64_t(offset_) == p.size) next();
            if (n > 0) return n;
        }
        return 0;
    }

    void rewind() {
        closeFile();
        index_ = 0;
        offset_ = 0;
    }

    const std::string& failure() const { return failure_; }

private:
    void next() {
        closeFile();
        ++index_;
        offset_ = 0;
    }
    void closeFile() {
        if (file_) std::fclose(file_);
        file_ = nullptr;
    }

    const HttpBody* body_;
    size_t index_ = 0;
    size_t offset_ = 0;
    FILE* file_ = nullptr;
    std::string failure_;
};

struct Sink {
    CURL* handle;
    std::string body;
    size_t errorLimit;
    bool cut = false;
};

// Answer bodies are read in blocks of this size (libcurl's default is 16 KiB): a pulled image
// of a few megabytes then takes a few dozen reads instead of hundreds.
constexpr long kReceiveBuffer = 256 * 1024;
// The most memory set aside up front for an answer from its announced length; a larger body
// grows as it arrives, so a wrong or hostile Content-Length cannot claim memory by itself.
constexpr curl_off_t kMaxReserve = 64 << 20;

size_t onWrite(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
    if (sink->body.empty() && status < 400) {
        curl_off_t length = -1;
        if (curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
            sink->body.reserve(size_t(std::min(length, kMaxReserve)));
    }
    if (status >= 400) {
        size_t room = sink->errorLimit - std::min(sink->errorLimit, sink->body.size());
        if (n >= room) {
            // Enough of an error answer: keep the limit and stop reading.
            sink->body.append(data, room);
            sink->cut = true;
            return n == room ? n : 0;
        }
    }
    sink->body.append(data, n);
    return n;
}

size_t onRead(char* dest, size_t size, size_t count, void* user) {
    return static_cast<BodyReader*>(user)->read(dest, size * count);
}

int onSeek(void* user, curl_off_t offset, int origin) {
    if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    static_cast<BodyReader*>(user)->rewind();
    return CURL_SEEKFUNC_OK;
}

// strerror() in lower case, as the causes of other errors read.
std::string systemReason(long err) {
    std::string r = std::strerror(int(err));
    if (!r.empty() && r[0] >= 'A' && r[0] <= 'Z' && !(r.size() > 1 && r[1] >= 'A' && r[1] <= 'Z'))
        r[0] = char(r[0] - 'A' + 'a');
    return r;
}

// libcurl's "Failed to connect to H port P after N ms: Couldn't connect to server" hides the
// reason and varies with timing: "failed to connect to H port P: connection refused".
std::string connectFailure(std::string text, long osError) {
    const std::string vague = ": Couldn't connect to server";
    if (endsWith(text, vague)) text.erase(text.size() - vague.size());
    size_t after = text.rfind(" after ");
    if (after != std::string::npos && endsWith(text, " ms")) text.erase(after);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = char(text[0] - 'A' + 'a');
    return text + ": " + systemReason(osError);
}

class CurlTransport : public HttpTransport {
public:
    explicit CurlTransport(Duration timeout) : timeout_(timeout) {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        handle_ = curl_easy_init();
        if (!handle_) throw Error("cannot start the HTTP client");
    }
    ~CurlTransport() override { curl_easy_cleanup(handle_); }

    HttpResponse perform(const HttpRequest& request, size_t errorBodyLimit) override {
        auto deadline = std::chrono::steady_clock::now() + timeout_;
        return followRedirects(request, [&](const HttpHop& hop, std::string& location) {
            return once(hop, request.method, deadline, errorBodyLimit, location);
        });
    }

private:
    HttpResponse once(const HttpHop& hop, const std::string& askedMethod,
                      std::chrono::steady_clock::time_point deadline, size_t errorBodyLimit, std::string& location) {
        const std::string& method = hop.method;
        const std::string& url = hop.url;
        const HttpBody* body = hop.body;
        // Errors name the method the command asked for, also after a redirect turned it into a GET.
        auto fail = [&](const std::string& cause) -> TransportError {
            return TransportError(methodWord(askedMethod) + " " + quote(url) + ": " + cause);
        };
        auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0) throw fail("timeout awaiting the answer");

        CURL* h = handle_;
        curl_easy_reset(h);  // keeps the live connection
        char errbuf[CURL_ERROR_SIZE] = {0};
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(remaining.count()));
        curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBuffer);
        std::string caFile = getEnv("SSL_CERT_FILE"), caDir = getEnv("SSL_CERT_DIR");
        if (!caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
        if (!caDir.empty()) curl_easy_setopt(h, CURLOPT_CAPATH, caDir.c_str());

        struct curl_slist* headers = nullptr;
        bool hasContentType = false;
        for (const auto& [name, value] : hop.headers) {
            if (equalFold(name, "Content-Type")) hasContentType = true;
            headers = curl_slist_append(headers, (name + ": " + value).c_str());
        }
        headers = curl_slist_append(headers, "Expect:");  // no 100-continue pause before a body
        if (!hasContentType) headers = curl_slist_append(headers, "Content-Type:");
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

        BodyReader reader(body);
        if (body) {
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body->size()));
            curl_easy_setopt(h, CURLOPT_READFUNCTION, onRead);
            curl_easy_setopt(h, CURLOPT_READDATA, &reader);
            curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, onSeek);
            curl_easy_setopt(h, CURLOPT_SEEKDATA, &reader);
            if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        } else if (method == "GET") {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        } else if (method == "POST" || method == "PUT") {
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
            if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        } else {
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        }

        Sink sink{h, {}, errorBodyLimit};
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onWrite);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

        CURLcode code = curl_easy_perform(h);
        curl_slist_free_all(headers);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
        if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && sink.cut)) {
            if (code == CURLE_ABORTED_BY_CALLBACK || !reader.failure().empty()) {
                if (!reader.failure().empty()) throw fail(reader.failure());
            }
            std::string cause = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(code);
            long osError = 0;
            if (code == CURLE_COULDNT_CONNECT && curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osError) == CURLE_OK &&
                osError != 0)
                cause = connectFailure(cause, osError);
            throw fail(cause);
        }
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        char* redirect = nullptr;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect);
        location = redirect ? redirect : "";
        HttpResponse res;
        res.status = int(status);
        res.body = std::move(sink.body);
        return res;
    }

    CURL* handle_;
    Duration timeout_;
};

}  // namespace

std::unique_ptr<HttpTransport> newHttpTransport(Duration timeout) {
    return std::make_unique<CurlTransport>(timeout);
}

}  // namespace mw

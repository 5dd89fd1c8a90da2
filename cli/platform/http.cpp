/*
 * Keeps request bodies as ordered pieces with a running size, works out what each step of a
 * redirected exchange sends, and runs blocking exchanges on worker threads. For redirects the
 * order is hop(), send, then follow() with the answer's status and Location, repeated until
 * follow() returns false. The threads share one mutex over a job queue and a finished queue:
 * start() fills the first, a worker carries a job to the second, and wait() empties that in order
 * of finishing.
 */
#include "platform/http.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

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
    // The checks come before the body is touched, so a throw leaves pieces and total as they were.
    // Only the path is kept, not an open file.
    checkReadable(path);
    FileStat st = statPath(path);
    if (!st.exists) throw FileError("open", path, "no such file or directory", true);
    Piece p;
    p.file = path;
    p.size = st.size;
    p.mtimeNs = st.mtimeNs;
    size_ += p.size;
    pieces_.push_back(std::move(p));
}

void HttpBody::addScratch(std::shared_ptr<const ScratchFile> file) {
    Piece p;
    p.size = file->size();
    p.scratch = std::move(file);
    size_ += p.size;
    pieces_.push_back(std::move(p));
}

HttpResponse HttpTransport::perform(const HttpRequest& request) {
    start(0, request);
    for (;;) {
        // The hour bounds one wait, not the exchange: an empty result just loops again.
        std::optional<HttpDone> done = wait(std::chrono::hours(1));
        if (!done) continue;
        if (done->error) std::rethrow_exception(done->error);
        return std::move(done->response);
    }
}

namespace {

constexpr int kMaxRedirects = 10;

std::string originOrNothing(const std::string& url) {
    auto parts = splitUrl(url);
    return parts ? originOf(*parts) : std::string();
}

}  // namespace

Redirects::Redirects(const HttpRequest& request) : request_(request) {
    // The explicit length 3 puts the NUL into the search set; a plain C string would end before
    // it. The error quotes the field's name, not its value.
    for (const auto* list : {&request.headers, &request.privateHeaders})
        for (const auto& [name, value] : *list)
            if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
                throw TransportError(methodWord(request.method) + " " + quote(request.url) +
                                     ": invalid header field value for " + quote(name));
    hop_ = HttpHop{request.method, request.url, {}, request.body};
    origin_ = originOrNothing(hop_.url);
    chooseHeaders();
}

void Redirects::chooseHeaders() {
    hop_.headers.clear();
    auto add = [&](const std::pair<std::string, std::string>& hv) {
        // A step without a body carries no Content-Type, whether the request never had a body or
        // follow() took it away.
        if (!hop_.body && equalFold(hv.first, "Content-Type")) return;
        hop_.headers.push_back(hv);
    };
    for (const auto& hv : request_.headers) add(hv);
    if (sendPrivate_)
        for (const auto& hv : request_.privateHeaders) add(hv);
}

const HttpHop& Redirects::hop() const {
    // Checked at each step, so a redirect to an ftp address passes follow() and fails here.
    std::string scheme = lowerAscii(urlScheme(hop_.url));
    if (scheme != "http" && scheme != "https")
        throw failure("unsupported protocol scheme " + quote(urlScheme(hop_.url)));
    return hop_;
}

bool Redirects::leadsOn(int status, const std::string& location) const {
    return request_.followRedirects && !location.empty() &&
           (status == 301 || status == 302 || status == 303 || status == 307 || status == 308);
}

bool Redirects::follow(int status, const std::string& location) {
    if (!leadsOn(status, location)) return false;
    std::string next = resolveReference(hop_.url, location);
    // Ten redirects are followed and the eleventh throws, naming the address that would have come
    // next.
    if (redirects_ == kMaxRedirects)
        throw TransportError(methodWord(request_.method) + " " + quote(next) + ": stopped after " +
                             std::to_string(kMaxRedirects) + " redirects");
    ++redirects_;
    bool changed = false;
    // leadsOn() has let through only 301, 302, 303, 307 and 308, so this picks the first three. A
    // PUT answered with 302 goes on as a GET; with 307 it stays a PUT with its body.
    if (status <= 303 && hop_.method != "GET" && hop_.method != "HEAD") {
        hop_.method = "GET";
        hop_.body = nullptr;
        changed = true;
    }
    // Two addresses that cannot be split would both give "" and compare equal, so an empty first
    // origin counts as a mismatch. Nothing sets sendPrivate_ back to true, so returning to the
    // first origin does not restore the private headers.
    if (sendPrivate_ && (origin_.empty() || originOrNothing(next) != origin_)) {
        sendPrivate_ = false;
        droppedAt_ = next;
        changed = true;
    }
    hop_.url = next;
    if (changed) chooseHeaders();
    return true;
}

TransportError Redirects::failure(const std::string& cause) const {
    return TransportError(methodWord(request_.method) + " " + quote(hop_.url) + ": " + cause);
}

void addHeaderLine(HttpHeaders& headers, std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    auto trim = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
        return s;
    };
    if (line.empty() || startsWith(line, "HTTP/")) return;
    // After "X: a", a line " b" makes the value "a b"; a continuation before any field is dropped.
    if (line.front() == ' ' || line.front() == '\t') {
        if (!headers.empty()) {
            std::string& value = headers.back().second;
            std::string_view more = trim(line);
            if (!value.empty() && !more.empty()) value += ' ';
            value += more;
        }
        return;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return;
    headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
}

std::string headerValue(const HttpHeaders& headers, std::string_view name) {
    for (const auto& [k, v] : headers)
        if (k.size() == name.size() && lowerAscii(k) == lowerAscii(name)) return v;
    return {};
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

// ---- several exchanges on threads

struct ThreadedTransport::Pool {
    struct Job {
        uint64_t tag;
        const HttpRequest* request;
    };

    explicit Pool(Exchange e) : exchange(std::move(e)) {}

    void work() {
        std::unique_lock<std::mutex> lock(mu);
        for (;;) {
            jobReady.wait(lock, [&] { return stopping || !jobs.empty(); });
            // Tested before the queue is looked at, so jobs not yet begun are dropped on shutdown.
            if (stopping) return;
            Job job = jobs.front();
            jobs.pop_front();
            ++busy;
            // Held during the exchange, the lock would block start() and wait() and let only one
            // exchange run at a time.
            lock.unlock();
            HttpDone done;
            done.tag = job.tag;
            try {
                done.response = exchange(*job.request);
            } catch (...) {
                // An exception leaving the thread function would end the process, so it travels in
                // the result instead.
                done.error = std::current_exception();
            }
            lock.lock();
            --busy;
            finished.push_back(std::move(done));
            doneReady.notify_all();
        }
    }

    Exchange exchange;
    std::mutex mu;
    std::condition_variable jobReady, doneReady;
    std::deque<Job> jobs;
    std::deque<HttpDone> finished;
    std::vector<std::thread> threads;
    size_t busy = 0;
    size_t underWay = 0;  // started, not yet handed back
    bool stopping = false;
};

ThreadedTransport::ThreadedTransport(Exchange exchange) : pool_(std::make_unique<Pool>(std::move(exchange))) {}

ThreadedTransport::~ThreadedTransport() {
    {
        std::lock_guard<std::mutex> lock(pool_->mu);
        pool_->stopping = true;
    }
    pool_->jobReady.notify_all();
    // A worker in the middle of an exchange finishes it first, so destruction can take that long.
    // The pool must outlive the workers, which hold a plain pointer to it.
    for (std::thread& t : pool_->threads) t.join();
}

void ThreadedTransport::start(uint64_t tag, const HttpRequest& request) {
    std::lock_guard<std::mutex> lock(pool_->mu);
    pool_->jobs.push_back({tag, &request});
    ++pool_->underWay;
    // The job just queued is counted. With two threads, one busy and one job already waiting, 1 +
    // 2 > 2 adds a third thread; threads then stay until the destructor.
    if (pool_->busy + pool_->jobs.size() > pool_->threads.size())
        pool_->threads.emplace_back([pool = pool_.get()] { pool->work(); });
    pool_->jobReady.notify_one();
}

std::optional<HttpDone> ThreadedTransport::wait(Duration timeout) {
    std::unique_lock<std::mutex> lock(pool_->mu);
    // Without this, a call with nothing started would sleep for the whole timeout.
    if (pool_->underWay == 0) return std::nullopt;
    if (!pool_->doneReady.wait_for(lock, timeout, [&] { return !pool_->finished.empty(); })) return std::nullopt;
    HttpDone done = std::move(pool_->finished.front());
    pool_->finished.pop_front();
    --pool_->underWay;
    return done;
}

}  // namespace mw

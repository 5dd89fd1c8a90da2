#include "devstore/server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "build_settings.h"
#include "platform/error.h"
#include "platform/text.h"
#include "platform/url.h"

#ifndef DEVSTORE_STARTER_DIR
// Used when neither the build nor Options names a starter folder. Being relative, it is looked up
// from the directory the process runs in.
#define DEVSTORE_STARTER_DIR "starter/base"
#endif

namespace devstore {

namespace {

// Whether this worker thread's current request reached our handler. httplib calls the error
// handler for every answer of 400 or more; only those it made itself (a request it could not
// read, a method it does not route) get our JSON error body.
thread_local bool handledHere = false;

// An answer that serve() sends in place of the Api's. An empty location sends no Location header,
// and an empty contentType sends the body without a type.
struct CannedAnswer {
    int status = 200;
    std::string body, contentType, location;
};

// The path is decoded, relative to the API base and without the query: a request for kApiPrefix +
// "/themes?x=1" looks for "GET /themes".
std::string overrideKey(const std::string& method, const std::string& path) { return method + " " + path; }

// Texts for the answers httplib makes itself, where no handler of ours has a better message.
std::string reasonText(int status) {
    switch (status) {
        case 400: return "bad request";
        case 404: return "no such endpoint";
        case 405: return "method not allowed";
        case 413: return "the request is too large";
        case 414: return "the request target is too long";
        default: return "the request failed with status " + std::to_string(status);
    }
}

// Ends the server side of every connection that clients hold open to this port. httplib's
// workers wait out the keep-alive time of an idle connection before they notice a stop; a
// shut-down socket reads as closed at once.
void closeClientConnections(int port) {
    // With an error code passed in, a folder that cannot be opened gives an empty loop instead of
    // an exception, and no connection is closed.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        int fd = -1;
        try {
            // Each entry here is named after the number of an open descriptor of this process.
            fd = std::stoi(entry.path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        int listening = 0;
        socklen_t optLen = sizeof listening;
        // getsockname fails for files and pipes, which sorts them out. Only IPv4 sockets matter,
        // since start binds 127.0.0.1.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.ss_family != AF_INET) continue;
        // This compares the socket's own port, not its peer's. A client within the same process
        // has the server's port as its peer, so its end is left alone.
        if (ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port) != port) continue;
        // The listening socket has the same port but is httplib's to stop. The connections are
        // shut down and not closed, because closing would free descriptor numbers that the workers
        // still use.
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optLen) != 0 || listening) continue;
        ::shutdown(fd, SHUT_RDWR);
    }
}

}  // namespace

std::string Request::header(const std::string& name) const {
    // Names are compared without regard to case, as HTTP asks. A missing header and an empty one
    // both give "".
    for (const auto& [k, v] : headers)
        if (mw::lowerAscii(k) == mw::lowerAscii(name)) return v;
    return "";
}

struct Server::Impl {
    // Members are initialised in the order they are declared: the store needs options, the token
    // comes from the store, and the api takes all three. Moving one of these lines can make a
    // constructor read a member that does not exist yet.
    Options options;
    bool tls;
    ThemeStore store;
    std::string token;
    Api api;
    std::mutex mu;  // store, api and overrides
    std::map<std::string, CannedAnswer> overrides;

    // Separate from mu so that reading the log does not wait for a request in progress. The two
    // are never held together, so their order cannot cause a deadlock.
    std::mutex logMu;
    std::vector<Request> log;

    // Non-null from start to stop; both use it to tell whether the server is running.
    std::unique_ptr<httplib::Server> http;
    std::thread thread;
    // 0 until the first start. stop leaves it as it is, so the addresses still name the last port
    // used.
    int port = 0;

    // The store's URL stays empty here because the port is not known yet; start fills it in.
    explicit Impl(Options o)
        : options(std::move(o)),
          tls(!options.certFile.empty() && !options.keyFile.empty()),
          store(options.dataDir.empty() ? throw mw::Error("the local store needs a data folder") : options.dataDir),
          token(store.token(options.token, mw::kTokenPrefix)),
          api(store, StoreSettings{options.storeName, options.storeHandle, "", token,
                                   options.starterDir.empty() ? DEVSTORE_STARTER_DIR : options.starterDir,
                                   options.refuseBrokenTemplates}) {}

    std::string scheme() const { return tls ? "https" : "http"; }

    // The request target split at "?", and its path relative to the API base when it is below it.
    struct Target {
        bool api = false;
        std::string path;  // escaped; relative to the base when api
        std::string query;
    };
    static Target splitTarget(const std::string& target) {
        Target t;
        size_t q = target.find('?');
        t.path = target.substr(0, q);
        if (q != std::string::npos) t.query = target.substr(q + 1);
        std::string prefix = kApiPrefix;
        // The slash keeps a path that merely begins with the same letters out of the API. The
        // prefix followed by "/themes?page=2" gives the path "/themes" and the query "page=2"; the
        // prefix alone gives an empty path.
        if (t.path == prefix || mw::startsWith(t.path, prefix + "/")) {
            t.api = true;
            t.path.erase(0, prefix.size());
        }
        return t;
    }

    static std::vector<Part> partsOf(const httplib::Request& req) {
        std::vector<Part> parts;
        for (const auto& [name, f] : req.files) parts.push_back(Part{f.name, f.filename, f.content_type, f.content});
        return parts;
    }

    // The request is copied before the lock is taken, so other threads wait only for the push, not
    // for a large body to be copied.
    void record(const httplib::Request& req, const std::string& decodedPath) {
        if (!options.recordRequests) return;
        Request r;
        r.method = req.method;
        r.target = req.target;
        for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
        r.body = req.body;
        r.parts = partsOf(req);
        r.remotePort = req.remote_port;
        r.path = decodedPath;
        std::lock_guard<std::mutex> lock(logMu);
        log.push_back(std::move(r));
    }

    void serve(const httplib::Request& req, httplib::Response& res) {
        // Set before anything can fail, so that the error handler in start leaves error answers
        // made from here on as they are.
        handledHere = true;
        Target target = splitTarget(req.target);
        // Plus::Itself keeps a "+" in the path as a plus; reading it as a blank belongs to form
        // data.
        std::string path = mw::percentDecode(target.path, mw::Plus::Itself);
        record(req, path);
        Answer answer;
        if (target.api) {
            // Held until the answer is complete, so API requests run one at a time and the owner's
            // methods never see one half done.
            std::lock_guard<std::mutex> lock(mu);
            auto it = overrides.find(overrideKey(req.method, path));
            if (it != overrides.end()) {
                answer.status = it->second.status;
                answer.body = it->second.body;
                answer.contentType = it->second.contentType;
                answer.location = it->second.location;
            } else {
                ApiRequest a;
                a.method = req.method;
                // The Api gets the path still escaped, unlike the override lookup above, so an
                // escaped slash stays inside its segment when the path is split.
                a.path = target.path;
                a.query = target.query;
                a.authorization = req.get_header_value("Authorization");
                a.body = req.body;
                a.multipart = req.is_multipart_form_data();
                a.parts = partsOf(req);
                answer = api.handle(a);
            }
        } else if (req.method == "GET" || req.method == "HEAD") {
            std::lock_guard<std::mutex> lock(mu);
            answer = api.storefront(PageRequest{path, target.query, req.get_header_value("Cookie")});
        } else {
            answer = errorAnswer(404, "no such endpoint: " + req.method + " " + path);
        }
        res.status = answer.status;
        if (!answer.location.empty()) res.set_header("Location", answer.location);
        for (const auto& [name, value] : answer.headers) res.set_header(name, value);
        // set_content would add a Content-Type header, so a body without a type, such as a
        // redirect's, is assigned directly.
        if (answer.contentType.empty())
            res.body = std::move(answer.body);
        else
            res.set_content(std::move(answer.body), answer.contentType);
    }

    void setCanned(const std::string& method, const std::string& path, CannedAnswer answer) {
        std::lock_guard<std::mutex> lock(mu);
        overrides[overrideKey(method, path)] = std::move(answer);
    }

    // The caller must hold mu and keep it for as long as it uses the reference. This method does
    // not lock it, because a std::mutex cannot be taken twice by one thread.
    Theme& theme(const std::string& id) {
        Theme* t = store.find(id);
        if (!t) throw mw::Error("no theme with id " + mw::quote(id));
        return *t;
    }

};

Server::Server(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// The listening thread must be joined first: destroying a std::thread that is still joinable ends
// the program.
Server::~Server() { stop(); }

int Server::start(int port) {
    if (impl_->http) throw mw::Error("the local store is already running");
    Impl& s = *impl_;
    if (s.tls) {
        s.http = std::make_unique<httplib::SSLServer>(s.options.certFile.c_str(), s.options.keyFile.c_str());
        if (!s.http->is_valid()) {
            // Without the reset, a later start would report a server already running.
            s.http.reset();
            throw mw::Error("cannot use the certificate " + s.options.certFile + " with the key " + s.options.keyFile);
        }
    } else {
        s.http = std::make_unique<httplib::Server>();
    }
    httplib::Server& http = *s.http;
    // A connection holds a thread of the pool for as long as it stays open, and connections beyond
    // the pool wait unserved until one closes: room for clients with up to 64 requests in flight.
    http.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // A command sends all its requests over one connection, and a watch loop may sit idle a while.
    http.set_keep_alive_max_count(1000000);
    // Seconds. This is also how long an idle worker could hold up stop() if closeClientConnections
    // did not wake it.
    http.set_keep_alive_timeout(60);
    // 2 GiB, or 2147483648 bytes. The cast matters because the value does not fit a 32-bit int.
    http.set_payload_max_length(size_t(1) << 31);
    // An answer goes out as a header write and a body write; without this the second waits for
    // the client's delayed acknowledgement of the first.
    http.set_tcp_nodelay(true);

    auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->serve(req, res); };
    // Every path of every method reaches serve(), which routes by itself: the API path must be
    // split before it is decoded, and overrides must answer paths no endpoint knows.
    http.Get(".*", handler);
    http.Post(".*", handler);
    http.Put(".*", handler);
    http.Patch(".*", handler);
    http.Delete(".*", handler);
    http.Options(".*", handler);
    // Pool threads serve many requests, so the flag is cleared before each one is routed.
    http.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        handledHere = false;
        return httplib::Server::HandlerResponse::Unhandled;
    });
    http.set_error_handler(httplib::Server::HandlerWithResponse([this](const httplib::Request& req,
                                                                      httplib::Response& res) {
        if (handledHere) return httplib::Server::HandlerResponse::Unhandled;
        // The method is empty when not even the request line could be read; there is nothing
        // useful to record then.
        if (!req.method.empty()) impl_->record(req, mw::percentDecode(Impl::splitTarget(req.target).path, mw::Plus::Itself));
        Answer a = errorAnswer(res.status, reasonText(res.status));
        res.set_content(a.body, a.contentType);
        return httplib::Server::HandlerResponse::Handled;
    }));
    // A request that httplib cannot read gets its error answer without passing the pre-routing
    // handler. Clearing the flag after each answer keeps the previous request on this thread from
    // hiding that error.
    http.set_logger([](const httplib::Request&, const httplib::Response&) { handledHere = false; });

    // httplib listens with a backlog of 5; a client that opens many connections at once overflows
    // it, and the kernel then resets some of them. Linux takes a second listen() on the socket as
    // a new backlog.
    int listening = -1;
    // This callback replaces httplib's own, so it has to apply the default options itself before
    // it notes the socket.
    http.set_socket_options([&listening](socket_t sock) {
        httplib::default_socket_options(sock);
        listening = sock;
    });
    int bound = port == 0 ? http.bind_to_any_port("127.0.0.1") : (http.bind_to_port("127.0.0.1", port) ? port : -1);
    // The callback above refers to a local variable, so it must be gone before start returns.
    http.set_socket_options(httplib::default_socket_options);
    if (bound <= 0) {
        s.http.reset();
        throw mw::Error("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    if (listening >= 0) ::listen(listening, SOMAXCONN);
    s.port = bound;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        // storeURL() reads the port, so this has to follow the assignment above, and it comes
        // before the first request is served.
        s.api.settings().url = storeURL();
    }
    // The thread uses the server object by reference; stop joins the thread before it destroys the
    // object.
    s.thread = std::thread([&http] { http.listen_after_bind(); });
    // stop() only ends a server that has begun listening.
    for (int i = 0; i < 5000 && !http.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return bound;
}

// The order counts: stop accepting, wake the workers held by idle connections, join the thread,
// and only then free the server. A second call, such as the destructor's after an explicit stop,
// finds http null and returns.
void Server::stop() {
    Impl& s = *impl_;
    if (!s.http) return;
    s.http->stop();
    closeClientConnections(s.port);
    if (s.thread.joinable()) s.thread.join();
    s.http.reset();
}

int Server::port() const { return impl_->port; }

std::string Server::storeURL() const { return impl_->scheme() + "://127.0.0.1:" + std::to_string(impl_->port); }

std::string Server::baseURL() const { return storeURL() + kApiPrefix; }

const std::string& Server::token() const { return impl_->token; }

const std::string& Server::dataDir() const { return impl_->store.dataDir(); }

// Applies only to targets below the API base. A second call for the same method and path replaces
// the first answer.
void Server::override(const std::string& method, const std::string& path, int status, const std::string& body,
                      const std::string& contentType) {
    impl_->setCanned(method, path, CannedAnswer{status, body, contentType, ""});
}

void Server::refuse(const std::string& method, const std::string& path, int status, const std::string& message) {
    // The body comes from errorAnswer, like the server's own errors, so a client reads a refusal
    // in the form it already knows.
    impl_->setCanned(method, path, CannedAnswer{status, errorAnswer(status, message, filePathOf(path)).body,
                                                "application/json", ""});
}

void Server::redirect(const std::string& method, const std::string& path, int status, const std::string& location) {
    impl_->setCanned(method, path, CannedAnswer{status, "", "", location});
}

void Server::clearOverrides() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->overrides.clear();
}

std::string Server::addTheme(const std::string& name, const std::string& role, bool editable,
                             const std::string& license, const std::map<std::string, std::string>& files) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    ThemeRecord r;
    r.name = name;
    // A theme to be published is created unpublished and then goes through publish(), the same way
    // setRole takes, instead of having the role written straight into its record.
    r.role = role == "published" ? "unpublished" : role;
    r.editable = editable;
    r.license = license;
    std::string id = impl_->store.create(r, files).record.id;
    if (role == "published") impl_->store.publish(impl_->theme(id));
    return id;
}

std::map<std::string, std::string> Server::themeFiles(const std::string& id) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    Theme& t = impl_->theme(id);
    std::map<std::string, std::string> out;
    for (const auto& [path, file] : t.files) out[path] = impl_->store.read(t, path);
    return out;
}

std::optional<ThemeRecord> Server::theme(const std::string& id) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    Theme* t = impl_->store.find(id);
    if (!t) return std::nullopt;
    return t->record;
}

std::vector<ThemeRecord> Server::themes() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // The records are copied under the lock, so the caller can keep them while requests change the
    // themes.
    std::vector<ThemeRecord> out;
    for (const Theme* t : impl_->store.themes()) out.push_back(t->record);
    return out;
}

void Server::updateTheme(const std::string& id, const std::function<void(ThemeRecord&)>& change) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    Theme& t = impl_->theme(id);
    // change runs with mu held, so it must not call a Server method that takes mu, such as
    // themes(): that would deadlock.
    change(t.record);
    // Puts the id back in case change altered it, since the theme is looked up by this id.
    t.record.id = id;
    impl_->store.saveRecord(t);
}

void Server::setPackage(const std::string& id, const std::string& handle, const std::string& version) {
    // No lock here, because updateTheme takes it; the same goes for the other setters built on it.
    updateTheme(id, [&](ThemeRecord& r) { r.package = ThemePackage{handle, version}; });
}

void Server::setRole(const std::string& id, const std::string& role) {
    if (role == "published") {
        std::lock_guard<std::mutex> lock(impl_->mu);
        impl_->store.publish(impl_->theme(id));
        return;
    }
    updateTheme(id, [&](ThemeRecord& r) { r.role = role; });
}

void Server::setPreviewURL(const std::string& id, const std::string& url) {
    updateTheme(id, [&](ThemeRecord& r) { r.previewURL = url; });
}

void Server::putFile(const std::string& id, const std::string& path, const std::string& bytes) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->store.put(impl_->theme(id), path, bytes);
}

bool Server::deleteFile(const std::string& id, const std::string& path) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->store.remove(impl_->theme(id), path);
}

std::string Server::starterArchive() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // The namespace is spelled out because the plain name would find this member function and not
    // the free one.
    return devstore::starterArchive(impl_->api.settings().starterDir);
}

std::vector<Request> Server::requests() {
    std::lock_guard<std::mutex> lock(impl_->logMu);
    return impl_->log;
}

void Server::clearRequests() {
    std::lock_guard<std::mutex> lock(impl_->logMu);
    impl_->log.clear();
}

size_t Server::connections() {
    std::lock_guard<std::mutex> lock(impl_->logMu);
    std::set<int> ports;
    // Each connection has its own client port, so requests from ports 40001, 40001 and 40002 count
    // as 2. The count comes from the log: it is 0 when requests are not recorded and starts again
    // after clearRequests.
    for (const Request& r : impl_->log) ports.insert(r.remotePort);
    return ports.size();
}

}  // namespace devstore

// HTTP/2: push and pull through nginx in front of the local store, many requests on one
// connection; and servers that break off streams after the requests went out, where a change
// must be reported failed and never sent twice.
#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include "harness.h"
#include "platform/json.h"
#include "sync_support.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Files = std::map<std::string, std::string>;

// Tells whether something listens on the loopback port by opening a TCP connection and closing it
// at once. No TLS handshake is made, so true says nothing about which program answered.
bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// nginx's program, "" when it is not installed.
std::string nginxProgram() {
    // The fixed paths are tried in order and the first executable one wins; the PATH is not
    // searched.
    for (const char* p : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"})
        if (::access(p, X_OK) == 0) return p;
    return "";
}

// One request as nginx logged it.
struct Logged {
    // The order follows log_format in NginxFront::config(), and log() reads the fields by
    // position, so the two must change together. Splitting at white space works because
    // $request_uri stays escaped as the client sent it.
    std::string connection, protocol, method, uri, status;
};

// nginx in front of the local store, as a store's own front end would be: TLS with the test
// certificate on two ports, one offering HTTP/2 and one HTTP/1.1 only, each request logged with
// nginx's serial number of its connection and its protocol. One process, no workers, everything
// in its own folder.
class NginxFront {
public:
    // Makes up to five attempts, each with a new pair of ports, because another program can take a
    // port between freePort() and nginx binding it. When all fail, process_ stays null, which
    // running() reports, and startError_ holds the text of the last attempt.
    NginxFront(const std::string& folder, int storePort) : folder_(folder) {
        const TestCertificates& certs = testCertificates();
        for (int attempt = 0; attempt < 5 && !process_; ++attempt) {
            http2Port_ = freePort();
            http11Port_ = freePort();
            // The configuration has to be written after both ports are chosen, since config()
            // reads them from the members.
            writeFile(folder + "/nginx.conf", config(certs, storePort));
            writeFile(folder + "/logs/access.log", "");
            // The .keep files are there for their folders: writeFile creates the path, which gives
            // nginx the temporary folders that the configuration names.
            for (const char* temp : {"body", "proxy", "fastcgi", "uwsgi", "scgi"}) writeFile(folder + "/temp/" + temp + "/.keep", "");
            RunOptions o;
            o.args = {nginxProgram(), "-p", folder, "-c", folder + "/nginx.conf", "-e", folder + "/logs/error.log"};
            auto p = std::make_unique<Process>(o);
            // Waits up to 200 * 25 ms = 5 s for both ports, and gives up early when nginx exits,
            // as it does when it cannot bind.
            for (int i = 0; i < 200 && p->running() && !(accepts(http2Port_) && accepts(http11Port_)); ++i)
                std::this_thread::sleep_for(25ms);
            // The loop can end by success, exit or time-out, so the state is checked again.
            // running() matters here, as a foreign program on the same port would accept
            // connections too.
            if (p->running() && accepts(http2Port_) && accepts(http11Port_)) process_ = std::move(p);
            else startError_ = p->stop().err + readFileOr(folder + "/logs/error.log");  // a port taken meanwhile
        }
    }

    bool running() const { return process_ != nullptr; }
    const std::string& startError() const { return startError_; }
    std::string apiURL(bool http2) const {
        return "https://127.0.0.1:" + std::to_string(http2 ? http2Port_ : http11Port_) + devstore::kApiPrefix;
    }

    // The file is emptied in place, as nginx keeps it open and appends. If it were replaced by a
    // new file, nginx would go on writing to the old one.
    void clearLog() { writeFile(folder_ + "/logs/access.log", ""); }
    // The requests logged since the last clear, once there are at least `least` of them (nginx
    // logs a request once it has answered it, which may be a moment after the client is gone),
    // or after 10 seconds.
    std::vector<Logged> log(size_t least) const {
        std::vector<Logged> out;
        for (int i = 0; i < 400; ++i) {
            // Each round reads the whole log anew, so the entries of the round before must go or
            // they would be counted twice.
            out.clear();
            std::istringstream in(readFile(folder_ + "/logs/access.log"));
            Logged l;
            while (in >> l.connection >> l.protocol >> l.method >> l.uri >> l.status) out.push_back(l);
            if (out.size() >= least) break;
            std::this_thread::sleep_for(25ms);
        }
        // After the time-out this may hold fewer than `least` entries, and it can also hold more,
        // so callers compare the size themselves.
        return out;
    }

private:
    static std::string readFileOr(const std::string& path) { return exists(path) ? readFile(path) : ""; }

    std::string config(const TestCertificates& certs, int storePort) const {
        // The store is addressed in plain HTTP; TLS ends at nginx. Host is set to this address
        // because nginx would otherwise send the upstream's name, "store". HTTP/1.1 with an empty
        // Connection header is what lets nginx keep its upstream connections open for reuse.
        std::string store = "127.0.0.1:" + std::to_string(storePort);
        std::string server;
        for (auto [port, http2] : {std::pair{http2Port_, true}, std::pair{http11Port_, false}})
            server += "  server {\n"
                      "    listen 127.0.0.1:" + std::to_string(port) + (http2 ? " ssl http2;\n" : " ssl;\n") +
                      "    ssl_certificate " + certs.certFile + ";\n"
                      "    ssl_certificate_key " + certs.keyFile + ";\n"
                      "    location / {\n"
                      "      proxy_pass http://store;\n"
                      "      proxy_http_version 1.1;\n"
                      "      proxy_set_header Connection \"\";\n"
                      "      proxy_set_header Host " + store + ";\n"
                      "    }\n"
                      "  }\n";
        // With the daemon and master process off, the process that was started is nginx itself, so
        // Process sees its exit and its signals reach it. A client_max_body_size of 0 turns off
        // nginx's limit on upload sizes.
        return "daemon off;\nmaster_process off;\npid " + folder_ + "/nginx.pid;\n"
               "events { worker_connections 256; }\n"
               "http {\n"
               "  log_format front '$connection $server_protocol $request_method $request_uri $status';\n"
               "  access_log " + folder_ + "/logs/access.log front;\n"
               "  client_body_temp_path " + folder_ + "/temp/body;\n"
               "  proxy_temp_path " + folder_ + "/temp/proxy;\n"
               "  fastcgi_temp_path " + folder_ + "/temp/fastcgi;\n"
               "  uwsgi_temp_path " + folder_ + "/temp/uwsgi;\n"
               "  scgi_temp_path " + folder_ + "/temp/scgi;\n"
               "  client_max_body_size 0;\n"
               "  upstream store { server " + store + "; keepalive 16; }\n" +
               server + "}\n";
    }

    std::string folder_;
    int http2Port_ = 0, http11Port_ = 0;
    // Null unless an attempt succeeded; its destructor stops nginx when the front goes out of
    // scope.
    std::unique_ptr<Process> process_;
    std::string startError_;
};

class E2eHttp2Test : public StoreTest {
protected:
    // The skip returns before StoreTest::SetUp(), so no store is started. GoogleTest then leaves
    // out the test body but still calls TearDown(), which runs with no store.
    void SetUp() override {
        if (isWindowsBinary()) GTEST_SKIP() << "the HTTP/2 transport is libcurl's; WinHTTP carries the Windows program";
        StoreTest::SetUp();
    }

    // The tool against the API at api, the store's token from the environment, trusting the
    // test certificates.
    RunResult toolAt(const std::string& api, std::vector<std::string> args) {
        RunOptions o = toolOptions(std::move(args));
        o.env["MERROWICK_TOKEN"] = store().token();
        o.env["MERROWICK_API"] = api;
        // Both the nginx front and the fault server show a certificate signed by the test
        // authority, which the system's own store does not know; without this variable the TLS
        // handshake would fail.
        o.env["SSL_CERT_FILE"] = testCertificates().caFile;
        return run(o);
    }
};

// Runs the same push and pull over each protocol and compares the results. The serial numbers in
// nginx's log show how many connections were used, which the tool's output does not tell.
TEST_F(E2eHttp2Test, PushAndPullWithEightInFlightShareOneConnectionAndGiveWhatHttp11Gives) {
    if (nginxProgram().empty()) GTEST_SKIP() << "nginx is not installed: scripts/setup installs it";
    NginxFront nginx(path("nginx"), store().port());
    ASSERT_TRUE(nginx.running()) << nginx.startError();

    std::string id = store().addTheme("Harbour", "unpublished", true, "", {});
    Files local = smallTheme("Harbour");
    // Each icon has its own length, from 2000 bytes for i = 0 to 2000 + 97 * 29 = 4813 for i = 29,
    // so answers mixed up between streams would show as wrong contents.
    for (int i = 0; i < 30; ++i) local["assets/icon-" + std::to_string(i) + ".svg"] = std::string(2000 + 97 * i, char('a' + i % 26));
    for (int i = 0; i < 10; ++i) local["snippets/card-" + std::to_string(i) + ".twig"] = "<div>" + std::to_string(i) + "</div>\n";
    std::string dir = themeFolder("theme", local);

    struct Outcome {
        RunResult push, pull;
        Files pulled;
        std::vector<Logged> pushLog, pullLog;
    };
    // One full round over the chosen protocol. It starts from an empty theme and an empty target
    // folder, so both rounds have the same work and their outputs can be compared.
    auto over = [&](bool http2) {
        Outcome o;
        // Without this the second round would find the files of the first already in the store.
        // The deletion goes to the store directly and so leaves no entry in nginx's log.
        for (const auto& [p, bytes] : store().themeFiles(id)) store().deleteFile(id, p);
        nginx.clearLog();
        o.push = toolAt(nginx.apiURL(http2), {"theme", "push", "--path", dir, "--theme", id});
        // One request for the theme and one for each file are expected; the wait is needed because
        // the last entries may be written after the tool has ended.
        o.pushLog = nginx.log(1 + local.size());
        EXPECT_EQ(store().themeFiles(id), local);

        std::string into = themeFolder(http2 ? "pulled-2" : "pulled-1", {});
        nginx.clearLog();
        o.pull = toolAt(nginx.apiURL(http2), {"theme", "pull", "--path", into, "--theme", id});
        o.pullLog = nginx.log(1 + local.size());
        o.pulled = readTree(into);
        // This file is not part of the theme, and leaving it in would make the comparison with
        // local fail.
        o.pulled.erase(".merrowick.json");
        return o;
    };
    // Counts distinct connection serial numbers, so requests sharing a connection count once.
    auto connections = [](const std::vector<Logged>& log) {
        std::set<std::string> c;
        for (const Logged& l : log) c.insert(l.connection);
        return c.size();
    };

    Outcome two = over(true);
    ASSERT_EQ(two.push.status, 0) << two.push.err;
    ASSERT_EQ(two.pull.status, 0) << two.pull.err;
    EXPECT_EQ(two.pulled, local);
    // log() returns once enough entries are there, so it is the exact comparison that catches a
    // request sent twice.
    EXPECT_EQ(two.pushLog.size(), 1 + local.size()) << "the theme, then each file once";
    EXPECT_EQ(two.pullLog.size(), 1 + local.size());
    for (const auto* log : {&two.pushLog, &two.pullLog})
        for (const Logged& l : *log) {
            EXPECT_EQ(l.protocol, "HTTP/2.0") << l.method << " " << l.uri;
            EXPECT_EQ(l.status, "200") << l.method << " " << l.uri;
        }
    EXPECT_EQ(connections(two.pushLog), 1u);
    EXPECT_EQ(connections(two.pullLog), 1u);

    Outcome one = over(false);
    ASSERT_EQ(one.push.status, 0) << one.push.err;
    for (const Logged& l : one.pushLog) EXPECT_EQ(l.protocol, "HTTP/1.1");
    // An HTTP/1.1 connection carries one answer at a time, so parallel requests need several. This
    // also shows that the single connection above comes from HTTP/2 and not from sending requests
    // one by one.
    EXPECT_GT(connections(one.pushLog), 1u) << "several requests in flight, each on a connection of its own";
    // Equal text means that the output may depend neither on the order in which answers arrive nor
    // on the target folder, which differs between the two pulls.
    EXPECT_EQ(two.push.out, one.push.out);
    EXPECT_EQ(two.push.err, one.push.err);
    EXPECT_EQ(two.pull.out, one.pull.out);
    EXPECT_EQ(two.pull.err, one.pull.err);
    EXPECT_EQ(two.pulled, one.pulled);
}

// ---- streams broken off: a server of our own on Debian's h2 library (tests/e2e/h2_fault_server.py)

// The fault server with this setup; it logs each request, before it answers it, as a line
// "request <connection> <method> <path>".
class H2FaultServer {
public:
    // The setup and the empty log are written before the program starts, so it finds its setup at
    // once and count() can read the log even when no request came.
    H2FaultServer(const std::string& folder, const std::string& setup) : log_(folder + "/requests.log") {
        writeFile(folder + "/setup.json", setup);
        writeFile(log_, "");
        const TestCertificates& certs = testCertificates();
        RunOptions o;
        o.args = {"/usr/bin/python3", std::string(MERROWICK_E2E_DIR) + "/h2_fault_server.py", folder + "/setup.json",
                  certs.certFile, certs.keyFile, log_};
        process_ = std::make_unique<Process>(o);
        // The server picks its own port and prints it: "Port: 43121" gives "43121" from index 6
        // on. If it ends or stays silent until the wait runs out, port_ remains empty and
        // running() is false.
        if (auto line = process_->waitForLine([](const std::string& l) { return l.rfind("Port: ", 0) == 0; }))
            port_ = line->substr(6);
    }
    bool running() const { return !port_.empty(); }
    std::string startError() { return process_->text(Stream::Err); }
    std::string apiURL() const { return "https://127.0.0.1:" + port_ + devstore::kApiPrefix; }
    // How many times the request "METHOD <path below the API>" arrived.
    size_t count(const std::string& methodAndPath) {
        // The API prefix is cut from each logged target before comparing, so every target must be
        // at least as long as the prefix, or substr throws. No waiting is needed, since a request
        // is logged before it is answered.
        size_t n = 0;
        std::istringstream in(readFile(log_));
        std::string word, connection, method, target;
        while (in >> word >> connection >> method >> target)
            if (method + " " + target.substr(std::string(devstore::kApiPrefix).size()) == methodAndPath) ++n;
        return n;
    }

private:
    std::string log_;
    std::unique_ptr<Process> process_;
    std::string port_;
};

// Whether Debian's h2 library is there for the fault server.
bool haveH2Library() {
    // Uses the same interpreter path as H2FaultServer, so the answer holds for the Python that
    // will run it; a failed import ends with a status other than 0.
    RunOptions o;
    o.args = {"/usr/bin/python3", "-c", "import h2.connection"};
    return runProgram(o).status == 0;
}

// Builds the server's JSON setup. File names and contents are escaped by JsonWriter, but fault,
// method and target are inserted as they are and must not contain quotes or backslashes. The batch
// of 3 matches the three files that each calling test transfers.
std::string faultSetup(const CannedTheme& theme, const std::string& fault, const std::string& method,
                       const std::string& target) {
    mw::JsonWriter files;
    files.beginObject();
    for (const auto& [path, content] : theme.files) files.key(path).string(content);
    files.endObject();
    return "{\"theme\": " + themeAnswer(theme) + ", \"files\": " + files.take() + ", \"fault\": \"" + fault +
           "\", \"method\": \"" + method + "\", \"batch\": 3, \"target\": \"" + target + "\"}";
}

// A PUT whose answer is lost may already have taken effect, so the tool cannot know whether
// repeating it is harmless; it has to report the file as failed instead.
TEST_F(E2eHttp2Test, AChangeWhoseStreamBrokeOffIsReportedFailedAndNeverSentTwice) {
    if (!haveH2Library()) GTEST_SKIP() << "python3-h2 is not installed: scripts/setup installs it";
    // The store has the folder's theme.json; the three files are new, uploads of one tier sent at once.
    CannedTheme theme;
    // theme.json is the same on both sides and needs no upload, which leaves the "3 changes" of
    // the expected message.
    theme.files = {{"theme.json", "{}"}};
    std::string dir = themeFolder("theme", {{"theme.json", "{}"}, {"assets/a.css", "a"}, {"assets/b.css", "b"},
                                            {"assets/c.css", "c"}});
    struct Case {
        std::string fault;
        std::vector<std::string> refused;  // the files reported failed
    } cases[] = {
        {"reset", {"assets/b.css"}},                   // b's stream reset once the three arrived
        {"goaway", {"assets/b.css", "assets/c.css"}},  // the server went away after a's answer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // Each case gets a server and folder of its own, so the counts below start from zero.
        H2FaultServer server(path("h2-" + c.fault), faultSetup(theme, c.fault, "PUT", "assets/b.css"));
        ASSERT_TRUE(server.running()) << server.startError();
        RunResult r = toolAt(server.apiURL(), {"theme", "push", "--path", dir, "--theme", "1"});
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.out, HasSubstr("  \u2713 assets/a.css\n"));
        // A refused file must be named with its request on standard error and must not appear
        // among the successes on standard output.
        for (const std::string& path : c.refused) {
            EXPECT_THAT(r.err, HasSubstr("  ! " + path + ": Put \"" + server.apiURL() + "/themes/1/files/" + path + "\": "));
            EXPECT_THAT(r.out, ::testing::Not(HasSubstr(path)));
        }
        // This gives "1 of 3" for reset and "2 of 3" for goaway, so in the reset case c.css must
        // have gone through although its neighbour broke off.
        EXPECT_THAT(r.err, HasSubstr("Error: " + std::to_string(c.refused.size()) + " of 3 changes were refused\n"));
        for (const char* path : {"assets/a.css", "assets/b.css", "assets/c.css"})
            EXPECT_EQ(server.count("PUT /themes/1/files/" + std::string(path)), 1u) << path << " sent once, never twice";
    }
}

// The counterpart for reading: a GET changes nothing in the store, so the tool may repeat it, and
// the pull must succeed as if nothing had happened.
TEST_F(E2eHttp2Test, ADownloadWhoseStreamBrokeOffIsFetchedAgain) {
    if (!haveH2Library()) GTEST_SKIP() << "python3-h2 is not installed: scripts/setup installs it";
    CannedTheme theme;
    theme.files = {{"assets/a.css", "a\n"}, {"assets/b.css", "b\n"}, {"assets/c.css", "c\n"}};
    for (const char* fault : {"reset", "goaway"}) {
        SCOPED_TRACE(fault);
        H2FaultServer server(path(std::string("h2-") + fault), faultSetup(theme, fault, "GET", "assets/b.css"));
        ASSERT_TRUE(server.running()) << server.startError();
        std::string dir = themeFolder(std::string("pulled-") + fault, {});
        RunResult r = toolAt(server.apiURL(), {"theme", "pull", "--path", dir, "--theme", "1"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "Pulled \"Canned\": 3 files changed, 0 up to date.\n");
        EXPECT_EQ(readFile(dir + "/assets/b.css"), "b\n");
        // Two arrivals are the broken request and its one repetition; a count of 1 would mean that
        // the fault never struck.
        EXPECT_EQ(server.count("GET /themes/1/files/assets/b.css"), 2u);
    }
}

}  // namespace
}  // namespace e2e

// The API client as the store sees it: headers, one connection per command, escaping of paths
// and queries as they reach the wire, large error answers, transport failures and redirects,
// over HTTP and HTTPS. The token must never show in anything the tool prints. What the client
// makes of an answer's body (error texts, decoding) is shown in-process: cli/api/client_test.cpp.
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "config/config.h"
#include "harness.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A port on 127.0.0.1 that nothing listens on.
int deadPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

class E2eClientTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        saveStore();
    }
    // The run, checked for the token in everything it printed.
    RunResult tool(std::vector<std::string> args) {
        RunResult r = merrowick(std::move(args));
        EXPECT_THAT(r.out + r.err, Not(HasSubstr(store().token())));
        return r;
    }
    std::string api(const std::string& path) const { return std::string(devstore::kApiPrefix) + path; }
    std::vector<std::string> targets() { return requestLog(store(), RequestLog::Targets); }
};

class E2eSecureClientTest : public E2eClientTest {
protected:
    bool secure() const override { return true; }
};

// The header names of a request, lower case, without those the server adds itself.
std::set<std::string> headerNames(const devstore::Request& r) {
    std::set<std::string> out;
    for (const auto& [name, value] : r.headers) {
        std::string n;
        for (char c : name) n += char(std::tolower(static_cast<unsigned char>(c)));
        if (n != "remote_addr" && n != "remote_port" && n != "local_addr" && n != "local_port") out.insert(n);
    }
    return out;
}

// The API's headers and nothing else but those a client library may add without changing what
// a request means.
void expectFixedHeaders(const devstore::Request& r, const std::string& token, const std::string& contentType) {
    SCOPED_TRACE(r.method + " " + r.target);
    std::set<std::string> allowed = {"authorization", "accept", "user-agent", "host", "connection", "content-length"};
    if (!contentType.empty()) allowed.insert("content-type");
    for (const std::string& name : headerNames(r)) EXPECT_TRUE(allowed.count(name)) << "sent the header " << name;
    EXPECT_EQ(r.header("Transfer-Encoding"), "");
    EXPECT_EQ(r.header("Authorization"), "Bearer " + token);
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("User-Agent"), "merrowick-cli/1.0.0");
    EXPECT_EQ(r.header("Content-Type"), contentType);
    EXPECT_EQ(r.headers.count("Content-Type") + r.headers.count("content-type"), contentType.empty() ? 0u : 1u);
    EXPECT_EQ(r.header("Expect"), "");
    EXPECT_EQ(r.headers.count("Authorization"), 1u);
}

// ---- headers and connections

TEST_F(E2eClientTest, EveryRequestCarriesTheFixedHeadersOverOneConnection) {
    std::map<std::string, std::string> files = smallTheme();
    files["assets/old.css"] = "gone soon";
    std::string id = store().addTheme("Site", "unpublished", true, "", files);
    std::map<std::string, std::string> local = smallTheme();
    local["assets/big.bin"] = std::string(3 << 20, 'b');  // large enough for curl to want 100-continue
    local["assets/app.css"] = "changed";
    local["assets/empty.css"] = "";
    std::string dir = themeFolder("site", local);

    RunResult r = tool({"theme", "push", "--path", dir, "--theme", id, "--publish", "--jobs", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<devstore::Request> log = store().requests();
    ASSERT_THAT(targets(), ::testing::ElementsAre("GET " + api("/themes/" + id),
                                                  "PUT " + api("/themes/" + id + "/files/assets/app.css"),
                                                  "PUT " + api("/themes/" + id + "/files/assets/big.bin"),
                                                  "PUT " + api("/themes/" + id + "/files/assets/empty.css"),
                                                  "DELETE " + api("/themes/" + id + "/files/assets/old.css"),
                                                  "POST " + api("/themes/" + id + "/publish")));
    expectFixedHeaders(log[0], store().token(), "");
    for (int put : {1, 2, 3}) expectFixedHeaders(log[put], store().token(), "application/octet-stream");
    expectFixedHeaders(log[4], store().token(), "");
    expectFixedHeaders(log[5], store().token(), "application/json");
    // Bodies go whole with their exact length, never chunked, also when empty.
    EXPECT_EQ(log[2].header("Content-Length"), std::to_string(3 << 20));
    EXPECT_EQ(log[2].body.size(), size_t(3 << 20));
    EXPECT_EQ(log[3].header("Content-Length"), "0");
    EXPECT_EQ(log[5].body, "{}");
    EXPECT_EQ(store().connections(), 1u);
}

TEST_F(E2eSecureClientTest, HttpsUsesTheTrustedRootsAndOneConnection) {
    std::string id = store().addTheme("Site", "unpublished", true, "", smallTheme());
    std::map<std::string, std::string> local = smallTheme();
    local["assets/a.css"] = "a";
    local["assets/b.css"] = "b";
    std::string dir = themeFolder("site", local);
    RunResult r = tool({"theme", "push", "--path", dir, "--theme", id, "--jobs", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(store().requests().size(), 3u);
    EXPECT_EQ(store().connections(), 1u);
    expectFixedHeaders(store().requests()[1], store().token(), "application/octet-stream");

    // Without the test authority the certificate is not trusted: a transport failure. The Windows
    // program trusts its system's root store, where the test authority stays for the whole run.
    if (isWindowsBinary()) return;
    store().clearRequests();
    RunOptions o = toolOptions({"theme", "list"});
    o.env.erase("SSL_CERT_FILE");
    o.unsetEnv.push_back("SSL_CERT_FILE");
    o.unsetEnv.push_back("SSL_CERT_DIR");
    r = run(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("Error: Get \"" + store().baseURL() + "/themes\": "));
    EXPECT_TRUE(store().requests().empty());
}

// ---- escaping

TEST_F(E2eClientTest, FilePathsAndPagesAreEscapedAsTheTargetsShow) {
    std::string id = store().addTheme("Site", "unpublished", true, "", {});
    // Windows allows no "?" in a file name: there the name has a "%" instead (a "?" is escaped in
    // the page below).
    bool windows = isWindowsBinary();
    std::string odd = windows ? "My File#1;x,y%.css" : "My File#1;x,y?.css";
    std::string oddEscaped = windows ? "My%20File%231%3Bx%2Cy%25.css" : "My%20File%231%3Bx%2Cy%3F.css";
    store().putFile(id, "assets/" + odd, "odd");
    store().putFile(id, "assets/caf\xc3\xa9 $&+=:@~.css", "odd");
    std::string dir = themeFolder("site", {});

    RunResult r = tool({"theme", "pull", "--path", dir, "--theme", id});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(targets(), ::testing::IsSupersetOf({
                               "GET " + api("/themes/" + id + "/files/assets/" + oddEscaped),
                               "GET " + api("/themes/" + id + "/files/assets/caf%C3%A9%20$&+=:@~.css"),
                           }));
    EXPECT_EQ(readFile(dir + "/assets/" + odd), "odd");

    store().clearRequests();
    r = tool({"theme", "open", "--theme", id, "--page", "/a b/\xc3\xbc?x=1&y=~"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(targets(), std::vector<std::string>{"GET " + api("/themes/" + id + "/preview?path=%2Fa+b%2F%C3%BC%3Fx%3D1%26y%3D~")});
}

TEST_F(E2eClientTest, ThemeIdStaysOneSegmentAndReachesNoOtherEndpoint) {
    store().addTheme("Site", "published", true, "", smallTheme());
    // Each id is sent as one escaped segment; the store finds no such theme.
    for (std::string id : {"1/../../store", "..", ".", "1?x=", "1#", "%2e%2E", "1/publish"}) {
        SCOPED_TRACE(id);
        store().clearRequests();
        RunResult r = tool({"theme", "open", "--theme", id});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, StartsWith("Error: no theme with id "));
        ASSERT_EQ(store().requests().size(), 1u);
        EXPECT_EQ(store().requests()[0].path, "/themes/" + id + "/preview");
        EXPECT_FALSE(exists(path("browser-opened.txt")));
    }
    EXPECT_EQ(store().themes().size(), 1u);
}

TEST_F(E2eClientTest, RemoteFilePathsWithDotSegmentsStayInsideTheTheme) {
    // A store that lists such paths must not turn a deletion into a request for another endpoint.
    std::string id = store().addTheme("Site", "unpublished", true, "", smallTheme());
    std::string victim = store().addTheme("Victim", "unpublished", true, "", smallTheme());
    std::string listing = "{\"theme\": {\"id\": \"" + id +
                          "\", \"name\": \"Site\", \"editable\": true}, \"files\": ["
                          "{\"path\": \"../../" + victim + "/files/theme.json\", \"checksum\": \"x\"},"
                          "{\"path\": \"./..\", \"checksum\": \"x\"}]}";
    store().override("GET", "/themes/" + id, 200, listing);
    std::string dir = themeFolder("site", smallTheme());
    RunResult r = tool({"theme", "push", "--path", dir, "--theme", id});
    for (const devstore::Request& req : store().requests()) {
        if (req.method != "DELETE") continue;
        EXPECT_THAT(req.target, StartsWith(api("/themes/" + id + "/files/"))) << req.target;
        EXPECT_THAT(req.path, StartsWith("/themes/" + id + "/files/"));
    }
    EXPECT_EQ(store().themeFiles(victim), smallTheme());
}

// ---- error answers

TEST_F(E2eClientTest, LargeErrorBodiesAreCutAtOneMebibyte) {
    // The message fits in the first MiB; what follows it is never read.
    store().override("GET", "/themes", 500, "{\"error\": \"big\"}" + std::string(5 << 20, ' '));
    RunResult r = tool({"theme", "list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: big\n");
    EXPECT_FALSE(r.timedOut);

    // Cut inside the message: no longer JSON, so the fallback.
    store().override("GET", "/themes", 500, "{\"error\": \"" + std::string(2 << 20, 'x') + "\"}");
    r = tool({"theme", "list"});
    EXPECT_EQ(r.err, "Error: GET /themes answered 500\n");

    // Exactly the limit is still read whole.
    std::string exact = "{\"error\": \"edge\"}";
    exact += std::string((1 << 20) - exact.size(), ' ');
    store().override("GET", "/themes", 500, exact);
    r = tool({"theme", "list"});
    EXPECT_EQ(r.err, "Error: edge\n");

    // The next command on the store still works.
    store().clearOverrides();
    EXPECT_EQ(tool({"theme", "list"}).status, 0);
}

// ---- transport failures

TEST_F(E2eClientTest, TransportFailuresNameTheMethodAndTheFullAddress) {
    int port = deadPort();
    RunOptions o = toolOptions({"theme", "list"});
    o.env["MERROWICK_TOKEN"] = store().token();
    o.env["MERROWICK_API"] = "http://127.0.0.1:" + std::to_string(port) + "/theme-api/v1/";
    RunResult r = run(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    std::string prefix = "Error: Get \"http://127.0.0.1:" + std::to_string(port) + "/theme-api/v1/themes\": ";
    ASSERT_THAT(r.err, StartsWith(prefix));
    EXPECT_THAT(r.err, HasSubstr("connection refused"));
    EXPECT_GT(r.err.size(), prefix.size() + 1);
    EXPECT_THAT(r.err, Not(HasSubstr(store().token())));

    // A login to a dead address saves nothing.
    r = merrowick({"login", "--store", "x", "--token", store().token(), "--api",
                   "http://127.0.0.1:" + std::to_string(port)});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("Error: Get \"http://127.0.0.1:" + std::to_string(port) + "/store\": "));
    EXPECT_THAT(merrowick({"stores"}).out, Not(HasSubstr("x ")));
}

TEST_F(E2eClientTest, BaseAddressNeedsAWebScheme) {
    // Without a scheme nothing is sent: a guessed "http" would carry the token in the clear.
    const std::string bare = "127.0.0.1:" + std::to_string(store().port()) + "/theme-api/v1";
    for (std::string base : std::vector<std::string>{bare, "not a url", "ftp://127.0.0.1/x", "file:///etc", ""}) {
        SCOPED_TRACE(base);
        mw::Config c;
        c.Stores["dev"] = {base, store().token()};
        writeFile(configFile(), mw::formatConfig(c));
        RunResult r = tool({"theme", "list"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, StartsWith("Error: Get \"" + base + "/themes\": "));
    }
    mw::Config c;
    c.Stores["dev"] = {"HTTP://127.0.0.1:" + std::to_string(store().port()) + "/theme-api/v1", store().token()};
    writeFile(configFile(), mw::formatConfig(c));
    EXPECT_EQ(tool({"theme", "list"}).status, 0);
    ASSERT_EQ(store().requests().size(), 1u);
    EXPECT_EQ(store().requests()[0].target, "/theme-api/v1/themes");

    // A redirect to another scheme is not followed.
    store().redirect("GET", "/themes", 302, "file:///etc/passwd");
    RunResult r = tool({"theme", "list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Get \"file:///etc/passwd\": unsupported protocol scheme \"file\"\n");
}

TEST_F(E2eClientTest, ControlCharactersInTheTokenAreRefusedBeforeSending) {
    // A token pasted with a line break inside must not add headers of its own.
    RunOptions o = toolOptions({"theme", "list"});
    o.env["MERROWICK_TOKEN"] = "mwt_a\r\nX-Injected: yes";
    o.env["MERROWICK_API"] = store().baseURL();
    RunResult r = run(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("Error: Get \"" + store().baseURL() + "/themes\": "));
    EXPECT_THAT(r.err, Not(HasSubstr("mwt_a")));
    for (const devstore::Request& req : store().requests()) EXPECT_EQ(req.header("X-Injected"), "");
}

// ---- redirects

TEST_F(E2eClientTest, RedirectsOnTheSameHostKeepTheToken) {
    store().redirect("GET", "/themes", 302, store().baseURL() + "/moved");
    store().redirect("GET", "/moved", 301, "/theme-api/v1/moved-again");
    store().override("GET", "/moved-again", 200, "{\"themes\": []}");
    RunResult r = tool({"theme", "list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "No themes in this store.\n");
    ASSERT_EQ(targets(), (std::vector<std::string>{"GET " + api("/themes"), "GET " + api("/moved"),
                                                   "GET " + api("/moved-again")}));
    for (const devstore::Request& req : store().requests()) expectFixedHeaders(req, store().token(), "");
    EXPECT_EQ(store().connections(), 1u);
}

TEST_F(E2eClientTest, RedirectsElsewhereDropTheToken) {
    devstore::Options o;
    o.dataDir = path("data2");
    devstore::Server other(o);
    other.start(0);
    std::string elsewhere[] = {
        "http://localhost:" + std::to_string(store().port()) + "/theme-api/v1/moved",  // another host name
        other.baseURL() + "/moved",                                                     // another port
    };
    for (const std::string& location : elsewhere) {
        SCOPED_TRACE(location);
        store().clearRequests();
        other.clearRequests();
        store().redirect("GET", "/themes", 307, location);
        store().override("GET", "/moved", 200, "{\"themes\": []}");
        other.override("GET", "/moved", 200, "{\"themes\": []}");
        RunResult r = tool({"theme", "list"});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<devstore::Request> all = store().requests();
        for (const devstore::Request& req : other.requests()) all.push_back(req);
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0].header("Authorization"), "Bearer " + store().token());
        EXPECT_EQ(all[1].header("Authorization"), "");
        EXPECT_EQ(all[1].header("User-Agent"), "merrowick-cli/1.0.0");
        EXPECT_EQ(all[1].target, "/theme-api/v1/moved");
    }
    // Once away, a redirect back home does not bring the token back.
    store().clearRequests();
    other.clearRequests();
    store().redirect("GET", "/themes", 302, other.baseURL() + "/back");
    other.redirect("GET", "/back", 302, store().baseURL() + "/moved");
    RunResult r = tool({"theme", "list"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(store().requests().size(), 2u);
    EXPECT_EQ(store().requests()[1].header("Authorization"), "");
}

TEST_F(E2eClientTest, RedirectsKeepOrChangeTheMethodByStatus) {
    std::string id = store().addTheme("Site", "unpublished", true, "", smallTheme());
    std::string dir = themeFolder("site", smallTheme());
    const std::string answer = "{\"theme\": {\"id\": \"" + id + "\"}}";
    // 307 and 308 repeat the request with its body; 301, 302 and 303 turn it into a GET.
    for (int status : {307, 308, 301, 302, 303}) {
        SCOPED_TRACE(status);
        store().clearRequests();
        store().redirect("POST", "/themes/" + id + "/publish", status, "/theme-api/v1/elsewhere");
        store().override("POST", "/elsewhere", 200, answer);
        store().override("GET", "/elsewhere", 200, answer);
        RunResult r = tool({"theme", "push", "--path", dir, "--theme", id, "--publish"});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<devstore::Request> log = store().requests();
        ASSERT_EQ(log.size(), 3u);
        const devstore::Request& moved = log[2];
        EXPECT_EQ(moved.target, api("/elsewhere"));
        if (status >= 307) {
            EXPECT_EQ(moved.method, "POST");
            EXPECT_EQ(moved.body, "{}");
            expectFixedHeaders(moved, store().token(), "application/json");
        } else {
            EXPECT_EQ(moved.method, "GET");
            EXPECT_EQ(moved.body, "");
            EXPECT_EQ(moved.header("Content-Length"), "");
            expectFixedHeaders(moved, store().token(), "");
        }
    }
}

TEST_F(E2eClientTest, TooManyRedirectsStop) {
    store().redirect("GET", "/themes", 302, "/theme-api/v1/loop");
    store().redirect("GET", "/loop", 302, store().baseURL() + "/loop");
    RunResult r = tool({"theme", "list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: Get \"" + store().baseURL() + "/loop\": stopped after 10 redirects\n");
    EXPECT_EQ(store().requests().size(), 11u);

    // Ten are fine.
    store().clearRequests();
    for (int i = 0; i < 10; ++i)
        store().redirect("GET", i == 0 ? "/themes" : "/hop" + std::to_string(i), 302,
                         "/theme-api/v1/hop" + std::to_string(i + 1));
    store().override("GET", "/hop10", 200, "{\"themes\": []}");
    r = tool({"theme", "list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(store().requests().size(), 11u);
}

}  // namespace
}  // namespace e2e

// What the tool puts on the wire, as the local store receives it: the headers, the bodies, one
// connection per command, redirects that keep the token at home, and the transport's error
// texts. The Windows stage runs the same cases against the WinHTTP transport under Wine.
#include <gmock/gmock.h>

#include <set>

#include "harness.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kPrefix = "/theme-api/v1";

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

// Headers a client library may add on its own without changing what a request means.
const std::set<std::string> kTransportHeaders = {"host", "connection", "content-length"};

void expectOnlyHeaders(const devstore::Request& r, std::set<std::string> want) {
    want.insert(kTransportHeaders.begin(), kTransportHeaders.end());
    for (const std::string& name : headerNames(r))
        EXPECT_TRUE(want.count(name)) << r.method << " " << r.target << " sent the header " << name;
}

TEST_F(StoreTest, RequestsCarryExactlyTheApiHeaders) {
    RunResult r = merrowick({"login", "--api", store().baseURL() + "/", "--token", store().token()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(store().token())));

    std::vector<devstore::Request> log = store().requests();
    ASSERT_EQ(log.size(), 1u);
    const devstore::Request& get = log[0];
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.target, kPrefix + "/store");
    EXPECT_EQ(get.header("Authorization"), "Bearer " + store().token());
    EXPECT_EQ(get.header("Accept"), "application/json");
    EXPECT_EQ(get.header("User-Agent"), "merrowick-cli/1.0.0");
    EXPECT_EQ(get.header("Content-Type"), "");
    EXPECT_EQ(get.header("Transfer-Encoding"), "");
    expectOnlyHeaders(get, {"authorization", "accept", "user-agent"});
}

TEST_F(StoreTest, UploadsSendTheirExactLengthOverOneConnection) {
    std::string id = store().addTheme("Target", "unpublished", true, "", {});
    std::map<std::string, std::string> files = smallTheme();
    files["assets/big.js"] = std::string(3 << 20, 'j');  // several blocks of any reader
    files["assets/empty.css"] = "";
    std::string folder = themeFolder("theme", files);
    RunOptions o = toolOptions({"theme", "push", "--path", folder, "--theme", id});
    o.env.merge(storeEnv());
    store().clearRequests();
    RunResult r = run(o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(store().themeFiles(id), files);

    size_t puts = 0;
    for (const devstore::Request& req : store().requests()) {
        if (req.method != "PUT") continue;
        ++puts;
        SCOPED_TRACE(req.target);
        EXPECT_EQ(req.header("Content-Length"), std::to_string(req.body.size()));
        EXPECT_EQ(req.header("Transfer-Encoding"), "");
        EXPECT_EQ(req.header("Expect"), "");
        EXPECT_NE(req.header("Content-Type"), "");
        expectOnlyHeaders(req, {"authorization", "accept", "user-agent", "content-type"});
    }
    EXPECT_EQ(puts, files.size());
    EXPECT_EQ(store().connections(), 1u);
}

TEST_F(StoreTest, RedirectsKeepTheTokenOnTheApiOrigin) {
    // Same origin, a relative Location: followed with the token.
    store().redirect("GET", "/themes", 302, "list");
    store().override("GET", "/list", 200, "{\"themes\": []}");
    RunOptions o = toolOptions({"theme", "list"});
    o.env.merge(storeEnv());
    RunResult r = run(o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "No themes in this store.\n");
    std::vector<devstore::Request> log = store().requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].target, kPrefix + "/list");
    EXPECT_EQ(log[1].header("Authorization"), "Bearer " + store().token());

    // Another port is another origin: the request arrives there without the token.
    devstore::Options elsewhereOptions;
    elsewhereOptions.dataDir = path("elsewhere");
    devstore::Server elsewhere(elsewhereOptions);
    elsewhere.start(0);
    store().redirect("GET", "/themes", 307, elsewhere.baseURL() + "/themes");
    r = run(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(store().token())));
    std::vector<devstore::Request> there = elsewhere.requests();
    ASSERT_EQ(there.size(), 1u);
    EXPECT_EQ(there[0].target, kPrefix + "/themes");
    EXPECT_EQ(there[0].header("Authorization"), "");
    EXPECT_EQ(there[0].header("User-Agent"), "merrowick-cli/1.0.0");
    elsewhere.stop();

    // A loop ends after ten redirects.
    store().clearRequests();
    store().redirect("GET", "/themes", 301, store().baseURL() + "/themes");
    r = run(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Get \"" + store().baseURL() + "/themes\": stopped after 10 redirects\n");
    EXPECT_EQ(store().requests().size(), 11u);
}

TEST_F(StoreTest, ErrorAnswersAndTransportFailures) {
    RunOptions o = toolOptions({"theme", "list"});
    o.env.merge(storeEnv());

    store().refuse("GET", "/themes", 403, "token has no access to themes");
    RunResult r = run(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: token has no access to themes\n");

    // More than 1 MiB of error answer is cut, which here leaves no JSON to read.
    store().override("GET", "/themes", 500, "{\"error\": \"" + std::string(2 << 20, 'x') + "\"}");
    r = run(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: GET /themes answered 500\n");

    // Nobody listens on the port of a stopped store.
    std::string address = store().baseURL();
    store().stop();
    r = run(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("Error: Get \"" + address + "/themes\": "));
    EXPECT_THAT(r.err, Not(HasSubstr(o.env.at("MERROWICK_TOKEN"))));
}

TEST_F(SecureStoreTest, HttpsWithTheSystemsTrustedRoots) {
    RunResult r = merrowick({"login", "--api", store().baseURL(), "--token", store().token(), "--store", "tls"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, StartsWith("Logged in to "));
    ASSERT_EQ(store().requests().size(), 1u);
    EXPECT_EQ(store().requests()[0].header("Authorization"), "Bearer " + store().token());
}

}  // namespace
}  // namespace e2e

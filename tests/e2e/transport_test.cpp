// The tool on a network that misbehaves: a proxy in front of the local store drops connections,
// cuts answers short, sends bytes nobody asked for, rate-limits and stalls, on purpose. Each change
// must reach the store at most once, each file written must be the store's, and every failure
// must end as a clear error within bounded time and memory. The Windows stage runs the same cases
// against the WinHTTP transport under Wine.
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "fault_proxy.h"
#include "harness.h"
#include "platform/sha256.h"
#include "sync_support.h"

namespace e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Files = std::map<std::string, std::string>;
using Paths = std::vector<std::string>;

class E2eTransportTest : public StoreTest {
protected:
    // The tool's runs go through proxy, with the store's token from the environment.
    RunResult tool(FaultProxy& proxy, std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
        RunOptions o = toolOptions(std::move(args));
        o.env["MERROWICK_TOKEN"] = store().token();
        o.env["MERROWICK_API"] = proxy.apiURL();
        for (auto& [k, v] : env) o.env[k] = v;
        RunResult r = run(o);
        EXPECT_THAT(r.out + r.err, ::testing::Not(HasSubstr(store().token())));
        return r;
    }
    // The watch loop on dir, through proxy, looking every 400 ms.
    std::unique_ptr<Process> startDev(FaultProxy& proxy, const std::string& id, const std::string& dir) {
        RunOptions o = toolOptions({"theme", "dev", "--theme", id, "--path", dir, "--interval", "400ms"});
        o.env["MERROWICK_TOKEN"] = store().token();
        o.env["MERROWICK_API"] = proxy.apiURL();
        return startTool(o);
    }
    static std::string api(const std::string& path) { return std::string(devstore::kApiPrefix) + path; }
    std::string fileTarget(const std::string& id, const std::string& path) {
        return api("/themes/" + id + "/files/" + path);
    }
};

// ---- a change is sent once

TEST_F(E2eTransportTest, AChangeWhoseAnswerIsLostIsNeverSentAgain) {
    Files remote = smallTheme();
    remote["assets/old.css"] = "old";
    std::string id = store().addTheme("Draft", "unpublished", true, "", remote);
    Files local = smallTheme();
    local["assets/a.css"] = "a";
    local["assets/b.css"] = "b";
    std::string dir = themeFolder("theme", local);
    // Each change's answer is lost once: the store did the change, the tool never hears of it.
    // One at a time, the connection served a request before (libcurl would send the request
    // again on a new one); eight at a time, it may be new.
    for (const char* jobs : {"1", "8"}) {
        for (const std::string& change : {"PUT /themes/" + id + "/files/assets/b.css",
                                          "DELETE /themes/" + id + "/files/assets/old.css",
                                          "POST /themes/" + id + "/publish"}) {
            SCOPED_TRACE(change + " --jobs " + jobs);
            const std::string method = change.substr(0, change.find(' '));
            const std::string lost = method + " " + api(change.substr(method.size() + 1));
            store().clearRequests();
            store().putFile(id, "assets/old.css", "old");
            store().deleteFile(id, "assets/a.css");
            store().deleteFile(id, "assets/b.css");
            FaultProxy proxy(store().storeURL(), faultFirst(lost, Fault::dropBeforeAnswer(true)));
            RunResult r = tool(proxy, {"theme", "push", "--path", dir, "--theme", id, "--publish", "--jobs", jobs});
            EXPECT_EQ(proxy.count(lost), 1u) << "sent again";
            Paths done = changes(store());
            EXPECT_EQ(std::count(done.begin(), done.end(), change), 1);
            EXPECT_EQ(r.status, 1);
            if (std::string(jobs) == "1") {
                EXPECT_THAT(r.err, HasSubstr("the connection closed after the request was sent and before an answer came"));
            }
        }
    }
}

TEST_F(E2eTransportTest, ARequestThatChangesNothingIsSentAgainOnANewConnection) {
    std::string id = store().addTheme("Draft", "unpublished", true, "", {{"assets/a.css", "a"}, {"assets/b.css", "b"}});
    std::string dir = themeFolder("theme", {});
    FaultProxy proxy(store().storeURL(), faultFirst("GET " + fileTarget(id, "assets/b.css"), Fault::dropBeforeAnswer()));
    RunResult r = tool(proxy, {"theme", "pull", "--path", dir, "--theme", id});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir + "/assets/b.css"), "b");
    EXPECT_EQ(proxy.count("GET " + fileTarget(id, "assets/b.css")), 2u);
}

// ---- answers that are not what they say

TEST_F(E2eTransportTest, BytesAfterAnAnswerNeverBecomeTheNextAnswer) {
    std::string id = store().addTheme("Draft", "unpublished", true, "", {{"assets/a.css", "aaaa"}, {"assets/b.css", "bbbb"}});
    std::string dir = themeFolder("theme", {});
    // Sent with the answer, beyond its Content-Length.
    const std::string forged = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nEVIL";
    FaultProxy proxy(store().storeURL(),
                     faultFirst("GET " + fileTarget(id, "assets/a.css"), Fault::forward().strayBytes(forged)));
    RunResult r = tool(proxy, {"theme", "pull", "--path", dir, "--theme", id});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir + "/assets/a.css"), "aaaa");
    EXPECT_EQ(readFile(dir + "/assets/b.css"), "bbbb");
}

TEST_F(E2eTransportTest, AConnectionThatReceivedStrayBytesWhileIdleIsNotUsedAgain) {
    Files files = smallTheme();
    std::string id = store().addTheme("Draft", "unpublished", true, "", files);
    std::string dir = themeFolder("theme", files);
    // The watch loop's first change is answered, then bytes follow while the connection waits
    // for the next pass: an answer that, taken for the next change's, would refuse it.
    const std::string forged = "HTTP/1.1 422 Unprocessable\r\nContent-Length: 20\r\n\r\n{\"error\": \"forged\"}";
    FaultProxy proxy(store().storeURL(), faultFirst("PUT " + fileTarget(id, "snippets/one.twig"),
                                                    Fault::forward().strayBytes(forged, std::chrono::milliseconds(50))));
    std::unique_ptr<Process> dev = startDev(proxy, id, dir);
    ASSERT_TRUE(dev->waitForText("Press Ctrl+C to stop.", 60s)) << dev->text(Stream::Err);
    writeFile(dir + "/snippets/one.twig", "one");
    ASSERT_TRUE(dev->waitForText("\u2713 snippets/one.twig", 20s)) << dev->text();
    std::this_thread::sleep_for(300ms);  // the stray bytes arrive while the loop waits for a save
    writeFile(dir + "/snippets/two.twig", "two");
    std::optional<std::string> line = dev->waitForLine(
        [](const std::string& l) { return l.find("snippets/two.twig") != std::string::npos; }, 20s);
    ASSERT_TRUE(line) << dev->text();
    if (isWindowsBinary()) {
        // WinHTTP chooses the kept-alive connection itself, and the tool cannot see its sockets:
        // it takes a connection with bytes waiting on it for a live one and reads them as this
        // change's answer (docs/windows.md). What holds there too: the change went out once.
        EXPECT_EQ(proxy.count("PUT " + fileTarget(id, "snippets/two.twig")), 1u);
    } else {
        EXPECT_THAT(*line, HasSubstr("\u2713 snippets/two.twig"));
    }
    EXPECT_EQ(store().themeFiles(id).at("snippets/two.twig"), "two");
}

TEST_F(E2eTransportTest, AConnectionTheStoreClosedWhileIdleIsReplacedAndNothingIsSentTwice) {
    Files files = smallTheme();
    std::string id = store().addTheme("Draft", "unpublished", true, "", files);
    std::string dir = themeFolder("theme", files);
    // The first change's answer arrives whole, then the connection closes without a word (no
    // "Connection: close"), as a store does with a kept-alive connection it no longer waits on.
    // The next change, a pass later, must find that out before it is written, not after.
    const std::string two = "PUT " + fileTarget(id, "snippets/two.twig");
    FaultProxy proxy(store().storeURL(),
                     faultFirst("PUT " + fileTarget(id, "snippets/one.twig"), Fault::forward().truncated(1 << 20)));
    std::unique_ptr<Process> dev = startDev(proxy, id, dir);
    ASSERT_TRUE(dev->waitForText("Press Ctrl+C to stop.", 60s)) << dev->text(Stream::Err);
    writeFile(dir + "/snippets/one.twig", "one");
    ASSERT_TRUE(dev->waitForText("\u2713 snippets/one.twig", 20s)) << dev->text();
    size_t before = proxy.connections();
    writeFile(dir + "/snippets/two.twig", "two");
    std::optional<std::string> line = dev->waitForLine(
        [](const std::string& l) { return l.find("snippets/two.twig") != std::string::npos; }, 20s);
    ASSERT_TRUE(line) << dev->text();
    EXPECT_THAT(*line, HasSubstr("\u2713 snippets/two.twig"));
    EXPECT_EQ(proxy.count(two), 1u);
    EXPECT_GT(proxy.connections(), before) << "a new connection";
    Paths done = changes(store());
    EXPECT_EQ(std::count(done.begin(), done.end(), "PUT /themes/" + id + "/files/snippets/two.twig"), 1);
}

TEST_F(E2eTransportTest, ADownloadThatDoesNotMatchItsChecksumIsNotWritten) {
    std::string id = store().addTheme("Draft", "unpublished", true, "", {{"assets/a.css", "new a"}, {"assets/b.css", "b"}});
    std::string dir = themeFolder("theme", {{"assets/a.css", "old a"}});
    FaultProxy proxy(store().storeURL(), faultFirst("GET " + fileTarget(id, "assets/a.css"),
                                                    Fault::answer(200, {{"Content-Type", "text/css"}}, "tampered")));
    RunResult r = tool(proxy, {"theme", "pull", "--path", dir, "--theme", id});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: assets/a.css: the downloaded bytes do not match the store's checksum\n");
    EXPECT_EQ(readFile(dir + "/assets/a.css"), "old a");
    // b was under way beside it and is written whole; no temporary file, no binding.
    EXPECT_EQ(listTree(dir), (Paths{"assets/a.css", "assets/b.css"}));
    EXPECT_EQ(readFile(dir + "/assets/b.css"), "b");
}

TEST_F(E2eTransportTest, AnAnswerCutShortIsAFailureAndWritesNothing) {
    std::string id = store().addTheme("Draft", "unpublished", true, "", {{"assets/big.css", std::string(1050, 'x')}});
    std::string dir = themeFolder("theme", {});
    struct Case {
        std::string name;
        Fault cut;
        // WinHTTP reads a chunked body that ends without its last chunk as a whole one and gives
        // no sign of the difference (docs/windows.md): there the file's checksum catches it.
        bool transportCannotTell;
    } cases[] = {
        {"Content-Length", Fault::forward().truncated(50), false},
        {"chunked", Fault::forward().chunked().truncated(50), isWindowsBinary()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultProxy proxy(store().storeURL(), faultFirst("GET " + fileTarget(id, "assets/big.css"), c.cut));
        RunResult r = tool(proxy, {"theme", "pull", "--path", dir, "--theme", id});
        EXPECT_EQ(r.status, 1);
        if (c.transportCannotTell)
            EXPECT_EQ(r.err, "Error: assets/big.css: the downloaded bytes do not match the store's checksum\n");
        else
            EXPECT_THAT(r.err, StartsWith("Error: assets/big.css: Get \"" + proxy.apiURL() + "/themes/" + id +
                                          "/files/assets/big.css\": "));
        EXPECT_EQ(listTree(dir), Paths{});
    }
    // A list cut short names the request, as any transport failure does.
    FaultProxy proxy(store().storeURL(), faultFirst("GET " + api("/themes"), Fault::forward().truncated(5)));
    RunResult r = tool(proxy, {"theme", "list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("Error: Get \"" + proxy.apiURL() + "/themes\": "));
}

TEST_F(E2eTransportTest, AnswersPastTheLimitAreRefusedWithoutReadingOn) {
    std::string id = store().addTheme("Draft", "unpublished", true, "", smallTheme());
    for (Fault huge : {Fault::oversized((64u << 20) + 1), Fault::endless(), Fault::endless().chunked()}) {
        FaultProxy proxy(store().storeURL(), faultFirst("GET " + api("/themes/" + id), huge));
        RunResult r = tool(proxy, {"theme", "pull", "--path", themeFolder("theme", {}), "--theme", id});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: Get \"" + proxy.apiURL() + "/themes/" + id +
                             "\": the answer is larger than 64 MiB, more than any answer of the theme API\n");
    }
}

// ---- the store's pace

TEST_F(E2eTransportTest, RateLimitedRequestsWaitAsToldAndAreSentAgain) {
    std::string id = store().addTheme("Draft", "unpublished", true, "", smallTheme());
    Files local = smallTheme();
    local["assets/a.css"] = "a";
    std::string dir = themeFolder("theme", local);
    const std::string put = "PUT " + fileTarget(id, "assets/a.css");
    // A 429 also halves the requests in flight, 8 by default, for the rest of the run.
    const std::string slower = "  \u2026 the store is limiting requests - 4 at a time from now on\n";
    struct Case {
        Fault answer;
        std::string lines;
    } cases[] = {
        {Fault::answer(429, {{"Retry-After", "0"}}), "  \u2026 the store asks to wait 0s (429 Too Many Requests)\n" + slower},
        {Fault::answer(503, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}),
         "  \u2026 the store asks to wait 0s (503 Service Unavailable)\n"},
        {Fault::answer(429), "  \u2026 the store asks to wait 1s (429 Too Many Requests)\n" + slower},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        store().deleteFile(id, "assets/a.css");
        store().clearRequests();
        FaultProxy proxy(store().storeURL(), faultFirst(put, c.answer));
        RunResult r = tool(proxy, {"theme", "push", "--path", dir, "--theme", id});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.lines);
        EXPECT_THAT(r.out, StartsWith("  \u2713 assets/a.css\nPushed 1 files, deleted 0.\nPreview: "));
        EXPECT_EQ(proxy.count(put), 2u);
        EXPECT_EQ(changes(store()), Paths{"PUT /themes/" + id + "/files/assets/a.css"});
    }

    // A 503 without Retry-After is an error answer as any other; so is a wait past the bounds.
    struct Refusal {
        Fault answer;
        std::string lines;
    } refusals[] = {
        {Fault::answer(503, {}, R"({"error": "down for maintenance"})"), "  ! assets/a.css: down for maintenance\n"},
        {Fault::answer(429, {{"Retry-After", "120"}}, R"({"error": "slow down"})"),
         slower + "  ! assets/a.css: slow down\n"},
    };
    for (const Refusal& refusal : refusals) {
        store().deleteFile(id, "assets/a.css");
        FaultProxy proxy(store().storeURL(), faultFirst(put, refusal.answer));
        RunResult r = tool(proxy, {"theme", "push", "--path", dir, "--theme", id});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(proxy.count(put), 1u);
        EXPECT_EQ(r.err, refusal.lines + "Error: 1 of 1 changes were refused\n");
    }

    // One at a time there is nothing to lower: the wait's line alone.
    store().deleteFile(id, "assets/a.css");
    FaultProxy proxy(store().storeURL(), faultFirst(put, Fault::answer(429, {{"Retry-After", "0"}})));
    RunResult r = tool(proxy, {"theme", "push", "--path", dir, "--theme", id, "--jobs", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "  \u2026 the store asks to wait 0s (429 Too Many Requests)\n");
}

TEST_F(E2eTransportTest, ABurstOf429sHalvesTheRequestsInFlightOnceAndEveryChangeGoesThroughOnce) {
    std::string id = store().addTheme("Draft", "unpublished", true, "", smallTheme());
    Files local = smallTheme();
    std::set<std::string> first;  // the eight uploads sent side by side at the start, in plan order
    for (int i = 0; i < 12; ++i) {
        std::string p = std::string("assets/icon-") + (i < 10 ? "0" : "") + std::to_string(i) + ".svg";
        local[p] = "<svg>" + std::to_string(i) + "</svg>";
        if (i < 8) first.insert("PUT " + fileTarget(id, p));
    }
    std::string dir = themeFolder("theme", local);
    // Each of the first eight is answered 429 once.
    FaultProxy proxy(store().storeURL(), [&](const ProxyRequest& q) {
        if (first.erase(q.line()) > 0) return Fault::answer(429, {{"Retry-After", "0"}});
        return Fault::forward();
    });
    RunResult r = tool(proxy, {"theme", "push", "--path", dir, "--theme", id});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string wait = "  \u2026 the store asks to wait 0s (429 Too Many Requests)\n";
    std::string expected = wait + "  \u2026 the store is limiting requests - 4 at a time from now on\n";
    for (int i = 1; i < 8; ++i) expected += wait;
    EXPECT_EQ(r.err, expected);
    EXPECT_THAT(r.out, HasSubstr("Pushed 12 files, deleted 0.\n"));
    std::vector<std::string> puts = changes(store());
    EXPECT_EQ(puts.size(), 12u);
    EXPECT_EQ(std::set<std::string>(puts.begin(), puts.end()).size(), 12u) << "each change done once";
    size_t sent = 0;
    for (const ProxyRequest& q : proxy.requests()) sent += q.method == "PUT";
    EXPECT_EQ(sent, 12u + 8u);
}

// ---- time

TEST_F(E2eTransportTest, ASlowButSteadyUploadIsNotCutShortButAStallIs) {
    std::string id = store().addTheme("Draft", "unpublished", true, "", smallTheme());
    Files local = smallTheme();
    local["assets/big.bin"] = std::string(24 << 20, 'z');
    std::string dir = themeFolder("theme", local);
    const std::string put = "PUT " + fileTarget(id, "assets/big.bin");
    // About six seconds at 4 MiB/s, with a limit of three seconds with nothing moving. At the end
    // the sender has nothing moving while the megabytes its socket buffer took in drain at the
    // reader's pace; the proxy answers itself, since relaying the whole body to the store in
    // that time as well took longer than the limit on a busy machine.
    FaultProxy slow(store().storeURL(), faultFirst(put, Fault::answer(200, {}, "{}").slowRead(4 << 20)));
    RunResult r = tool(slow, {"theme", "push", "--path", dir, "--theme", id}, {{"MERROWICK_TIMEOUT", "3s"}});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<ProxyRequest> seen = slow.requests();
    auto upload = std::find_if(seen.begin(), seen.end(), [&](const ProxyRequest& q) { return q.line() == put; });
    ASSERT_NE(upload, seen.end());
    EXPECT_TRUE(upload->body == local["assets/big.bin"]) << "the whole file, " << upload->body.size() << " bytes";

    FaultProxy stalled(store().storeURL(), faultFirst(put, Fault::stall()));
    r = tool(stalled, {"theme", "push", "--path", dir, "--theme", id}, {{"MERROWICK_TIMEOUT", "1s"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("  ! assets/big.bin: Put \"" + stalled.apiURL()));
    EXPECT_EQ(stalled.count(put), 1u);
}

TEST_F(E2eTransportTest, ASlowButSteadyDownloadIsNotCutShort) {
    // About two seconds at 4 MiB/s, with a limit of one second with nothing moving: each read
    // waits for little, the whole answer for longer than the limit.
    const std::string big(8 << 20, 'd');
    std::string id = store().addTheme("Draft", "unpublished", true, "", {{"assets/big.bin", big}});
    std::string dir = themeFolder("theme", {});
    const std::string get = "GET " + fileTarget(id, "assets/big.bin");
    FaultProxy slow(store().storeURL(), faultFirst(get, Fault::forward().slowWrite(4 << 20)));
    RunResult r = tool(slow, {"theme", "pull", "--path", dir, "--theme", id}, {{"MERROWICK_TIMEOUT", "1s"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slow.count(get), 1u);
    EXPECT_TRUE(readFile(dir + "/assets/big.bin") == big) << "the file as the store has it";
}

TEST_F(E2eTransportTest, AFileThatChangesWhileItIsSentNeverReachesTheStore) {
    std::string id = store().addTheme("Draft", "unpublished", true, "", smallTheme());
    Files local = smallTheme();
    local["assets/big.bin"] = std::string(16 << 20, 'z');
    std::string dir = themeFolder("theme", local);
    const std::string put = "PUT " + fileTarget(id, "assets/big.bin");
    // Read slowly, so that the upload is well under way, and far from its end, when the file grows.
    FaultProxy slow(store().storeURL(), faultFirst(put, Fault::forward().slowRead(4 << 20)));
    RunOptions o = toolOptions({"theme", "push", "--path", dir, "--theme", id});
    o.env["MERROWICK_TOKEN"] = store().token();
    o.env["MERROWICK_API"] = slow.apiURL();
    std::unique_ptr<Process> push = startTool(o);
    for (auto until = std::chrono::steady_clock::now() + 60s; slow.count(put) == 0;) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << push->text(Stream::Err);
        std::this_thread::sleep_for(10ms);
    }
    std::ofstream(dir + "/assets/big.bin", std::ios::app | std::ios::binary) << "grown";
    std::optional<std::string> line = push->waitForLine(
        [](const std::string& l) { return l.find("assets/big.bin") != std::string::npos; }, 60s, Stream::Err);
    ASSERT_TRUE(line) << push->text(Stream::Err);
    EXPECT_THAT(*line, StartsWith("  ! assets/big.bin: Put \"" + slow.apiURL()));
    EXPECT_THAT(*line, HasSubstr("big.bin: the file changed while it was sent"));
    for (auto until = std::chrono::steady_clock::now() + 60s; push->running();) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << push->text(Stream::Err);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(push->stop().status, 1);
    EXPECT_EQ(slow.count(put), 1u);
    EXPECT_EQ(store().themeFiles(id).count("assets/big.bin"), 0u) << "the store got a file that is no longer there";
}

// ---- where the token goes

TEST_F(E2eTransportTest, ARefusalAfterARedirectThatDroppedTheTokenSaysSo) {
    devstore::Options o;
    o.dataDir = path("moved");
    devstore::Server moved(o);
    moved.start(0);
    store().redirect("GET", "/themes", 308, moved.baseURL() + "/themes");
    RunOptions run_ = toolOptions({"theme", "list"});
    run_.env.merge(storeEnv());
    RunResult r = run(run_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: invalid or missing theme token (the API address redirected to \"" + moved.baseURL() +
                         "/themes\", where the token is not sent: log in with that address, merrowick login --api " +
                         moved.baseURL() + ")\n");
}

TEST_F(E2eTransportTest, AClearTextAddressElsewhereIsWarnedAbout) {
    RunOptions o = toolOptions({"theme", "list"});
    o.env["MERROWICK_TOKEN"] = store().token();
    o.env["MERROWICK_API"] = "http://0.0.0.0:1/theme-api/v1";  // not this machine's loopback name
    RunResult r = run(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("Warning: the token travels unencrypted to 0.0.0.0 (an http:// API "
                                  "address); use https:// where the store offers it\nError: Get \""));
    o.env["MERROWICK_API"] = store().baseURL();  // this machine: no warning
    EXPECT_EQ(run(o).err, "");
}

}  // namespace
}  // namespace e2e

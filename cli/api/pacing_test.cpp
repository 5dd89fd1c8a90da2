// The waits the store may ask for, and the calls that honour them, on a clock that moves only
// when the code sleeps.
#include "api/pacing.h"

#include <gmock/gmock.h>

#include "api/client.h"
#include "fake_clock.h"
#include "fake_transport.h"

namespace mw {
namespace {

using std::chrono::seconds;

const Clock::WallTime kNow{seconds(1445412480)};  // Wed, 21 Oct 2015 07:28:00 GMT

TEST(RetryAfter, SecondsOrAnHttpDate) {
    struct Case {
        std::string value;
        std::optional<Duration> wait;
    } cases[] = {
        {"0", Duration(0)},
        {"4", seconds(4)},
        {" 120 ", seconds(120)},
        {"99999999999999999999", seconds(999999999)},
        {"Wed, 21 Oct 2015 07:28:07 GMT", seconds(7)},
        {"Wednesday, 21-Oct-15 07:29:00 GMT", seconds(60)},
        {"Wed Oct 21 07:28:30 2015", seconds(30)},
        {"Wed, 21 Oct 2015 07:00:00 GMT", Duration(0)},  // past: no wait
        {"-1", std::nullopt},
        {"1.5", std::nullopt},
        {"soon", std::nullopt},
        {"Wed, 21 Foo 2015 07:28:07 GMT", std::nullopt},
        {"Wed, 21 Oct 2015 25:28:07 GMT", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseRetryAfter(c.value, kNow), c.wait) << c.value;
}

TEST(RetryAfter, WhichAnswersAreWaitedOutAndForHowLong) {
    // A 429 without a usable Retry-After: 1 s, doubling up to 16 s, six times in all.
    std::vector<Duration> waits;
    Duration waited{0};
    while (auto w = waitBeforeResending(429, "", int(waits.size()), waited, kNow)) {
        waits.push_back(*w);
        waited += *w;
    }
    EXPECT_EQ(waits, (std::vector<Duration>{seconds(1), seconds(2), seconds(4), seconds(8), seconds(16), seconds(16)}));

    EXPECT_EQ(waitBeforeResending(503, "3", 0, {}, kNow), seconds(3));
    EXPECT_EQ(waitBeforeResending(503, "", 0, {}, kNow), std::nullopt);
    EXPECT_EQ(waitBeforeResending(503, "later", 0, {}, kNow), std::nullopt);
    EXPECT_EQ(waitBeforeResending(500, "1", 0, {}, kNow), std::nullopt);
    EXPECT_EQ(waitBeforeResending(429, "61", 0, {}, kNow), std::nullopt);           // past 60 s in one
    EXPECT_EQ(waitBeforeResending(429, "30", 1, seconds(31), kNow), std::nullopt);  // past 60 s in all
    EXPECT_EQ(waitBeforeResending(429, "30", 1, seconds(30), kNow), seconds(30));
    EXPECT_EQ(waitBeforeResending(429, "0", 6, {}, kNow), std::nullopt);            // a seventh wait
}

class PacedCalls : public ::testing::Test {
protected:
    void SetUp() override {
        clock.wallStart = kNow;
        client->setPacing(clock, [this](const std::string& line) { lines.push_back(line); });
    }
    FakeNetwork net;
    FakeClock clock;
    std::vector<std::string> lines;
    std::unique_ptr<Client> client = newClient("http://store.test/v1", "mwt_x", net.transport());
};

TEST_F(PacedCalls, ARateLimitedCallIsSentAgainAfterTheWaitAndCountsOnce) {
    net.onEach("GET", "/themes", {answer(429, "", "2"), answer(503, "", "Wed, 21 Oct 2015 07:28:05 GMT"),
                                  answer(200, R"({"themes": []})")});
    EXPECT_TRUE(client->Themes().empty());
    EXPECT_EQ(net.lines().size(), 3u);
    EXPECT_EQ(clock.sleeps, (std::vector<Duration>{seconds(2), seconds(3)}));  // the date is 5 s after the start
    EXPECT_EQ(lines, (std::vector<std::string>{"  \xE2\x80\xA6 the store asks to wait 2s (429 Too Many Requests)",
                                               "  \xE2\x80\xA6 the store asks to wait 3s (503 Service Unavailable)"}));
}

TEST_F(PacedCalls, AfterSixWaitsTheAnswerStands) {
    net.on("DELETE", "", 429, R"({"error": "slow down"})");
    try {
        client->do_(Client::deleteCall("1", "a.css"));
        FAIL() << "no error";
    } catch (const APIError& e) {
        EXPECT_EQ(e.Status, 429);
        EXPECT_STREQ(e.what(), "slow down");
    }
    EXPECT_EQ(net.lines().size(), 7u);
    EXPECT_EQ(lines.size(), 6u);
    EXPECT_EQ(clock.elapsed, seconds(1 + 2 + 4 + 8 + 16 + 16));
}

TEST_F(PacedCalls, AWaitHoldsBackEveryCallOfTheClient) {
    // Four calls, two at a time: a is asked to wait 10 s; b, already under way beside it,
    // finishes, and neither c nor d starts before the wait is over.
    net.onEach("GET", "/a", {answer(429, "", "10"), answer(200, "a")});
    for (const char* p : {"/b", "/c", "/d"}) net.on("GET", p, 200, p);
    Calls calls(*client, 2);
    for (int i = 0; i < 4; ++i) calls.add(uint64_t(i), APICall("GET", std::string("/") + char('a' + i)));
    std::vector<std::pair<uint64_t, Duration>> finished;  // tag, time it finished
    while (auto r = calls.next()) {
        ASSERT_FALSE(r->error);
        finished.emplace_back(r->tag, clock.elapsed);
    }
    EXPECT_EQ(net.lines(), (std::vector<std::string>{"GET /v1/a", "GET /v1/b", "GET /v1/a", "GET /v1/c", "GET /v1/d"}));
    using Finished = std::pair<uint64_t, Duration>;
    EXPECT_EQ(finished, (std::vector<Finished>{{1, Duration(0)}, {0, seconds(10)}, {2, seconds(10)}, {3, seconds(10)}}));
    EXPECT_LE(net.mostUnderWay, 2u);
}

TEST_F(PacedCalls, ABurstOf429sHalvesTheCallsUnderWayForTheRestOfTheRun) {
    // Eight sent side by side are each answered 429 once: one halving, to four. The first of
    // them sent again is answered 429 a second time: two. A later Calls of the same client keeps
    // to two, and a 503 with Retry-After lowers nothing.
    std::map<std::string, int> limited = {{"/a", 1}, {"/b", 1}, {"/c", 1}, {"/d", 1},
                                          {"/e", 1}, {"/f", 1}, {"/g", 1}, {"/h", 2}};
    int unavailable = 0;
    net.handler = [&](const FakeNetwork::Sent& s) {
        std::string path = s.line.substr(s.line.rfind('/'));
        if (limited[path] > 0) {
            --limited[path];
            return answer(429, "", "1");
        }
        if (path == "/q" && ++unavailable == 1) return answer(503, "", "1");
        return answer(200, path);
    };
    auto runCalls = [&](const std::string& names) {
        Calls calls(*client, 8);
        for (size_t i = 0; i < names.size(); ++i) calls.add(i, APICall("GET", std::string("/") + names[i]));
        while (auto r = calls.next()) ASSERT_FALSE(r->error) << r->tag;
    };
    // The most calls under way when each of the requests from `first` on started, itself included.
    auto mostAlongside = [&](size_t first) {
        size_t most = 0;
        for (size_t i = first; i < net.sent.size(); ++i) most = std::max(most, net.sent[i].alongside.size() + 1);
        return most;
    };

    runCalls("abcdefghijklmnop");
    const std::string wait = "  \xE2\x80\xA6 the store asks to wait 1s (429 Too Many Requests)";
    std::vector<std::string> expected = {wait, "  \xE2\x80\xA6 the store is limiting requests - 4 at a time from now on"};
    expected.insert(expected.end(), 7, wait);
    expected.push_back(wait);  // h, sent again first, answered 429 once more
    expected.push_back("  \xE2\x80\xA6 the store is limiting requests - 2 at a time from now on");
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(net.sent.size(), 16u + 9u) << "every call answered once, the limited ones sent again";
    EXPECT_EQ(mostAlongside(0), 8u);
    EXPECT_EQ(mostAlongside(8), 4u) << "after the burst";
    EXPECT_EQ(mostAlongside(9 + 3), 2u) << "after h's second 429";

    lines.clear();
    size_t before = net.sent.size();
    runCalls("qrstuvwx");
    EXPECT_EQ(mostAlongside(before), 2u);
    EXPECT_EQ(lines, (std::vector<std::string>{"  \xE2\x80\xA6 the store asks to wait 1s (503 Service Unavailable)"}));

    // Down to one, and no further: one at a time, a 429 prints only its wait.
    limited = {{"/y", 1}, {"/z", 2}};
    lines.clear();
    runCalls("yz");
    EXPECT_EQ(lines, (std::vector<std::string>{wait, "  \xE2\x80\xA6 the store is limiting requests - 1 at a time from now on",
                                               wait, wait}));
}

}  // namespace
}  // namespace mw

#include "api/client.h"

#include <gtest/gtest.h>

#include <deque>

#include "fake_transport.h"

namespace mw {
namespace {

// Answers in turn, whatever the request.
class QueuedAnswers {
public:
    explicit QueuedAnswers(FakeNetwork& net) {
        net.handler = [this](const FakeNetwork::Sent&) {
            HttpResponse r = answers.front();
            answers.pop_front();
            return r;
        };
    }
    std::deque<HttpResponse> answers;
};

struct ClientTest : ::testing::Test {
    FakeNetwork net;
    QueuedAnswers queue{net};
    std::unique_ptr<Client> client = newClient("https://api.example.test/theme-api/v1//", "mwt_secret", net.transport());
    void answer(int status, std::string body) { queue.answers.push_back(mw::answer(status, std::move(body))); }
    std::string errorOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
};

TEST_F(ClientTest, SendsTheFixedHeadersToTheTrimmedBase) {
    answer(200, R"({"themes": []})");
    client->Themes();
    const HttpRequest& r = net.sent[0].request;
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.url, "https://api.example.test/theme-api/v1/themes");
    ASSERT_EQ(r.privateHeaders.size(), 1u);
    EXPECT_EQ(r.privateHeaders[0], (std::pair<std::string, std::string>{"Authorization", "Bearer mwt_secret"}));
    EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{
                             {"Accept", "application/json"}, {"User-Agent", "merrowick-cli/1.0.0"}}));
}

TEST_F(ClientTest, StatusBoundaryAndErrorTexts) {
    answer(399, "");
    EXPECT_NO_THROW(client->Delete("1", "a/b.css"));

    struct Case {
        std::string body;
        std::string text, message, path;
    } cases[] = {
        {"<html>oops</html>", "GET /themes/9 answered 404", "GET /themes/9 answered 404", ""},
        {"", "GET /themes/9 answered 404", "GET /themes/9 answered 404", ""},
        {R"({"error": "M", "path": "P"})", "P: M", "M", "P"},
        {R"({"error": "", "path": "P"})", "P: GET /themes/9 answered 404", "GET /themes/9 answered 404", "P"},
        {R"({"Error": "only case differs"})", "only case differs", "only case differs", ""},
        {R"({"error": 5})", "GET /themes/9 answered 404", "GET /themes/9 answered 404", ""},
    };
    for (const auto& c : cases) {
        answer(404, c.body);
        try {
            client->Theme("9");
            ADD_FAILURE() << "no error for " << c.body;
        } catch (const APIError& e) {
            EXPECT_EQ(std::string(e.what()), c.text);
            EXPECT_EQ(e.Error(), c.text);
            EXPECT_EQ(e.Message, c.message);
            EXPECT_EQ(e.Path, c.path);
            EXPECT_EQ(e.Status, 404);
        }
    }
}

TEST_F(ClientTest, DescribeFindsWrappedAPIErrors) {
    auto api = std::make_exception_ptr(APIError(422, "too big", "P"));
    EXPECT_EQ(describe("Q", api), "Q: too big");
    EXPECT_EQ(describe("Q", std::make_exception_ptr(wrapError("outer", api))), "Q: too big");
    EXPECT_EQ(describe("Q", std::make_exception_ptr(Error("open x: permission denied"))),
              "Q: open x: permission denied");
}

TEST(Escaping, PathSegmentsAndQueries) {
    EXPECT_EQ(filePath("7", "assets/my file#1.css"), "/themes/7/files/assets/my%20file%231.css");
    EXPECT_EQ(filePath("7", "A/b;c,d?e%f"), "/themes/7/files/A/b%3Bc%2Cd%3Fe%25f");
    EXPECT_EQ(filePath("7", "x/$&+=:@-._~"), "/themes/7/files/x/$&+=:@-._~");
    EXPECT_EQ(filePath("7", "a//b/"), "/themes/7/files/a//b/");
    EXPECT_EQ(filePath("7", "caf\xC3\xA9"), "/themes/7/files/caf%C3%A9");
    EXPECT_EQ(filePath("7", "../../8/./x/.../.a/b."), "/themes/7/files/%2E%2E/%2E%2E/8/%2E/x/.../.a/b.");
    EXPECT_EQ(filePath("..", "a"), "/themes/%2E%2E/files/a");
    EXPECT_EQ(escapeQuery("/"), "%2F");
    EXPECT_EQ(escapeQuery("/products/a b"), "%2Fproducts%2Fa+b");
    EXPECT_EQ(escapeQuery("a-._~Z9"), "a-._~Z9");
}

TEST_F(ClientTest, ThemeIdStaysOneSegment) {
    answer(200, R"({"theme": {"id": "x"}})");
    client->Theme("1/../../store");
    EXPECT_EQ(net.sent[0].request.url, "https://api.example.test/theme-api/v1/themes/1%2F..%2F..%2Fstore");
}

TEST_F(ClientTest, DecodesRecordsLeniently) {
    answer(200, R"({"theme": {"ID": "3", "name": "Harbour", "editable": true, "preview_url": "https://p/3",
                    "package": null}, "extra": 1})");
    ThemeAnswer a = client->Theme("3");
    EXPECT_EQ(a.Theme.ID, "3");
    EXPECT_TRUE(a.Theme.Editable);
    EXPECT_FALSE(a.Theme.Package.has_value());
    EXPECT_TRUE(a.Files.empty());

    answer(200, R"({"themes": [{"id": 3}]})");
    EXPECT_THROW(client->Themes(), JsonError);
    answer(200, "");
    EXPECT_THROW(client->Store(), JsonError);
    answer(200, R"({"store": {"name": "S", "handle": "s", "url": "https://s"}, "themes": [{}, {}]} trailing)");
    StoreInfo s = client->Store();
    EXPECT_EQ(s.Store.Handle, "s");
    EXPECT_EQ(s.Themes.size(), 2u);
}

TEST_F(ClientTest, CheckBodyIsCompactAndSorted) {
    answer(200, R"({"problems": [{"path": "a", "level": "error", "message": "m"}]})");
    auto problems = client->Check({{"z.twig", "<b>&"}, {"a.json", "bad\xff"}}, {{"assets/x.png", 12}});
    EXPECT_EQ(net.sent[0].body,
              R"({"binaries":{"assets/x.png":12},"files":{"a.json":"bad\ufffd","z.twig":"\u003cb\u003e\u0026"}})");
    EXPECT_EQ(net.sent[0].request.method, "POST");
    EXPECT_EQ(net.sent[0].request.headers.back().second, "application/json");
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].Level, "error");

    answer(200, R"({"problems": null})");
    client->Check({}, {});
    EXPECT_EQ(net.sent[1].body, R"({"binaries":{},"files":{}})");
}

TEST_F(ClientTest, PublishAndPreviewPaths) {
    answer(200, R"({"theme": {"id": "4"}})");
    client->Publish("4");
    EXPECT_EQ(net.sent[0].request.url, "https://api.example.test/theme-api/v1/themes/4/publish");
    EXPECT_EQ(net.sent[0].body, "{}");
    answer(200, R"({"url": "https://s/?preview=4"})");
    EXPECT_EQ(client->Preview("4", "/"), "https://s/?preview=4");
    EXPECT_EQ(net.sent[1].request.url, "https://api.example.test/theme-api/v1/themes/4/preview?path=%2F");
}

TEST(Multipart, FrameAroundTheArchive) {
    MultipartFrame f = multipartFrame("ab12");
    EXPECT_EQ(f.head,
              "--ab12\r\nContent-Disposition: form-data; name=\"archive\"; filename=\"theme.zip\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\n");
    EXPECT_EQ(f.tail, "\r\n--ab12--\r\n");
}

TEST_F(ClientTest, ANewThemeIsSentFromAFileThatLeavesNoTrace) {
    auto archive = std::make_shared<ScratchFile>();
    std::string bytes(300000, 'z');
    archive->write(bytes.data(), bytes.size());
    answer(201, R"({"theme": {"id": "5"}, "skipped": ["a"]})");
    CreateAnswer a = client->CreateFromArchive(archive);
    EXPECT_EQ(a.Theme.ID, "5");
    const std::string& form = net.sent[0].body;
    ASSERT_GT(form.size(), bytes.size());
    EXPECT_NE(form.find(bytes), std::string::npos);
    EXPECT_EQ(net.sent[0].request.headers.back().second.rfind("multipart/form-data; boundary=", 0), 0u);
}

}  // namespace
}  // namespace mw

/*
 * Drives the API client against a fake network, so these tests pin the exact bytes sent and how
 * answers are read. A test first registers an answer with net.on, then calls the client, then
 * inspects net.sent, which holds the requests in sending order. Answers are registered by method
 * and part of the path, and a later registration for the same route has to take effect for the
 * tests that loop over cases. The escaping and multipart tests call free functions and need no
 * network.
 */
#include "api/client.h"

#include <gtest/gtest.h>

#include <functional>

#include "fake_transport.h"

namespace mw {
namespace {

// GoogleTest builds a fresh fixture for each test, so net.sent starts out empty and index 0 is
// that test's own first request.
struct ClientTest : ::testing::Test {
    FakeNetwork net;
    // Declared after net because its initializer takes a transport from it; members are destroyed
    // in reverse, so the client also goes first. The base ends in two slashes to show that more
    // than one is trimmed.
    std::unique_ptr<Client> client = newClient("https://api.example.test/theme-api/v1//", "mwt_secret", net.transport());
};

TEST_F(ClientTest, SendsTheFixedHeadersToTheTrimmedBase) {
    net.on("GET", "/themes", 200, R"({"themes": []})");
    client->Themes();
    const HttpRequest& r = net.sent[0].request;
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.url, "https://api.example.test/theme-api/v1/themes");
    // The token travels in privateHeaders, apart from the ordinary headers. ASSERT stops the test
    // here if the count is wrong, before element 0 is read.
    ASSERT_EQ(r.privateHeaders.size(), 1u);
    EXPECT_EQ(r.privateHeaders[0], (std::pair<std::string, std::string>{"Authorization", "Bearer mwt_secret"}));
    // Compares the whole list, so an added header, or a Content-Type on this GET without a body,
    // fails the test.
    EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{
                             {"Accept", "application/json"}, {"User-Agent", "merrowick-cli/1.0.0"}}));
}

TEST_F(ClientTest, StatusBoundaryAndErrorTexts) {
    net.on("DELETE", "/files/a/b.css", 399, "");
    // 399 is the highest status that still counts as success; the cases below begin at 400.
    EXPECT_NO_THROW(client->do_(Client::deleteCall("1", "a/b.css")));

    // The store's message and path when its answer has them; else the call and the status.
    struct Case {
        int status;
        std::string body;
        // text is what both what() and Error() must give: path and message joined, or the message
        // alone when path is empty. An empty or non-string "error" falls back to the call and
        // status, yet a "path" beside it is still used. Text after the JSON value also forces the
        // fallback, although success answers tolerate it.
        std::string text, message, path;
    } cases[] = {
        {404, "<html>oops</html>", "GET /themes/9 answered 404", "GET /themes/9 answered 404", ""},
        {404, "", "GET /themes/9 answered 404", "GET /themes/9 answered 404", ""},
        {422, R"({"error": "M", "path": "P"})", "P: M", "M", "P"},
        {400, R"({"error": "", "path": "P"})", "P: GET /themes/9 answered 400", "GET /themes/9 answered 400", "P"},
        {403, R"({"Error": "only case differs", "other": [1, 2]})", "only case differs", "only case differs", ""},
        {409, R"({"error": 5})", "GET /themes/9 answered 409", "GET /themes/9 answered 409", ""},
        {401, R"({"error": "a"} trailing)", "GET /themes/9 answered 401", "GET /themes/9 answered 401", ""},
        {503, R"(["error"])", "GET /themes/9 answered 503", "GET /themes/9 answered 503", ""},
        {599, R"({"error": "line\nbreak"})", "line\nbreak", "line\nbreak", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        net.on("GET", "/themes/9", c.status, c.body);
        try {
            client->Theme("9");
            // Without this, a call that throws nothing would pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const APIError& e) {
            EXPECT_EQ(std::string(e.what()), c.text);
            EXPECT_EQ(e.Error(), c.text);
            EXPECT_EQ(e.Message, c.message);
            EXPECT_EQ(e.Path, c.path);
            EXPECT_EQ(e.Status, c.status);
        }
    }

    // The fallback names the path as it was sent, escaped and with its query.
    net.on("GET", "/themes/a%20b/preview", 502, "");
    try {
        client->Preview("a b", "/x y");
        ADD_FAILURE() << "no error";
    } catch (const APIError& e) {
        // The two escapings differ: the space in the id becomes %20 in the path, while the one in
        // the page becomes "+" in the query.
        EXPECT_EQ(std::string(e.what()), "GET /themes/a%20b/preview?path=%2Fx+y answered 502");
    }
}

TEST_F(ClientTest, DescribeFindsWrappedAPIErrors) {
    auto api = std::make_exception_ptr(APIError(422, "too big", "P"));
    // The path given to describe wins over the error's own, so "P" does not appear.
    EXPECT_EQ(describe("Q", api), "Q: too big");
    EXPECT_EQ(describe("Q", std::make_exception_ptr(wrapError("outer", api))), "Q: too big");
    EXPECT_EQ(describe("Q", std::make_exception_ptr(Error("open x: permission denied"))),
              "Q: open x: permission denied");
}

TEST(Escaping, PathSegmentsAndQueries) {
    EXPECT_EQ(filePath("7", "assets/my file#1.css"), "/themes/7/files/assets/my%20file%231.css");
    // Slashes separate segments and stay as they are; each segment is escaped by itself.
    EXPECT_EQ(filePath("7", "A/b;c,d?e%f"), "/themes/7/files/A/b%3Bc%2Cd%3Fe%25f");
    EXPECT_EQ(filePath("7", "x/$&+=:@-._~"), "/themes/7/files/x/$&+=:@-._~");
    EXPECT_EQ(filePath("7", "a//b/"), "/themes/7/files/a//b/");
    // Escaping works on bytes, so one two-byte UTF-8 letter yields two %XX groups.
    EXPECT_EQ(filePath("7", "caf\xC3\xA9"), "/themes/7/files/caf%C3%A9");
    // A raw ".." segment could be resolved away by URL handling and lead to another theme's path.
    // Only segments that are exactly "." or ".." are changed; "...", ".a" and "b." keep their
    // dots.
    EXPECT_EQ(filePath("7", "../../8/./x/.../.a/b."), "/themes/7/files/%2E%2E/%2E%2E/8/%2E/x/.../.a/b.");
    EXPECT_EQ(filePath("..", "a"), "/themes/%2E%2E/files/a");
    EXPECT_EQ(escapeQuery("/"), "%2F");
    EXPECT_EQ(escapeQuery("/products/a b"), "%2Fproducts%2Fa+b");
    EXPECT_EQ(escapeQuery("a-._~Z9"), "a-._~Z9");
}

TEST_F(ClientTest, ThemeIdStaysOneSegment) {
    // The empty path matches whatever URL the client builds, so a wrong one shows up in the
    // comparison below and not as an unanswered call.
    net.on("GET", "", 200, R"({"theme": {"id": "x"}})");
    client->Theme("1/../../store");
    // With its slashes escaped the id is a single segment, and since that segment is not exactly
    // "..", its dots stay.
    EXPECT_EQ(net.sent[0].request.url, "https://api.example.test/theme-api/v1/themes/1%2F..%2F..%2Fstore");
}

TEST_F(ClientTest, DecodesRecordsLeniently) {
    // Member names in any case, unknown members ignored, null for empty, and nothing read after
    // the first JSON value.
    net.on("GET", "/themes/3", 200, R"({"theme": {"ID": "3", "name": "Harbour", "editable": true, "preview_url": "https://p/3",
                    "package": null}, "extra": 1})");
    ThemeAnswer a = client->Theme("3");
    EXPECT_EQ(a.Theme.ID, "3");
    EXPECT_TRUE(a.Theme.Editable);
    EXPECT_FALSE(a.Theme.Package.has_value());
    // The answer has no "files" member at all, which reads as an empty list.
    EXPECT_TRUE(a.Files.empty());

    net.on("GET", "/themes", 200, R"({"THEMES": [{"ID": "7", "Name": null, "role": "main", "editable": true,
                                      "package": null, "extra": {"x": [1]}}]} and then some)");
    std::vector<ThemeInfo> themes = client->Themes();
    ASSERT_EQ(themes.size(), 1u);
    EXPECT_EQ(themes[0].ID, "7");
    EXPECT_EQ(themes[0].Name, "");
    EXPECT_EQ(themes[0].Role, "main");

    net.on("GET", "/store", 200, R"({"store": {"name": "S", "handle": "s", "url": "https://s"}, "themes": [{}, {}]} trailing)");
    StoreInfo s = client->Store();
    EXPECT_EQ(s.Store.Handle, "s");
    // Empty objects still count as themes, with their fields left at defaults.
    EXPECT_EQ(s.Themes.size(), 2u);
}

TEST_F(ClientTest, SuccessAnswersOfTheWrongShapeAreOneLineErrors) {
    struct Case {
        std::string path, body;
        // The methods return different types, so each case wraps its call in a lambda that drops
        // the result.
        std::function<void(Client&)> call;
    } cases[] = {
        {"/themes", "", [](Client& c) { c.Themes(); }},
        {"/themes", "[]", [](Client& c) { c.Themes(); }},
        {"/themes", R"({"themes": {}})", [](Client& c) { c.Themes(); }},
        {"/themes", R"({"themes": [{"id": 1}]})", [](Client& c) { c.Themes(); }},
        {"/themes", R"({"themes": [{"id": "1", "editable": "yes"}]})", [](Client& c) { c.Themes(); }},
        {"/themes", R"({"themes": [{"id": "1", "package": "harbour"}]})", [](Client& c) { c.Themes(); }},
        {"/themes", R"({"themes": [)", [](Client& c) { c.Themes(); }},
        {"/themes", "<html></html>", [](Client& c) { c.Themes(); }},
        {"/store", "", [](Client& c) { c.Store(); }},
        {"/themes/1/preview", R"({"url": 5})", [](Client& c) { c.Preview("1", "/"); }},
        {"/themes/1/preview", "", [](Client& c) { c.Preview("1", "/"); }},
        {"/themes/1", R"({"theme": [], "files": []})", [](Client& c) { c.Theme("1"); }},
        {"/themes/1", R"({"theme": {}, "files": [{"size": "1"}]})", [](Client& c) { c.Theme("1"); }},
        {"/themes/1", R"({"theme": {}, "files": [{"size": 1.5}]})", [](Client& c) { c.Theme("1"); }},
    };
    // Leniency ends at types: a number for an id, a string for a flag or 1.5 for a size is
    // refused, not converted. An empty body is an error too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.body);
        net.on("GET", c.path, 200, c.body);
        try {
            c.call(*client);
            ADD_FAILURE() << "no error";
        } catch (const JsonError& e) {
            std::string text = e.what();
            EXPECT_FALSE(text.empty());
            // The text has to fit on one line, even when the body was cut short or was HTML.
            EXPECT_EQ(text.find('\n'), std::string::npos);
        }
    }
}

TEST_F(ClientTest, CheckBodyIsCompactAndSorted) {
    net.on("POST", "/check", 200, R"({"problems": [{"path": "a", "level": "error", "message": "m"}]})");
    auto problems = client->Check({{"z.twig", "<b>&"}, {"a.json", "bad\xff"}}, {{"assets/x.png", 12}});
    EXPECT_EQ(net.sent[0].body,
              R"({"binaries":{"assets/x.png":12},"files":{"a.json":"bad\ufffd","z.twig":"\u003cb\u003e\u0026"}})");
    EXPECT_EQ(net.sent[0].request.method, "POST");
    // Content-Type is appended after the fixed headers, so back() finds it.
    EXPECT_EQ(net.sent[0].request.headers.back().second, "application/json");
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].Level, "error");

    net.on("POST", "/check", 200, R"({"problems": null})");
    client->Check({}, {});
    // Empty maps are sent as {} and not left out; the null "problems" in the answer is accepted as
    // well.
    EXPECT_EQ(net.sent[1].body, R"({"binaries":{},"files":{}})");
}

TEST_F(ClientTest, PublishAndPreviewPaths) {
    net.on("POST", "/themes/4/publish", 200, R"({"theme": {"id": "4"}})");
    client->Publish("4");
    EXPECT_EQ(net.sent[0].request.url, "https://api.example.test/theme-api/v1/themes/4/publish");
    // Publishing has nothing to say, but still sends an empty JSON object.
    EXPECT_EQ(net.sent[0].body, "{}");
    net.on("GET", "/themes/4/preview", 200, R"({"url": "https://s/?preview=4"})");
    EXPECT_EQ(client->Preview("4", "/"), "https://s/?preview=4");
    EXPECT_EQ(net.sent[1].request.url, "https://api.example.test/theme-api/v1/themes/4/preview?path=%2F");
}

TEST(Multipart, FrameAroundTheArchive) {
    MultipartFrame f = multipartFrame("ab12");
    EXPECT_EQ(f.head,
              "--ab12\r\nContent-Disposition: form-data; name=\"archive\"; filename=\"theme.zip\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\n");
    // The leading line break belongs to the delimiter, not to the archive, so the file's bytes
    // stay unchanged; the final two dashes close the form.
    EXPECT_EQ(f.tail, "\r\n--ab12--\r\n");
}

TEST_F(ClientTest, ANewThemeIsSentFromAFileThatLeavesNoTrace) {
    auto archive = std::make_shared<ScratchFile>();
    std::string bytes(300000, 'z');
    archive->write(bytes.data(), bytes.size());
    net.on("POST", "/themes", 201, R"({"theme": {"id": "5"}, "skipped": ["a"]})");
    CreateAnswer a = client->CreateFromArchive(archive);
    EXPECT_EQ(a.Theme.ID, "5");
    const std::string& form = net.sent[0].body;
    ASSERT_GT(form.size(), bytes.size());
    // Finding the 300000 bytes as one run proves that they were sent whole, in order and unescaped
    // between head and tail.
    EXPECT_NE(form.find(bytes), std::string::npos);
    // rfind from position 0 is a prefix test, which leaves the boundary itself open.
    EXPECT_EQ(net.sent[0].request.headers.back().second.rfind("multipart/form-data; boundary=", 0), 0u);
}

}  // namespace
}  // namespace mw

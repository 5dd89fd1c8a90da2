// The local store as the tool sees it over HTTP: authentication, the answer shapes of every
// endpoint, refusals, canned answers, uploads, persistence, keep-alive and HTTPS.
#include <gmock/gmock.h>
#include <httplib.h>

#include <atomic>
#include <regex>
#include <thread>

#include "devstore/checker.h"
#include "files/contract.h"
#include "files/zip.h"
#include "harness.h"
#include "platform/json.h"
#include "platform/sha256.h"

namespace e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using E2eDevStore = StoreTest;
using E2eSecureDevStore = SecureStoreTest;

const std::string kPrefix = "/theme-api/v1";

// An in-process client of the store; paths are relative to the API base and sent exactly as given.
struct Client {
    explicit Client(devstore::Server& store, const std::string& token = "")
        : http(store.storeURL()), auth{{"Authorization", "Bearer " + (token.empty() ? store.token() : token)}} {
        http.set_url_encode(false);
        http.set_read_timeout(60, 0);  // sanitizer builds are slow
    }

    httplib::Result get(const std::string& path) { return http.Get(kPrefix + path, auth); }
    httplib::Result put(const std::string& path, const std::string& body) {
        return http.Put(kPrefix + path, auth, body, "application/octet-stream");
    }
    httplib::Result del(const std::string& path) { return http.Delete(kPrefix + path, auth); }
    httplib::Result post(const std::string& path, const std::string& body, const std::string& type = "application/json") {
        return http.Post(kPrefix + path, auth, body, type);
    }
    httplib::Result upload(const std::string& archive, const std::string& part = "archive") {
        httplib::MultipartFormDataItems items = {{part, archive, "theme.zip", "application/octet-stream"}};
        return http.Post(kPrefix + "/themes", auth, items);
    }

    httplib::Client http;
    httplib::Headers auth;
};

mw::Json json(const httplib::Result& r) {
    if (!r) throw std::runtime_error("no answer: " + httplib::to_string(r.error()));
    return mw::parseJson(r->body);
}

std::string errorBody(const std::string& message, const std::string& path = "") {
    mw::JsonWriter w;
    w.beginObject().key("error").string(message);
    if (!path.empty()) w.key("path").string(path);
    w.endObject();
    return w.take();
}

const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18);

TEST_F(E2eDevStore, EveryRequestNeedsTheToken) {
    std::string id = store().addTheme("T", "published", true, "", smallTheme());
    const std::vector<std::pair<std::string, std::string>> endpoints = {
        {"GET", "/store"},           {"GET", "/themes"},          {"GET", "/themes/" + id},
        {"GET", "/themes/" + id + "/files/theme.json"},           {"PUT", "/themes/" + id + "/files/assets/a.css"},
        {"DELETE", "/themes/" + id + "/files/assets/app.css"},    {"POST", "/themes/" + id + "/publish"},
        {"GET", "/themes/" + id + "/preview?path=%2F"},           {"POST", "/themes"},
        {"POST", "/check"},          {"GET", "/starter.zip"},     {"GET", "/no/such/endpoint"},
    };
    const std::vector<httplib::Headers> badAuth = {
        {},
        {{"Authorization", "Bearer wrong"}},
        {{"Authorization", "Bearer"}},
        {{"Authorization", "bearer " + store().token()}},
        {{"Authorization", store().token()}},
        {{"Authorization", "Bearer " + store().token() + "x"}},
        {{"Authorization", "Basic " + store().token()}},
    };
    httplib::Client http(store().storeURL());
    for (const auto& [method, path] : endpoints) {
        for (const httplib::Headers& headers : badAuth) {
            httplib::Request req;
            req.method = method;
            req.path = kPrefix + path;
            req.headers = headers;
            if (method != "GET") req.body = "{}";
            httplib::Result r = http.send(req);
            ASSERT_TRUE(r) << method << " " << path;
            EXPECT_EQ(r->status, 401) << method << " " << path;
            EXPECT_EQ(r->body, errorBody("invalid or missing theme token")) << method << " " << path;
            EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
        }
    }
    EXPECT_EQ(store().themeFiles(id), smallTheme());
    EXPECT_EQ(store().themes()[0].role, "published");
    EXPECT_EQ(store().themes().size(), 1u);
}

TEST_F(E2eDevStore, StoreAndThemeRecords) {
    std::string live = store().addTheme("Harbour", "published", false, "Purchased from the theme shop",
                                        {{"theme.json", "{}"}, {"assets/logo.png", kPng}, {"layout/theme.twig", "x"}});
    store().setPackage(live, "harbour", "2.1.0");
    std::string draft = store().addTheme("Draft <&>", "unpublished", true, "", {});
    EXPECT_EQ(live, "1");
    EXPECT_EQ(draft, "2");

    Client api(store());
    mw::Json s = json(api.get("/store"));
    EXPECT_EQ(s["store"]["name"], "Dev Store");
    EXPECT_EQ(s["store"]["handle"], "dev-store");
    EXPECT_EQ(s["store"]["url"], store().storeURL());
    EXPECT_TRUE(s["token"]["name"].is_string());
    EXPECT_EQ(s["themes"].size(), 2u);

    httplib::Result listed = api.get("/themes");
    EXPECT_EQ(listed->get_header_value("Content-Type"), "application/json");
    mw::Json themes = json(listed)["themes"];
    ASSERT_EQ(themes.size(), 2u);
    EXPECT_EQ(themes, s["themes"]);
    const mw::Json& t1 = themes[0];
    EXPECT_EQ(t1["id"], "1");
    EXPECT_EQ(t1["name"], "Harbour");
    EXPECT_EQ(t1["role"], "published");
    EXPECT_EQ(t1["license"], "Purchased from the theme shop");
    EXPECT_EQ(t1["editable"], false);
    EXPECT_EQ(t1["publishable"], true);
    EXPECT_TRUE(std::regex_match(t1["updated_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    EXPECT_EQ(t1["preview_url"], store().storeURL() + "/?preview_theme_id=1");
    EXPECT_EQ(t1["package"], mw::Json({{"handle", "harbour"}, {"version", "2.1.0"}}));
    EXPECT_EQ(themes[1]["id"], "2");
    EXPECT_EQ(themes[1]["name"], "Draft <&>");
    EXPECT_EQ(themes[1]["role"], "unpublished");
    EXPECT_FALSE(themes[1].contains("package"));
    EXPECT_THAT(listed->body, HasSubstr("Draft \\u003c\\u0026\\u003e"));

    mw::Json one = json(api.get("/themes/1"));
    EXPECT_EQ(one["theme"], t1);
    ASSERT_EQ(one["files"].size(), 3u);
    std::vector<std::string> paths;
    for (const mw::Json& f : one["files"]) paths.push_back(f["path"]);
    EXPECT_THAT(paths, ElementsAre("assets/logo.png", "layout/theme.twig", "theme.json"));
    EXPECT_EQ(one["files"][0], mw::Json({{"path", "assets/logo.png"}, {"checksum", mw::sha256Hex(kPng)},
                                         {"size", kPng.size()}, {"binary", true}}));
    EXPECT_EQ(one["files"][1]["binary"], false);
    EXPECT_EQ(json(api.get("/themes/2"))["files"], mw::Json::array());

    store().setPreviewURL(draft, "https://preview.example/draft");
    EXPECT_EQ(json(api.get("/themes/2"))["theme"]["preview_url"], "https://preview.example/draft");
}

TEST_F(E2eDevStore, FileRoundTrip) {
    std::string id = store().addTheme("T", "unpublished", true, "", smallTheme());
    Client api(store());
    std::string bytes = kPng + std::string(3000, '\0') + "\xff";

    httplib::Result put = api.put("/themes/" + id + "/files/assets/img.png", bytes);
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 200);
    EXPECT_EQ(json(put)["file"]["checksum"], mw::sha256Hex(bytes));
    httplib::Result got = api.get("/themes/" + id + "/files/assets/img.png");
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, bytes);
    EXPECT_EQ(got->get_header_value("Content-Type"), "application/octet-stream");

    ASSERT_EQ(api.put("/themes/" + id + "/files/assets/app.css", "a{}")->status, 200);
    mw::Json files = json(api.get("/themes/" + id))["files"];
    bool seen = false;
    for (const mw::Json& f : files) {
        if (f["path"] == "assets/app.css") {
            seen = true;
            EXPECT_EQ(f["checksum"], mw::sha256Hex("a{}"));
            EXPECT_EQ(f["size"], 3);
        }
    }
    EXPECT_TRUE(seen);

    EXPECT_EQ(api.del("/themes/" + id + "/files/assets/app.css")->status, 200);
    httplib::Result gone = api.get("/themes/" + id + "/files/assets/app.css");
    EXPECT_EQ(gone->status, 404);
    EXPECT_EQ(gone->body, errorBody("no such file in this theme", "assets/app.css"));
    auto stored = store().themeFiles(id);
    EXPECT_EQ(stored.count("assets/app.css"), 0u);
    EXPECT_EQ(stored["assets/img.png"], bytes);
}

TEST_F(E2eDevStore, PathSegmentsAreDecodedOneByOne) {
    std::string id = store().addTheme("T", "unpublished", true, "",
                                      {{"assets/my file#1.css", "spaced"}, {"snippets/\xC3\xBC.twig", "umlaut"},
                                       {"assets/a.css", "plain"}, {"templates/A+B.json", "plus"}});
    Client api(store());
    struct Case {
        std::string escaped, want;
    } cases[] = {
        {"assets/my%20file%231.css", "spaced"},
        {"snippets/%C3%BC.twig", "umlaut"},
        {"assets%2Fa.css", "plain"},
        {"assets/%61.css", "plain"},
        {"templates/A+B.json", "plus"},
    };
    for (const Case& c : cases) {
        httplib::Result r = api.get("/themes/" + id + "/files/" + c.escaped);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << c.escaped;
        EXPECT_EQ(r->body, c.want) << c.escaped;
    }
    EXPECT_EQ(api.del("/themes/" + id + "/files/assets/my%20file%231.css")->status, 200);
    EXPECT_EQ(store().themeFiles(id).count("assets/my file#1.css"), 0u);
}

TEST_F(E2eDevStore, RefusalsAreJsonErrors) {
    std::string locked = store().addTheme("Locked", "published", false, "Bought", smallTheme());
    std::string open = store().addTheme("Open", "unpublished", true, "", smallTheme());
    auto before = readTree(path("data"));
    struct Case {
        std::string method, path;
        int status;
        std::string error, filePath;
    } cases[] = {
        {"GET", "/themes/99", 404, "no theme with id \"99\" in this store", ""},
        {"GET", "/themes/abc/files/theme.json", 404, "no theme with id \"abc\" in this store", ""},
        {"GET", "/themes/2/files/nope.css", 404, "no such file in this theme", "nope.css"},
        {"PUT", "/themes/1/files/assets/app.css", 422, "this theme is read-only", "assets/app.css"},
        {"DELETE", "/themes/1/files/assets/app.css", 422, "this theme is read-only", "assets/app.css"},
        {"PUT", "/themes/2/files/assets/..%2F..%2F..%2Fevil.css", 422, "theme path holds \"..\"",
         "assets/../../../evil.css"},
        {"PUT", "/themes/2/files/assets/../evil.css", 422, "theme path holds \"..\"", "assets/../evil.css"},
        {"PUT", "/themes/2/files/%2Fevil.css", 422, "theme paths are relative: no leading \"/\"", "/evil.css"},
        {"PUT", "/themes/2/files/assets//x.css", 422, "theme path has an empty or \".\" part", "assets//x.css"},
        {"PUT", "/themes/2/files/assets/./x.css", 422, "theme path has an empty or \".\" part", "assets/./x.css"},
        {"PUT", "/themes/2/files/assets/x%00.css", 422, "theme path holds a NUL byte", std::string("assets/x\0.css", 13)},
        {"PUT", "/themes/2/files/assets/App.js", 422, "outside the theme file contract", "assets/App.js"},
        {"PUT", "/themes/2/files/notes/readme.md", 422, "outside the theme file contract", "notes/readme.md"},
        {"PUT", "/themes/2/files/assets/" + std::string(300, 'a') + ".css", 422, "theme path is too long",
         "assets/" + std::string(300, 'a') + ".css"},
        {"DELETE", "/themes/2/files/theme.json", 422, "every theme needs this file", "theme.json"},
        {"DELETE", "/themes/2/files/assets/gone.css", 404, "no such file in this theme", "assets/gone.css"},
        {"POST", "/store", 405, "POST is not allowed on /store", ""},
        {"DELETE", "/themes/2", 405, "DELETE is not allowed on /themes/2", ""},
        {"GET", "/themes/2/files", 404, "no such endpoint: GET /themes/2/files", ""},
        {"GET", "/nowhere", 404, "no such endpoint: GET /nowhere", ""},
        {"GET", "", 404, "no such endpoint: GET ", ""},
    };
    Client api(store());
    for (const Case& c : cases) {
        httplib::Request req;
        req.method = c.method;
        req.path = kPrefix + c.path;
        req.headers = api.auth;
        if (c.method == "PUT") req.body = "body";
        httplib::Result r = api.http.send(req);
        ASSERT_TRUE(r) << c.method << " " << c.path;
        EXPECT_EQ(r->status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(r->body, errorBody(c.error, c.filePath)) << c.method << " " << c.path;
    }
    // A template with a tag that is never closed, as a real store's parser refuses it.
    httplib::Result broken = api.put("/themes/2/files/sections/x.twig", "<p>\n{{ a }}\n{% if b\n</p>");
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->status, 422);
    EXPECT_EQ(broken->body, errorBody("line 3: \"{%\" has no closing \"%}\"", "sections/x.twig"));
    EXPECT_EQ(readTree(path("data")), before);
    EXPECT_FALSE(exists(path("evil.css")));
    EXPECT_FALSE(exists(path("data/evil.css")));
    EXPECT_EQ(store().themeFiles(locked), smallTheme());
    EXPECT_EQ(store().themeFiles(open), smallTheme());
}

TEST_F(E2eDevStore, PublishLeavesExactlyOnePublishedTheme) {
    std::string a = store().addTheme("A", "published", true, "", {});
    std::string b = store().addTheme("B", "unpublished", true, "", {});
    std::string c = store().addTheme("C", "published", true, "", {});
    auto roles = [&] {
        std::vector<std::string> out;
        for (const auto& t : store().themes()) out.push_back(t.role);
        return out;
    };
    EXPECT_THAT(roles(), ElementsAre("unpublished", "unpublished", "published"));

    Client api(store());
    httplib::Result r = api.post("/themes/" + b + "/publish", "{}");
    ASSERT_EQ(r->status, 200);
    mw::Json answer = json(r);
    EXPECT_EQ(answer["theme"]["id"], b);
    EXPECT_EQ(answer["theme"]["role"], "published");
    EXPECT_THAT(roles(), ElementsAre("unpublished", "published", "unpublished"));
    EXPECT_EQ(api.post("/themes/" + b + "/publish", "{}")->status, 200);
    EXPECT_THAT(roles(), ElementsAre("unpublished", "published", "unpublished"));

    store().updateTheme(a, [](devstore::ThemeRecord& t) { t.publishable = false; });
    EXPECT_EQ(api.post("/themes/" + a + "/publish", "{}")->status, 422);
    EXPECT_EQ(api.post("/themes/42/publish", "{}")->status, 404);
    EXPECT_EQ(json(api.get("/themes/" + c))["theme"]["role"], "unpublished");
}

TEST_F(E2eDevStore, PreviewAddresses) {
    std::string id = store().addTheme("Preview me", "unpublished", true, "", smallTheme());
    Client api(store());
    std::string tail = "?preview_theme_id=" + id;
    struct Case {
        std::string query, want;
    } cases[] = {
        {"?path=%2F", "/"},
        {"?path=%2Fproducts%2Fred+shirt", "/products/red%20shirt"},
        {"?path=collections%2Fall", "/collections/all"},
        {"?path=", "/"},
        {"", "/"},
        {"?other=1&path=%2Fcart", "/cart"},
    };
    for (const Case& c : cases) {
        httplib::Result r = api.get("/themes/" + id + "/preview" + c.query);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << c.query;
        EXPECT_EQ(json(r), mw::Json({{"url", store().storeURL() + c.want + tail}})) << c.query;
    }
    EXPECT_EQ(api.get("/themes/7/preview?path=%2F")->status, 404);

    // The address leads to the store front, which needs no token.
    httplib::Client browser(store().storeURL());
    httplib::Result page = browser.Get("/products/x" + tail);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, "<html><body></body></html>\n");
    EXPECT_EQ(browser.Get("/?preview_theme_id=99")->status, 404);
}

TEST_F(E2eDevStore, CreateThemeFromArchiveSkipsWhatBreaksTheContract) {
    store().addTheme("Existing", "published", true, "", {});
    std::string manifest = "{\n  \"name\": \"Uploaded\",\n  \"version\": \"1.0.0\"\n}\n";
    std::string archive = pythonZip({
        {"theme.json", manifest},
        {"layout/", ""},
        {"layout/theme.twig", "<html></html>"},
        {"config/settings_data.json", "{}"},
        {"README.md", "read me"},
        {"assets/App.js", "x"},
        {"../evil.txt", "evil"},
        {"/abs.txt", "abs"},
        {"sections/a/b/c/d.twig", "deep"},
        {"assets/logo.png", kPng},
        {"README.md", "twice"},
    });
    Client api(store());
    httplib::Result r = api.upload(archive);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 201) << r->body;
    mw::Json answer = json(r);
    EXPECT_EQ(answer["theme"]["id"], "2");
    EXPECT_EQ(answer["theme"]["name"], "Uploaded");
    EXPECT_EQ(answer["theme"]["role"], "unpublished");
    EXPECT_EQ(answer["theme"]["editable"], true);
    EXPECT_THAT(answer["theme"]["preview_url"].get<std::string>(), StartsWith(store().storeURL()));
    EXPECT_EQ(answer["skipped"],
              mw::Json({"README.md", "assets/App.js", "../evil.txt", "/abs.txt", "sections/a/b/c/d.twig"}));
    EXPECT_EQ(store().themeFiles("2"), (std::map<std::string, std::string>{{"assets/logo.png", kPng},
                                                                           {"config/settings_data.json", "{}"},
                                                                           {"layout/theme.twig", "<html></html>"},
                                                                           {"theme.json", manifest}}));
    for (const std::string& p : listTree(root())) EXPECT_THAT(p, ::testing::Not(HasSubstr("evil")));
    EXPECT_EQ(store().themes()[0].role, "published");

    devstore::Request sent = store().requests().back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/themes");
    EXPECT_THAT(sent.header("content-type"), StartsWith("multipart/form-data; boundary="));
    ASSERT_EQ(sent.parts.size(), 1u);
    EXPECT_EQ(sent.parts[0].name, "archive");
    EXPECT_EQ(sent.parts[0].filename, "theme.zip");
    EXPECT_EQ(sent.parts[0].contentType, "application/octet-stream");
    EXPECT_EQ(sent.parts[0].content, archive);
}

TEST_F(E2eDevStore, CreateThemeRefusesWhatItCannotRead) {
    Client api(store());
    struct Case {
        std::string archive;
        std::string want;  // the name of the created theme
    } named[] = {
        {pythonZip({{"layout/theme.twig", "x"}}), "Untitled"},
        {pythonZip({{"theme.json", "{ not json"}}), "Untitled"},
        {pythonZip({{"theme.json", "{\"name\": 7}"}}), "Untitled"},
        {pythonZip({}), "Untitled"},
    };
    for (const Case& c : named) {
        httplib::Result r = api.upload(c.archive);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 201);
        EXPECT_EQ(json(r)["theme"]["name"], c.want);
    }
    size_t count = store().themes().size();

    httplib::Result broken = api.upload("this is not a zip archive");
    EXPECT_EQ(broken->status, 422);
    EXPECT_THAT(json(broken)["error"].get<std::string>(), StartsWith("the archive cannot be read: "));
    std::string zip = pythonZip({{"theme.json", "{}"}, {"layout/theme.twig", std::string(5000, 'x')}});
    httplib::Result cut = api.upload(zip.substr(0, zip.size() / 2));
    EXPECT_EQ(cut->status, 422);

    httplib::Result wrongPart = api.upload(zip, "file");
    EXPECT_EQ(wrongPart->status, 422);
    EXPECT_EQ(wrongPart->body, errorBody("the form has no \"archive\" part"));
    EXPECT_EQ(api.post("/themes", "{}")->status, 422);

    // A form the HTTP server's own parser rejects still gets a JSON answer.
    httplib::Result garbled = api.post("/themes", "--x\r\nnonsense", "multipart/form-data; boundary=x");
    ASSERT_TRUE(garbled);
    EXPECT_EQ(garbled->status, 400);
    EXPECT_EQ(garbled->body, errorBody("bad request"));
    EXPECT_EQ(store().themes().size(), count);
}

TEST_F(E2eDevStore, CheckReportsTheRules) {
    Client api(store());
    auto check = [&](const mw::Json& body) { return json(api.post("/check", body.dump()))["problems"]; };
    std::string manifest = "{\"name\": \"A\", \"version\": \"1.0.0\", \"handle\": \"a\"}";

    EXPECT_EQ(check({{"binaries", {{"assets/a.png", 100}}},
                     {"files", {{"theme.json", manifest}, {"layout/theme.twig", "x"}, {"templates/i.json", "{}"}}}}),
              mw::Json::array());

    mw::Json problems = check({
        {"binaries", {{"assets/big.jpg", 2000000}, {"assets/font.woff2", 5000000}, {"assets/edge.png", 1048576}}},
        {"files",
         {{"theme.json", "{\"name\": \"x\", \"version\": \"\"}"},
          {"templates/index.json", "{"},
          {"sections/empty.twig", " \n\t"},
          {"sections/full.twig", "{{ x }}"},
          {"assets/data.json", "[1,]"},
          {"assets/app.css", ""}}},
    });
    std::vector<std::string> seen;
    for (const mw::Json& p : problems)
        seen.push_back(p["path"].get<std::string>() + " " + p["level"].get<std::string>());
    EXPECT_THAT(seen, ElementsAre("assets/big.jpg warning", "assets/data.json error", "sections/empty.twig error",
                                  "templates/index.json error", "theme.json error", "theme.json error"));
    EXPECT_EQ(problems[0]["message"], "the image is larger than 1 MB (1953 KB) - compress it or scale it down");
    EXPECT_THAT(problems[1]["message"].get<std::string>(), StartsWith("not valid JSON: "));
    EXPECT_EQ(problems[2]["message"], "the template is empty");
    EXPECT_EQ(problems[4]["message"], "the manifest needs a \"version\" text");
    EXPECT_EQ(problems[5]["message"], "the manifest needs a \"handle\" text");

    EXPECT_EQ(check({{"binaries", mw::Json::object()}, {"files", mw::Json::object()}}),
              mw::Json::array({{{"path", "theme.json"}, {"level", "error"}, {"message", "the theme has no manifest"}}}));
    EXPECT_EQ(check({{"files", {{"theme.json", "[]"}}}})[0]["message"], "the manifest must be a JSON object");
    // Deep nesting is read without recursion: a clear finding or none, never a crash.
    std::string deep = std::string(200000, '[') + std::string(200000, ']');
    mw::Json nested = check({{"files", {{"theme.json", manifest}, {"a/deep.json", deep}, {"a/open.json", deep.substr(1)}}}});
    ASSERT_EQ(nested.size(), 1u);
    EXPECT_EQ(nested[0]["path"], "a/open.json");
    EXPECT_THAT(nested[0]["message"].get<std::string>(), StartsWith("not valid JSON: "));

    struct Bad {
        std::string body;
        int status;
    } bad[] = {
        {"{", 400}, {"", 400}, {"[]", 422}, {"{\"files\": {\"a.twig\": 1}}", 422},
        {"{\"binaries\": {\"a.png\": \"big\"}}", 422}, {"{\"binaries\": []}", 422},
    };
    for (const Bad& b : bad) {
        httplib::Result r = api.post("/check", b.body);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, b.status) << b.body;
        EXPECT_TRUE(json(r)["error"].is_string()) << b.body;
    }
}

TEST_F(E2eDevStore, StarterArchiveIsTheReferenceThemeAndPassesTheChecker) {
    Client api(store());
    httplib::Result r = api.get("/starter.zip");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/zip");
    EXPECT_EQ(r->body, store().starterArchive());

    std::vector<std::string> names;
    mw::forEachZipEntry(r->body, [&](const std::string& name, bool, const std::string&) { names.push_back(name); });
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    TempFolder out;
    mw::unzipTo(r->body, out.path());
    auto files = readTree(out.path());
    EXPECT_EQ(files, readTree(starterDir()));
    for (const char* required : {"theme.json", "layout/theme.twig", "config/settings_data.json",
                                 "config/settings_schema.json", "templates/index.json", "templates/product.json",
                                 "templates/404.twig", "snippets/_card.twig", "locales/en.default.json"})
        EXPECT_EQ(files.count(required), 1u) << required;

    std::map<std::string, int64_t> binaries;
    std::map<std::string, std::string> texts;
    for (const auto& [p, content] : files) {
        EXPECT_TRUE(mw::isPackagePath(p)) << p;
        if (mw::isBinary(p))
            binaries[p] = static_cast<int64_t>(content.size());
        else
            texts[p] = content;
    }
    EXPECT_FALSE(binaries.empty());
    EXPECT_TRUE(devstore::checkTheme(binaries, texts).empty());
    // The init command rewrites these four manifest lines in place.
    std::string manifest = files["theme.json"];
    for (const char* key : {"name", "version", "author", "handle"})
        EXPECT_TRUE(std::regex_search(manifest, std::regex(std::string("\n  \"") + key + "\": \"[^\"]*\"")))
            << key;
}

TEST_F(E2eDevStore, OverridesAnswerInsteadOfTheStore) {
    std::string id = store().addTheme("T", "unpublished", true, "", smallTheme());
    store().override("GET", "/themes", 200, "{\"themes\": [{\"id\": 7}]}");
    store().override("GET", "/nowhere/at/all", 418, "short and stout", "text/plain");
    store().override("GET", "/themes/" + id, 503, "");
    store().refuse("PUT", "/themes/" + id + "/files/assets/app.css", 422, "too big for this plan");
    store().refuse("GET", "/store", 500, "down for maintenance");
    store().redirect("GET", "/starter.zip", 307, "http://127.0.0.1:9/elsewhere.zip");
    store().override("DELETE", "/themes/1/files/my file.css", 200, "{}");

    Client api(store(), "not even the right token");
    httplib::Result themes = api.get("/themes");
    EXPECT_EQ(themes->status, 200);
    EXPECT_EQ(themes->body, "{\"themes\": [{\"id\": 7}]}");
    httplib::Result teapot = api.get("/nowhere/at/all");
    EXPECT_EQ(teapot->status, 418);
    EXPECT_EQ(teapot->body, "short and stout");
    EXPECT_EQ(teapot->get_header_value("Content-Type"), "text/plain");
    httplib::Result empty = api.get("/themes/" + id);
    EXPECT_EQ(empty->status, 503);
    EXPECT_EQ(empty->body, "");
    httplib::Result refused = api.put("/themes/" + id + "/files/assets/app.css", "new");
    EXPECT_EQ(refused->status, 422);
    EXPECT_EQ(refused->body, errorBody("too big for this plan", "assets/app.css"));
    EXPECT_EQ(api.get("/store")->body, errorBody("down for maintenance"));
    httplib::Result moved = api.get("/starter.zip");
    EXPECT_EQ(moved->status, 307);
    EXPECT_EQ(moved->get_header_value("Location"), "http://127.0.0.1:9/elsewhere.zip");
    EXPECT_EQ(api.del("/themes/1/files/my%20file.css")->status, 200);
    EXPECT_EQ(store().themeFiles(id)["assets/app.css"], smallTheme()["assets/app.css"]);

    store().clearOverrides();
    Client real(store());
    EXPECT_EQ(json(real.get("/themes"))["themes"][0]["id"], id);
    EXPECT_EQ(real.get("/nowhere/at/all")->status, 404);
    EXPECT_EQ(real.put("/themes/" + id + "/files/assets/app.css", "new")->status, 200);
}

TEST_F(E2eDevStore, OneConnectionCarriesEveryRequestOfACommand) {
    std::string id = store().addTheme("T", "unpublished", true, "", smallTheme());
    store().refuse("PUT", "/themes/" + id + "/files/assets/refused.css", 422, "no");
    Client api(store());
    api.http.set_keep_alive(true);
    for (int i = 0; i < 12; ++i) {
        std::string file = "/themes/" + id + "/files/assets/f" + std::to_string(i) + ".css";
        ASSERT_EQ(api.put(file, std::string(100000, 'a' + i))->status, 200);
        // An answered-early request with a body must not spoil the connection for the next one.
        ASSERT_EQ(api.put("/themes/" + id + "/files/assets/refused.css", std::string(100000, 'z'))->status, 422);
        ASSERT_EQ(api.get(file)->body, std::string(100000, 'a' + i));
    }
    ASSERT_EQ(api.get("/nowhere")->status, 404);
    ASSERT_EQ(api.post("/themes/" + id + "/publish", "{}")->status, 200);
    EXPECT_EQ(store().requests().size(), 38u);
    EXPECT_EQ(store().connections(), 1u);

    // A stop does not wait for the client to give up its idle connection; the client then
    // opens a new one to the restarted store.
    restartStore();
    EXPECT_EQ(api.get("/themes/" + id)->status, 200);
}

TEST_F(E2eDevStore, RequestsAreRecordedAsSent) {
    std::string id = store().addTheme("T", "unpublished", true, "", smallTheme());
    store().clearRequests();
    Client api(store());
    api.auth.emplace("User-Agent", "merrowick-cli/1.0.0");
    api.put("/themes/" + id + "/files/assets/a%20b.css", "body bytes");
    api.get("/themes/" + id + "/preview?path=%2Fa+b");
    httplib::Client outside(store().storeURL());
    outside.Get("/some/page?x=1");

    std::vector<devstore::Request> log = store().requests();
    EXPECT_THAT(calls(store()), ElementsAre("PUT /themes/" + id + "/files/assets/a b.css",
                                            "GET /themes/" + id + "/preview", "GET /some/page"));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].method, "PUT");
    EXPECT_EQ(log[0].target, kPrefix + "/themes/" + id + "/files/assets/a%20b.css");
    EXPECT_EQ(log[0].path, "/themes/" + id + "/files/assets/a b.css");
    EXPECT_EQ(log[0].body, "body bytes");
    EXPECT_EQ(log[0].header("authorization"), "Bearer " + store().token());
    EXPECT_EQ(log[0].header("User-Agent"), "merrowick-cli/1.0.0");
    EXPECT_EQ(log[0].header("Content-Type"), "application/octet-stream");
    EXPECT_GT(log[0].remotePort, 0);
    EXPECT_EQ(log[1].target, kPrefix + "/themes/" + id + "/preview?path=%2Fa+b");
    EXPECT_EQ(log[1].path, "/themes/" + id + "/preview");
    EXPECT_EQ(log[2].path, "/some/page");
    store().clearRequests();
    EXPECT_TRUE(store().requests().empty());
}

TEST_F(E2eDevStore, ThemesFilesAndTokenSurviveARestart) {
    std::string token = store().token();
    EXPECT_THAT(token, StartsWith("mwt_"));
    EXPECT_EQ(token.size(), 44u);
    std::string a = store().addTheme("Alpha", "published", false, "Bought", smallTheme("Alpha"));
    store().setPackage(a, "alpha", "3.0.1");
    std::string b = store().addTheme("Beta", "unpublished", true, "", smallTheme("Beta"));
    Client api(store());
    ASSERT_EQ(api.put("/themes/" + b + "/files/assets/new.css", "new")->status, 200);
    ASSERT_EQ(api.del("/themes/" + b + "/files/assets/app.css")->status, 200);
    ASSERT_EQ(api.post("/themes/" + b + "/publish", "{}")->status, 200);
    mw::Json before = json(api.get("/themes/" + b));
    std::vector<devstore::ThemeRecord> records = store().themes();
    // What an interrupted write leaves behind is not a theme file.
    writeFile(path("data/themes/" + b + "/files/.leftover.tmp"), "half");

    restartStore();
    EXPECT_EQ(store().token(), token);
    Client again(store());
    EXPECT_EQ(json(again.get("/themes/" + b)), before);
    ASSERT_EQ(store().themes().size(), 2u);
    EXPECT_EQ(store().themes()[0].package->version, "3.0.1");
    EXPECT_EQ(store().themes()[0].role, "unpublished");
    EXPECT_EQ(store().themes()[0].editable, false);
    EXPECT_EQ(store().themes()[1].updatedAt, records[1].updatedAt);
    auto files = store().themeFiles(b);
    EXPECT_EQ(files["assets/new.css"], "new");
    EXPECT_EQ(files.count("assets/app.css"), 0u);
    EXPECT_EQ(store().addTheme("Gamma", "unpublished", true, "", {}), "3");

    // A token given at start replaces the saved one.
    devstore::Options o;
    o.dataDir = path("data");
    o.token = "mwt_given";
    devstore::Server other(o);
    EXPECT_EQ(other.token(), "mwt_given");
    EXPECT_EQ(other.themes().size(), 3u);
}

TEST_F(E2eDevStore, ConcurrentUploadsAllLand) {
    std::string id = store().addTheme("T", "unpublished", true, "", smallTheme());
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 6; ++w) {
        workers.emplace_back([&, w] {
            Client api(store());
            api.http.set_keep_alive(true);
            for (int i = 0; i < 20; ++i) {
                std::string name = "assets/w" + std::to_string(w) + "-" + std::to_string(i) + ".css";
                auto r = api.put("/themes/" + id + "/files/" + name, name);
                if (!r || r->status != 200) ++failures;
                if (!api.get("/themes/" + id)) ++failures;
            }
        });
    }
    for (auto& t : workers) t.join();
    EXPECT_EQ(failures.load(), 0);
    auto files = store().themeFiles(id);
    EXPECT_EQ(files.size(), smallTheme().size() + 120);
    EXPECT_EQ(files["assets/w5-19.css"], "assets/w5-19.css");
    EXPECT_EQ(store().connections(), 6u);
}

TEST_F(E2eSecureDevStore, ServesHttpsWithTheTestAuthority) {
    EXPECT_THAT(store().baseURL(), StartsWith("https://127.0.0.1:"));
    std::string id = store().addTheme("Secure", "published", true, "", smallTheme());

    httplib::Client trusting(store().storeURL());
    trusting.set_ca_cert_path(testCertificates().caFile.c_str());
    trusting.enable_server_certificate_verification(true);
    trusting.set_keep_alive(true);
    httplib::Headers auth = {{"Authorization", "Bearer " + store().token()}};
    for (int i = 0; i < 3; ++i) {
        httplib::Result r = trusting.Get(kPrefix + "/themes/" + id, auth);
        ASSERT_TRUE(r) << httplib::to_string(r.error());
        EXPECT_EQ(json(r)["theme"]["preview_url"], store().storeURL() + "/?preview_theme_id=" + id);
    }
    EXPECT_EQ(store().connections(), 1u);

    // The system's roots do not know the test authority.
    httplib::Client doubting(store().storeURL());
    doubting.enable_server_certificate_verification(true);
    httplib::Result refused = doubting.Get(kPrefix + "/store", auth);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), httplib::Error::SSLServerVerification);

    httplib::Client plain("http://127.0.0.1:" + std::to_string(store().port()));
    EXPECT_FALSE(plain.Get(kPrefix + "/store", auth));
}

TEST_F(E2eDevStore, TheProgramPrintsItsAddressAndTokenAndStopsOnSignal) {
    RunOptions o;
    o.args = {devstoreProgram(), "--port", "0", "--data", path("program-data"), "--name", "Demo"};
    Process server(o);
    std::optional<std::string> apiLine = server.waitForText("API: ");
    std::optional<std::string> tokenLine = server.waitForText("Token: ");
    ASSERT_TRUE(apiLine && tokenLine) << server.text(Stream::Err);
    std::string base = apiLine->substr(5);
    std::string token = tokenLine->substr(7);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(base, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/theme-api/v1)"))) << base;
    EXPECT_TRUE(std::regex_match(token, std::regex("mwt_[0-9a-f]{40}")));

    httplib::Client http("127.0.0.1", std::stoi(m[1]));
    httplib::Result r = http.Get("/theme-api/v1/store", {{"Authorization", "Bearer " + token}});
    ASSERT_TRUE(r);
    EXPECT_EQ(json(r)["store"]["name"], "Demo");
    RunResult stopped = server.stop();
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_EQ(readFile(path("program-data/token")), token + "\n");

    RunOptions bad;
    bad.args = {devstoreProgram(), "--port", "0"};
    RunResult noData = runProgram(bad);
    EXPECT_EQ(noData.status, 1);
    EXPECT_THAT(noData.err, HasSubstr("--data is required"));
}

}  // namespace
}  // namespace e2e

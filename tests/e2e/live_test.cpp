// theme dev --live as a process: the local store's own preview pages and assets fetched through
// the live preview, byte for byte what the store sent but for what a browser needs to stay on
// the local address, and never with the API token.
#include <gmock/gmock.h>
#include <httplib.h>

#include "harness.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

using E2eLiveTest = StoreTest;

TEST_F(E2eLiveTest, TheLivePreviewShowsTheStoresPagesOnTheLocalOrigin) {
    std::map<std::string, std::string> files = smallTheme("Draft");
    files["assets/logo.png"] = std::string("\x89PNG\r\n\x1a\n\0\xff", 10) + std::string(300000, '\x7f');
    std::string id = store().addTheme("Draft", "unpublished", true, "", files);
    // Links written with the store's own address, as real themes and stores write some.
    const std::string storeOrigin = store().storeURL();
    files["layout/theme.twig"] =
        "<!doctype html><html><head><link rel=\"stylesheet\" href=\"{{ 'app.css' | asset_url }}\"></head>\n"
        "<body data-theme=\"Draft\"><a id=\"all\" href=\"" + storeOrigin + "/collections/all\">All</a>\n"
        "<img src=\"" + storeOrigin + "/assets/" + id + "/logo.png\">{{ content_for_layout }}</body></html>\n";
    files["assets/app.css"] = "body { background: url(\"" + storeOrigin + "/assets/" + id + "/logo.png\"); }\n";
    files["templates/product.twig"] = "<h1>product of Draft</h1>";
    for (const char* path : {"layout/theme.twig", "assets/app.css", "templates/product.twig"})
        store().putFile(id, path, files[path]);
    saveStore();
    std::string dir = themeFolder("theme", files);

    int port = freePort();
    const std::string live = "http://127.0.0.1:" + std::to_string(port);
    RunOptions o = toolOptions({"theme", "dev", "--theme", id, "--live", "--port", std::to_string(port)});
    o.cwd = dir;
    std::unique_ptr<Process> dev = startTool(o);
    ASSERT_TRUE(dev->waitForText("Press Ctrl+C to stop.", 60s)) << dev->text() << dev->text(Stream::Err);
    EXPECT_EQ(dev->lines(), (std::vector<std::string>{"Watching " + toolPath(dir) + " \xE2\x86\x92 \"Draft\"",
                                                      "Preview: " + storeOrigin + "/?preview_theme_id=" + id,
                                                      "Live preview: " + live + "/", "Press Ctrl+C to stop."}));

    // The first page: the store's page of the theme, its links to the store made local and the
    // live script before </body>; the store's cookie comes through for the pages after it.
    httplib::Client direct(storeOrigin), proxy(live);
    httplib::Result want = direct.Get("/?preview_theme_id=" + id);
    store().clearRequests();
    httplib::Result page = proxy.Get("/");
    ASSERT_TRUE(want && page);
    EXPECT_EQ(page->status, 200);
    std::string expected = replaceAll(want->body, storeOrigin, live);
    // (No pass was made before the page was asked: its stream starts after event 0.)
    expected.insert(expected.rfind("</body>"), "<script src=\"/__merrowick/live.js?since=0\"></script>");
    EXPECT_EQ(page->body, expected);
    EXPECT_THAT(page->body, HasSubstr("<a id=\"all\" href=\"" + live + "/collections/all\">"));
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page->get_header_value("Content-Length"), std::to_string(expected.size()));
    std::string cookie = page->get_header_value("Set-Cookie");
    EXPECT_EQ(cookie, "preview_theme_id=" + id + "; Path=/; HttpOnly; SameSite=Lax");

    // Another page keeps the theme through the cookie.
    httplib::Result product = proxy.Get("/products/x", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
    ASSERT_TRUE(product);
    EXPECT_THAT(product->body, HasSubstr("<h1>product of Draft</h1>"));
    EXPECT_THAT(product->body, HasSubstr("/__merrowick/live.js"));

    // The stylesheet the page links: its links made local, never cached; an image as it is.
    std::string css = "/assets/" + id + "/app.css";
    httplib::Result sheet = proxy.Get(css);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->body, replaceAll(files["assets/app.css"], storeOrigin, live));
    EXPECT_EQ(sheet->get_header_value("Cache-Control"), "no-store");
    httplib::Result image = proxy.Get("/assets/" + id + "/logo.png");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->status, 200);
    EXPECT_EQ(image->body, files["assets/logo.png"]);
    EXPECT_EQ(image->get_header_value("Content-Type"), "image/png");

    httplib::Result script = proxy.Get("/__merrowick/live.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    EXPECT_THAT(script->body, HasSubstr("new EventSource(\"/__merrowick/events\""));

    // The store's front got the pages and files, without the API token; the API got nothing from
    // the live preview.
    std::vector<std::string> fronts;
    for (const devstore::Request& r : store().requests()) {
        EXPECT_EQ(r.header("Authorization"), "") << r.target;
        for (const auto& [name, value] : r.headers) EXPECT_THAT(value, ::testing::Not(HasSubstr(store().token()))) << name;
        EXPECT_THAT(r.target, ::testing::Not(StartsWith("/theme-api/"))) << r.target;
        fronts.push_back(r.method + " " + r.target);
    }
    EXPECT_THAT(fronts, ::testing::IsSupersetOf(std::vector<std::string>{
                            "GET /?preview_theme_id=" + id, "GET /products/x", "GET " + css,
                            "GET /assets/" + id + "/logo.png"}));
    dev->stop();
}

TEST_F(E2eLiveTest, APageOpenedAfterTheStartShowsWhatTheStartSyncHadRefused) {
    std::map<std::string, std::string> files = smallTheme("Draft");
    std::string id = store().addTheme("Draft", "unpublished", true, "", files);
    saveStore();
    files["sections/broken.twig"] = "<p>{% if x </p>\n";
    std::string dir = themeFolder("theme", files);

    int port = freePort();
    RunOptions o = toolOptions({"theme", "dev", "--theme", id, "--live", "--port", std::to_string(port)});
    o.cwd = dir;
    std::unique_ptr<Process> dev = startTool(o);
    ASSERT_TRUE(dev->waitForText("Press Ctrl+C to stop.", 60s)) << dev->text() << dev->text(Stream::Err);
    EXPECT_THAT(dev->text(Stream::Err), HasSubstr("sections/broken.twig: line 1"));

    // A page's event stream starts with the refusals open now: the one of the start.
    httplib::Client proxy("127.0.0.1", port);
    proxy.set_read_timeout(10s);
    std::string events;
    proxy.Get("/__merrowick/events", [&](const char* data, size_t n) {
        events.append(data, n);
        return events.find("\n\n", events.find("event: state")) == std::string::npos;
    });
    EXPECT_THAT(events, HasSubstr("event: state"));
    EXPECT_THAT(events, HasSubstr("\"path\":\"sections/broken.twig\""));
    EXPECT_THAT(events, HasSubstr("has no closing"));
    dev->stop();
}

}  // namespace
}  // namespace e2e

// The local store's front: pages built from a theme's files (the renderer on its own, then over
// HTTP with the theme chosen by the preview address and kept by a cookie), its assets, the
// refusal of templates with an unclosed tag, and the program's help and seed options.
#include <gmock/gmock.h>
#include <httplib.h>

#include <regex>

#include "devstore/preview.h"
#include "devstore/template_tags.h"
#include "harness.h"
#include "platform/sha256.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Files = std::map<std::string, std::string>;

// A theme held in memory; its assets' addresses name the file.
devstore::PreviewTheme themeOf(const Files& files) {
    // The reader looks into the caller's map by reference, so the map must outlive the theme, and
    // later edits to it show in the next render. Tests rely on this when they erase the layout or
    // replace a section after building the theme. A path that is not in the map reads as nullopt,
    // which stands for a missing file and not an empty one.
    devstore::PreviewTheme theme;
    theme.read = [&files](const std::string& path) -> std::optional<std::string> {
        auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        return it->second;
    };
    theme.assetURL = [](const std::string& file) { return "/a/" + file; };
    return theme;
}

// The search moves on by one character after each match, so overlapping matches count too: "aa"
// occurs twice in "aaa".
size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(E2eTemplateTags, AnUnclosedTagIsNamedWithItsLine) {
    struct Case {
        std::string text, want;
    } cases[] = {
        {"", ""},
        {"plain { text } with % and }}", ""},
        {"<p>{{ product.title }}</p>{% if x %}y{% endif %}", ""},
        {"{%\n  if x\n%}\n{{\n  y }}", ""},   // closed on a later line
        {"{{ '%}' }} {% '}}' %}", ""},           // the other kind's closer inside a tag
        {"{{-x-}}{%~ y ~%}", ""},
        {"a\nb\n  {% if x", "line 3: \"{%\" has no closing \"%}\""},
        {"{{ x }}\n{{ y %}", "line 2: \"{{\" has no closing \"}}\""},
        {"{% x }}", "line 1: \"{%\" has no closing \"%}\""},
        {"}} {{", "line 1: \"{{\" has no closing \"}}\""},
        {"{{ a }}\n\n{% b %}\n{{ c }} {{", "line 4: \"{{\" has no closing \"}}\""},
        {"{%}", "line 1: \"{%\" has no closing \"%}\""},
        {"x{", ""},
    };
    // The text itself is printed on a failure, since the cases have no names.
    for (const Case& c : cases) EXPECT_EQ(devstore::unclosedTag(c.text), c.want) << c.text;
    // One pass over the text: many tags and no closer of the other kind stay quick.
    std::string many;
    for (int i = 0; i < 200000; ++i) many += "{{ x }}";
    EXPECT_EQ(devstore::unclosedTag(many + "\n{%"), "line 2: \"{%\" has no closing \"%}\"");
}

// The layout puts every kind of tag on one page. Values such as page.title come out empty, a
// section tag brings in its file, and asset_url works alone or followed by stylesheet_tag. The
// image_url and img_tag outputs leave nothing, while the text between if and endif stays. In
// index.json the order a, b, c, d, e, zz, 7, b yields header, hero and hero: c has no file, d has
// no type, e is not an object, zz is not defined, 7 is not a name, and the repeated b renders
// again.
TEST(E2ePreviewRenderer, LayoutTemplateSectionsAndAssets) {
    Files files = {
        {"layout/theme.twig",
         "<html><head>{{ 'theme.css' | asset_url | stylesheet_tag }}<title>{{ page.title }}</title></head>\n"
         "<body class=\"{{ template.name }}\">{% section 'header' %}<main>{{ content_for_layout }}</main>"
         "{%- section \"footer\" -%}<script src=\"{{ \"theme.js\" | asset_url }}\"></script>\n"
         "{{ 'x.png' | image_url }}{{ 'x.png' | asset_url | img_tag }}{% if a %}kept{% endif %}</body></html>\n"},
        {"sections/header.twig", "<header>{{ store.name }}<img src=\"{{ 'logo.svg' | asset_url }}\"></header>"},
        {"sections/footer.twig", "<footer>{% section 'missing' %}{% section %}{% sections 'header' %}</footer>"},
        {"templates/product.twig", "<h1>{{ product.title }}</h1>{% section 'hero' %}{{ content_for_layout }}"},
        {"sections/hero.twig", "<div class=\"hero\">{{ section.settings.heading }}</div>"},
        {"templates/index.json",
         "{\"sections\": {\"b\": {\"type\": \"hero\"}, \"a\": {\"type\": \"header\"}, \"c\": {\"type\": \"gone\"},"
         " \"d\": {\"settings\": {}}, \"e\": \"hero\"}, \"order\": [\"a\", \"b\", \"c\", \"d\", \"e\", \"zz\", 7, \"b\"]}"},
        {"templates/collection.json", "{ not json"},
        {"templates/page.twig", "<p>plain page</p>"},
        {"templates/page.json", "{\"sections\": {\"h\": {\"type\": \"hero\"}}, \"order\": [\"h\"]}"},
    };
    devstore::PreviewTheme theme = themeOf(files);
    // The text before and after the content is the same for every template, so each check below
    // differs just in its middle part. The class is empty because template.name has no value here.
    const std::string head = "<html><head><link rel=\"stylesheet\" href=\"/a/theme.css\"><title></title></head>\n"
                             "<body class=\"\"><header><img src=\"/a/logo.svg\"></header><main>";
    // The footer section comes out bare: a missing section, a section tag without a name and the
    // "sections" tag each leave nothing behind.
    const std::string tail = "</main><footer></footer><script src=\"/a/theme.js\"></script>\nkept</body></html>\n";

    // The content_for_layout inside the product template gives nothing, as it has a value in the
    // layout alone.
    EXPECT_EQ(devstore::renderPage(theme, "product"), head + "<h1></h1><div class=\"hero\"></div>" + tail);
    // A JSON template: its sections in "order", each by its type; entries that name nothing are passed over.
    EXPECT_EQ(devstore::renderPage(theme, "index"), head +
                                                        "<header><img src=\"/a/logo.svg\"></header>"
                                                        "<div class=\"hero\"></div><div class=\"hero\"></div>" +
                                                        tail);
    // The JSON template comes first; a broken one or none at all makes an empty content.
    EXPECT_EQ(devstore::renderPage(theme, "page"), head + "<div class=\"hero\"></div>" + tail);
    // The collection template is a file that does not parse as JSON, and cart has no file at all.
    // Both still give the whole layout around an empty content instead of a failure.
    EXPECT_EQ(devstore::renderPage(theme, "collection"), head + tail);
    EXPECT_EQ(devstore::renderPage(theme, "cart"), head + tail);

    // Without a layout the page is the template alone.
    files.erase("layout/theme.twig");
    // The theme reads the same map, so the erased layout is gone for this call without building
    // the theme again.
    EXPECT_EQ(devstore::renderPage(theme, "product"), "<h1></h1><div class=\"hero\"></div>");
    // A tag that is never closed (the store refuses such templates) shows as written.
    files["templates/404.twig"] = "<p>{{ a }}</p>{% section 'hero' %}{{ broken <b>";
    // The tags before the broken one are still handled: the value comes out empty and the hero
    // section is brought in. From the unclosed opener on, the text is copied as it stands.
    EXPECT_EQ(devstore::renderPage(theme, "404"), "<p></p><div class=\"hero\"></div>{{ broken <b>");
}

// Two limits are checked here: how deep sections may nest and how large a page may grow. Depth
// alone is not enough, because a section that includes itself several times multiplies at every
// level.
TEST(E2ePreviewRenderer, SectionsThatIncludeThemselvesAreBounded) {
    Files files = {
        {"layout/theme.twig", "{{ content_for_layout }}"},
        {"templates/index.twig", "{% section 'loop' %}"},
        {"sections/loop.twig", "<i>{% section 'loop' %}</i>"},
        {"templates/product.twig", "{% section 'ping' %}"},
        {"sections/ping.twig", "<p>{% section 'pong' %}</p>"},
        {"sections/pong.twig", "<q>{% section 'ping' %}</q>"},
    };
    devstore::PreviewTheme theme = themeOf(files);
    std::string loop = devstore::renderPage(theme, "index");
    // The counts must be exact, so the limit is neither missed nor reached early. The closing tags
    // are counted as well, because each level must finish its own text after the innermost include
    // yields nothing.
    EXPECT_EQ(occurrences(loop, "<i>"), size_t(devstore::kMaxSectionDepth));
    EXPECT_EQ(occurrences(loop, "</i>"), size_t(devstore::kMaxSectionDepth));
    std::string pingPong = devstore::renderPage(theme, "product");
    // Depth is counted over the whole chain and not for each name, so the two sections that call
    // each other share one allowance.
    EXPECT_EQ(occurrences(pingPong, "<p>") + occurrences(pingPong, "<q>"), size_t(devstore::kMaxSectionDepth));

    // A section that includes itself many times over grows the page only up to its bound.
    files["sections/loop.twig"] = std::string(4000, 'x') + std::string("{% section 'loop' %}") + "{% section 'loop' %}" +
                                  "{% section 'loop' %}" + "{% section 'loop' %}";
    // Each copy adds 4000 bytes and four more includes: one copy, then 4, then 16, which is 21
    // copies and 84000 bytes after three levels.
    std::string wide = devstore::renderPage(theme, "index");
    // Reaching the bound shows that the size limit and not the depth limit ended this page. The
    // upper check leaves room for text that is still added once the bound is met.
    EXPECT_GE(wide.size(), devstore::kMaxPageBytes);
    EXPECT_LT(wide.size(), 3 * devstore::kMaxPageBytes);
    // The layout's content and its own sections are bounded the same way.
    files["layout/theme.twig"] = "{{ content_for_layout }}{{ content_for_layout }}{% section 'loop' %}";
    // This layout has three places to grow, the content twice and the section once, yet the whole
    // page must stay under four times the bound.
    EXPECT_LT(devstore::renderPage(theme, "index").size(), 4 * devstore::kMaxPageBytes);
}

// The home page is "/" alone, and "/index" does not reach it by its template's name. Products need
// something after the folder, at any depth, so "/products/a/b" is a product and "/products" is not
// found. The cart is the reverse: it must match exactly, and "/cart/x" is not found.
TEST(E2ePreviewRenderer, PagesAssetsAndTheirTypes) {
    struct PageCase {
        std::string path, want;
    } pages[] = {
        {"/", "index"},           {"/products/red-shirt", "product"}, {"/products/a/b", "product"},
        {"/collections/all", "collection"}, {"/pages/about", "page"}, {"/cart", "cart"},
        {"/products", "404"},     {"/cart/x", "404"},                 {"/nowhere", "404"},
        {"", "404"},              {"/index", "404"},
    };
    for (const PageCase& c : pages) EXPECT_EQ(devstore::pageTemplateOf(c.path), c.want) << c.path;

    // The address carries the first 12 hex digits of the checksum as its version, and an empty
    // checksum leaves the "?v=" part out. In the file name a space becomes %20 and a quote %22,
    // while the slash between folders is kept.
    std::string sum = mw::sha256Hex("a{}");
    EXPECT_EQ(devstore::assetAddress("12", "theme.css", sum), "/assets/12/theme.css?v=" + sum.substr(0, 12));
    EXPECT_EQ(devstore::assetAddress("3", "fonts/my font\".woff2", ""), "/assets/3/fonts/my%20font%22.woff2");

    // The type follows the extension without regard to case, so photo.JPG is a JPEG. The extension
    // is taken from the file name alone: in "assets/v1.0/blob" the dot belongs to the folder, and
    // the file gets the general binary type, as an unknown extension does.
    struct TypeCase {
        std::string path, want;
    } types[] = {
        {"assets/theme.css", "text/css; charset=utf-8"}, {"assets/theme.js", "text/javascript; charset=utf-8"},
        {"assets/icon.png", "image/png"},               {"assets/photo.JPG", "image/jpeg"},
        {"assets/photo.jpeg", "image/jpeg"},            {"assets/logo.svg", "image/svg+xml"},
        {"assets/font.woff2", "font/woff2"},            {"assets/data.json", "application/json"},
        {"assets/blob", "application/octet-stream"},    {"assets/x.unknown", "application/octet-stream"},
        {"assets/v1.0/blob", "application/octet-stream"},
    };
    for (const TypeCase& c : types) EXPECT_EQ(devstore::assetContentType(c.path), c.want) << c.path;
}

TEST(E2ePreviewRenderer, TheStarterThemeMakesASensiblePage) {
    Files files = readTree(starterDir());
    devstore::PreviewTheme theme = themeOf(files);
    // The plain addresses of themeOf are replaced by the store's own form, so the page can be
    // checked as a browser would get it. The 16 digit checksum is cut to 0123456789ab in the
    // addresses below.
    theme.assetURL = [](const std::string& file) { return devstore::assetAddress("1", file, "0123456789abcdef"); };
    for (const char* page : {"index", "product", "collection", "page", "cart", "404"}) {
        std::string html = devstore::renderPage(theme, page);
        EXPECT_THAT(html, StartsWith("<!doctype html>\n<html")) << page;
        EXPECT_THAT(html, HasSubstr("<link rel=\"stylesheet\" href=\"/assets/1/theme.css?v=0123456789ab\">")) << page;
        EXPECT_THAT(html, HasSubstr("<script src=\"/assets/1/theme.js?v=0123456789ab\" defer></script>\n</body>"));
        EXPECT_THAT(html, HasSubstr("<header class=\"site-header\">")) << page;
        EXPECT_THAT(html, HasSubstr("<footer class=\"site-footer\">")) << page;
        // An opener left in the page would mean a tag that the renderer did not handle or that the
        // starter theme never closed.
        EXPECT_THAT(html, Not(HasSubstr("{{"))) << page;
        EXPECT_THAT(html, Not(HasSubstr("{%"))) << page;
        // Links to other pages stay on the store's own origin.
        std::smatch m;
        // The match points into rest, so the check in the body must read it before rest is
        // replaced by the text after the match. An empty link is accepted, because values of the
        // store's objects render as nothing.
        for (std::string rest = html; std::regex_search(rest, m, std::regex("href=\"([^\"]*)\"")); rest = m.suffix())
            EXPECT_TRUE(m[1].str().empty() || m[1].str()[0] == '/' || m[1].str()[0] == '#') << page << ": " << m[1];
    }
    // Each of these sections belongs to its own page, which shows that the template was used and
    // not just the layout around it.
    EXPECT_THAT(devstore::renderPage(theme, "index"), HasSubstr("<section class=\"hero\">"));
    EXPECT_THAT(devstore::renderPage(theme, "index"), HasSubstr("<section class=\"product-grid\">"));
    EXPECT_THAT(devstore::renderPage(theme, "product"), HasSubstr("<section class=\"product\""));
    EXPECT_THAT(devstore::renderPage(theme, "404"), HasSubstr("<section class=\"not-found\">"));
}

// ---- over HTTP

using E2eStorefront = StoreTest;

// The name is written into the layout, the product page and the not-found page, so that a response
// tells which theme it came from. The stylesheet link is the first href on the page, which the
// asset test depends on.
Files themeNamed(const std::string& name) {
    Files files = smallTheme(name);
    files["layout/theme.twig"] = "<html><head><link rel=\"stylesheet\" href=\"{{ 'app.css' | asset_url }}\"></head>"
                                 "<body data-theme=\"" + name + "\">{{ content_for_layout }}</body></html>\n";
    files["templates/product.twig"] = "<h1>product of " + name + "</h1>";
    files["templates/404.twig"] = "<h1>not found in " + name + "</h1>";
    // The length is given so that exactly the 8 signature bytes are taken. The name after them
    // makes the file differ from theme to theme.
    files["assets/logo.png"] = std::string("\x89PNG\r\n\x1a\n", 8) + name;
    return files;
}

TEST_F(E2eStorefront, ThePreviewAddressChoosesTheThemeAndACookieKeepsIt) {
    // Both themes stay in the store for the whole test, so a fallback to the published theme can
    // be told apart from the chosen draft.
    std::string live = store().addTheme("Live", "published", true, "", themeNamed("Live"));
    std::string draft = store().addTheme("Draft", "unpublished", true, "", themeNamed("Draft"));
    // The client keeps no cookies of its own. Each request below therefore carries just the Cookie
    // header given to it.
    httplib::Client browser(store().storeURL());

    httplib::Result first = browser.Get("/?preview_theme_id=" + draft);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->get_header_value("Content-Type"), "text/html; charset=utf-8");
    // What this address shows depends on the cookie and on files that may change, so a stored copy
    // could show the wrong theme or an old page.
    EXPECT_EQ(first->get_header_value("Cache-Control"), "no-store");
    EXPECT_THAT(first->body, HasSubstr("data-theme=\"Draft\""));
    std::string cookie = first->get_header_value("Set-Cookie");
    // There is no expiry in the cookie, so a browser drops it at the end of its session. The path
    // makes it apply to every page of the store.
    EXPECT_EQ(cookie, "preview_theme_id=" + draft + "; Path=/; HttpOnly; SameSite=Lax");
    // A browser sends back the name and value alone, so the attributes after the first semicolon
    // are cut off.
    std::string sent = cookie.substr(0, cookie.find(';'));

    // An unknown theme is treated differently by its source: 99 in the cookie falls back to the
    // published theme, while 99 in the query is answered with 404 even though the cookie names a
    // real one. The cookie must be found among others, and its name must match whole, so
    // "xpreview_theme_id" does not count. A missing page still uses the 404 template of the chosen
    // theme.
    struct Case {
        std::string target, cookie;
        int status;
        std::string want;
    } cases[] = {
        // The links of a previewed page keep showing its theme.
        {"/products/red-shirt", sent, 200, "<h1>product of Draft</h1>"},
        {"/no/such/page", "other=1; " + sent + "; more=2", 404, "<h1>not found in Draft</h1>"},
        // Without the cookie, or with one naming no theme, the published theme shows.
        {"/products/red-shirt", "", 200, "<h1>product of Live</h1>"},
        {"/products/red-shirt", "preview_theme_id=99", 200, "<h1>product of Live</h1>"},
        {"/products/red-shirt", "xpreview_theme_id=" + draft, 200, "<h1>product of Live</h1>"},
        // The query wins over the cookie.
        {"/products/x?preview_theme_id=" + live, sent, 200, "<h1>product of Live</h1>"},
        {"/cart?preview_theme_id=99", sent, 404, "No theme to show here."},
    };
    for (const Case& c : cases) {
        httplib::Headers headers;
        if (!c.cookie.empty()) headers.emplace("Cookie", c.cookie);
        httplib::Result r = browser.Get(c.target, headers);
        ASSERT_TRUE(r) << c.target;
        EXPECT_EQ(r->status, c.status) << c.target << " " << c.cookie;
        EXPECT_THAT(r->body, HasSubstr(c.want)) << c.target << " " << c.cookie;
        EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store") << c.target;
        // The cookie is set again just when the query names a theme that exists. For the other
        // cases the header must be absent, which get_header_value returns as an empty string.
        bool named = c.target.find("preview_theme_id=" + live) != std::string::npos;
        EXPECT_EQ(r->get_header_value("Set-Cookie"), named ? "preview_theme_id=" + live + "; Path=/; HttpOnly; SameSite=Lax" : "")
            << c.target;
    }

    // The page follows the theme's files as they change.
    store().putFile(draft, "templates/product.twig", "<h1>changed</h1>");
    // The server was not restarted and the cookie is the same, so the page must be built from the
    // files as they are now.
    EXPECT_THAT(browser.Get("/products/x", {{"Cookie", sent}})->body, HasSubstr("<h1>changed</h1>"));
}

TEST_F(E2eStorefront, AssetsAreServedWithTheirTypeAtAnAddressThatChangesWithTheBytes) {
    std::string id = store().addTheme("Live", "published", true, "", themeNamed("Live"));
    httplib::Client browser(store().storeURL());
    // This reads the stylesheet's address from the home page as a browser would. The result is
    // copied out of the match before the page it points into goes away.
    auto linked = [&] {
        std::smatch m;
        std::string page = browser.Get("/")->body;
        EXPECT_TRUE(std::regex_search(page, m, std::regex("href=\"([^\"]*)\""))) << page;
        return m[1].str();
    };
    std::string css = linked();
    EXPECT_EQ(css, "/assets/" + id + "/app.css?v=" + mw::sha256Hex("body { margin: 0; }\n").substr(0, 12));

    httplib::Result got = browser.Get(css);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, "body { margin: 0; }\n");
    EXPECT_EQ(got->get_header_value("Content-Type"), "text/css; charset=utf-8");
    // A browser may keep this file for 31536000 seconds, or 365 days, without asking again. That
    // works because changed bytes get a new address, as checked below.
    EXPECT_EQ(got->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
    // The version is not needed to fetch a file: without "?v=" the logo is still served, byte for
    // byte.
    httplib::Result png = browser.Get("/assets/" + id + "/logo.png");
    EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(png->body, themeNamed("Live")["assets/logo.png"]);

    store().putFile(id, "assets/app.css", "body { margin: 1px; }\n");
    std::string changed = linked();
    EXPECT_NE(changed, css);
    EXPECT_EQ(browser.Get(changed)->body, "body { margin: 1px; }\n");

    // With encoding off, the client sends the paths as written. Otherwise the percent signs could
    // be encoded again, and the server would not see the escaped slashes and dots that these cases
    // are about.
    httplib::Client raw(store().storeURL());
    raw.set_url_encode(false);
    // An absent file, an unknown theme, an address without a file, an id that is not a number and
    // paths that climb out of the assets folder all get the same answer. The two climbing paths
    // must not reach the theme's other files.
    for (const std::string& missing : std::vector<std::string>{"/assets/" + id + "/gone.css", "/assets/99/app.css", "/assets/" + id,
                                       "/assets/" + id + "/..%2Fconfig%2Fsettings_data.json",
                                       "/assets/" + id + "/%2E%2E/theme.json", "/assets/x/app.css"}) {
        httplib::Result r = raw.Get(missing);
        ASSERT_TRUE(r) << missing;
        EXPECT_EQ(r->status, 404) << missing;
        EXPECT_EQ(r->body, "no such asset\n") << missing;
    }
}

TEST_F(E2eStorefront, TemplatesWithAnUnclosedTagAreRefusedWithTheirLine) {
    saveStore();
    std::string id = store().addTheme("Harbour", "unpublished", true, "", smallTheme("Harbour"));
    // Two templates are broken and two files must pass: fine.twig closes its tags on later lines,
    // and the "{{" in a stylesheet is not a tag, as assets are not templates. The theme.json
    // equals the stored one, so it is no change, which leaves 4 changes of which 2 are refused.
    std::string dir = themeFolder("theme", {
                                               {"theme.json", smallTheme("Harbour")["theme.json"]},
                                               {"sections/fine.twig", "{%\n  if x\n%}{{\n y }}"},
                                               {"sections/hero.twig", "<h1>\n{{ title }}\n{% if x\n</h1>"},
                                               {"snippets/card.twig", "{{ a }} {{ b"},
                                               {"assets/a.css", "a { b: '{{' }"},
                                           });
    RunResult r = merrowickIn(dir, {"theme", "push", "--theme", id, "--nodelete"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "  ! snippets/card.twig: line 1: \"{{\" has no closing \"}}\"\n"
              "  ! sections/hero.twig: line 3: \"{%\" has no closing \"%}\"\n"
              "Error: 2 of 4 changes were refused\n");
    // Files are refused one by one here. The good ones are stored although the push fails, the
    // existing hero.twig keeps its old text, and the refused snippet is not created.
    Files stored = store().themeFiles(id);
    EXPECT_EQ(stored["sections/hero.twig"], smallTheme()["sections/hero.twig"]);
    EXPECT_EQ(stored.count("snippets/card.twig"), 0u);
    EXPECT_EQ(stored["sections/fine.twig"], "{%\n  if x\n%}{{\n y }}");
    EXPECT_EQ(stored["assets/a.css"], "a { b: '{{' }");

    // A new theme from an archive that holds such a template is refused as a whole, naming it.
    r = merrowickIn(dir, {"theme", "push", "--new"});
    // With an archive there is no partial result: the count of themes stays at 1, so no
    // half-filled theme is left behind.
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("sections/hero.twig: line 3: \"{%\" has no closing \"%}\"\n"));
    EXPECT_EQ(store().themes().size(), 1u);

    // A lenient store (for generated benchmark themes, cut anywhere) stores them.
    devstore::Options o;
    // The second server gets a data folder of its own, so it shares no themes with the fixture's
    // store.
    o.dataDir = path("lenient");
    o.refuseBrokenTemplates = false;
    devstore::Server lenient(o);
    lenient.start();
    std::string other = lenient.addTheme("T", "unpublished", true, "", smallTheme());
    httplib::Client http(lenient.storeURL());
    // The file is put straight through the API, with the token of this server and not that of the
    // fixture's store.
    httplib::Result put = http.Put("/theme-api/v1/themes/" + other + "/files/sections/x.twig",
                                   {{"Authorization", "Bearer " + lenient.token()}}, "{% if", "text/plain");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 200) << put->body;
    EXPECT_EQ(lenient.themeFiles(other)["sections/x.twig"], "{% if");
}

// ---- the program

TEST_F(E2eStorefront, HelpGoesToStandardOutputAndAWrongModeFails) {
    for (const char* word : {"--help", "-h", "-help"}) {
        RunOptions o;
        // No data folder is given and the help word comes last, so help must win over the missing
        // --data and whatever options stand before it.
        o.args = {devstoreProgram(), "--port", "0", word};
        RunResult r = runProgram(o);
        EXPECT_EQ(r.status, 0) << word;
        EXPECT_EQ(r.err, "") << word;
        EXPECT_THAT(r.out, StartsWith("Usage: merrowick-devstore --data DIR [--option value]...\n")) << word;
        for (const char* option : {"--data DIR", "--port N", "--seed-readonly NAME", "--seed-published NAME",
                                   "--tls-cert FILE"})
            EXPECT_THAT(r.out, HasSubstr("\n  " + std::string(option) + " ")) << option;
        EXPECT_THAT(r.out, HasSubstr("stop it and delete that folder"));
    }
    // The empty output shows that the bad value is caught before the start lines, such as the API
    // address, are printed.
    RunOptions o;
    o.args = {devstoreProgram(), "--port", "0", "--data", path("data"), "--templates", "loose"};
    RunResult bad = runProgram(o);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "Error: --templates must be strict or lenient\n");
}

// The program runs twice on one data folder, with a change in between that takes the published
// state away from the seed. The second run must find both seeds under their old ids, add no
// copies, and publish the right one again.
TEST_F(E2eStorefront, SeedOptionsAddAReadOnlyAndAPublishedThemeOnce) {
    // Port 0 lets the system choose a free port, so the addresses must be read from the output
    // after each start.
    auto start = [&](std::vector<std::string> seeds) {
        RunOptions o;
        o.args = {devstoreProgram(), "--port", "0", "--data", path("program-data")};
        o.args.insert(o.args.end(), seeds.begin(), seeds.end());
        return std::make_unique<Process>(o);
    };
    // One option takes its value as the next argument and the other after an equals sign, so both
    // forms are covered, the second with a space in the name.
    const std::vector<std::string> seeds = {"--seed-readonly", "Bought", "--seed-published=Live Shop"};
    auto server = start(seeds);
    // This is the last of the six start lines, so once it is there the others can be read by their
    // position.
    ASSERT_TRUE(server->waitForText("Published theme: ")) << server->text(Stream::Err);
    std::vector<std::string> lines = server->lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_THAT(lines[0], StartsWith("API: "));
    EXPECT_THAT(lines[1], StartsWith("Token: "));
    EXPECT_THAT(lines[2], StartsWith("Store: "));
    EXPECT_THAT(lines[3], StartsWith("Data: "));
    EXPECT_EQ(lines[4], "Read-only theme: 1 \"Bought\"");
    EXPECT_EQ(lines[5], "Published theme: 2 \"Live Shop\"");

    RunOptions tool = toolOptions({"theme", "list"});
    // The labels are cut off by length: "API: " has 5 characters, "Token: " and "Store: " have 7.
    tool.env["MERROWICK_API"] = lines[0].substr(5);
    tool.env["MERROWICK_TOKEN"] = lines[1].substr(7);
    RunResult listed = run(tool);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_THAT(listed.out, HasSubstr("1  Bought"));
    EXPECT_THAT(listed.out, HasSubstr("unpublished, read-only (purchased)\n"));
    EXPECT_THAT(listed.out, HasSubstr("2  Live Shop"));
    // The two spaces matter: "unpublished" also ends in "published", but there the letters "un"
    // stand between the spaces and that word.
    EXPECT_THAT(listed.out, HasSubstr("  published\n"));

    std::string dir = themeFolder("theme", readTree(starterDir()));
    // Theme 1 is the read-only seed. The push must fail with its licence as the reason, even
    // though the files are a complete theme.
    tool.args = {"theme", "push", "--path", dir, "--theme", "1"};
    RunResult pushed = run(tool);
    EXPECT_EQ(pushed.status, 1);
    EXPECT_THAT(pushed.err, StartsWith("Error: \"Bought\" is read-only in this store (licence: purchased)"));

    // The published seed shows in the store front with the starter's files.
    std::string storeURL = lines[2].substr(7);
    httplib::Client browser(storeURL);
    httplib::Result page = browser.Get("/");
    ASSERT_TRUE(page);
    EXPECT_THAT(page->body, HasSubstr("href=\"/assets/2/theme.css?v="));
    EXPECT_THAT(page->body, HasSubstr("<section class=\"hero\">"));
    // The program has to be stopped before the block below opens the same data folder.
    EXPECT_EQ(server->stop().status, 0);

    // Another start on the same data folder finds both seeds, and publishes the published one again.
    {
        // The theme is added through a server object that is never started, so no port is opened.
        // The braces end its life before the program takes the folder again. Publishing "Other"
        // takes the published state from "Live Shop".
        devstore::Options o;
        o.dataDir = path("program-data");
        devstore::Server offline(o);
        offline.addTheme("Other", "published", true, "", smallTheme());
    }
    server = start(seeds);
    ASSERT_TRUE(server->waitForText("Published theme: ")) << server->text(Stream::Err);
    lines = server->lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4], "Read-only theme: 1 \"Bought\"");
    EXPECT_EQ(lines[5], "Published theme: 2 \"Live Shop\"");
    tool.args = {"theme", "list"};
    // Just the address is renewed. The token from the first run is still used, so it has to stay
    // valid across a restart on the same folder.
    tool.env["MERROWICK_API"] = lines[0].substr(5);
    listed = run(tool);
    EXPECT_EQ(listed.status, 0) << listed.err;
    std::vector<std::string> rows;
    // Each line of the list becomes a row without its newline. Inside this loop the name start is
    // a position and hides the lambda above.
    for (size_t start = 0, end; (end = listed.out.find('\n', start)) != std::string::npos; start = end + 1)
        rows.push_back(listed.out.substr(start, end - start));
    // Three rows mean that the second start added no second copy of either seed.
    ASSERT_EQ(rows.size(), 3u) << listed.out;
    EXPECT_THAT(rows[0], HasSubstr("1  Bought"));
    EXPECT_THAT(rows[1], HasSubstr("2  Live Shop"));
    EXPECT_THAT(rows[1], ::testing::EndsWith("  published"));
    EXPECT_THAT(rows[2], HasSubstr("3  Other"));
    // Publishing the seed again moved "Other" back to unpublished, so one theme is published at a
    // time.
    EXPECT_THAT(rows[2], ::testing::EndsWith("  unpublished"));
    EXPECT_EQ(server->stop().status, 0);
}

}  // namespace
}  // namespace e2e

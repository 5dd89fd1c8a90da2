/*
 * Tables of inputs and expected results for the functions that let a browser work with a store's
 * preview through a local address. They cover both directions of an exchange: targets and request
 * headers are turned towards the store, while redirects, cookies, links and response headers are
 * turned back towards the local address. bodyKindOf decides whether a body is rewritten or
 * streamed, and decodeBody unpacks a compressed one so that it can be read as text. The functions
 * are called directly, with no server or network. The tests share only the constant kOrigins, so
 * they can run in any order.
 */
#include "live/rewrite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "live/content_encoding.h"
#include "platform/error.h"

namespace mw {
namespace {

// The store's origin comes first, the local one second; the order sets the direction of every
// rewrite below. Neither ends in a slash, because what follows the origin is carried over as it
// stands: "/a.css?v=1" keeps its own slash, and "?x" gets none.
const Origins kOrigins{"https://shop.example", "http://127.0.0.1:9292"};

TEST(PreviewAddress, OriginAndQueryOfThePreview) {
    // The host comes out in lower case so that origins can be compared as plain text. The query is
    // held without its "?", and the path is in neither field.
    PreviewAddress p = splitPreviewURL("https://Shop.Example/?preview_theme_id=12");
    EXPECT_EQ(p.origin, "https://shop.example");
    EXPECT_EQ(p.query, "preview_theme_id=12");
    EXPECT_EQ(splitPreviewURL("http://127.0.0.1:8080/x?a=1").origin, "http://127.0.0.1:8080");
    // 443 is the default port of https, so it is dropped and both spellings give one origin. Port
    // 8080 above is not a default and has to stay.
    EXPECT_EQ(splitPreviewURL("https://shop.example:443/").origin, "https://shop.example");
    EXPECT_THROW(splitPreviewURL("ftp://shop.example/"), Error);

    struct Case {
        std::string target, url;
    } cases[] = {
        {"/", "https://shop.example/?preview_theme_id=12"},  // the first page shows the theme
        {"/?q=1", "https://shop.example/?q=1"},
        {"/products/a?variant=2", "https://shop.example/products/a?variant=2"},
        {"/cart/add", "https://shop.example/cart/add"},
    };
    // The preview's query is added only to a bare "/". "/?q=1" has a query of its own and goes out
    // as it is, and "/cart/add" gets none either. The target is printed on failure because
    // EXPECT_EQ goes on with the next row, so one run can report several bad rows.
    for (const Case& c : cases) EXPECT_EQ(upstreamURL(p, c.target), c.url) << c.target;
}

TEST(LocalAddress, OnlyTheStoresOriginBecomesLocal) {
    // An empty optional means "not the store's address", which leaves the caller to keep its own
    // text.
    const std::optional<std::string> kept;
    struct Case {
        std::string url;
        std::optional<std::string> local;
    } cases[] = {
        {"https://shop.example/a.css?v=1", "http://127.0.0.1:9292/a.css?v=1"},
        {"https://shop.example", "http://127.0.0.1:9292"},
        {"HTTPS://SHOP.EXAMPLE/x", "http://127.0.0.1:9292/x"},
        {"https://shop.example:443/x", "http://127.0.0.1:9292/x"},
        {"https://shop.example?x", "http://127.0.0.1:9292?x"},
        {"https://shop.example#top", "http://127.0.0.1:9292#top"},
        {"//shop.example/cdn/a.png", "http://127.0.0.1:9292/cdn/a.png"},  // protocol-relative
        {"http://shop.example/x", kept},          // another scheme is another origin
        {"https://shop.example:8443/x", kept},    // another port
        {"https://shop.example.evil.test/x", kept},
        {"https://evil.test/https://shop.example/", kept},
        {"https://user@shop.example/x", kept},
        {"//cdn.example/a.png", kept},
        {"/relative/path", kept},
        {"relative.css", kept},
        {"data:text/css,x", kept},
    };
    for (const Case& c : cases) EXPECT_EQ(localAddress(c.url, kOrigins), c.local) << c.url;
}

TEST(RewriteLocation, AbsoluteStoreAddressesBecomeLocalOthersStay) {
    struct Case {
        std::string location, out;
    } cases[] = {
        {"https://shop.example/cart", "http://127.0.0.1:9292/cart"},
        {"//shop.example/account/login?return=/cart", "http://127.0.0.1:9292/account/login?return=/cart"},
        {"/cart", "/cart"},
        {"cart", "cart"},
        {"https://pay.example/checkout/1", "https://pay.example/checkout/1"},
    };
    // Unlike localAddress, this returns a string in every case: an address that is not the store's
    // comes back unchanged. A relative one needs no change, since the browser resolves it against
    // the local page it asked for. Only the origin is replaced, so "return=/cart" in the query
    // survives.
    for (const Case& c : cases) EXPECT_EQ(rewriteLocation(c.location, kOrigins), c.out) << c.location;
}

TEST(RewriteSetCookie, DomainAndSecureGoSameSiteNoneBecomesLax) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"cart=abc; Path=/; Domain=.shop.example; Secure; HttpOnly", "cart=abc; Path=/; HttpOnly"},
        {"s=1; SameSite=None; Secure", "s=1; SameSite=Lax"},
        {"s=1;secure;domain=shop.example;samesite=none", "s=1; SameSite=Lax"},
        {"s=1; SameSite=Strict; Max-Age=60", "s=1; SameSite=Strict; Max-Age=60"},
        {"s=1; Expires=Wed, 21 Oct 2026 07:28:00 GMT; Partitioned; Secure", "s=1; Expires=Wed, 21 Oct 2026 07:28:00 GMT"},
        {"plain=yes", "plain=yes"},
        {"v=a=b; Path=/", "v=a=b; Path=/"},  // "=" in the value stays
    };
    // A browser refuses a cookie whose Domain is not the host it talks to, and the local address
    // is neither shop.example nor https. SameSite=None is only accepted together with Secure, so
    // once Secure goes it has to become Lax; Partitioned needs Secure too and goes with it.
    // Attribute names match in any case, and the remaining parts are joined with "; " even where
    // the input had no space. The comma inside Expires must not split the cookie.
    for (const Case& c : cases) EXPECT_EQ(rewriteSetCookie(c.in), c.out) << c.in;
}

TEST(InjectLiveScript, BeforeTheLastBodyEndInAnyCaseElseAtTheEnd) {
    // The number in "since" is the second argument of injectLiveScript, 7 in the call below.
    const std::string tag = "<script src=\"/__merrowick/live.js?since=7\"></script>";
    struct Case {
        std::string html, out;
    } cases[] = {
        {"<html><body><p>x</p></body></html>", "<html><body><p>x</p>" + tag + "</body></html>"},
        {"<HTML><BODY>x</BODY></HTML>", "<HTML><BODY>x" + tag + "</BODY></HTML>"},
        // A "</body>" inside a script comes before the real one: the last one counts.
        {"<body><script>s='</body>'</script></body>", "<body><script>s='</body>'</script>" + tag + "</body>"},
        {"<p>fragment</p>", "<p>fragment</p>" + tag},
        {"", tag},
    };
    // The tag goes in front of the closing tag without changing that tag's case. A page with no
    // closing body tag still gets the script, at its end, so an empty page becomes the tag alone.
    for (const Case& c : cases) EXPECT_EQ(injectLiveScript(c.html, 7), c.out) << c.html;
}

TEST(RewriteHtmlLinks, StoreLinksInAttributesAndStylesOthersUntouched) {
    // The rows with a style attribute use the delimiter R"h( because their text contains a bracket
    // followed by a quote, which would end a plain R"( literal early.
    struct Case {
        std::string html, out;
    } cases[] = {
        {R"(<a href="https://shop.example/products/a">A</a>)", R"(<a href="http://127.0.0.1:9292/products/a">A</a>)"},
        {R"(<img src='//shop.example/cdn/x.png' alt="https://shop.example/">)",
         R"(<img src='http://127.0.0.1:9292/cdn/x.png' alt="https://shop.example/">)"},
        {R"(<form method=post action=https://shop.example/cart/add>)", R"(<form method=post action=http://127.0.0.1:9292/cart/add>)"},
        {R"(<LINK REL=stylesheet HREF = " https://shop.example/a.css?v=3">)",
         R"(<LINK REL=stylesheet HREF = " http://127.0.0.1:9292/a.css?v=3">)"},
        {R"(<img srcset="https://shop.example/a.png 1x, https://cdn.example/b.png 2x,//shop.example/c.png 3x">)",
         R"(<img srcset="http://127.0.0.1:9292/a.png 1x, https://cdn.example/b.png 2x,http://127.0.0.1:9292/c.png 3x">)"},
        {R"h(<div style="background:url(https://shop.example/bg.png)">)h", R"h(<div style="background:url(http://127.0.0.1:9292/bg.png)">)h"},
        {"<style>body{background:url('https://shop.example/bg.png')}</style>",
         "<style>body{background:url('http://127.0.0.1:9292/bg.png')}</style>"},
        // Other origins, relative links, text, comments and scripts stay as they are.
        {R"(<a href="https://elsewhere.example/">x</a><a href="/cart">c</a>)", R"(<a href="https://elsewhere.example/">x</a><a href="/cart">c</a>)"},
        {"<p>https://shop.example/ in text</p>", "<p>https://shop.example/ in text</p>"},
        {R"(<!-- <a href="https://shop.example/"> -->)", R"(<!-- <a href="https://shop.example/"> -->)"},
        {R"(<script>var a = '<a href="https://shop.example/">';</script>)", R"(<script>var a = '<a href="https://shop.example/">';</script>)"},
        {R"(<input disabled value="x"><a data-x="https://shop.example/">)", R"(<input disabled value="x"><a data-x="https://shop.example/">)"},
        // Broken markup ends without harm.
        {R"(<a href="https://shop.example/x)", R"(<a href="http://127.0.0.1:9292/x)"},
        {"a < b and <", "a < b and <"},
    };
    // Only the address itself is replaced: quotes, spaces around "=", a leading space in the value
    // and the case of names stay byte for byte. In srcset each candidate is judged alone, so the
    // cdn.example entry stays between two that change, and a comma without a space still separates
    // them. "alt" and "data-x" hold text rather than links and are left alone. A value whose
    // closing quote is missing is still rewritten.
    for (const Case& c : cases) EXPECT_EQ(rewriteHtmlLinks(c.html, kOrigins), c.out) << c.html;
}

TEST(RewriteCssLinks, UrlsAndImportsOfTheStore) {
    struct Case {
        std::string css, out;
    } cases[] = {
        {"a{background:url(https://shop.example/a.png)}", "a{background:url(http://127.0.0.1:9292/a.png)}"},
        {"a{background:URL( \"//shop.example/a.png\" )}", "a{background:URL( \"http://127.0.0.1:9292/a.png\" )}"},
        {"@import 'https://shop.example/base.css';", "@import 'http://127.0.0.1:9292/base.css';"},
        {"@import url(https://shop.example/base.css);", "@import url(http://127.0.0.1:9292/base.css);"},
        {"@font-face{src:url(https://fonts.example/f.woff2)}", "@font-face{src:url(https://fonts.example/f.woff2)}"},
        {"a{background:url(img/a.png)}", "a{background:url(img/a.png)}"},
        {"a{background:url(https://shop.example/a.png", "a{background:url(http://127.0.0.1:9292/a.png"},
    };
    // The spelling of "URL(", the spaces inside the brackets and the quotes are kept. An @import
    // is recognised both with a bare string and with url(). The last row has no closing bracket,
    // and its address is still rewritten up to the end of the text.
    for (const Case& c : cases) EXPECT_EQ(rewriteCssLinks(c.css, kOrigins), c.out) << c.css;
}

TEST(UpstreamHeaders, ConnectionFieldsGoOriginAndRefererNameTheStore) {
    // X-Private is here because Connection names it: a field listed there belongs to this one
    // connection and must go along with Connection itself.
    HttpHeaders browser = {
        {"Host", "127.0.0.1:9292"},
        {"Connection", "keep-alive, X-Private"},
        {"X-Private", "1"},
        {"Keep-Alive", "timeout=5"},
        {"Accept-Encoding", "gzip, br"},
        {"Content-Length", "12"},
        {"Cookie", "cart=abc"},
        {"Origin", "http://127.0.0.1:9292"},
        {"Referer", "http://127.0.0.1:9292/products/a?x=1"},
        {"Accept", "text/html"},
        {"Upgrade-Insecure-Requests", "1"},
    };
    // Fields that pass keep their order, and Accept-Encoding is added at the end. The browser's
    // "gzip, br" is replaced by "identity" to ask for a body that can be rewritten without
    // unpacking.
    HttpHeaders want = {
        {"Cookie", "cart=abc"},
        {"Origin", "https://shop.example"},
        {"Referer", "https://shop.example/products/a?x=1"},
        {"Accept", "text/html"},
        {"Upgrade-Insecure-Requests", "1"},
        {"Accept-Encoding", "identity"},
    };
    EXPECT_EQ(upstreamHeaders(browser, kOrigins), want);
    // A referer elsewhere stays.
    EXPECT_EQ(upstreamHeaders({{"Referer", "http://127.0.0.1:92920/"}}, kOrigins)[0].second, "http://127.0.0.1:92920/");
}

TEST(BodyKind, PagesAndStylesheetsThatCanBeRead) {
    struct Case {
        std::string method;
        int status;
        HttpHeaders headers;
        BodyKind kind;
    } cases[] = {
        {"GET", 200, {{"Content-Type", "text/html; charset=utf-8"}}, BodyKind::Html},
        {"GET", 404, {{"content-type", "TEXT/HTML"}}, BodyKind::Html},
        {"POST", 200, {{"Content-Type", "text/css"}}, BodyKind::Css},
        {"GET", 200, {{"Content-Type", "text/css"}, {"Content-Encoding", "gzip"}}, BodyKind::Css},
        {"GET", 200, {{"Content-Type", "text/html"}, {"Content-Encoding", "br"}}, BodyKind::Stream},
        {"GET", 200, {{"Content-Type", "text/html"}, {"Content-Length", "16777217"}}, BodyKind::Stream},
        {"GET", 200, {{"Content-Type", "text/html"}, {"Content-Length", "16777216"}}, BodyKind::Html},
        {"HEAD", 200, {{"Content-Type", "text/html"}}, BodyKind::Stream},
        {"GET", 304, {{"Content-Type", "text/css"}}, BodyKind::Stream},
        {"GET", 200, {{"Content-Type", "image/png"}}, BodyKind::Stream},
        {"GET", 200, {{"Content-Type", "application/javascript"}}, BodyKind::Stream},
        {"GET", 200, {}, BodyKind::Stream},
    };
    // The size limit is inclusive: 16777216 (16 * 1024 * 1024) is still read as a page, one byte
    // more is streamed. Without a Content-Length the type alone decides. HEAD and 304 answers
    // carry no body, so there is nothing to rewrite, while a 404 page is rewritten like any other.
    // "br" is streamed because decodeBody cannot unpack it; gzip it can.
    for (const Case& c : cases) EXPECT_EQ(bodyKindOf(c.method, c.status, c.headers), c.kind) << c.method << " " << c.status;
}

TEST(BrowserHeaders, WhatEachKindOfAnswerKeeps) {
    // One answer is put through all three kinds. The two Set-Cookie fields must stay separate and
    // in order, since cookies cannot be merged into one line.
    HttpHeaders store = {
        {"Content-Type", "text/html"},
        {"Content-Length", "100"},
        {"Content-Encoding", "gzip"},
        {"Transfer-Encoding", "chunked"},
        {"Connection", "keep-alive"},
        {"ETag", "\"abc\""},
        {"Last-Modified", "Tue, 01 Jan 2030 00:00:00 GMT"},
        {"Cache-Control", "max-age=60"},
        {"Content-Security-Policy", "script-src 'self' https://shop.example"},
        {"Content-Security-Policy-Report-Only", "default-src 'none'"},
        {"Strict-Transport-Security", "max-age=31536000"},
        {"Alt-Svc", "h3=\":443\""},
        {"Location", "https://shop.example/cart"},
        {"Set-Cookie", "a=1; Secure; Domain=shop.example"},
        {"Set-Cookie", "b=2; Path=/"},
        {"X-Custom", "kept"},
    };
    // The length, encoding and validators described the store's bytes, which no longer match once
    // the page is unpacked and changed. The security policies go too: they name the store's
    // origin, while the page's links now point to the local one.
    HttpHeaders html = {
        {"Content-Type", "text/html"},
        {"Cache-Control", "max-age=60"},
        {"Location", "http://127.0.0.1:9292/cart"},
        {"Set-Cookie", "a=1"},
        {"Set-Cookie", "b=2; Path=/"},
        {"X-Custom", "kept"},
    };
    EXPECT_EQ(browserHeaders(store, BodyKind::Html, kOrigins), html);
    // The kind passed in decides, not the Content-Type, which is still text/html here. The
    // policies stay, as no script is put into a stylesheet.
    HttpHeaders css = {
        {"Content-Type", "text/html"},
        {"Content-Security-Policy", "script-src 'self' https://shop.example"},
        {"Content-Security-Policy-Report-Only", "default-src 'none'"},
        {"Location", "http://127.0.0.1:9292/cart"},
        {"Set-Cookie", "a=1"},
        {"Set-Cookie", "b=2; Path=/"},
        {"X-Custom", "kept"},
        {"Cache-Control", "no-store"},
    };
    EXPECT_EQ(browserHeaders(store, BodyKind::Css, kOrigins), css);
    // Passed on unchanged: the body keeps its length, encoding and validators.
    HttpHeaders stream = {
        {"Content-Type", "text/html"},
        {"Content-Length", "100"},
        {"Content-Encoding", "gzip"},
        {"ETag", "\"abc\""},
        {"Last-Modified", "Tue, 01 Jan 2030 00:00:00 GMT"},
        {"Cache-Control", "max-age=60"},
        {"Content-Security-Policy", "script-src 'self' https://shop.example"},
        {"Content-Security-Policy-Report-Only", "default-src 'none'"},
        {"Location", "http://127.0.0.1:9292/cart"},
        {"Set-Cookie", "a=1"},
        {"Set-Cookie", "b=2; Path=/"},
        {"X-Custom", "kept"},
    };
    // Even a streamed answer loses Connection and Transfer-Encoding, which describe the link to
    // the store, and Strict-Transport-Security and Alt-Svc, which speak for the store's own host.
    // Location and cookies are rewritten here as well.
    EXPECT_EQ(browserHeaders(store, BodyKind::Stream, kOrigins), stream);
}

TEST(DecodeBody, IdentityGzipAndDeflateWithinTheLimit) {
    // "hello" compressed by gzip, by zlib, and bare deflate.
    const std::string gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48\xcd\xc9\xc9\x07\x00\x86\xa6\x10\x36\x05\x00\x00\x00", 25);
    // The lengths are given because the data contains zero bytes, at which a string built from the
    // literal alone would stop.
    const std::string zlib("\x78\x9c\xcb\x48\xcd\xc9\xc9\x07\x00\x06\x2c\x02\x15", 13);
    const std::string raw("\xcb\x48\xcd\xc9\xc9\x07\x00", 7);
    EXPECT_EQ(decodeBody("", "hello", 100), "hello");
    EXPECT_EQ(decodeBody("identity", "hello", 100), "hello");
    EXPECT_EQ(decodeBody("gzip", gzip, 100), "hello");
    EXPECT_EQ(decodeBody("X-Gzip", gzip, 100), "hello");
    EXPECT_EQ(decodeBody("deflate", zlib, 100), "hello");
    // Servers send either form under the name "deflate", so both have to be accepted.
    EXPECT_EQ(decodeBody("deflate", raw, 100), "hello");
    // "hello" is 5 bytes, one over the limit of 4. The result is nullopt, not the first 4 bytes,
    // so a caller never gets a partial body.
    EXPECT_EQ(decodeBody("gzip", gzip, 4), std::nullopt);  // more than the limit
    EXPECT_EQ(decodeBody("gzip", gzip.substr(0, 15), 100), std::nullopt);  // cut short
    EXPECT_EQ(decodeBody("gzip", "not gzip", 100), std::nullopt);
    EXPECT_EQ(decodeBody("br", "x", 100), std::nullopt);
}

}  // namespace
}  // namespace mw

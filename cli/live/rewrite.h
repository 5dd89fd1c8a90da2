// What the live preview changes in the store's answers and in the browser's requests, so that
// the browser stays on the local address and the page carries the live script: pure functions,
// one request or answer in, the changed one out. The server around them only moves bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http.h"

namespace mw {

// The address of the live script the proxied pages load, and of its event stream. No store
// page lives below kLivePrefix: requests there are answered locally, never forwarded.
inline constexpr std::string_view kLivePrefix = "/__merrowick/";
inline constexpr std::string_view kLiveScriptPath = "/__merrowick/live.js";
inline constexpr std::string_view kLiveEventsPath = "/__merrowick/events";

// The two sides of the proxy, as a browser writes their origins: "https://shop.example" (the
// port only when it is not the scheme's own) and "http://127.0.0.1:9292".
struct Origins {
    std::string store;
    std::string local;
};

// The store's origin and the query of a theme's preview address ("https://shop.example/?
// preview_theme_id=12" → "https://shop.example", "preview_theme_id=12"). Throws Error for an
// address that is not http or https.
struct PreviewAddress {
    std::string origin;
    std::string query;
};
PreviewAddress splitPreviewURL(const std::string& previewURL);

// The store address a browser's request target goes to: the same path and query on the store's
// origin; the first page ("/" without a query) gets the preview's query, so that the store
// shows the theme being worked on.
std::string upstreamURL(const PreviewAddress& preview, std::string_view target);

// The browser's request headers as they go to the store: without the fields about the
// connection (and those Connection names), Host (the transport sets the store's), and the
// body's length (the transport sets it); Accept-Encoding is identity, so that pages arrive as
// text the proxy can change; Origin and Referer name the store, as they would on the store's
// own page.
HttpHeaders upstreamHeaders(const HttpHeaders& browser, const Origins& origins);

// The largest page or stylesheet the proxy holds to change; a larger one is passed on as it is.
inline constexpr size_t kMaxHeldBody = 16 << 20;

// What becomes of an answer's body on its way to the browser.
enum class BodyKind {
    Html,    // held, the live script injected and the store's links made local
    Css,     // held, the store's links made local, never cached
    Stream,  // passed on as it arrives, unchanged
};
// By the answer's Content-Type, method and status: only bodies a browser reads as a page or a
// stylesheet are changed, and only those the proxy can decode (no Content-Encoding, gzip or
// deflate) and that announce no more than kMaxHeldBody.
BodyKind bodyKindOf(const std::string& method, int status, const HttpHeaders& headers);

// The store's answer headers as the browser gets them: without the fields about the connection,
// Alt-Svc and Strict-Transport-Security (they describe the store's host, not this one);
// Location made local when it points at the store; Set-Cookie without Domain and Secure. For a
// changed body (Html, Css) also without Content-Length, Content-Encoding, ETag and Last-Modified
// (the server sets the new length; the old validators would describe other bytes), and for Html
// without Content-Security-Policy (it may forbid the live script or its event stream); a Css
// answer is never cached. A body passed on unchanged keeps its length and encoding.
HttpHeaders browserHeaders(const HttpHeaders& store, BodyKind kind, const Origins& origins);

// A Location value made local when it points at the store (an absolute or protocol-relative
// address of the store's origin); any other value, relative ones included, as it is.
std::string rewriteLocation(std::string_view location, const Origins& origins);

// One Set-Cookie value without its Domain and Secure attributes, SameSite=None made Lax (None
// needs Secure), so that the browser keeps it for 127.0.0.1 over plain HTTP.
std::string rewriteSetCookie(std::string_view cookie);

// The page with <script src="/__merrowick/live.js?since=N"></script> before its last </body>
// (in any letter case), or at its end when it has none. since: the number of the last event
// posted before the page was asked of the store; the page's event stream asks for every event
// after it, so that a pass made while the page was on its way still reaches it.
std::string injectLiveScript(std::string_view html, uint64_t since);

// The address made local when it points at the store's origin ("https://shop.example/a",
// "//shop.example/a" → "http://127.0.0.1:9292/a"); nothing when it points elsewhere.
std::optional<std::string> localAddress(std::string_view url, const Origins& origins);

// Links to the store made local: in HTML the values of href, src, action, formaction, poster
// and srcset attributes (outside comments and scripts), and the CSS of style elements and
// style attributes; in CSS every url(...) and @import "...". Other origins untouched.
std::string rewriteHtmlLinks(std::string_view html, const Origins& origins);
std::string rewriteCssLinks(std::string_view css, const Origins& origins);

}  // namespace mw

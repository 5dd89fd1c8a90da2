/*
 * Turns a browser's request into one for the store, and the store's answer into one for the local
 * address. The preview address gives the store's origin and query, from which each request's
 * address and headers are made. For an answer, bodyKindOf decides first whether the body is held
 * and changed; browserHeaders must get that same kind, since it drops the fields a changed body
 * makes false. The HTML pass hands style text to the CSS pass, and links in both, like Location,
 * are judged by localAddress. No state is kept between calls.
 */
#include "live/rewrite.h"

#include <cctype>
#include <charconv>
#include <vector>

#include "live/content_encoding.h"
#include "platform/error.h"
#include "platform/text.h"
#include "platform/url.h"

namespace mw {

namespace {

// The size test comes first, so a string shorter than the prefix is refused. Only the prefix's
// length of s is lowered, not a whole long address.
bool startsWithFold(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && lowerAscii(s.substr(0, prefix.size())) == lowerAscii(prefix);
}

bool isSpaceChar(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Fields about one connection, never passed across the proxy.
bool connectionField(std::string_view name) {
    // The comparison is exact and the list is in lower case, so callers must lower the name first.
    for (std::string_view n : {"connection", "keep-alive", "proxy-connection", "proxy-authenticate",
                               "proxy-authorization", "te", "trailer", "transfer-encoding", "upgrade"})
        if (name == n) return true;
    return false;
}

// The field names a Connection header lists: about this connection too.
std::vector<std::string> namedByConnection(const HttpHeaders& headers) {
    std::vector<std::string> names;
    for (const auto& [name, value] : headers) {
        if (lowerAscii(name) != "connection") continue;
        size_t at = 0;
        // The bound is <= so that the text after the last comma is read too. When that text is
        // empty, at equals the size, one empty token is skipped, and comma + 1 then ends the loop.
        // "close, X-Foo" gives "close" and "x-foo".
        while (at <= value.size()) {
            size_t comma = value.find(',', at);
            if (comma == std::string::npos) comma = value.size();
            std::string token = lowerAscii(trimSpace(std::string_view(value).substr(at, comma - at)));
            if (!token.empty()) names.push_back(token);
            at = comma + 1;
        }
    }
    return names;
}

bool listed(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& n : names)
        if (n == name) return true;
    return false;
}

// The origin as a browser writes it: no port when it is the scheme's own.
std::string browserOrigin(const UrlParts& parts) {
    bool ipv6 = parts.host.find(':') != std::string::npos;
    bool ownPort = (parts.scheme == "http" && parts.port == 80) || (parts.scheme == "https" && parts.port == 443);
    std::string out = parts.scheme + "://";
    out += ipv6 ? "[" : "";
    out += parts.host;
    out += ipv6 ? "]" : "";
    if (!ownPort) {
        out += ':';
        out += std::to_string(parts.port);
    }
    return out;
}

// The address made local when it starts with the store's origin; nothing otherwise. Leading
// white space (as an attribute may have) is kept.
std::optional<std::string> localOrNothing(std::string_view value, const Origins& origins) {
    size_t lead = 0;
    while (lead < value.size() && isSpaceChar(value[lead])) ++lead;
    // The white space is cut off for the test, because localAddress wants the scheme or "//" at
    // the very start.
    auto local = localAddress(value.substr(lead), origins);
    if (!local) return std::nullopt;
    return std::string(value.substr(0, lead)) + *local;
}

// A srcset value: "a.png 1x, https://shop/b.png 2x"; each candidate's address made local.
std::string rewriteSrcset(std::string_view value, const Origins& origins) {
    std::string out;
    size_t at = 0;
    while (at < value.size()) {
        size_t comma = value.find(',', at);
        if (comma == std::string_view::npos) comma = value.size();
        std::string_view candidate = value.substr(at, comma - at);
        size_t lead = 0;
        while (lead < candidate.size() && isSpaceChar(candidate[lead])) ++lead;
        size_t end = lead;
        while (end < candidate.size() && !isSpaceChar(candidate[end])) ++end;
        auto local = localAddress(candidate.substr(lead, end - lead), origins);
        out += candidate.substr(0, lead);
        out += local ? *local : std::string(candidate.substr(lead, end - lead));
        out += candidate.substr(end);
        if (comma < value.size()) out += ',';
        at = comma + 1;
    }
    return out;
}

std::string rewriteAttribute(std::string_view name, std::string_view value, const Origins& origins) {
    std::string n = lowerAscii(name);
    if (n == "srcset") return rewriteSrcset(value, origins);
    if (n == "style") return rewriteCssLinks(value, origins);
    // A value that doesn't point at the store falls through to the plain copy below, as do
    // attributes not named here.
    if (n == "href" || n == "src" || n == "action" || n == "formaction" || n == "poster")
        if (auto local = localOrNothing(value, origins)) return *local;
    return std::string(value);
}

size_t findFold(std::string_view s, std::string_view what, size_t from) {
    // The search runs in a lowered copy of the tail, so from is added back to give a place in s.
    // The min keeps substr from throwing when from lies past the end.
    std::string lower = lowerAscii(s.substr(std::min(from, s.size())));
    size_t at = lower.find(lowerAscii(what));
    return at == std::string::npos ? std::string_view::npos : at + from;
}

}  // namespace

PreviewAddress splitPreviewURL(const std::string& previewURL) {
    auto parts = splitUrl(previewURL);
    if (!parts) throw Error("the theme's preview address " + quote(previewURL) + " is not an http or https address");
    PreviewAddress p;
    p.origin = browserOrigin(*parts);
    // Only the origin and the text after the first "?" are kept; the path is dropped. Without a
    // "?" the query stays empty, and upstreamURL then adds nothing to "/".
    size_t q = parts->target.find('?');
    if (q != std::string::npos) p.query = parts->target.substr(q + 1);
    return p;
}

std::string upstreamURL(const PreviewAddress& preview, std::string_view target) {
    if (target == "/" && !preview.query.empty()) return preview.origin + "/?" + preview.query;
    // The target is appended as it stands, so it must begin with a slash.
    return preview.origin + std::string(target);
}

HttpHeaders upstreamHeaders(const HttpHeaders& browser, const Origins& origins) {
    std::vector<std::string> named = namedByConnection(browser);
    HttpHeaders out;
    for (const auto& [name, value] : browser) {
        std::string n = lowerAscii(name);
        if (connectionField(n) || listed(named, n) || n == "host" || n == "content-length" || n == "expect" ||
            n == "accept-encoding")
            continue;
        // Origin must equal the local origin exactly. Another site's origin is passed on as it is,
        // so the store still sees where the request came from.
        if (n == "origin" && value == origins.local) {
            out.emplace_back(name, origins.store);
        } else if (n == "referer" && startsWith(value, origins.local) &&
                   (value.size() == origins.local.size() ||
                    std::string_view("/?#").find(value[origins.local.size()]) != std::string_view::npos)) {
            out.emplace_back(name, origins.store + value.substr(origins.local.size()));
        } else {
            out.emplace_back(name, value);
        }
    }
    out.emplace_back("Accept-Encoding", "identity");
    return out;
}

BodyKind bodyKindOf(const std::string& method, int status, const HttpHeaders& headers) {
    // These answers carry no body to change, so their headers must be kept as for a stream.
    if (method == "HEAD" || status < 200 || status == 204 || status == 304) return BodyKind::Stream;
    if (!canDecode(headerValue(headers, "Content-Encoding"))) return BodyKind::Stream;
    std::string length = trimSpace(headerValue(headers, "Content-Length"));
    uint64_t n = 0;
    // A missing or unreadable length leaves n at 0 and does not stop the body from being held. The
    // limit itself is still held: 16777216 bytes pass, one more is streamed.
    auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
    if (!length.empty() && ec == std::errc() && n > kMaxHeldBody) return BodyKind::Stream;
    std::string type = headerValue(headers, "Content-Type");
    // Parameters are cut off first, so "text/html; charset=utf-8" counts as text/html.
    type = lowerAscii(trimSpace(std::string_view(type).substr(0, type.find(';'))));
    if (type == "text/html") return BodyKind::Html;
    if (type == "text/css") return BodyKind::Css;
    return BodyKind::Stream;
}

HttpHeaders browserHeaders(const HttpHeaders& store, BodyKind kind, const Origins& origins) {
    std::vector<std::string> named = namedByConnection(store);
    bool changed = kind != BodyKind::Stream;
    HttpHeaders out;
    for (const auto& [name, value] : store) {
        std::string n = lowerAscii(name);
        // Transfer-Encoding goes here for every kind, Stream included, so whoever sends the body
        // must frame it anew.
        if (connectionField(n) || listed(named, n) || n == "alt-svc" || n == "strict-transport-security") continue;
        if (changed && (n == "content-length" || n == "content-encoding" || n == "etag" || n == "last-modified"))
            continue;
        if (kind == BodyKind::Html && (n == "content-security-policy" || n == "content-security-policy-report-only"))
            continue;
        // The store's own caching fields are dropped so that they can't contradict the no-store
        // added below.
        if (kind == BodyKind::Css && (n == "cache-control" || n == "expires" || n == "pragma")) continue;
        if (n == "location")
            out.emplace_back(name, rewriteLocation(value, origins));
        else if (n == "set-cookie")
            out.emplace_back(name, rewriteSetCookie(value));
        else
            out.emplace_back(name, value);
    }
    // A swapped stylesheet must be the file as it is now, never one the browser kept.
    if (kind == BodyKind::Css) out.emplace_back("Cache-Control", "no-store");
    return out;
}

std::optional<std::string> localAddress(std::string_view url, const Origins& origins) {
    auto store = splitUrl(origins.store);
    if (!store) return std::nullopt;
    size_t at;
    // An address with a scheme must use the store's own: for an https store an http link to the
    // same host is left alone. A relative address has neither form and needs no change.
    if (startsWithFold(url, store->scheme + "://"))
        at = store->scheme.size() + 3;
    else if (startsWith(url, "//"))
        at = 2;
    else
        return std::nullopt;
    // The backslash is in the set because browsers read it as a slash in http addresses, so it
    // ends the host too.
    size_t end = url.find_first_of("/?#\\", at);
    if (end == std::string_view::npos) end = url.size();
    // The authority must name the store's host and port and nothing else (no user name).
    auto parts = splitUrl(store->scheme + "://" + std::string(url.substr(at, end - at)) + "/");
    if (!parts || url.substr(at, end - at).find('@') != std::string_view::npos || parts->host != store->host ||
        parts->port != store->port)
        return std::nullopt;
    return origins.local + std::string(url.substr(end));
}

std::string rewriteLocation(std::string_view location, const Origins& origins) {
    // The trimmed value is only for the test; a location that points elsewhere is returned with
    // its spaces.
    if (auto local = localAddress(trimSpace(location), origins)) return *local;
    return std::string(location);
}

std::string rewriteSetCookie(std::string_view cookie) {
    std::string out;
    size_t at = 0;
    bool first = true;
    while (at <= cookie.size()) {
        size_t semi = cookie.find(';', at);
        if (semi == std::string_view::npos) semi = cookie.size();
        std::string part = trimSpace(cookie.substr(at, semi - at));
        at = semi + 1;
        // The first part is the cookie's name and value, never an attribute, so a cookie that is
        // itself named "secure" survives.
        if (first) {
            out = part;
            first = false;
            continue;
        }
        if (part.empty()) continue;
        // An attribute without "=" is its own key, since find gives npos and substr then takes the
        // whole part. "id=1; Domain=shop.example; Secure; SameSite=None" becomes "id=1;
        // SameSite=Lax".
        std::string key = lowerAscii(trimSpace(std::string_view(part).substr(0, part.find('='))));
        // Partitioned, like SameSite=None, is refused without Secure.
        if (key == "domain" || key == "secure" || key == "partitioned") continue;
        if (key == "samesite" && lowerAscii(trimSpace(std::string_view(part).substr(part.find('=') + 1))) == "none")
            part = "SameSite=Lax";
        out += "; " + part;
    }
    return out;
}

std::string injectLiveScript(std::string_view html, uint64_t since) {
    const std::string tag =
        "<script src=\"" + std::string(kLiveScriptPath) + "?since=" + std::to_string(since) + "\"></script>";
    // The last match is taken because a script earlier in the page may hold "</body" in a string.
    // The ">" is left out of the search so that "</body >" is found too.
    size_t at = lowerAscii(html).rfind("</body");
    if (at == std::string::npos) at = html.size();
    std::string out;
    out.reserve(html.size() + tag.size());
    out.append(html.substr(0, at));
    out += tag;
    out.append(html.substr(at));
    return out;
}

std::string rewriteHtmlLinks(std::string_view html, const Origins& origins) {
    std::string out;
    out.reserve(html.size());
    size_t i = 0;
    // One pass from left to right: i is the first byte not yet copied, and whatever is not a link
    // value goes out unchanged. Each branch must move i forward, or the loop would never end.
    while (i < html.size()) {
        size_t lt = html.find('<', i);
        if (lt == std::string_view::npos) lt = html.size();
        out.append(html.substr(i, lt - i));
        i = lt;
        if (i >= html.size()) break;
        if (html.substr(i, 4) == "<!--") {
            size_t end = html.find("-->", i + 4);
            // A comment that is never closed runs to the end of the page.
            end = end == std::string_view::npos ? html.size() : end + 3;
            out.append(html.substr(i, end - i));
            i = end;
            continue;
        }
        // A tag: a letter after "<"; anything else ("</x>", "<!doctype>", a lone "<") is copied.
        size_t nameEnd = i + 1;
        while (nameEnd < html.size() && (std::isalnum(static_cast<unsigned char>(html[nameEnd])) || html[nameEnd] == '-'))
            ++nameEnd;
        // The first test also covers a "<" at the very end, where html[i + 1] must not be read. In
        // "a <3" the name scan moves over the digit, but the letter test fails and the "<" is
        // copied as text.
        if (nameEnd == i + 1 || !std::isalpha(static_cast<unsigned char>(html[i + 1]))) {
            out += html[i++];
            continue;
        }
        std::string tagName = lowerAscii(html.substr(i + 1, nameEnd - i - 1));
        out.append(html.substr(i, nameEnd - i));
        i = nameEnd;
        // The attributes, up to the ">" that ends the tag.
        while (i < html.size() && html[i] != '>') {
            if (isSpaceChar(html[i]) || html[i] == '/') {
                out += html[i++];
                continue;
            }
            size_t nameStart = i;
            while (i < html.size() && !isSpaceChar(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/') ++i;
            // Spaces, "/" and ">" are dealt with earlier, so only "=" can leave the name empty;
            // copying it keeps the loop moving.
            if (i == nameStart) {  // a stray "=": copied
                out += html[i++];
                continue;
            }
            std::string_view name = html.substr(nameStart, i - nameStart);
            out.append(name);
            // This looks ahead without moving i. When no "=" follows, as in "<input disabled >",
            // the spaces are left for the next turn to copy.
            size_t eq = i;
            while (eq < html.size() && isSpaceChar(html[eq])) ++eq;
            if (eq >= html.size() || html[eq] != '=') continue;  // no value
            size_t v = eq + 1;
            while (v < html.size() && isSpaceChar(html[v])) ++v;
            out.append(html.substr(i, v - i));
            i = v;
            if (i >= html.size()) break;
            size_t open = i, valueStart, valueEnd, next;
            // A quoted value is taken up to the same quote, so a ">" inside it doesn't end the
            // tag. Without a closing quote it runs to the end of the page, and the min below keeps
            // next within it.
            if (html[open] == '"' || html[open] == '\'') {
                size_t close = html.find(html[open], open + 1);
                if (close == std::string_view::npos) close = html.size();
                valueStart = open + 1;
                valueEnd = close;
                next = std::min(close + 1, html.size());
            } else {
                // A "/" doesn't end an unquoted value, as it does a name, because addresses such
                // as href=/a/b contain it.
                valueStart = valueEnd = open;
                while (valueEnd < html.size() && !isSpaceChar(html[valueEnd]) && html[valueEnd] != '>') ++valueEnd;
                next = valueEnd;
            }
            out.append(html.substr(open, valueStart - open));
            out += rewriteAttribute(name, html.substr(valueStart, valueEnd - valueStart), origins);
            out.append(html.substr(valueEnd, next - valueEnd));
            i = next;
        }
        if (i < html.size()) out += html[i++];  // ">"
        // The text of a script is not markup; that of a style element is CSS.
        if (tagName == "script" || tagName == "style") {
            // Without this jump, "a<b" in a script would be read as a tag named b. The search
            // starts after the ">", and i stops at the closing tag, which the main loop copies
            // like any other text.
            size_t end = findFold(html, "</" + tagName, i);
            if (end == std::string_view::npos) end = html.size();
            std::string_view text = html.substr(i, end - i);
            if (tagName == "style")
                out += rewriteCssLinks(text, origins);
            else
                out.append(text);
            i = end;
        }
    }
    return out;
}

std::string rewriteCssLinks(std::string_view css, const Origins& origins) {
    std::string out;
    out.reserve(css.size());
    // Keywords are searched in the lowered copy but text is taken from css, so both must have the
    // same length and positions.
    std::string lower = lowerAscii(css);
    size_t i = 0;
    while (i < css.size()) {
        size_t url = lower.find("url(", i), import = lower.find("@import", i);
        // npos is the largest size_t, so the min picks whichever keyword was found, or the earlier
        // of the two.
        size_t at = std::min(url, import);
        if (at == std::string::npos) break;
        size_t v = at + (at == url ? 4 : 7);
        out.append(css.substr(i, v - i));
        while (v < css.size() && isSpaceChar(css[v])) out += css[v++];
        size_t start = v, end;
        if (v < css.size() && (css[v] == '"' || css[v] == '\'')) {
            out += css[v];
            start = v + 1;
            end = css.find(css[v], start);
        } else if (at == url) {
            end = css.find(')', start);
        } else {
            // Here v stands on the "u" of url(, or on other text after @import. Everything before
            // it is already copied, so the search goes on from there.
            i = v;  // @import url(...) is found as url( next
            continue;
        }
        if (end == std::string_view::npos) end = css.size();
        std::string_view address = css.substr(start, end - start);
        // Spaces before a closing ")" are not part of the address.
        size_t trimmed = address.size();
        while (trimmed > 0 && isSpaceChar(address[trimmed - 1])) --trimmed;
        // For "url(//shop.example/a.png )" the address is tested without its last space, which is
        // then put back after the local one.
        auto local = localAddress(address.substr(0, trimmed), origins);
        out += local ? *local + std::string(address.substr(trimmed)) : std::string(address);
        // The closing quote or ")" is not skipped: it goes out with the next stretch of plain
        // text, or with the rest after the loop.
        i = end;
    }
    out.append(css.substr(std::min(i, css.size())));
    return out;
}

}  // namespace mw

/*
 * Takes http and https addresses apart, resolves redirect targets, and percent-encodes or decodes
 * address parts. Splitting and resolving both drop the fragment first and share one scheme test,
 * which also decides whether a reference is absolute. A redirect is followed by resolving its
 * Location against the current address and splitting the result. No state is kept, but the scheme
 * comes back as a view into the caller's text, which must outlive it.
 */
#include "platform/url.h"

#include <vector>

#include "platform/text.h"

namespace mw {

namespace {

// A letter must come first, then letters, digits, "+", "-" or "." up to the first colon. Any other
// character before it means no scheme, so "a/b:c" counts as relative.
std::string_view schemeOf(std::string_view ref) {
    size_t colon = ref.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    for (size_t i = 0; i < colon; ++i) {
        char c = ref[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !(i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return {};
    }
    return ref.substr(0, colon);
}

std::string_view withoutFragment(std::string_view s) { return s.substr(0, s.find('#')); }

// A path with its "." and ".." segments worked out.
std::string removeDots(std::string_view path) {
    // A stack of kept segments: "/.." pops the last one, or does nothing at the root. "/a/../../b"
    // pushes "/a", pops it, ignores the second "/.." and ends as "/b".
    std::vector<std::string_view> out;
    size_t i = 0;
    bool trailing = false;
    while (i < path.size()) {
        size_t j = path.find('/', i + 1);
        if (j == std::string_view::npos) j = path.size();
        std::string_view seg = path.substr(i, j - i);  // with its leading "/"
        trailing = seg == "/." || seg == "/..";
        if (seg == "/..") {
            if (!out.empty()) out.pop_back();
        } else if (seg != "/.") {
            out.push_back(seg);
        }
        i = j;
    }
    std::string s;
    for (std::string_view seg : out) s += seg;
    // A final dot segment names a folder, so "/a/b/.." gives "/a/" and not "/a".
    if (trailing || s.empty()) s += '/';
    return s;
}

}  // namespace

std::string_view urlScheme(std::string_view url) { return schemeOf(url); }

std::optional<UrlParts> splitUrl(std::string_view url) {
    url = withoutFragment(url);
    UrlParts p;
    p.scheme = lowerAscii(schemeOf(url));
    if (p.scheme != "http" && p.scheme != "https") return std::nullopt;
    // Lower-casing keeps the length, so the lowered scheme still measures the original text; the
    // extra 1 is the colon.
    std::string_view rest = url.substr(p.scheme.size() + 1);
    if (!startsWith(rest, "//")) return std::nullopt;
    rest.remove_prefix(2);
    size_t end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, end);
    std::string_view target = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority, port;
    // Brackets come first because an IPv6 host has colons of its own, which the search for a port
    // would cut at.
    if (startsWith(authority, "[")) {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    p.host = lowerAscii(host);
    p.port = p.scheme == "https" ? 443 : 80;
    if (!port.empty()) {
        if (port.size() > 5) return std::nullopt;
        int n = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + (c - '0');
        }
        if (n == 0 || n > 65535) return std::nullopt;
        p.port = n;
    }
    // A query straight after the authority asks for the root.
    if (target.empty() || target[0] == '?') p.target.push_back('/');
    p.target.append(target);
    return p;
}

std::string originOf(const UrlParts& parts) {
    std::string host = parts.host.find(':') != std::string::npos ? "[" + parts.host + "]" : parts.host;
    return parts.scheme + "://" + host + ":" + std::to_string(parts.port);
}

// The base must be absolute, with "://" after its scheme, since the authority is located by
// counting those three characters.
std::string resolveReference(std::string_view baseIn, std::string_view refIn) {
    std::string_view base = withoutFragment(baseIn), ref = withoutFragment(refIn);
    if (!schemeOf(ref).empty()) return std::string(ref);
    std::string_view scheme = schemeOf(base);
    if (startsWith(ref, "//")) return std::string(scheme) + ":" + std::string(ref);
    // base = scheme "://" authority path [ "?" query ]
    size_t authStart = scheme.size() + 3;
    size_t pathStart = base.find_first_of("/?", authStart);
    if (pathStart == std::string_view::npos) pathStart = base.size();
    std::string prefix(base.substr(0, pathStart));
    std::string_view pathAndQuery = base.substr(pathStart);
    std::string_view path = pathAndQuery.substr(0, pathAndQuery.find('?'));
    if (ref.empty()) return std::string(base);
    if (ref[0] == '?') return prefix + std::string(path.empty() ? "/" : path) + std::string(ref);
    std::string_view refPath = ref.substr(0, ref.find('?'));
    std::string_view refQuery = ref.substr(refPath.size());
    std::string merged;
    if (ref[0] == '/') {
        merged = std::string(refPath);
    } else {
        // The reference replaces what follows the last slash: "/v1/themes/7" with "8" becomes
        // "/v1/themes/8". A base without a path starts from "/".
        size_t slash = path.rfind('/');
        merged = (slash == std::string_view::npos ? std::string("/") : std::string(path.substr(0, slash + 1))) +
                 std::string(refPath);
    }
    return prefix + removeDots(merged) + std::string(refQuery);
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string percentEncode(std::string_view s, std::string_view keep) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    // Unsigned, so that a byte from 0x80 up shifts to an index within the table: 0xC3 gives 12 and
    // 3, hence "%C3".
    for (unsigned char c : s) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || keep.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string percentDecode(std::string_view s, Plus plus) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // Both digits must lie inside the text, so a final "%4" stays as written. Decoded bytes
        // are not scanned again: "%2541" gives "%41".
        if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
            i += 2;
        } else if (s[i] == '+' && plus == Plus::Space) {
            out += ' ';
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace mw

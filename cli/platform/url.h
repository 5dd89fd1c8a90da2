// Pieces of http and https addresses, for transports that follow redirects themselves, and
// the percent-encoding of their parts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mw {

struct UrlParts {
    std::string scheme;  // lower case: "http" or "https"
    std::string host;    // lower case; an IPv6 address without its brackets
    int port = 0;        // the scheme's default when the address names none
    std::string target;  // path and query as written, "/" when empty; no fragment
};

// The scheme of an address as written ("https" of "https://x/"); "" when it has none.
std::string_view urlScheme(std::string_view url);

// The parts of an absolute http or https address; nothing for anything else.
std::optional<UrlParts> splitUrl(std::string_view url);

// "scheme://host:port": two addresses with the same origin reach the same server.
std::string originOf(const UrlParts& parts);

// The address a redirect's Location leads to, read relative to the address that answered.
std::string resolveReference(std::string_view base, std::string_view ref);

// Every byte but ASCII letters, digits, "-", ".", "_", "~" and those in `keep` as %XX (upper
// case hexadecimal digits).
std::string percentEncode(std::string_view s, std::string_view keep = {});

// What a "+" stands for: itself in a path, a space in a query component.
enum class Plus { Itself, Space };

// Percent-decoding of a path or of a query component. A "%" not followed by two hexadecimal
// digits is kept as it is.
std::string percentDecode(std::string_view s, Plus plus);

}  // namespace mw

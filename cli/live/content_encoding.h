// The Content-Encoding of a page or stylesheet the proxy changes. It asks the store for plain
// bytes, but a store (or a proxy on the way) may compress them all the same.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mw {

// Whether decodeBody() reads this Content-Encoding: none, identity, gzip (x-gzip) or deflate.
bool canDecode(std::string_view encoding);

// The bytes an answer with this Content-Encoding carries; nothing for another encoding, damaged
// bytes, or more than limit bytes once decoded.
std::optional<std::string> decodeBody(std::string_view encoding, std::string bytes, size_t limit);

}  // namespace mw

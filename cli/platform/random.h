// Random bytes from the system's cryptographic source.
#pragma once

#include <string>

namespace mw {

// n random bytes.
std::string randomBytes(size_t n);
// n random bytes written as 2n lower-case hexadecimal characters.
std::string randomHex(size_t n);

}  // namespace mw

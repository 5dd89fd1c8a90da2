/*
 * Encodes output of randomBytes as hex, two characters per byte.
 */
#include "platform/random.h"

#include "platform/text.h"

namespace mw {

std::string randomHex(size_t n) { return hexEncode(randomBytes(n)); }

}  // namespace mw

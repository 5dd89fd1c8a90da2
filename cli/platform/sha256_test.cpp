// Checksums and random bytes on whichever library the system's platform code loads: known
// digests, a digest fed in pieces, and an object used again after hex().
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/random.h"
#include "platform/text.h"

namespace mw {
namespace {

TEST(Sha256, KnownDigests) {
    struct Case {
        std::string data, want;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(3, '\0'), "709e80c88487a2411e1ee4dfb9f22a861492d20c4765150c0c794abd70f8147c"},
    };
    for (const Case& c : cases) EXPECT_EQ(sha256Hex(c.data), c.want) << quote(c.data);
}

TEST(Sha256, PiecesAndReuse) {
    // A million "a" in pieces of uneven size, across the digest's 64-byte blocks.
    Sha256 h;
    std::string piece(997, 'a');
    size_t left = 1000000;
    while (left > 0) {
        size_t n = std::min(left, piece.size());
        h.update(piece.data(), n);
        left -= n;
    }
    EXPECT_EQ(h.hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // hex() starts the object over.
    h.update("abc", 3);
    EXPECT_EQ(h.hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(h.hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(RandomBytes, LengthAndVariety) {
    EXPECT_EQ(randomBytes(0), "");
    EXPECT_EQ(randomBytes(33).size(), 33u);
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) seen.insert(randomHex(16));
    EXPECT_EQ(seen.size(), 8u) << "16 random bytes repeated";
    EXPECT_EQ(randomHex(16).find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace mw

// SHA-256 and random bytes on OpenSSL's libcrypto.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/random.h"
#include "platform/sha256.h"

namespace mw {

struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1)
        throw Error("sha256: cannot start a digest");
}

Sha256::~Sha256() { EVP_MD_CTX_free(state_->ctx); }

void Sha256::update(const void* data, size_t n) { EVP_DigestUpdate(state_->ctx, data, n); }

std::string Sha256::hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(state_->ctx, md, &len);
    EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string out(size_t(len) * 2, '0');
    for (unsigned int i = 0; i < len; ++i) {
        out[2 * i] = digits[md[i] >> 4];
        out[2 * i + 1] = digits[md[i] & 0xF];
    }
    return out;
}

std::string sha256Hex(std::string_view data) {
    Sha256 h;
    h.update(data.data(), data.size());
    return h.hex();
}

FileDigest hashFile(const std::string& path) {
    Sha256 h;
    FileDigest d;
    d.size = readFileBlocks(path, [&](const char* p, size_t n) { h.update(p, n); });
    d.checksum = h.hex();
    return d;
}

std::string randomBytes(size_t n) {
    std::string out(n, '\0');
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), int(n)) != 1)
        throw Error("cannot read random bytes");
    return out;
}

std::string randomHex(size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string raw = randomBytes(n), out;
    out.reserve(2 * n);
    for (unsigned char c : raw) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

}  // namespace mw

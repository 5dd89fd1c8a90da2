// SHA-256 and random bytes on OpenSSL's libcrypto.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "platform/error.h"
#include "platform/random.h"
#include "platform/sha256.h"
#include "platform/text.h"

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
    return hexEncode(std::string_view(reinterpret_cast<const char*>(md), len));
}

std::string randomBytes(size_t n) {
    std::string out(n, '\0');
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), int(n)) != 1)
        throw Error("cannot read random bytes");
    return out;
}

}  // namespace mw

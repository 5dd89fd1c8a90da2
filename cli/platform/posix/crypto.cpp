// SHA-256 and random bytes on OpenSSL's libcrypto, loaded when the first checksum or random
// bytes are needed. The tool does not link it: loading and relocating libcrypto took about 3 ms
// of every start, more than the rest of `merrowick version`; the commands that hash nothing
// (version, help, stores, login, the option listings) now never load it. The headers give the
// functions' types, so a change of signature still fails the build.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string>

#include "platform/error.h"
#include "platform/posix/shared_library.h"
#include "platform/random.h"
#include "platform/sha256.h"
#include "platform/text.h"

namespace mw {

namespace {

struct CryptoLibrary {
    decltype(&::EVP_MD_CTX_new) md_ctx_new;
    decltype(&::EVP_MD_CTX_free) md_ctx_free;
    decltype(&::EVP_MD_fetch) md_fetch;
    decltype(&::EVP_DigestInit_ex) digest_init;
    decltype(&::EVP_DigestUpdate) digest_update;
    decltype(&::EVP_DigestFinal_ex) digest_final;
    decltype(&::RAND_bytes) rand_bytes;
    // SHA-256 fetched from the provider once: a digest started with EVP_sha256() fetches it
    // again each time (about 3 us, once a file and again when hex() starts over).
    const EVP_MD* sha256 = nullptr;
};

CryptoLibrary load() {
    // The versioned name of the ABI the headers describe, then the development link.
#ifdef __APPLE__
    SharedLibrary lib({"libcrypto.3.dylib", "libcrypto.dylib"}, "libcrypto (OpenSSL)", "for checksums");
#else
    SharedLibrary lib({"libcrypto.so.3", "libcrypto.so"}, "libcrypto (OpenSSL)", "for checksums");
#endif
    CryptoLibrary c{};
    lib.bind(c.md_ctx_new, "EVP_MD_CTX_new");
    lib.bind(c.md_ctx_free, "EVP_MD_CTX_free");
    lib.bind(c.md_fetch, "EVP_MD_fetch");
    lib.bind(c.digest_init, "EVP_DigestInit_ex");
    lib.bind(c.digest_update, "EVP_DigestUpdate");
    lib.bind(c.digest_final, "EVP_DigestFinal_ex");
    lib.bind(c.rand_bytes, "RAND_bytes");
    c.sha256 = c.md_fetch(nullptr, "SHA256", nullptr);
    if (!c.sha256) throw Error("libcrypto (OpenSSL) has no SHA-256");
    return c;
}

const CryptoLibrary& crypto() { return loadOnce<CryptoLibrary>(load); }

}  // namespace

struct Sha256::State {
    const CryptoLibrary& lib = crypto();
    EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    const CryptoLibrary& c = state_->lib;
    state_->ctx = c.md_ctx_new();
    if (!state_->ctx || c.digest_init(state_->ctx, c.sha256, nullptr) != 1)
        throw Error("sha256: cannot start a digest");
}

Sha256::~Sha256() { state_->lib.md_ctx_free(state_->ctx); }

void Sha256::update(const void* data, size_t n) { state_->lib.digest_update(state_->ctx, data, n); }

std::string Sha256::hex() {
    const CryptoLibrary& c = state_->lib;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    c.digest_final(state_->ctx, md, &len);
    c.digest_init(state_->ctx, c.sha256, nullptr);
    return hexEncode(std::string_view(reinterpret_cast<const char*>(md), len));
}

std::string randomBytes(size_t n) {
    std::string out(n, '\0');
    if (n > 0 && crypto().rand_bytes(reinterpret_cast<unsigned char*>(out.data()), int(n)) != 1)
        throw Error("cannot read random bytes");
    return out;
}

}  // namespace mw

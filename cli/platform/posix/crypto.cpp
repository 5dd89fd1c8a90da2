// SHA-256 and random bytes on OpenSSL's libcrypto, loaded when the first checksum or random
// bytes are needed. The tool does not link it: loading and relocating libcrypto took about 3 ms
// of every start, more than the rest of `merrowick version`; the commands that hash nothing
// (version, help, stores, login, the option listings) now never load it. The headers give the
// functions' types, so a change of signature still fails the build.
#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <mutex>
#include <string>

#include "platform/error.h"
#include "platform/random.h"
#include "platform/sha256.h"
#include "platform/text.h"

namespace mw {

namespace {

struct CryptoLibrary {
    decltype(&::EVP_MD_CTX_new) md_ctx_new;
    decltype(&::EVP_MD_CTX_free) md_ctx_free;
    decltype(&::EVP_sha256) sha256;
    decltype(&::EVP_DigestInit_ex) digest_init;
    decltype(&::EVP_DigestUpdate) digest_update;
    decltype(&::EVP_DigestFinal_ex) digest_final;
    decltype(&::RAND_bytes) rand_bytes;
};

// The versioned name of the ABI the headers describe, then the development link.
#ifdef __APPLE__
const char* const kNames[] = {"libcrypto.3.dylib", "libcrypto.dylib"};
#else
const char* const kNames[] = {"libcrypto.so.3", "libcrypto.so"};
#endif

template <class F>
void bind(void* lib, F& target, const char* name) {
    void* symbol = ::dlsym(lib, name);
    if (!symbol) throw Error(std::string("cannot use libcrypto: it has no ") + name);
    target = reinterpret_cast<F>(symbol);
}

CryptoLibrary load() {
    void* lib = nullptr;
    std::string why;
    for (const char* name : kNames) {
        lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (lib) break;
        if (why.empty()) why = ::dlerror();
    }
    if (!lib) throw Error("cannot load libcrypto (OpenSSL), which the tool needs for checksums: " + why);
    CryptoLibrary c{};
    bind(lib, c.md_ctx_new, "EVP_MD_CTX_new");
    bind(lib, c.md_ctx_free, "EVP_MD_CTX_free");
    bind(lib, c.sha256, "EVP_sha256");
    bind(lib, c.digest_init, "EVP_DigestInit_ex");
    bind(lib, c.digest_update, "EVP_DigestUpdate");
    bind(lib, c.digest_final, "EVP_DigestFinal_ex");
    bind(lib, c.rand_bytes, "RAND_bytes");
    // Stays loaded for the rest of the process, as OpenSSL's own state does until exit.
    return c;
}

const CryptoLibrary& crypto() {
    static std::once_flag once;
    static CryptoLibrary library;
    static std::exception_ptr failure;
    std::call_once(once, [] {
        try {
            library = load();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure) std::rethrow_exception(failure);
    return library;
}

}  // namespace

struct Sha256::State {
    const CryptoLibrary& lib = crypto();
    EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    const CryptoLibrary& c = state_->lib;
    state_->ctx = c.md_ctx_new();
    if (!state_->ctx || c.digest_init(state_->ctx, c.sha256(), nullptr) != 1)
        throw Error("sha256: cannot start a digest");
}

Sha256::~Sha256() { state_->lib.md_ctx_free(state_->ctx); }

void Sha256::update(const void* data, size_t n) { state_->lib.digest_update(state_->ctx, data, n); }

std::string Sha256::hex() {
    const CryptoLibrary& c = state_->lib;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    c.digest_final(state_->ctx, md, &len);
    c.digest_init(state_->ctx, c.sha256(), nullptr);
    return hexEncode(std::string_view(reinterpret_cast<const char*>(md), len));
}

std::string randomBytes(size_t n) {
    std::string out(n, '\0');
    if (n > 0 && crypto().rand_bytes(reinterpret_cast<unsigned char*>(out.data()), int(n)) != 1)
        throw Error("cannot read random bytes");
    return out;
}

}  // namespace mw

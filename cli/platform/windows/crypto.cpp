// SHA-256 and random bytes on BCrypt (Cryptography API: Next Generation).
#include "platform/windows/win.h"
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include "platform/error.h"
#include "platform/random.h"
#include "platform/sha256.h"
#include "platform/text.h"

namespace mw {

namespace {

// NTSTATUS is signed: success and informational codes are zero or above, warnings and errors
// negative.
bool ok(NTSTATUS s) { return s >= 0; }

// The algorithm provider, opened once for the process.
BCRYPT_ALG_HANDLE sha256Provider() {
    // If opening throws, the static stays uninitialized and the next call tries again; threads
    // racing on the first call wait for one opening.
    static BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (!ok(::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
            throw Error("sha256: cannot open the algorithm provider");
        return h;
    }();
    return provider;
}

BCRYPT_HASH_HANDLE newHash() {
    BCRYPT_HASH_HANDLE h = nullptr;
    // With no object buffer given, BCrypt allocates the state itself and BCryptDestroyHash frees
    // it.
    if (!ok(::BCryptCreateHash(sha256Provider(), &h, nullptr, 0, nullptr, 0, 0)))
        throw Error("sha256: cannot start a digest");
    return h;
}

}  // namespace

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { state_->hash = newHash(); }

Sha256::~Sha256() {
    if (state_->hash) ::BCryptDestroyHash(state_->hash);
}

void Sha256::update(const void* data, size_t n) {
    // BCryptHashData takes at most 4 GiB at a time.
    auto* p = static_cast<UCHAR*>(const_cast<void*>(data));
    while (n > 0) {
        // Capped at 1 GiB so the cast to ULONG cannot truncate: 2.5 GiB goes as 1, 1 and 0.5.
        ULONG chunk = ULONG(std::min<size_t>(n, 1u << 30));
        ::BCryptHashData(state_->hash, p, chunk, 0);
        p += chunk;
        n -= chunk;
    }
}

std::string Sha256::hex() {
    unsigned char md[32];
    ::BCryptFinishHash(state_->hash, md, sizeof md, 0);
    ::BCryptDestroyHash(state_->hash);
    // Cleared before newHash, which may throw: the destructor then skips the handle already
    // destroyed.
    state_->hash = nullptr;
    // A finished hash takes no more data; a fresh one lets update start the next digest.
    state_->hash = newHash();
    return hexEncode(std::string_view(reinterpret_cast<const char*>(md), sizeof md));
}

std::string randomBytes(size_t n) {
    std::string out(n, '\0');
    // The system-preferred flag requires a null algorithm handle.
    if (n > 0 && !ok(::BCryptGenRandom(nullptr, reinterpret_cast<UCHAR*>(out.data()), ULONG(n),
                                       BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        throw Error("cannot read random bytes");
    return out;
}

}  // namespace mw

// A throw-away certificate authority and a server certificate for 127.0.0.1, made with OpenSSL
// when a test first needs HTTPS.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "harness.h"

namespace e2e {

namespace {

// Makes a P-256 authority and a server certificate signed by it, writes them as PEM files into a
// temporary folder and hands out the paths. The first call of testCertificates does this work and
// keeps the result in a static that later calls share. trustTestAuthorityForWindows reads the
// authority back from that folder and adds it to the current user's root store by running reg. A
// failed check throws std::runtime_error.
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("making the test certificates: ") + what);
}

// The context carries issuer and subject because "hash" and "keyid" are computed from them, so the
// subject's public key must be set before this call. X509_add_ext stores a copy, hence the free
// here.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A null issuer makes a self-signed authority: its own name becomes the issuer name and key signs.
// Otherwise issuerKey must be the private key belonging to issuer.
Cert makeCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long serial) {
    Cert cert(X509_new());
    check(cert != nullptr, "X509_new");
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour ago, so a clock running slightly behind still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    // This points into the certificate, so entries added here change its subject directly and
    // nothing is freed.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("merrowick tests"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert.get();
    if (!issuer) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        // The server certificate's "keyid" is copied from this identifier, so the authority must
        // carry it before it issues anything.
        addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        // The address as a DNS name too: the Windows program under Wine matches the host against
        // the DNS names only.
        addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost");
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    }
    // Signing comes last because the signature covers every field above. The call returns the
    // signature's size, or 0 on failure.
    check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

template <class Write>
void writePem(const std::string& path, Write write) {
    FILE* f = std::fopen(path.c_str(), "w");
    check(f != nullptr, path.c_str());
    bool ok = write(f);
    // fclose stands first so the file is closed even when write failed; it also reports buffered
    // bytes that could not be flushed.
    check(std::fclose(f) == 0 && ok, path.c_str());
}

struct Made {
    TempFolder dir;
    TestCertificates files;
};

// The caller owns the result. The authority's private key is never written out, so nothing more
// can be signed once this returns.
Made* make() {
    auto made = std::make_unique<Made>();
    Key caKey(EVP_EC_gen("P-256"));
    Key serverKey(EVP_EC_gen("P-256"));
    check(caKey && serverKey, "EVP_EC_gen");
    // Every process makes its own authority, and the Windows root store under Wine keeps each one
    // for good; Wine finds an issuer by its name, so each name is new.
    unsigned char tag[8];
    check(RAND_bytes(tag, sizeof tag) == 1, "RAND_bytes");
    std::string caName = "merrowick test CA ";
    // High digit first: byte 0xa7 adds "a7", so eight bytes add 16 characters.
    for (unsigned char b : tag) caName += "0123456789abcdef"[b >> 4], caName += "0123456789abcdef"[b & 15];
    Cert ca = makeCert(caKey.get(), caName.c_str(), nullptr, nullptr, 1);
    // The serial differs from the authority's because both certificates carry the same issuer
    // name, and the pair must be unique.
    Cert server = makeCert(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), 2);
    made->files.caFile = made->dir / "ca.pem";
    made->files.certFile = made->dir / "server.pem";
    made->files.keyFile = made->dir / "server.key";
    writePem(made->files.caFile, [&](FILE* f) { return PEM_write_X509(f, ca.get()) == 1; });
    writePem(made->files.certFile, [&](FILE* f) { return PEM_write_X509(f, server.get()) == 1; });
    writePem(made->files.keyFile, [&](FILE* f) {
        // With no cipher and no passphrase the key is stored unencrypted, so loading it never
        // prompts.
        return PEM_write_PrivateKey(f, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
    return made.release();
}

}  // namespace

const TestCertificates& testCertificates() {
    // Made once per process; the folder goes when the process ends.
    static std::unique_ptr<Made> made(make());
    return made->files;
}

void trustTestAuthorityForWindows() {
    static std::once_flag once;
    // An exception leaves the flag unset, so a later call repeats the whole import.
    std::call_once(once, [] {
        FILE* f = std::fopen(testCertificates().caFile.c_str(), "r");
        check(f != nullptr, "reading the test CA");
        Cert ca(PEM_read_X509(f, nullptr, nullptr, nullptr));
        std::fclose(f);
        check(ca != nullptr, "PEM_read_X509");
        unsigned char* der = nullptr;
        // Given a null pointer, i2d_X509 allocates the buffer itself; it is copied into a string,
        // then released with OPENSSL_free.
        int derLen = i2d_X509(ca.get(), &der);
        check(derLen > 0, "i2d_X509");
        std::string certificate(reinterpret_cast<char*>(der), size_t(derLen));
        OPENSSL_free(der);
        unsigned char sha1[EVP_MAX_MD_SIZE];
        unsigned int sha1Len = 0;
        check(X509_digest(ca.get(), EVP_sha1(), sha1, &sha1Len) == 1, "X509_digest");

        // A stored certificate is a list of properties (id, 1, length, bytes); the certificate
        // itself is property 32. Its key is named by the upper-case SHA-1 of the certificate.
        auto dword = [](uint32_t v) {
            // Lowest byte first: 32 becomes 20 00 00 00.
            return std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
        };
        // For a 400-byte certificate the length reads 90 01 00 00, and the blob is 412 bytes.
        std::string blob = dword(32) + dword(1) + dword(uint32_t(certificate.size())) + certificate;
        static const char digits[] = "0123456789ABCDEF";
        auto hex = [&](const unsigned char* p, size_t n) {
            std::string out;
            for (size_t i = 0; i < n; ++i) {
                out += digits[p[i] >> 4];
                out += digits[p[i] & 15];
            }
            return out;
        };
        RunOptions o;
        o.args = toolCommand();
        o.args.back() = "reg";  // the runner's own program, in the same surroundings as the tool
        for (const char* word : {"add", "HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\"})
            o.args.push_back(word);
        // Completes the key path, which must therefore be the last word pushed so far; 20 digest
        // bytes give 40 digits.
        o.args.back() += hex(sha1, sha1Len);
        // /f overwrites without asking, and /d comes last because the data follows it.
        for (const char* word : {"/v", "Blob", "/t", "REG_BINARY", "/f", "/d"}) o.args.push_back(word);
        o.args.push_back(hex(reinterpret_cast<const unsigned char*>(blob.data()), blob.size()));
        RunResult r = runProgram(o);
        if (r.status != 0) throw std::runtime_error("cannot add the test CA to the Windows root store: " + r.err);
    });
}

}  // namespace e2e

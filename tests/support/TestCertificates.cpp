/*
 * Generates two certificate authorities and four server certificates, and hands them out as PEM
 * paths or as a TLS server context. The constructor does the generating: it signs each leaf with
 * the CA named in its table row and stores the file paths at the index of the TestCertKind value.
 * The accessors and NewServerContext later read only those paths. Failed key generation, signing
 * or writing throws, while NewServerContext answers with nullptr.
 */
#include "TestCertificates.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdexcept>
#include <unistd.h>

namespace torvik::test {

namespace {

// These deleters free the OpenSSL objects on every way out, also when Fail throws with a
// certificate half built.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

// ERR_get_error takes the oldest entry off this thread's OpenSSL error queue, so the text names
// the first recorded cause.
[[noreturn]] void Fail(const char* what) {
    char text[256] = "";
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    throw std::runtime_error(std::string("test certificates: ") + what + ": " + text);
}

KeyPtr NewKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        Fail("key generation");
    return key;
}

// The context names issuer and subject because values such as "hash" and "keyid:always" are worked
// out from those certificates. The subject's public key must therefore be set before this is
// called.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (extension == nullptr)
        Fail("certificate extension");
    // X509_add_ext stores a copy, so the extension made here is still ours to free. The -1 appends
    // it at the end.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for key, signed by issuerKey (issuer nullptr: self-signed), valid from
// notBeforeDays to notAfterDays around now.
CertPtr MakeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                        bool isCa, const char* altNames, long notBeforeDays, long notAfterDays,
                        long serial) {
    CertPtr cert(X509_new());
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Days become seconds relative to now: -1 gives -86400, a start one day ago, which leaves room
    // for small clock differences.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBeforeDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfterDays * 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Torvik tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // A self-signed certificate is its own signer, so its subject name has to be complete before
    // it is copied as the issuer name.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    AddExtension(cert.get(), signer, NID_basic_constraints,
                 isCa ? "critical,CA:TRUE" : "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_key_usage,
                 isCa ? "critical,keyCertSign,cRLSign"
                      : "critical,digitalSignature,keyEncipherment");
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    // Refers to the subject key identifier that the issuer received from this same function when
    // it was made.
    if (issuer != nullptr)
        AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    // altNames is read for leaves only, which is why the CAs can pass nullptr.
    if (!isCa) {
        AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        AddExtension(cert.get(), signer, NID_subject_alt_name, altNames);
    }
    // Signing comes last because the signature covers all the fields and extensions set above.
    if (X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0)
        Fail("signing");
    return cert;
}

// Writes the certificate when cert is given, otherwise the key. The key is stored without a
// passphrase, so loading it asks for none.
void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr)
        throw std::runtime_error("test certificates: cannot write " + path);
    const bool ok = cert != nullptr ? PEM_write_X509(file, cert) == 1
                                    : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr,
                                                           nullptr) == 1;
    std::fclose(file);
    if (!ok)
        Fail("PEM output");
}

// In the last entry "IP:" is followed by the IPv6 address "::1".
constexpr const char* kLoopbackNames = "DNS:localhost,IP:127.0.0.1,IP:::1";

} // namespace

TestCertificates::TestCertificates() {
    // With an empty path, "/ca.pem" and the other names would point at the root of the file
    // system.
    if (work_.Path().empty())
        throw std::runtime_error("test certificates: no temporary folder");
    folder_ = work_.Path();
    emptyFolder_ = folder_ + "/empty";
    std::filesystem::create_directory(emptyFolder_);

    KeyPtr caKey = NewKey();
    CertPtr ca = MakeCertificate(caKey.get(), "Torvik Test CA", nullptr, caKey.get(), true, nullptr,
                                 -1, 3650, 1);
    KeyPtr otherCaKey = NewKey();
    CertPtr otherCa = MakeCertificate(otherCaKey.get(), "Torvik Untrusted CA", nullptr,
                                      otherCaKey.get(), true, nullptr, -1, 3650, 2);
    caFile_ = folder_ + "/ca.pem";
    otherCaFile_ = folder_ + "/other-ca.pem";
    WritePem(caFile_, ca.get(), nullptr);
    WritePem(otherCaFile_, otherCa.get(), nullptr);

    struct Leaf {
        TestCertKind Kind;
        const char* Name;
        const char* AltNames;
        X509* Issuer;
        EVP_PKEY* IssuerKey;
        long NotBefore;
        long NotAfter;
    };
    // Apart from its name, each bad leaf differs from Good in one respect: host names, dates or
    // issuer. A refusal thus has a single cause. Expired was valid for 28 days and ended two days
    // ago.
    const Leaf leaves[] = {
        {TestCertKind::Good, "good", kLoopbackNames, ca.get(), caKey.get(), -1, 3650},
        {TestCertKind::WrongHost, "wrong-host", "DNS:wrong.example", ca.get(), caKey.get(), -1,
         3650},
        {TestCertKind::Expired, "expired", kLoopbackNames, ca.get(), caKey.get(), -30, -2},
        {TestCertKind::UnknownCa, "unknown-ca", kLoopbackNames, otherCa.get(), otherCaKey.get(), -1,
         3650},
    };
    // Leaves get 10 to 13, clear of the CAs' own 1 and 2, so no issuer uses a serial number twice.
    long serial = 10;
    for (const Leaf& leaf : leaves) {
        KeyPtr key = NewKey();
        CertPtr cert = MakeCertificate(key.get(), leaf.Name, leaf.Issuer, leaf.IssuerKey, false,
                                       leaf.AltNames, leaf.NotBefore, leaf.NotAfter, serial++);
        // The enum value is the index into both arrays, which hold four entries; a new kind needs
        // larger arrays.
        const int index = static_cast<int>(leaf.Kind);
        certFiles_[index] = folder_ + "/" + leaf.Name + "-cert.pem";
        keyFiles_[index] = folder_ + "/" + leaf.Name + "-key.pem";
        WritePem(certFiles_[index], cert.get(), nullptr);
        WritePem(keyFiles_[index], nullptr, key.get());
    }
}

TestCertificates::~TestCertificates() = default;

const TestCertificates& TestCertificates::Get() {
    // Initialised once even when several threads arrive together. If the constructor throws, the
    // next call tries again.
    static const TestCertificates certificates;
    return certificates;
}

void TestCertificates::TrustTestCa() {
    // Get comes first so that the files exist before the variables name them. The empty folder
    // keeps the system's own certificates out of the default store.
    const TestCertificates& certificates = Get();
    setenv("SSL_CERT_FILE", certificates.caFile_.c_str(), 1);
    setenv("SSL_CERT_DIR", certificates.emptyFolder_.c_str(), 1);
}

const std::string& TestCertificates::CertFile(TestCertKind kind) const {
    return certFiles_[static_cast<int>(kind)];
}

const std::string& TestCertificates::KeyFile(TestCertKind kind) const {
    return keyFiles_[static_cast<int>(kind)];
}

ssl_ctx_st* TestCertificates::NewServerContext(TestCertKind kind) const {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr)
        return nullptr;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // The certificate is loaded first, so OpenSSL can check that the private key belongs to it.
    if (SSL_CTX_use_certificate_file(ctx, CertFile(kind).c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, KeyFile(kind).c_str(), SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

} // namespace torvik::test

#pragma once
// TestCertificates: a throw-away certificate authority and server certificates for TLS tests.
//
// On first use, generates (in memory, with OpenSSL) a test CA and leaf certificates signed by
// it, and writes them as PEM files into a temporary folder that is removed at process exit:
//   Good       for "localhost", 127.0.0.1 and ::1, signed by the test CA
//   WrongHost  for "wrong.example" only, signed by the test CA
//   Expired    for localhost and the loopback addresses, signed by the test CA, expired
//   UnknownCa  for localhost and the loopback addresses, signed by a second CA nobody trusts
//
// Tests trust the test CA only through TrustTestCa(), which points SSL_CERT_FILE at its
// certificate (and SSL_CERT_DIR at an empty folder) for the whole process. Call it before any
// TLS client context is created (a context reads the store when it is made); never switch
// verification off instead.
//
//   torvik::test::TestCertificates::TrustTestCa();
//   TestHttpServer server(TestHttpServer::Options{.Tls = true});
//
// Thread contract: any thread; the files live until the process ends.

#include "TempFolder.h"

#include <string>

struct ssl_ctx_st;

namespace torvik::test {

enum class TestCertKind { Good, WrongHost, Expired, UnknownCa };

class TestCertificates {
  public:
    // The process-wide set (generated once).
    static const TestCertificates& Get();
    // Sets SSL_CERT_FILE to the test CA and SSL_CERT_DIR to an empty folder.
    static void TrustTestCa();

    const std::string& Folder() const { return folder_; }
    const std::string& CaFile() const { return caFile_; }
    const std::string& OtherCaFile() const { return otherCaFile_; }
    // PEM files of a leaf: the certificate and its private key.
    const std::string& CertFile(TestCertKind kind) const;
    const std::string& KeyFile(TestCertKind kind) const;

    // A new server context with that leaf (the caller frees it with SSL_CTX_free), nullptr on
    // failure.
    ssl_ctx_st* NewServerContext(TestCertKind kind) const;

    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;
    ~TestCertificates();

  private:
    TestCertificates();
    TempFolder work_{"torvik-certs"};
    std::string folder_; // its path
    std::string emptyFolder_;
    std::string caFile_;
    std::string otherCaFile_;
    std::string certFiles_[4];
    std::string keyFiles_[4];
};

} // namespace torvik::test

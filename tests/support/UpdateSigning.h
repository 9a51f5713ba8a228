#pragma once
// A throw-away Ed25519 key pair for the update tests: signs lists the way the release process
// does and gives the public key in the form the "PublicKey" setting stores.

#include <string>
#include <string_view>

namespace torvik::test {

class UpdateSigningKey {
  public:
    UpdateSigningKey();
    ~UpdateSigningKey();
    UpdateSigningKey(const UpdateSigningKey&) = delete;
    UpdateSigningKey& operator=(const UpdateSigningKey&) = delete;

    // The raw 32-byte public key, base64.
    [[nodiscard]] std::string PublicKeyBase64() const;
    // The 64 raw bytes of the detached signature of data.
    [[nodiscard]] std::string Sign(std::string_view data) const;

  private:
    void* key_ = nullptr; // EVP_PKEY
};

[[nodiscard]] std::string Base64(std::string_view bytes);
[[nodiscard]] std::string Sha256Hex(std::string_view bytes);

} // namespace torvik::test

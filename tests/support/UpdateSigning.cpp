/*
 * Creates an Ed25519 key pair with OpenSSL, signs data with it and encodes bytes as text for the
 * tests. Each UpdateSigningKey generates its own pair and holds it until destruction, so a
 * signature verifies only against the public key of the same object.
 */
#include "support/UpdateSigning.h"

#include <array>
#include <openssl/evp.h>

namespace torvik::test {

UpdateSigningKey::UpdateSigningKey() {
    // Stays null when a step fails; freeing a null key or context is harmless.
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (context && EVP_PKEY_keygen_init(context) == 1)
        (void)EVP_PKEY_keygen(context, &key);
    EVP_PKEY_CTX_free(context);
    key_ = key;
}

UpdateSigningKey::~UpdateSigningKey() {
    EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

std::string UpdateSigningKey::PublicKeyBase64() const {
    std::array<unsigned char, 32> raw{};
    size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(key_), raw.data(), &length) != 1)
        return {};
    return Base64(std::string_view(reinterpret_cast<const char*>(raw.data()), length));
}

std::string UpdateSigningKey::Sign(std::string_view data) const {
    std::string signature(64, '\0');
    size_t length = signature.size();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // The digest argument must be null: Ed25519 hashes the message itself and signs it in one
    // call, without separate updates.
    if (EVP_DigestSignInit(context, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_)) == 1)
        (void)EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                             reinterpret_cast<const unsigned char*>(data.data()), data.size());
    EVP_MD_CTX_free(context);
    signature.resize(length);
    return signature;
}

std::string Base64(std::string_view bytes) {
    // Four characters for every three bytes begun, plus the NUL that EVP_EncodeBlock appends: 32
    // bytes need 4 * 11 + 1 = 45. The resize below drops the NUL, leaving 44.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(written));
    return out;
}

std::string Sha256Hex(std::string_view bytes) {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    (void)EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, so 0xA7 becomes "a7".
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 15]);
    }
    return hex;
}

} // namespace torvik::test

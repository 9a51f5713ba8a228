/*
 * Verifies the update list's Ed25519 signature and computes a file's SHA-256 through OpenSSL's EVP
 * calls. The signature check first passes the stored key, and a signature that is not 64 bytes
 * long, through the base64 decoder; the file digest stands apart. No state is shared, and a failed
 * step ends in false or an empty optional.
 */
#include "update/UpdateSignature.h"

#include "common/Text.h"

#include <array>
#include <cstdio>
#include <memory>
#include <openssl/evp.h>

namespace torvik {

std::optional<std::string> DecodeBase64(std::string_view text) {
    std::string clean;
    for (const char c : text)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
            clean.push_back(c);
    // EVP_DecodeBlock takes whole groups of four characters, so other lengths are refused here, as
    // is text of blanks alone.
    if (clean.empty() || clean.size() % 4 != 0)
        return std::nullopt;
    std::string out(clean.size() / 4 * 3, '\0');
    const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(clean.data()),
                                        static_cast<int>(clean.size()));
    if (written < 0)
        return std::nullopt;
    // EVP_DecodeBlock counts the padding as bytes.
    size_t padding = 0;
    // A 32-byte key is 44 characters ending in one '=': 33 bytes are written and 32 kept. A
    // 64-byte signature has 88 characters and two '=', so 66 becomes 64.
    if (clean.back() == '=')
        ++padding;
    if (clean.size() > 1 && clean[clean.size() - 2] == '=')
        ++padding;
    out.resize(static_cast<size_t>(written) - padding);
    return out;
}

bool VerifyUpdateSignature(std::string_view data, std::string_view signature,
                           std::string_view publicKeyBase64) {
    const std::optional<std::string> key = DecodeBase64(publicKeyBase64);
    if (!key || key->size() != 32)
        return false;
    std::string rawSignature(signature);
    // Length tells the two forms apart: 64 bytes in base64 take 88 characters, so that text is
    // never mistaken for a raw signature.
    if (rawSignature.size() != 64) {
        const std::optional<std::string> decoded = DecodeBase64(signature);
        if (!decoded)
            return false;
        rawSignature = *decoded;
    }
    if (rawSignature.size() != 64)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> publicKey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(key->data()),
                                    key->size()),
        &EVP_PKEY_free);
    if (!publicKey)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so the digest type must stay null and the data goes in whole,
    // in one call.
    if (!context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1)
        return false;
    // Only 1 is a match; errors can be negative, which a plain truth test would accept.
    return EVP_DigestVerify(context.get(),
                            reinterpret_cast<const unsigned char*>(rawSignature.data()),
                            rawSignature.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

std::optional<std::string> FileSha256Hex(const std::string& path) {
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
    if (!file)
        return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    std::array<char, 64 * 1024> buffer{};
    size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0)
        if (EVP_DigestUpdate(context.get(), buffer.data(), got) != 1)
            return std::nullopt;
    // fread returns 0 at the end and on an error alike; without this test a partly read file would
    // still get a digest.
    if (std::ferror(file.get()))
        return std::nullopt;
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1)
        return std::nullopt;
    return HexText(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

} // namespace torvik

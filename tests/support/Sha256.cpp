/*
 * Gives SHA-256 hex text for a file or for the generated pattern, feeding one digest in blocks of
 * at most 1 MiB so that memory use does not grow with the size. Both functions end in Hex, so
 * equal bytes give equal strings however they were split.
 */
#include "Sha256.h"

#include "TestPattern.h"

#include <algorithm>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <vector>

namespace torvik::test {

namespace {

constexpr size_t kBlock = 1 << 20;

// Feeds a digest and gives its hex text at the end.
class Digest {
  public:
    Digest() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_, EVP_sha256(), nullptr); }
    ~Digest() { EVP_MD_CTX_free(context_); }
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void Add(const char* data, size_t size) { EVP_DigestUpdate(context_, data, size); }
    // Finishes the digest, so it may be called once and nothing may be added afterwards. Each byte
    // gives two digits, high half first: 0xA7 becomes "a7".
    std::string Hex() {
        static const char* digits = "0123456789abcdef";
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        EVP_DigestFinal_ex(context_, digest, &length);
        std::string out;
        for (unsigned i = 0; i < length; ++i) {
            out += digits[digest[i] >> 4];
            out += digits[digest[i] & 15];
        }
        return out;
    }

  private:
    EVP_MD_CTX* context_;
};

} // namespace

std::string Sha256OfFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    Digest digest;
    std::vector<char> buffer(kBlock);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        digest.Add(buffer.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    return digest.Hex();
}

std::string Sha256OfPattern(uint64_t size) {
    Digest digest;
    std::vector<char> buffer(kBlock);
    for (uint64_t offset = 0; offset < size;) {
        // The last block is cut to what remains: 2500000 bytes go in as 1048576, 1048576 and
        // 402848.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - offset));
        FillPattern(offset, buffer.data(), n);
        digest.Add(buffer.data(), n);
        offset += n;
    }
    return digest.Hex();
}

} // namespace torvik::test

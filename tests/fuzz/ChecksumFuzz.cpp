// Feeds arbitrary bytes to the checksum parsers: as a Repr-Digest and a Digest value, as a
// checksum file and as a typed checksum. None may crash or read out of bounds, and whatever
// they return must be a digest of its algorithm's length that writes back to the same text.

#include "net/DigestHeaders.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

void CheckChecksum(const torvik::Checksum& checksum) {
    Check(checksum.IsSet());
    Check(checksum.Digest.size() == torvik::DigestLength(checksum.Algorithm));
    const std::optional<torvik::Checksum> again =
        torvik::ParseChecksumText(torvik::ChecksumText(checksum));
    Check(again && *again == checksum);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const torvik::Checksum& checksum : torvik::ParseReprDigest(bytes))
        CheckChecksum(checksum);
    for (const torvik::Checksum& checksum : torvik::ParseLegacyDigest(bytes))
        CheckChecksum(checksum);
    const std::vector<torvik::ChecksumFileLine> lines = torvik::ParseChecksumFile(bytes);
    for (const torvik::ChecksumFileLine& line : lines) {
        CheckChecksum(line.Value);
        Check(line.Name.find('\n') == std::string::npos);
    }
    for (const torvik::DigestAlgorithm algorithm :
         {torvik::DigestAlgorithm::Sha256, torvik::DigestAlgorithm::Sha512}) {
        if (const std::optional<torvik::Checksum> chosen =
                torvik::ChecksumForFile(lines, algorithm, {"file.iso", ""}))
            Check(chosen->Algorithm == algorithm);
    }
    if (const std::optional<torvik::Checksum> typed = torvik::ParseChecksumText(bytes))
        CheckChecksum(*typed);
    return 0;
}

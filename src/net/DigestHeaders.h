#pragma once
// Checksums of a whole file as servers and users give them, and their parsers: the
// Repr-Digest field (RFC 9530, "sha-256=:BASE64:"), the older Digest field (RFC 3230 with the
// names of RFC 5843, "SHA-256=BASE64"), a checksum file beside the file ("<file>.sha256": lines
// of "HEX  name", "HEX *name", "SHA256 (name) = HEX" or just "HEX"), and the text a user types
// ("sha256=HEX"). Only SHA-256 and SHA-512 count; other algorithms are left out, and a value
// whose length is not that of its algorithm's digest is left out too.
//
// Parsers take bytes and return structures; they touch no socket or file. Thread contract: pure
// functions on values; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvik {

// Stored in the downloads file: the numbers stay.
enum class DigestAlgorithm : uint32_t { None = 0, Sha256 = 1, Sha512 = 2 };

// The digest's length in bytes (0 for None).
size_t DigestLength(DigestAlgorithm algorithm);
// "SHA-256", "SHA-512"; "" for None.
std::string_view DigestAlgorithmName(DigestAlgorithm algorithm);
// The extension of a checksum file beside a file: ".sha256", ".sha512".
std::string_view ChecksumFileExtension(DigestAlgorithm algorithm);

struct Checksum {
    DigestAlgorithm Algorithm = DigestAlgorithm::None;
    std::string Digest; // the raw bytes, DigestLength(Algorithm) of them

    bool IsSet() const { return Algorithm != DigestAlgorithm::None; }
    bool operator==(const Checksum&) const = default;
};

// The checksums of the whole file that an HTTP answer gave, field by field.
struct ServedChecksums {
    std::vector<Checksum> ReprDigest;
    std::vector<Checksum> Digest;

    bool IsEmpty() const { return ReprDigest.empty() && Digest.empty(); }
    bool operator==(const ServedChecksums&) const = default;
};

// A header's checksums in the order it lists them. The Repr-Digest value is a structured
// dictionary (RFC 8941): a value that breaks its syntax (bad base64 among it) gives nothing at
// all, as that RFC says; unknown keys and their parameters are skipped.
[[nodiscard]] std::vector<Checksum> ParseReprDigest(std::string_view value);
// The Digest value: comma-separated "algorithm=base64", names in any letter case; an entry
// that does not decode is left out and the others stand.
[[nodiscard]] std::vector<Checksum> ParseLegacyDigest(std::string_view value);
// The strongest of the list (SHA-512 before SHA-256); none for an empty list.
[[nodiscard]] std::optional<Checksum> StrongestChecksum(const std::vector<Checksum>& checksums);

// One checksum line of a checksum file; Name is "" for a line with the checksum alone.
struct ChecksumFileLine {
    Checksum Value;
    std::string Name;
};
// Every usable line: blank lines, "#" comments and lines without a digest of a known length
// are left out.
[[nodiscard]] std::vector<ChecksumFileLine> ParseChecksumFile(std::string_view body);
// The checksum a checksum file gives for a file: a line of the algorithm whose name (without
// its folders) is one of names, or else the only line of the algorithm when it names no
// file. None when the file gives no such line.
[[nodiscard]] std::optional<Checksum> ChecksumForFile(const std::vector<ChecksumFileLine>& lines,
                                                      DigestAlgorithm algorithm,
                                                      const std::vector<std::string>& names);

// What a user types: "sha256=HEX" or "sha512=HEX" ("SHA-256:HEX" too; blanks around it are
// dropped). None for anything else.
[[nodiscard]] std::optional<Checksum> ParseChecksumText(std::string_view text);
// "sha256=<lower-case hex>"; "" for a checksum that is not set.
std::string ChecksumText(const Checksum& checksum);

} // namespace torvik

// The checksum parsers: the Repr-Digest and Digest fields, checksum files beside a file, and the
// text a user types.

#include "net/DigestHeaders.h"

#include "common/TextEncodings.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace torvik {
namespace {

// SHA-256 and SHA-512 of "hello".
const std::string kHello256Base64 = "LPJNul+wow4m6DsqxbninhsWHlwfp0JecwQzYpOLmCQ=";
// The same 32 bytes as the base64 text above, in 64 hex digits. Having both spellings lets a
// base64 parser be checked against bytes that came through the hex decoder.
const std::string kHello256Hex = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
const std::string kHello512Base64 =
    "m3HSJL1i83hdltRq0+o9czGb+8KJDKra4t/3JRlnPKcjI8PZm6XBHXx6zG4UuMXaDEZjR1wuXDre9G9zvN7AQw==";

// The decoder's result is dereferenced without a check, so the constant must stay valid hex; the
// same goes for the base64 constant below.
Checksum Hello256() {
    return {DigestAlgorithm::Sha256, *DecodeHex(kHello256Hex)};
}
Checksum Hello512() {
    return {DigestAlgorithm::Sha512, *DecodeBase64Strict(kHello512Base64)};
}

// Expected is compared as a whole vector, so a case fixes the order of the checksums as well as
// their values.
struct HeaderCase {
    const char* Name;
    bool Repr; // Repr-Digest, else Digest
    std::string Value;
    std::vector<Checksum> Expected;
};

TEST(DigestHeaders, ParseBothFieldsAsTheirRfcsSay) {
    // The two fields differ in how far an error reaches. One malformed member makes all of
    // Repr-Digest unusable, even if a good sha-256 follows, while Digest loses just the bad entry.
    // A well-formed value of the wrong length is dropped alone in both: 64 hex digits are also
    // legal base64, but decode to 48 bytes and not 32. The padding case cuts the final "=" off the
    // 44 characters, leaving 43.
    const std::vector<HeaderCase> cases = {
        {"repr sha-256", true, "sha-256=:" + kHello256Base64 + ":", {Hello256()}},
        {"repr both, in order",
         true,
         "sha-512=:" + kHello512Base64 + ":, sha-256=:" + kHello256Base64 + ":",
         {Hello512(), Hello256()}},
        {"repr unknown algorithms and parameters skipped",
         true,
         "md5=:XUFAKrxLKna5cZ2REBfFkg==:, unixsum=30637, sha-256=:" + kHello256Base64 +
             ":;q=1, foo=(a b);x, bar=\"s,t\"",
         {Hello256()}},
        {"repr padding left out",
         true,
         "sha-256=:" + kHello256Base64.substr(0, 43) + ":",
         {Hello256()}},
        {"repr bad base64 spoils the field",
         true,
         "sha-512=:!!!!:, sha-256=:" + kHello256Base64 + ":",
         {}},
        {"repr value of the wrong length left out",
         true,
         "sha-256=:" + kHello512Base64 + ":, sha-512=:" + kHello512Base64 + ":",
         {Hello512()}},
        {"repr upper-case key is no dictionary", true, "SHA-256=:" + kHello256Base64 + ":", {}},
        {"repr token instead of bytes", true, "sha-256=abc", {}},
        {"repr trailing comma", true, "sha-256=:" + kHello256Base64 + ":,", {}},
        {"repr unterminated bytes", true, "sha-256=:" + kHello256Base64, {}},
        {"repr empty", true, "", {}},
        {"digest sha-256", false, "SHA-256=" + kHello256Base64, {Hello256()}},
        {"digest names in any case, unknown skipped",
         false,
         "md5=XUFAKrxLKna5cZ2REBfFkg==, sha-512=" + kHello512Base64 +
             " , Sha-256=" + kHello256Base64,
         {Hello512(), Hello256()}},
        {"digest bad base64 drops only its entry",
         false,
         "SHA-512=@@@@, SHA-256=" + kHello256Base64,
         {Hello256()}},
        {"digest hex is no base64 digest", false, "SHA-256=" + kHello256Hex, {}},
        {"digest name without hyphen", false, "sha256=" + kHello256Base64, {}},
        {"digest without value", false, "SHA-256", {}},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Repr ? ParseReprDigest(c.Value) : ParseLegacyDigest(c.Value), c.Expected);
    }
}

TEST(DigestHeaders, StrongestPrefersSha512) {
    // The weaker checksum comes first here, so returning the first entry would fail.
    EXPECT_EQ(StrongestChecksum({Hello256(), Hello512()}), Hello512());
    EXPECT_EQ(StrongestChecksum({Hello256()}), Hello256());
    EXPECT_FALSE(StrongestChecksum({}));
}

// Algorithm is the one the caller asks for; Expected is empty when the body gives no usable answer
// for it.
struct FileCase {
    const char* Name;
    std::string Body;
    DigestAlgorithm Algorithm;
    std::optional<Checksum> Expected;
};

TEST(ChecksumFiles, GiveTheLineOfTheFileOrTheOnlyNamelessOne) {
    // Either name may match. Both are needed when the file is listed under one name and stored
    // under another, as with "hello (1).txt".
    const std::vector<std::string> names = {"hello.txt", "hello (1).txt"};
    // As long as a real SHA-256 in hex, so its line parses and must be ruled out by its name or by
    // ambiguity, not by its form.
    const std::string other(64, 'a');
    // A digest without a name is taken only when it stands alone: with two such lines nothing
    // tells which belongs to the file, so the answer is none even though one is right. A line that
    // names another file is never used as a fallback. Folders before the name and the "*" marker
    // are ignored, and the digest must have the exact length for its algorithm, so 63 digits give
    // nothing.
    const std::vector<FileCase> cases = {
        {"hex alone", kHello256Hex + "\n", DigestAlgorithm::Sha256, Hello256()},
        {"hex and name", kHello256Hex + "  hello.txt\n", DigestAlgorithm::Sha256, Hello256()},
        {"binary marker and folders", kHello256Hex + " *dist/hello.txt\r\n",
         DigestAlgorithm::Sha256, Hello256()},
        {"upper-case hex", "2CF24DBA5FB0A30E26E83B2AC5B9E29E1B161E5C1FA7425E73043362938B9824",
         DigestAlgorithm::Sha256, Hello256()},
        {"the file's line among others",
         "# sums\n" + other + "  other.bin\n" + kHello256Hex + "  hello.txt\n",
         DigestAlgorithm::Sha256, Hello256()},
        {"the local name counts too", kHello256Hex + "  hello (1).txt", DigestAlgorithm::Sha256,
         Hello256()},
        {"BSD form", "SHA256 (hello.txt) = " + kHello256Hex + "\n", DigestAlgorithm::Sha256,
         Hello256()},
        {"another file's line", kHello256Hex + "  other.bin\n", DigestAlgorithm::Sha256,
         std::nullopt},
        {"two nameless lines", kHello256Hex + "\n" + other + "\n", DigestAlgorithm::Sha256,
         std::nullopt},
        {"a digest of the other algorithm", kHello256Hex + "\n", DigestAlgorithm::Sha512,
         std::nullopt},
        {"BSD form of the wrong length", "SHA512 (hello.txt) = " + kHello256Hex,
         DigestAlgorithm::Sha256, std::nullopt},
        {"an HTML page", "<html><body>Not here</body></html>", DigestAlgorithm::Sha256,
         std::nullopt},
        {"hex one digit short", kHello256Hex.substr(1), DigestAlgorithm::Sha256, std::nullopt},
        {"empty", "", DigestAlgorithm::Sha256, std::nullopt},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Parsing keeps the lines with their names; choosing among them by algorithm and name is
        // the second step.
        EXPECT_EQ(ChecksumForFile(ParseChecksumFile(c.Body), c.Algorithm, names), c.Expected);
    }
}

TEST(TypedChecksums, ReadBothAlgorithmsAndWriteThemBack) {
    // Surrounding blanks, the hyphen, letter case and either "=" or ":" are all accepted from a
    // user.
    EXPECT_EQ(ParseChecksumText(" sha256=" + kHello256Hex + " "), Hello256());
    EXPECT_EQ(ParseChecksumText("SHA-256:" + kHello256Hex), Hello256());
    const std::string hex512 = HexText(Hello512().Digest);
    EXPECT_EQ(ParseChecksumText("sha512=" + hex512), Hello512());
    EXPECT_EQ(ChecksumText(Hello256()), "sha256=" + kHello256Hex);
    EXPECT_EQ(ParseChecksumText(ChecksumText(Hello512())), Hello512());
    // The algorithm must be written out, so bare hex is refused even though its length would fit
    // SHA-256. The digest must then match that algorithm exactly: 64 digits are too few for
    // sha512, and 65 are too many for sha256.
    for (const std::string& bad :
         {std::string(kHello256Hex), "sha512=" + kHello256Hex, "md5=" + kHello256Hex,
          "sha256=" + kHello256Hex + "0", "sha256=" + std::string(64, 'g'), std::string()}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseChecksumText(bad));
    }
    // A default checksum writes as empty text, which the parser above refuses, so "no checksum"
    // does not survive as a value.
    EXPECT_EQ(ChecksumText(Checksum{}), "");
}

} // namespace
} // namespace torvik

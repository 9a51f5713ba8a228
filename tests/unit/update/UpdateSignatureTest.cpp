// The signature and digest checks that stand between the update server and anything we run.

#include "update/UpdateSignature.h"

#include "support/UpdateSigning.h"

#include <fstream>
#include <gtest/gtest.h>

namespace torvik {
namespace {

TEST(UpdateSignatureTest, OnlyTheUnchangedListSignedWithOurKeyVerifies) {
    // Two separate key pairs let the cases mix them both ways: our signature checked with the
    // other key, and the other signature checked with ours.
    test::UpdateSigningKey ours;
    test::UpdateSigningKey other;
    const std::string list = "[97]\nVersion=1.4\n";
    const std::string signature = ours.Sign(list);
    // The raw form is exactly 64 bytes. The base64 case passes the same signature as longer text,
    // so the verifier has to accept both forms.
    ASSERT_EQ(signature.size(), 64u);

    struct Case {
        const char* What;
        std::string Data;
        std::string Signature;
        std::string Key;
        bool Verifies;
    };
    std::string flipped = signature;
    // Flipping the lowest bit of one byte keeps the length at 64, so this case has to fail on the
    // signature's content and not on its size.
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    const Case cases[] = {
        {"raw signature", list, signature, ours.PublicKeyBase64(), true},
        {"base64 signature with a line end", list, test::Base64(signature) + "\n",
         ours.PublicKeyBase64(), true},
        {"one changed byte of the list", "[98]\nVersion=1.4\n", signature, ours.PublicKeyBase64(),
         false},
        {"one changed bit of the signature", list, flipped, ours.PublicKeyBase64(), false},
        {"another key", list, signature, other.PublicKeyBase64(), false},
        {"signed by another key", list, other.Sign(list), ours.PublicKeyBase64(), false},
        {"no signature", list, "", ours.PublicKeyBase64(), false},
        {"a key that is no key", list, signature, "bm90IGEga2V5", false},
        {"an empty key", list, signature, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(VerifyUpdateSignature(c.Data, c.Signature, c.Key), c.Verifies);
    }
}

TEST(UpdateSignatureTest, TheFileDigestIsTheSha256OfItsBytes) {
    const std::string path = ::testing::TempDir() + "/torvik-digest-test.bin";
    const std::string bytes(100000, 'x');
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read back. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << bytes;
    // The expected digest comes from the string in memory. An empty result would not equal it, so
    // a failed read fails here too.
    EXPECT_EQ(FileSha256Hex(path), test::Sha256Hex(bytes));
    // A file that cannot be opened gives no value, which callers can tell apart from the digest of
    // an empty file.
    EXPECT_FALSE(FileSha256Hex(path + ".missing").has_value());
}

} // namespace
} // namespace torvik

// Hex and base64 as headers and checksum files carry them.

#include "common/TextEncodings.h"

#include <gtest/gtest.h>

namespace torvik {
namespace {

TEST(TextEncodings, Base64RefusesWhatNoEncoderWrites) {
    EXPECT_EQ(DecodeBase64Strict("aGVsbG8="), "hello");
    EXPECT_EQ(DecodeBase64Strict("aGVsbG8"), "hello");
    EXPECT_EQ(DecodeBase64Strict(""), "");
    for (const char* bad : {"aGVsbG9", "aGVsbG9=x", "a===", "aGVsbG8==", "aGV sbG8=", "aGVsbG9="})
        EXPECT_FALSE(DecodeBase64Strict(bad)) << bad;
}

TEST(TextEncodings, HexReadsBothCasesAndWritesLowerCase) {
    EXPECT_EQ(DecodeHex("00fFa5"), std::string("\x00\xff\xa5", 3));
    EXPECT_EQ(HexText(std::string("\x00\xff\xa5", 3)), "00ffa5");
    EXPECT_FALSE(DecodeHex("abc"));
    EXPECT_FALSE(DecodeHex("0g"));
}

} // namespace
} // namespace torvik

#include "common/ByteIO.h"

#include "common/SavedString.h"

#include <gtest/gtest.h>

namespace torvik {
namespace {

TEST(ByteIO, WritesLittleEndianAndReadsItBack) {
    ByteWriter out;
    out.U16(0x0102);
    out.U32(0x03040506u);
    out.U64(0x0708090A0B0C0D0Eull);
    EXPECT_EQ(out.Data(),
              std::string("\x02\x01\x06\x05\x04\x03\x0E\x0D\x0C\x0B\x0A\x09\x08\x07", 14));

    ByteReader in(out.Data());
    uint16_t a = 0;
    uint32_t b = 0;
    uint64_t c = 0;
    ASSERT_TRUE(in.U16(a) && in.U32(b) && in.U64(c));
    EXPECT_EQ(a, 0x0102);
    EXPECT_EQ(b, 0x03040506u);
    EXPECT_EQ(c, 0x0708090A0B0C0D0Eull);
    EXPECT_TRUE(in.AtEnd());
}

TEST(ByteIO, RefusesReadsPastTheEndWithoutMoving) {
    ByteReader in(std::string_view("\x01\x02\x03", 3));
    uint32_t v = 0;
    EXPECT_FALSE(in.U32(v));
    EXPECT_EQ(in.Position(), 0u);
    std::string bytes;
    EXPECT_FALSE(in.Bytes(4, bytes));
    EXPECT_TRUE(in.Bytes(3, bytes));
}

TEST(SavedString, RoundTripsTextAndAbsence) {
    ByteWriter out;
    WriteSavedString(out, std::string("abc"));
    WriteSavedString(out, std::nullopt);
    WriteSavedString(out, std::string());
    ByteReader in(out.Data());
    std::optional<std::string> a, b, c;
    ASSERT_TRUE(ReadSavedString(in, a) && ReadSavedString(in, b) && ReadSavedString(in, c));
    EXPECT_EQ(a, "abc");
    EXPECT_FALSE(b.has_value());
    EXPECT_EQ(c, "");
}

TEST(SavedString, RefusesLengthsAboveTheLimitOrBeyondTheData) {
    for (uint32_t length : {100001u, 5u}) {
        ByteWriter out;
        out.U32(length);
        out.Bytes("abc");
        ByteReader in(out.Data());
        std::optional<std::string> text;
        EXPECT_FALSE(ReadSavedString(in, text)) << length;
    }
}

} // namespace
} // namespace torvik

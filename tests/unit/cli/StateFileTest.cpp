#include "cli/StateFile.h"

#include "common/ByteIO.h"
#include "engine/SectionTable.h"

#include <gtest/gtest.h>

namespace torvik {
namespace {

DownloadState SampleState() {
    DownloadState state;
    state.SourceUrl = "http://example.test:8080/pub/file.bin?x=1";
    SectionRecord a;
    a.Start = 0;
    a.End = 5000;
    a.Position = 1200;
    a.State = SectionState::Stopped;
    a.Index = 0;
    SectionRecord b = a;
    b.Start = 5000;
    b.End = 10000;
    b.Position = 10000;
    b.State = SectionState::Done;
    b.Index = 1;
    state.SectionTable = EncodeSectionTable({a, b});
    state.Options.FileName = "/tmp/file.bin.!!!";
    state.Options.AddExt = "!!!";
    state.Options.MaxSections = 10;
    state.Options.TrafficRestriction = 2097152;
    state.Params.Agent = "Torvik/95";
    state.Params.HostName = "cdn.example.test";
    state.Params.Port = 8080;
    state.Params.Path = "/pub/file.bin?x=1";
    state.Params.UserName = "alice";
    state.Params.UserPassword = "secret";
    state.Params.ProxyPassword = "proxy-secret";
    return state;
}

TEST(StateFileTest, RoundTripsEverythingButThePasswords) {
    const DownloadState state = SampleState();
    const std::string bytes = EncodeDownloadState(state);

    EXPECT_EQ(bytes.find("secret"), std::string::npos);
    const std::optional<DownloadState> back = DecodeDownloadState(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->SourceUrl, state.SourceUrl);
    EXPECT_EQ(back->SectionTable, state.SectionTable);
    EXPECT_EQ(back->Options, state.Options);
    ConnectionParams expected = state.Params;
    expected.UserPassword.clear();
    expected.ProxyPassword.clear();
    EXPECT_EQ(back->Params, expected);
    EXPECT_EQ(back->Flags, 0u);
}

TEST(StateFileTest, KeepsTheLayoutOfTheDownloadsFileRecord) {
    const DownloadState state = SampleState();
    const std::string bytes = EncodeDownloadState(state);
    ByteReader in(bytes);
    uint32_t tableLength = 0;
    ASSERT_TRUE(in.U32(tableLength));
    EXPECT_EQ(tableLength, 80u); // two sections of 40 bytes
    ASSERT_TRUE(in.Skip(tableLength));
    uint32_t optionsSize = 0;
    ASSERT_TRUE(in.U32(optionsSize));
    EXPECT_EQ(optionsSize, 68u);
    ASSERT_TRUE(in.Skip(64));
    uint32_t paramsSize = 0;
    ASSERT_TRUE(in.U32(paramsSize));
    EXPECT_EQ(paramsSize, 72u);
    // The download part: 148 + S + the texts, then the address as a counted text.
    size_t texts = 0;
    for (const std::string* t :
         {&state.Options.FileName, &state.Options.AddExt, &state.Params.Agent, &state.Params.Path,
          &state.Params.HostName, &state.Params.UserName})
        texts += t->size();
    EXPECT_EQ(bytes.size(), 148 + tableLength + texts + 4 + state.SourceUrl.size());
}

TEST(StateFileTest, RefusesEveryTruncationAndTrailingBytes) {
    const std::string bytes = EncodeDownloadState(SampleState());
    for (size_t length = 0; length < bytes.size(); ++length)
        EXPECT_FALSE(DecodeDownloadState(std::string_view(bytes).substr(0, length)))
            << "length " << length;
    EXPECT_FALSE(DecodeDownloadState(bytes + "x"));
}

TEST(StateFileTest, RefusesLengthsThatDoNotFitAndForeignRecordSizes) {
    std::string bytes = EncodeDownloadState(SampleState());
    std::string hugeTable = bytes;
    hugeTable[3] = '\x7f';
    EXPECT_FALSE(DecodeDownloadState(hugeTable));
    // The options record's size word follows the 4-byte count and the 80-byte table.
    std::string wrongSize = bytes;
    wrongSize[84] = 69;
    EXPECT_FALSE(DecodeDownloadState(wrongSize));
    // FileName's byte count (options word 8) larger than the file.
    std::string longName = bytes;
    longName[84 + 8 * 4 + 3] = '\x40';
    EXPECT_FALSE(DecodeDownloadState(longName));
}

TEST(StateFileTest, LiesBesideThePartialFile) {
    EXPECT_EQ(StatePathFor("/d/big.iso.!!!"), "/d/big.iso.!!!.state");
}

} // namespace
} // namespace torvik

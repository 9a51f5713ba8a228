// Byte ranges read piece by piece over one kept connection, against the test server: a range
// from byte 0 names the size, the next piece asked ahead while the present one is still being
// read follows on the same connection, and a piece asked ahead that another request replaces
// costs a new connection, never wrong data.

#include "NetTestHelpers.h"
#include "net/HttpFile.h"
#include "net/InternetSession.h"
#include "net/ProtocolFile.h"
#include "net/Url.h"
#include "support/TestHttpServer.h"
#include "support/TestPattern.h"

#include <gtest/gtest.h>
#include <string>

namespace torvik {
namespace {

using test::MatchesPattern;
using test::TestHttpServer;
using test::TestRoute;

bool IsPatternFrom(const std::string& data, uint64_t offset) {
    return MatchesPattern(offset, data.data(), data.size());
}

constexpr uint64_t kSize = 300000;

class PiecesOnOneConnectionTest : public testing::Test {
  protected:
    void SetUp() override {
        server_.SetRoute("/file.bin", TestRoute::Pattern(kSize));
        ASSERT_EQ(session_.Open("TorvikTest/1.0", 0), InternetResult::Ok);
        session_.SetTimeouts(10000);
        ASSERT_EQ(url_.Parse(server_.Url("/file.bin")), InternetResult::Ok);
    }
    InternetResult OpenFirstPiece(ProtocolFile& file, int64_t end) {
        file.GetHttpFile().SetHttpVersion(true);
        file.GetHttpFile().SetRangeFromStart(true);
        file.GetHttpFile().SetRangeEnd(end);
        return file.Open(url_.Scheme(), url_.HostName(), {}, {}, url_.Port(), url_.Path(), 0);
    }

    TestHttpServer server_;
    InternetSession session_;
    Url url_;
};

TEST_F(PiecesOnOneConnectionTest, PieceAskedAheadFollowsOnTheSameConnection) {
    ProtocolFile file(&session_);
    ASSERT_EQ(OpenFirstPiece(file, 100000), InternetResult::Ok) << file.ErrorText();
    EXPECT_EQ(file.Size(), static_cast<int64_t>(kSize));
    EXPECT_EQ(server_.LastRequest()->Header("Range"), "bytes=0-99999");

    ReadOutcome first = ReadToEnd(file, 60000);
    file.GetHttpFile().SetRangeEnd(200000);
    ASSERT_EQ(file.AskAhead(url_.Path(), 100000), InternetResult::Ok);
    EXPECT_FALSE(file.CanCarryNextRequest()); // the request ahead is this reader's
    const ReadOutcome rest = ReadToEnd(file);
    ASSERT_EQ(rest.Result, InternetResult::Ok);
    first.Data += rest.Data;
    ASSERT_EQ(first.Data.size(), 100000u);
    EXPECT_TRUE(IsPatternFrom(first.Data, 0));

    ASSERT_EQ(file.Request(url_.Path(), 100000), InternetResult::Ok) << file.ErrorText();
    const ReadOutcome second = ReadToEnd(file);
    ASSERT_EQ(second.Data.size(), 100000u);
    EXPECT_TRUE(IsPatternFrom(second.Data, 100000));

    file.GetHttpFile().SetRangeEnd(static_cast<int64_t>(kSize));
    ASSERT_TRUE(file.CanCarryNextRequest());
    ASSERT_EQ(file.Request(url_.Path(), 200000), InternetResult::Ok) << file.ErrorText();
    EXPECT_TRUE(IsPatternFrom(ReadToEnd(file).Data, 200000));

    EXPECT_EQ(server_.RequestCount("/file.bin"), 3u);
    EXPECT_EQ(server_.ConnectionCount(), 1u);
}

TEST_F(PiecesOnOneConnectionTest, RequestOtherThanTheOneAskedAheadGetsItsOwnBytes) {
    ProtocolFile file(&session_);
    ASSERT_EQ(OpenFirstPiece(file, 100000), InternetResult::Ok) << file.ErrorText();
    file.GetHttpFile().SetRangeEnd(200000);
    ASSERT_EQ(file.AskAhead(url_.Path(), 100000), InternetResult::Ok);
    ASSERT_EQ(ReadToEnd(file).Data.size(), 100000u);
    // Another range than the one on its way: its answer must not be taken for this one.
    file.GetHttpFile().SetRangeEnd(static_cast<int64_t>(kSize));
    ASSERT_EQ(file.Request(url_.Path(), 150000), InternetResult::Ok) << file.ErrorText();
    const ReadOutcome other = ReadToEnd(file);
    ASSERT_EQ(other.Data.size(), kSize - 150000);
    EXPECT_TRUE(IsPatternFrom(other.Data, 150000));
    EXPECT_EQ(server_.ConnectionCount(), 2u);
}

TEST_F(PiecesOnOneConnectionTest, ConnectedAheadConnectionCarriesTheFirstRequest) {
    ProtocolFile file(&session_);
    ASSERT_EQ(file.ConnectAhead(url_.Scheme(), url_.HostName(), {}, {}, url_.Port()),
              InternetResult::Ok)
        << file.ErrorText();
    ASSERT_TRUE(server_.WaitForConnections(1));
    EXPECT_EQ(server_.RequestCount(), 0u);
    EXPECT_TRUE(file.AwaitsRequest());
    file.GetHttpFile().SetRangeEnd(200000);
    ASSERT_EQ(file.Request(url_.Path(), 100000), InternetResult::Ok) << file.ErrorText();
    EXPECT_TRUE(IsPatternFrom(ReadToEnd(file).Data, 100000));
    EXPECT_EQ(server_.ConnectionCount(), 1u);
}

} // namespace
} // namespace torvik

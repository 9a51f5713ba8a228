// Servers that push back: a 503 or 429 with its Retry-After, or a reset connection, when a
// download opens one connection more than the server takes. The download goes on with the
// connections it had, asks for no new one before the time the server named, finishes with the
// right bytes and says once what happened; a server that never pushes back gets every
// connection the options allow.

#include "EngineFixture.h"
#include "engine/HostPushBack.h"
#include "support/TestHttpServer.h"

#include <set>
#include <string>
#include <vector>

namespace torvik::test {
namespace {

constexpr uint64_t kSize = 4'000'000;
constexpr uint64_t kBytesPerSecond = 1'000'000; // per connection
// Longer than any download here: a host's connections do not come back during a test
// unless it asks for that.
constexpr uint64_t kNoRaise = 3'600'000;

class PushBackTest : public EngineTest {
  protected:
    void SetUp() override { pushBack_ = &memory_; }

    // A throttled route that takes at most `busyAbove` responses at once (0: any number).
    void Serve(const std::function<void(TestRoute&)>& change = {}) {
        TestRoute route = TestRoute::Pattern(kSize);
        route.ThrottleBytesPerSecond = kBytesPerSecond;
        // Sections that start together send their first requests at once, before any of them
        // can know of a refusal: a refusal that takes a moment tells them apart from the
        // requests sent after it.
        route.BusyAnswerDelayMs = 200;
        if (change)
            change(route);
        server_.SetRoute("/file.bin", route);
    }
    std::unique_ptr<Download> FourSections() {
        return MakeDownload(server_.Url("/file.bin"),
                            [](DownloadOptions& o) { o.MaxSections = 4; });
    }
    std::string Key() const { return HostPushBack::Key("127.0.0.1", server_.Port()); }
    std::string FewerText(int connections) const {
        return FillFormat(
            Language().Named(lognamed::kFewerConnections.Key, lognamed::kFewerConnections.English),
            {static_cast<int64_t>(connections)});
    }
    std::vector<RecordedRequest> Refusals() const {
        std::vector<RecordedRequest> out;
        for (const RecordedRequest& request : server_.Requests())
            if (request.Refused)
                out.push_back(request);
        return out;
    }
    // Connections opened after the refusal that the server served.
    size_t ConnectionsAfter(const RecordedRequest& refusal) const {
        std::set<uint64_t> served;
        for (const RecordedRequest& request : server_.Requests())
            if (request.ConnectionId > refusal.ConnectionId && !request.Refused &&
                !IsChecksumFileRequest(request))
                served.insert(request.ConnectionId);
        return served.size();
    }
    // No connection sent its first request after a refusal had gone out and before the time
    // the refusal named (the server's own clock decides). A connection that was already
    // served goes on with its next pieces.
    ::testing::AssertionResult NoRequestBeforeTheServerAllowed() const {
        const std::vector<RecordedRequest> requests = server_.Requests();
        std::set<uint64_t> seen;
        std::vector<RecordedRequest> firsts;
        for (const RecordedRequest& request : requests)
            if (seen.insert(request.ConnectionId).second)
                firsts.push_back(request);
        for (const RecordedRequest& refusal : requests) {
            if (!refusal.NotBefore)
                continue;
            for (const RecordedRequest& later : firsts) {
                if (later.Time > refusal.RefusalSent && later.Time < *refusal.NotBefore)
                    return ::testing::AssertionFailure()
                           << "connection " << later.ConnectionId << " asked "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(
                                  *refusal.NotBefore - later.Time)
                                  .count()
                           << " ms before the time refusal " << refusal.ConnectionId << " named";
            }
        }
        return ::testing::AssertionSuccess();
    }

    HostPushBack memory_{kNoRaise};
    TestHttpServer server_;
};

struct PushBackCase {
    const char* Name;
    int Status; // 0: the connection is reset
    bool RetryAfterAsDate;
};

class PushBackKindTest : public PushBackTest, public ::testing::WithParamInterface<PushBackCase> {};

TEST_P(PushBackKindTest, TheDownloadKeepsTheConnectionsTheServerTakesAndWaitsTheTimeItAsks) {
    const PushBackCase& c = GetParam();
    Serve([&](TestRoute& r) {
        // The first connection breaks after the refusal of the third: its section must
        // reconnect, and waits for that until the server allows it.
        r.DropAtOffset = 1'900'000;
        r.DropCount = 1;
        r.BusyAbove = 2;
        r.BusyStatus = c.Status;
        r.BusyReset = c.Status == 0;
        r.BusyRetryAfterSeconds = 2;
        r.BusyRetryAfterAsDate = c.RetryAfterAsDate;
    });
    auto download = FourSections();
    ASSERT_TRUE(RunToEnd(*download));
    const std::vector<RecordedRequest> refusals = Refusals();

    EXPECT_EQ(download->Flags(), Download::kCompleted) << recorder_.Dump();
    EXPECT_FALSE(download->HasFailed());
    EXPECT_TRUE(FileMatchesPattern(Path("file.bin"), kSize));
    // Refused once at its third connection, it never tried a third again. A reset of a
    // connection made ahead is tried once more on a new one, as on any idle connection.
    ASSERT_GE(refusals.size(), 1u) << recorder_.Dump();
    EXPECT_LE(refusals.size(), c.Status == 0 ? 2u : 1u) << recorder_.Dump();
    EXPECT_LE(server_.MostServedAtOnce("/file.bin"), 2u);
    EXPECT_EQ(refusals.front().NotBefore.has_value(), c.Status != 0);
    EXPECT_GE(ConnectionsAfter(refusals.front()), 1u); // the reconnect
    EXPECT_TRUE(NoRequestBeforeTheServerAllowed());
    EXPECT_EQ(recorder_.Count(LogType::FileAction, FewerText(2)), 1u) << recorder_.Dump();
    EXPECT_EQ(memory_.AllowedConnections(Key()), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, PushBackKindTest,
    ::testing::Values(PushBackCase{"ServiceUnavailableRetryAfterSeconds", 503, false},
                      PushBackCase{"TooManyRequestsRetryAfterDate", 429, true},
                      PushBackCase{"ResetConnection", 0, false}),
    [](const ::testing::TestParamInfo<PushBackCase>& info) { return info.param.Name; });

TEST_F(PushBackTest, ARefusedReconnectWaitsForItsTurnWhileTheOtherSectionsGoOn) {
    Serve([](TestRoute& r) {
        // The first connection breaks after the split; its reconnect is refused while the
        // second section still transfers.
        r.DropAtOffset = 1'800'000;
        r.DropCount = 1;
        r.BusyRangeFrom = 1'800'000;
        r.BusyRetryAfterSeconds = 1;
    });
    auto download = MakeDownload(server_.Url("/file.bin"), [](DownloadOptions& o) {
        o.MaxSections = 2;
        o.MaxAttempts = 1; // a refusal that counted as an attempt would end the section
    });
    ASSERT_TRUE(RunToEnd(*download));
    EXPECT_EQ(download->Flags(), Download::kCompleted) << recorder_.Dump();
    EXPECT_TRUE(FileMatchesPattern(Path("file.bin"), kSize));
    const std::vector<RecordedRequest> refusals = Refusals();
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(ConnectionsAfter(refusals.front()), 1u); // the range's turn came
    EXPECT_TRUE(NoRequestBeforeTheServerAllowed());
    // Neither the section nor the download failed or started again.
    EXPECT_EQ(recorder_.Count(Text(logtext::kStartingAgain)), 0u) << recorder_.Dump();
    EXPECT_FALSE(download->HasFailed());
}

TEST_F(PushBackTest, AFirstConnectionRefusedWithRetryAfterTriesAgainNoSoonerThanAsked) {
    Serve([](TestRoute& r) {
        r.BusyRequest = 1;
        r.BusyRetryAfterSeconds = 1; // longer than the pause between attempts (0.2 s)
    });
    auto download = FourSections();
    ASSERT_TRUE(RunToEnd(*download));
    EXPECT_EQ(download->Flags(), Download::kCompleted) << recorder_.Dump();
    EXPECT_TRUE(FileMatchesPattern(Path("file.bin"), kSize));
    ASSERT_EQ(Refusals().size(), 1u);
    EXPECT_TRUE(NoRequestBeforeTheServerAllowed());
    EXPECT_EQ(memory_.AllowedConnections(Key()), HostPushBack::kNoLimit); // none worked yet
}

TEST_F(PushBackTest, AServerThatNeverPushesBackGetsEveryConnection) {
    Serve();
    auto download = FourSections();
    ASSERT_TRUE(RunToEnd(*download));
    EXPECT_EQ(download->Flags(), Download::kCompleted);
    EXPECT_TRUE(FileMatchesPattern(Path("file.bin"), kSize));
    EXPECT_EQ(server_.MostResponsesAtOnce(), 4u);
    EXPECT_EQ(memory_.AllowedConnections(Key()), HostPushBack::kNoLimit);
    for (const LogLine& line : recorder_.Lines())
        EXPECT_EQ(line.Text.find(FewerText(2).substr(0, 20)), std::string::npos) << line.Text;
}

TEST_F(PushBackTest, WhileSectionsTransferTheDownloadTriesOneConnectionMoreAgainInTime) {
    HostPushBack quick(300); // sections that transfer for 0.3 s earn one connection more
    pushBack_ = &quick;
    Serve([](TestRoute& r) {
        r.PatternSize = 2 * kSize;
        r.BusyAbove = 2;
        r.BusyRetryAfterSeconds = 1;
    });
    auto download = FourSections();
    ASSERT_TRUE(RunToEnd(*download));
    EXPECT_EQ(download->Flags(), Download::kCompleted);
    EXPECT_TRUE(FileMatchesPattern(Path("file.bin"), 2 * kSize));
    // The third connection was tried again after the wait, and refused again.
    EXPECT_GE(Refusals().size(), 2u) << recorder_.Dump();
    EXPECT_TRUE(NoRequestBeforeTheServerAllowed());
    EXPECT_LE(server_.MostServedAtOnce("/file.bin"), 2u);
    // Said once, however often the server refused the same number.
    EXPECT_EQ(recorder_.Count(LogType::FileAction, FewerText(2)), 1u) << recorder_.Dump();
}

TEST_F(PushBackTest, TheMemoryOfAHostOutlastsTheDownloadThatMetThePushBack) {
    Serve([](TestRoute& r) {
        r.BusyAbove = 2;
        r.BusyRetryAfterSeconds = 0;
    });
    auto first = FourSections();
    ASSERT_TRUE(RunToEnd(*first));
    ASSERT_EQ(Refusals().size(), 1u);
    std::remove(Path("file.bin").c_str());

    // The next download to the host starts with what the server asked for.
    auto second = FourSections();
    ASSERT_TRUE(RunToEnd(*second));
    EXPECT_TRUE(FileMatchesPattern(Path("file.bin"), kSize));
    EXPECT_EQ(Refusals().size(), 1u) << recorder_.Dump();
}

} // namespace
} // namespace torvik::test

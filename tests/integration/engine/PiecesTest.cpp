// Sections that read their ranges in pieces on kept connections, against the test server: a
// split shortens only what is still to be asked for, a done section's connection carries the
// next section, a tail the section finishes within two round trips stays whole, and servers
// that cannot serve pieces get one request per section.

#include "EngineFixture.h"
#include "engine/SectionTable.h"
#include "support/TestHttpServer.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace torvik::test {
namespace {

class PiecesTest : public EngineTest {
  protected:
    TestHttpServer server_;
};

TEST_F(PiecesTest, SplitSectionsAskOnlyUpToTheirNewEndsAndNothingIsSentTwice) {
    const int64_t size = 20'000'000;
    TestRoute route = TestRoute::Pattern(static_cast<uint64_t>(size));
    route.ThrottleBytesPerSecond = 1'000'000;
    server_.SetRoute("/pieces.bin", route);
    auto download = MakeDownload(server_.Url("/pieces.bin"), [](DownloadOptions& o) {
        o.MaxSections = 4;
        o.SectionMinSize = 102400;
    });
    ASSERT_TRUE(RunToEnd(*download, 60000));
    EXPECT_TRUE(FileMatchesPattern(Path("pieces.bin"), static_cast<uint64_t>(size)));

    const std::vector<SectionRecord> sections = download->GetDownloader().Sections();
    ASSERT_GE(sections.size(), 4u) << recorder_.Dump();
    // Every request lies inside the final range of one section: a split moved the end of the
    // pieces asked after it, and never cut one already asked for.
    for (const RecordedRequest& request : server_.Requests()) {
        if (IsChecksumFileRequest(request))
            continue;
        const auto [first, end] = RequestedRange(request.Header("Range"));
        ASSERT_GE(first, 0) << "a request without a range";
        ASSERT_GT(end, first) << "an open range from " << first;
        const bool inside = std::any_of(sections.begin(), sections.end(), [&](const auto& s) {
            return s.Start <= first && end <= s.End;
        });
        EXPECT_TRUE(inside) << request.Header("Range");
    }
    EXPECT_GT(server_.RequestCount("/pieces.bin"), sections.size()); // pieces, not one each
    EXPECT_EQ(server_.BodyBytesSent("/pieces.bin"), static_cast<uint64_t>(size));
}

TEST_F(PiecesTest, DoneSectionHandsItsConnectionToTheNextSection) {
    const int64_t size = 6'000'000;
    TestRoute route = TestRoute::Pattern(static_cast<uint64_t>(size));
    route.ThrottleBytesPerSecond = 1'000'000;
    server_.SetRoute("/handoff.bin", route);
    WritePatternFile(Path("handoff.bin.!!!"), static_cast<uint64_t>(size));
    auto download = MakeDownload(server_.Url("/handoff.bin"), [&](DownloadOptions& o) {
        o.MaxSections = 2;
        o.SectionMinSize = 102400;
        o.FileName = Path("handoff.bin.!!!");
    });
    // A short section beside a long one: the short one is done first, and the split of the
    // long one's remainder takes its connection.
    std::vector<SectionRecord> table(2);
    table[0].End = 500'000;
    table[0].State = SectionState::Stopped;
    table[1].Start = table[1].Position = 500'000;
    table[1].End = size;
    table[1].State = SectionState::Stopped;
    table[1].Index = 1;
    ASSERT_TRUE(download->LoadSections(EncodeSectionTable(table)));
    ASSERT_TRUE(RunToEnd(*download, 60000));
    EXPECT_TRUE(FileMatchesPattern(Path("handoff.bin"), static_cast<uint64_t>(size)));
    EXPECT_GE(download->GetDownloader().SectionCount(), 3u) << recorder_.Dump();
    // The connections the file's requests came on (the checksum-file probes have their own).
    std::set<uint64_t> connections;
    for (const RecordedRequest& request : server_.Requests())
        if (!IsChecksumFileRequest(request))
            connections.insert(request.ConnectionId);
    EXPECT_EQ(connections.size(), 2u);
}

struct TailCase {
    int answerDelayMs;
    bool splits;
};

class TailTest : public PiecesTest, public ::testing::WithParamInterface<TailCase> {};

TEST_P(TailTest, RemainderFinishedWithinTwoRoundTripsIsNotSplit) {
    const TailCase c = GetParam();
    // About 4 s of data left at the first split: no split beside a 3 s round trip, a split
    // beside an immediate one.
    const int64_t size = 500'000;
    TestRoute route = TestRoute::Pattern(static_cast<uint64_t>(size));
    route.ThrottleBytesPerSecond = 100'000;
    route.AnswerDelayMs = c.answerDelayMs;
    server_.SetRoute("/tail.bin", route);
    auto download = MakeDownload(server_.Url("/tail.bin"), [](DownloadOptions& o) {
        o.MaxSections = 4;
        o.SectionMinSize = 20000;
    });
    ASSERT_TRUE(RunToEnd(*download, 60000));
    EXPECT_TRUE(FileMatchesPattern(Path("tail.bin"), static_cast<uint64_t>(size)));
    if (c.splits) {
        EXPECT_GE(download->GetDownloader().SectionCount(), 2u) << recorder_.Dump();
    } else {
        EXPECT_EQ(download->GetDownloader().SectionCount(), 1u) << recorder_.Dump();
        EXPECT_EQ(server_.RequestCount("/tail.bin"), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(RoundTrips, TailTest,
                         ::testing::Values(TailCase{0, true}, TailCase{3000, false}));

struct FallbackCase {
    const char* name;
    bool keepAlive;
    RangeMode ranges;
};

class FallbackTest : public PiecesTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(FallbackTest, ServerThatCannotServePiecesGetsOneRequestPerSection) {
    const FallbackCase c = GetParam();
    const int64_t size = 6'000'000;
    TestRoute route = TestRoute::Pattern(static_cast<uint64_t>(size));
    route.ThrottleBytesPerSecond = 1'500'000;
    route.KeepAlive = c.keepAlive;
    route.Ranges = c.ranges;
    server_.SetRoute("/fallback.bin", route);
    auto download = MakeDownload(server_.Url("/fallback.bin"), [](DownloadOptions& o) {
        o.MaxSections = 3;
        o.SectionMinSize = 102400;
    });
    ASSERT_TRUE(RunToEnd(*download, 60000));
    EXPECT_TRUE(FileMatchesPattern(Path("fallback.bin"), static_cast<uint64_t>(size)))
        << recorder_.Dump();
    const size_t sections = download->GetDownloader().SectionCount();
    EXPECT_GE(sections, 2u) << recorder_.Dump();
    // The first answer told: after its first piece, one request per section.
    EXPECT_LE(server_.RequestCount("/fallback.bin"), sections + 1) << recorder_.Dump();
    const std::vector<RecordedRequest> requests = server_.Requests();
    for (size_t i = 1; i < requests.size(); ++i) {
        if (IsChecksumFileRequest(requests[i]))
            continue;
        const auto [first, end] = RequestedRange(requests[i].Header("Range"));
        EXPECT_GT(first, 0) << requests[i].Header("Range");
        if (c.ranges == RangeMode::OpenOnly) {
            EXPECT_EQ(end, 0) << "a bounded range to a server that answers it whole";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, FallbackTest,
    ::testing::Values(FallbackCase{"ClosesAfterEachAnswer", false, RangeMode::Honour},
                      FallbackCase{"AnswersAPieceWhole", true, RangeMode::OpenOnly}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace torvik::test

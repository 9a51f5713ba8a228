// The piece planner's choices: how far a section asks at a time, and which remainders are
// worth a split beside the round trip.

#include "engine/RangePieces.h"

#include "engine/Section.h"

#include <gtest/gtest.h>

namespace torvik {
namespace {

constexpr int64_t kMiB = 1 << 20;

TEST(RangePiecesTest, PiecesLastAboutASecondAndLeaveNoSmallRest) {
    const struct {
        int64_t From, End;
        uint64_t Speed;
        int64_t Expected;
    } cases[] = {
        {0, 100 * kMiB, 0, kMiB},                 // speed unknown: the smallest piece
        {0, 100 * kMiB, 5 * kMiB, 5 * kMiB},      // a second at the speed
        {10 * kMiB, 100 * kMiB, 100, 11 * kMiB},  // a slow section still asks a MiB
        {0, kMiB + kMiB / 4, 0, kMiB + kMiB / 4}, // less than half a piece would be left
        {0, 3 * kMiB, 0, kMiB},
        {99 * kMiB, 100 * kMiB, 8 * kMiB, 100 * kMiB},
        {0, kUnknownSize, 8 * kMiB, kUnknownSize}, // no end: the rest of the file
    };
    RangePieces pieces;
    for (const auto& c : cases)
        EXPECT_EQ(pieces.RequestEnd(c.From, c.End, c.Speed), c.Expected)
            << c.From << ".." << c.End << " at " << c.Speed;
}

TEST(RangePiecesTest, CoarserModesNeverGoBackUntilReset) {
    RangePieces pieces;
    pieces.Coarsen(PieceMode::PerSection);
    EXPECT_EQ(pieces.RequestEnd(0, 100 * kMiB, 0), 100 * kMiB);
    pieces.Coarsen(PieceMode::Pieces);
    EXPECT_EQ(pieces.Mode(), PieceMode::PerSection);
    pieces.Coarsen(PieceMode::OpenEnded);
    EXPECT_EQ(pieces.RequestEnd(0, 100 * kMiB, 0), kUnknownSize);
    pieces.Reset();
    EXPECT_EQ(pieces.RequestEnd(0, 100 * kMiB, 0), kMiB);
}

TEST(RangePiecesTest, RemainderWithinTwoRoundTripsIsNotWorthASplit) {
    EXPECT_FALSE(RemainderWorthSplitting(900'000, 10'000'000, 50)); // 0.09 s, round trip 0.05 s
    EXPECT_FALSE(RemainderWorthSplitting(1'900'000, 10'000'000, 100));
    EXPECT_TRUE(RemainderWorthSplitting(2'000'000, 10'000'000, 100));
    EXPECT_TRUE(RemainderWorthSplitting(1, 0, 100));        // speed unknown
    EXPECT_TRUE(RemainderWorthSplitting(1, 10'000'000, 0)); // no round trip measured yet
}

TEST(RangePiecesTest, RoundTripFollowsNewSamplesByAQuarter) {
    RoundTripEstimate estimate;
    EXPECT_EQ(estimate.Ms(), 0u);
    estimate.Add(100);
    EXPECT_EQ(estimate.Ms(), 100u);
    estimate.Add(500);
    EXPECT_EQ(estimate.Ms(), 200u);
    estimate.Add(0); // an answer within the millisecond still took one
    EXPECT_EQ(estimate.Ms(), 150u);
}

} // namespace
} // namespace torvik

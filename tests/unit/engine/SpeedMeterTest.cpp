#include "engine/SpeedMeter.h"

#include "engine/TrafficRestriction.h"

#include <gtest/gtest.h>

namespace torvik {
namespace {

uint64_t gNowMs = 0;
uint64_t FakeClock() {
    return gNowMs;
}

class SpeedMeterTest : public ::testing::Test {
  protected:
    void SetUp() override { gNowMs = 1'000'000; }
    // Adds `perSecond` bytes each 100 ms in tenths, for `seconds` seconds.
    static void Feed(SpeedMeter& meter, uint64_t perSecond, int seconds) {
        for (int tick = 0; tick < seconds * 10; ++tick) {
            // Time moves before the bytes are added, so each tenth is counted at its end. At 20000
            // a second that is 2000 bytes per tick; rates should divide by ten, as the remainder
            // is dropped.
            gNowMs += 100;
            meter.Add(perSecond / 10);
        }
    }
};

TEST_F(SpeedMeterTest, EvenTrafficOverFiveSecondsAveragesItsRate) {
    SpeedMeter meter(&FakeClock);
    Feed(meter, 20000, 5);
    EXPECT_NEAR(static_cast<double>(meter.Current()), 20000.0, 2000.0);
}

TEST_F(SpeedMeterTest, FallingSpeedRestartsTheMeanOnceAWindowLiesBelowIt) {
    SpeedMeter meter(&FakeClock);
    Feed(meter, 50000, 10);
    EXPECT_NEAR(static_cast<double>(meter.Current()), 50000.0, 5000.0);
    Feed(meter, 10000, 3);
    // Three seconds after the drop the mean still mixes old and new traffic, so it must lie
    // between the two rates.
    const uint64_t falling = meter.Current();
    EXPECT_LT(falling, 45000u);
    EXPECT_GT(falling, 10000u);
    Feed(meter, 10000, 12);
    EXPECT_NEAR(static_cast<double>(meter.Current()), 10000.0, 1500.0);
}

TEST_F(SpeedMeterTest, BeforeTheFirstSampleReportsBytesOverTimeSoFar) {
    SpeedMeter meter(&FakeClock);
    gNowMs += 500;
    meter.Add(4000);
    // 4000 bytes in 500 ms are 8000 a second.
    EXPECT_EQ(meter.Current(), 8000u);
}

TEST_F(SpeedMeterTest, ReportsZeroWhenNoTimeHasPassedSinceReset) {
    SpeedMeter meter(&FakeClock);
    meter.Add(12345);
    EXPECT_EQ(meter.Current(), 0u);
}

TEST_F(SpeedMeterTest, RefusesWindowsOfTenOrMore) {
    SpeedMeter meter(&FakeClock);
    meter.SetWindow(12);
    // A window that is too large is ignored, not cut down to 9.
    EXPECT_EQ(meter.Window(), SpeedMeter::kDefaultWindow);
    meter.SetWindow(9);
    EXPECT_EQ(meter.Window(), 9);
}

TEST_F(SpeedMeterTest, LargestWindowKeepsTheRingInsideItsSlots) {
    SpeedMeter meter(&FakeClock);
    meter.SetWindow(9);
    Feed(meter, 30000, 40); // many trips around the ring; AddressSanitizer watches the slots
    EXPECT_NEAR(static_cast<double>(meter.Current()), 30000.0, 3000.0);
}

TEST(TrafficRestriction, NoLimitSharedByThreeSectionsStaysHuge) {
    // 1431655765 is a third of 4294967295. With no sections, the next line expects the whole limit
    // and no division by zero.
    EXPECT_EQ(ShareOfLimit(kNoSpeedLimit, 3), 1431655765u);
    EXPECT_EQ(ShareOfLimit(9000, 0), 9000u);
}

TEST(TrafficRestriction, LimitOf8000ReadsThousandByteChunksAndSleepsOutTheSecond) {
    EXPECT_EQ(FirstChunkSize(8000), 1000u);
    // The second's 8000 bytes arrived in 300 ms, so the remaining 700 ms are slept. Speed counts
    // over the full second and is therefore 8000, not about 26667.
    const WindowOutcome early = CloseLimitWindow(8000, 300, 8000);
    EXPECT_EQ(early.Speed, 8000u);
    EXPECT_EQ(early.NextChunk, 1000u);
    EXPECT_EQ(early.SleepMs, 700u);
}

TEST(TrafficRestriction, ReadSizeFollowsAnEighthOfTheMeasuredSpeed) {
    struct Case {
        uint64_t Bytes;
        uint64_t ElapsedMs;
        uint32_t Limit;
        uint64_t Speed;
        size_t Chunk;
        uint64_t Sleep;
    };
    const Case cases[] = {
        {16000, 2000, kNoSpeedLimit, 8000, 1000, 0},
        {7, 1000, kNoSpeedLimit, 7, 1, 0}, // at least one byte
        {0, 1500, kNoSpeedLimit, 0, 1, 0},
        {1u << 30, 2000, kNoSpeedLimit, 536870912, kSectionReadBufferSize, 0}, // at most the buffer
        {4, 10, 4, 4, 1, 990}, // a tiny share still reads
    };
    for (const Case& c : cases) {
        const WindowOutcome out = CloseLimitWindow(c.Bytes, c.ElapsedMs, c.Limit);
        EXPECT_EQ(out.Speed, c.Speed) << c.Bytes << " in " << c.ElapsedMs;
        EXPECT_EQ(out.NextChunk, c.Chunk) << c.Bytes << " in " << c.ElapsedMs;
        EXPECT_EQ(out.SleepMs, c.Sleep) << c.Bytes << " in " << c.ElapsedMs;
    }
}

} // namespace
} // namespace torvik

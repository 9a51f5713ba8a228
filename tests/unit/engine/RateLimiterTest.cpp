// The shared speed limit of a download, on a clock the test moves by hand.

#include "engine/RateLimiter.h"

#include "engine/TrafficRestriction.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace torvik {
namespace {

struct ManualClock {
    uint64_t NowUs = 1'000'000;
    RateLimiter::Clock Function() {
        return [this] { return NowUs; };
    }
};

TEST(RateLimiterTest, WithoutALimitEveryWishIsGranted) {
    ManualClock clock;
    RateLimiter limiter(clock.Function());
    EXPECT_FALSE(limiter.IsLimited());
    const RateLimiter::Grant grant = limiter.Take(10'000'000);
    EXPECT_EQ(grant.Bytes, 10'000'000u);
    EXPECT_EQ(grant.WaitUs, 0u);
}

TEST(RateLimiterTest, AnEmptyBucketSaysHowLongToWait) {
    ManualClock clock;
    RateLimiter limiter(clock.Function());
    limiter.SetRate(8000); // a bucket of 400 bytes, starting empty
    RateLimiter::Grant grant = limiter.Take(1000);
    EXPECT_EQ(grant.Bytes, 0u);
    EXPECT_EQ(grant.WaitUs, 3125u); // the least grant, 25 bytes, at 8000 B/s
    clock.NowUs += grant.WaitUs;
    grant = limiter.Take(1000);
    EXPECT_EQ(grant.Bytes, 25u);
    clock.NowUs += 60'000; // more than fills the bucket
    grant = limiter.Take(1000);
    EXPECT_EQ(grant.Bytes, 400u);
    // Unused bytes come back and are granted again at once.
    limiter.GiveBack(100);
    EXPECT_EQ(limiter.Take(100).Bytes, 100u);
    EXPECT_EQ(limiter.Take(1).Bytes, 0u);
}

TEST(RateLimiterTest, AnIdleBucketHoldsAtMostATwentiethOfASecond) {
    ManualClock clock;
    RateLimiter limiter(clock.Function());
    limiter.SetRate(1'000'000);
    clock.NowUs += 60'000'000; // a minute of nothing
    EXPECT_EQ(limiter.Take(10'000'000).Bytes, 50'000u);
    EXPECT_EQ(limiter.Take(1).Bytes, 0u);
}

// Sections of different appetites read as fast as the limiter lets them, and their number
// changes on the way; over every window of ten seconds the bytes granted stay within 2 % of the
// limit.
struct SpreadCase {
    const char* Name;
    uint32_t Rate;
    std::vector<size_t> Wants; // one read size per section
};

class RateLimiterSpreadTest : public ::testing::TestWithParam<SpreadCase> {};

TEST_P(RateLimiterSpreadTest, AnyTenSecondsStayWithinTwoPercentOfTheLimit) {
    const SpreadCase& c = GetParam();
    ManualClock clock;
    RateLimiter limiter(clock.Function());
    limiter.SetRate(c.Rate);

    const uint64_t stepUs = 1000;        // the simulation moves in milliseconds
    const uint64_t totalUs = 40'000'000; // forty seconds
    std::vector<uint64_t> readyAt(c.Wants.size(), clock.NowUs);
    std::deque<uint64_t> perMs; // bytes granted in each millisecond
    uint64_t windowBytes = 0;
    uint64_t worst = 0;
    const uint64_t windowSteps = 10'000'000 / stepUs;
    for (uint64_t t = 0; t < totalUs; t += stepUs) {
        // Sections join one by one in the first four seconds, and half leave after thirty.
        const size_t active = t < 4'000'000
                                  ? std::min(c.Wants.size(), static_cast<size_t>(1 + t / 500'000))
                              : t > 30'000'000 ? std::max<size_t>(1, c.Wants.size() / 2)
                                               : c.Wants.size();
        uint64_t granted = 0;
        for (size_t s = 0; s < active; ++s) {
            if (readyAt[s] > clock.NowUs)
                continue;
            const RateLimiter::Grant grant = limiter.Take(c.Wants[s]);
            if (grant.Bytes == 0) {
                readyAt[s] = clock.NowUs + std::max<uint64_t>(grant.WaitUs, 1);
                continue;
            }
            // A read brings a little less than it was allowed now and then.
            size_t got = grant.Bytes;
            if ((t / stepUs + s) % 7 == 0 && got > 1) {
                limiter.GiveBack(got / 2);
                got -= got / 2;
            }
            granted += got;
        }
        perMs.push_back(granted);
        windowBytes += granted;
        if (perMs.size() > windowSteps) {
            windowBytes -= perMs.front();
            perMs.pop_front();
        }
        if (perMs.size() == windowSteps)
            worst = std::max(worst, windowBytes);
        clock.NowUs += stepUs;
    }
    const double allowed = static_cast<double>(c.Rate) * 10.0;
    SCOPED_TRACE(c.Name);
    EXPECT_LE(static_cast<double>(worst), allowed * 1.02);
    EXPECT_GE(static_cast<double>(worst), allowed * 0.98);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RateLimiterSpreadTest,
    ::testing::Values(
        SpreadCase{"TwentyMebibytesOverEightSections", 20u << 20,
                   std::vector<size_t>(8, kSectionReadBufferSize)},
        SpreadCase{"HalfAMebibyteOverFourSections", 512u << 10,
                   std::vector<size_t>(4, kSectionReadBufferSize)},
        SpreadCase{"SlowLimitSmallAndLargeReads", 8000, {1, 100, 3000, kSectionReadBufferSize}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(RateLimiterTest, ChangingTheRateNeverLeavesMoreThanTheNewBucket) {
    ManualClock clock;
    RateLimiter limiter(clock.Function());
    limiter.SetRate(10'000'000);
    clock.NowUs += 1'000'000;
    limiter.SetRate(100'000);
    EXPECT_EQ(limiter.Take(1'000'000).Bytes, 5'000u);
    limiter.SetRate(0); // as slow as can be, but never stuck
    clock.NowUs += 1'000'000;
    EXPECT_EQ(limiter.Take(10).Bytes, 1u);
    limiter.SetRate(kNoSpeedLimit);
    EXPECT_EQ(limiter.Take(123456).Bytes, 123456u);
}

} // namespace
} // namespace torvik

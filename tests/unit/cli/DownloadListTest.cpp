#include "cli/DownloadList.h"

#include "support/TestSettingsStore.h"

#include <gtest/gtest.h>

namespace torvik {
namespace {

TEST(SectionShareTest, SharesTheFreeConnectionsEvenlyWithAtLeastOneEach) {
    const struct {
        uint32_t Free;
        uint32_t Slots;
        uint32_t Share;
    } cases[] = {
        {kNoConnectionLimit, 4, 0}, // no total limit: no cap
        {16, 4, 4},
        {6, 4, 1},
        {7, 2, 3},
        {3, 3, 1},
        {10, 1, 10},
        {5, 0, 5}, // slots below one count as one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Free << " free, " << c.Slots << " slots");
        EXPECT_EQ(SectionShare(c.Free, c.Slots), c.Share);
    }
}

TEST(TotalConnectionLimitTest, ReadsTheCurrentModesLimitAndNoneWithoutAStoredTable) {
    test::TestStore store;
    EXPECT_EQ(TotalConnectionLimit(store.Settings), kNoConnectionLimit);

    // light, medium, heavy: connections, per server, speed.
    store.Settings.SetTrafficModes({2, 1, 1000, 6, 3, 2000, 0, 8, kNoConnectionLimit});
    const struct {
        int Mode;
        uint32_t Limit;
    } cases[] = {
        {0, 2},
        {1, 6},
        {2, 1}, // a stored 0 would stop everything: it counts as 1
        {7, 1}, // a mode out of range is the default (heavy) mode
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Mode);
        store.Settings.SetCurrentTUM(c.Mode);
        EXPECT_EQ(TotalConnectionLimit(store.Settings), c.Limit);
    }
}

} // namespace
} // namespace torvik

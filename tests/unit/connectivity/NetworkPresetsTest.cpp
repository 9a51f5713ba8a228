#include "connectivity/NetworkPresets.h"

#include "support/FakeConnectionState.h"
#include "support/TestSettingsStore.h"

#include <gtest/gtest.h>

namespace torvik {
namespace {

struct PresetRow {
    int Index;
    const char* Name;
    TrafficUsageMode Light, Medium;
    uint32_t HeavyConnections, HeavyPerServer;
    int MaxSections;
};

// The presets as users know them from the network wizard.
const PresetRow kExpected[] = {
    {0, "14.4K Modem", {1, 1, 200}, {1, 1, 800}, 3, 3, 3},
    {1, "28.8K Modem", {1, 1, 400}, {2, 2, 1600}, 8, 4, 4},
    {2, "33.6K Modem", {1, 1, 500}, {2, 2, 1900}, 12, 4, 4},
    {3, "56K Modem/ISDN", {1, 1, 800}, {4, 2, 3000}, 16, 4, 4},
    {4, "112K Dual ISDN", {4, 2, 3000}, {8, 3, 7000}, 16, 6, 6},
    {5, "256K DSL/Cable", {6, 3, 6000}, {10, 5, 20000}, 20, 6, 6},
    {6, "300K DSL/Cable", {6, 3, 7000}, {10, 5, 22000}, 20, 6, 6},
    {7, "512K DSL/Cable", {6, 3, 8000}, {10, 5, 23000}, 25, 8, 8},
    {8, "1.5M T1", {8, 4, 10000}, {12, 5, 27000}, 30, 12, 12},
    {9, "10M LAN", {8, 4, 20000}, {12, 5, 37000}, 60, 30, 30},
};

TEST(NetworkPresets, EveryPresetFillsTheThreeModesMaxSectionsAndNow) {
    for (const PresetRow& row : kExpected) {
        SCOPED_TRACE(row.Name);
        test::TestStore store;
        TrafficModeTable modes{};
        modes[kHeavyMode].SpeedLimit = 5; // whatever was there, heavy ends unlimited
        ApplyConnectionPreset(row.Index, modes, store.Settings);

        EXPECT_STREQ(ConnectionTypeName(row.Index), row.Name);
        EXPECT_EQ(modes[kLightMode], row.Light);
        EXPECT_EQ(modes[kMediumMode], row.Medium);
        EXPECT_EQ(modes[kHeavyMode],
                  (TrafficUsageMode{row.HeavyConnections, row.HeavyPerServer, kNoLimit}));
        EXPECT_EQ(store.Settings.MaxSections(), row.MaxSections);
        EXPECT_EQ(store.Settings.NOW(), row.Index);
    }
}

TEST(NetworkPresets, AnIndexOutsideTheTableOnlyOpensTheHeavySpeedAndWritesNow) {
    for (const int index : {-1, 10, 1000}) {
        test::TestStore store;
        store.Settings.SetMaxSections(7);
        TrafficModeTable modes{};
        modes[kLightMode] = {2, 2, 1000};
        modes[kHeavyMode] = {9, 9, 4444};
        ApplyConnectionPreset(index, modes, store.Settings);

        EXPECT_EQ(modes[kLightMode], (TrafficUsageMode{2, 2, 1000})) << index;
        EXPECT_EQ(modes[kHeavyMode], (TrafficUsageMode{9, 9, kNoLimit})) << index;
        EXPECT_EQ(store.Settings.MaxSections(), 7) << index;
        EXPECT_EQ(store.Settings.NOW(), index);
        EXPECT_STREQ(ConnectionTypeName(index), "");
        EXPECT_FALSE(PresetAt(index).has_value());
    }
}

TEST(NetworkPresets, FirstStartChoosesThePresetFromTheConnectionState) {
    const struct {
        uint32_t Flags;
        int Preset;
    } cases[] = {
        {kConnectionLan, 9},
        {0, 5},
        {kConnectionModem, 2},
        {kConnectionModem | kConnectionLan, 2}, // a modem and a network card
        {kConnectionRemoteAccessInstalled, 2},
        {kConnectionRemoteAccessInstalled | kConnectionLan, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PresetForConnectionState(c.Flags), c.Preset) << c.Flags;

        test::TestStore store;
        FakeConnectionState state(c.Flags, c.Flags != 0);
        TrafficModeTable modes{};
        EXPECT_EQ(ApplyFirstConnectionPreset(state, modes, store.Settings), c.Preset);
        EXPECT_EQ(state.QueryCount(), 1);
        EXPECT_EQ(store.Settings.NOW(), c.Preset);
        EXPECT_EQ(modes, PresetAt(c.Preset)->Modes);
    }
}

} // namespace
} // namespace torvik

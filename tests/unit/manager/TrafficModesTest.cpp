/*
 * Checks the three traffic modes, light, medium and heavy, and the conversion of typed and shown
 * numbers. Load takes the table from the settings store or, without a usable one, asks the
 * connection state and fills in a matching preset. SetTable and SetMode change the loaded object,
 * and Store writes both for the next start. The number functions are separate: they turn text and
 * a unit index into a value with a status, or a speed into text.
 */
#include "manager/TrafficModes.h"

#include "connectivity/NetworkPresets.h"
#include "support/FakeConnectionState.h"
#include "support/TestSettingsStore.h"

#include <gtest/gtest.h>

namespace torvik {
namespace {

// Packs each number as four bytes, lowest byte first, whatever the byte order of the machine. For
// example 37000, which is 0x9088, becomes 88 90 00 00.
std::string Words(std::initializer_list<uint32_t> words) {
    std::string bytes;
    for (const uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<char>((w >> (8 * i)) & 0xFF));
    return bytes;
}

TEST(TrafficModes, FirstStartOnALocalNetworkFillsTheLanPresetAndStoresIt) {
    test::TestStore store;
    FakeConnectionState lan(kConnectionLan, true);
    TrafficModes modes;
    const TrafficModes::LoadOutcome outcome = modes.Load(store.Settings, lan);

    EXPECT_TRUE(outcome.FirstFilling);
    EXPECT_EQ(outcome.Preset, kPresetLan);
    EXPECT_EQ(modes.Table(), PresetAt(kPresetLan)->Modes);
    EXPECT_EQ(modes.At(kHeavyMode).SpeedLimit, kNoLimit);
    EXPECT_EQ(modes.Mode(), kHeavyMode);
    // Equals the second number of the heavy mode, 30 in the table below; a preset sets it along
    // with the table.
    EXPECT_EQ(store.Settings.MaxSections(), 30);
    EXPECT_EQ(store.Settings.NOW(), kPresetLan);
    // Load has stored the table itself, without a call to Store: three numbers for each of the
    // three modes, 36 bytes.
    EXPECT_EQ(store.Settings.GetBinary(kNetworkSection, "TUM"),
              Words({8, 4, 20000, 12, 5, 37000, 60, 30, 0xFFFFFFFFu}));
}

TEST(TrafficModes, AStoredTableOfAnotherLengthIsIgnoredAndComputedAnew) {
    const std::string stored = Words({1, 2, 3, 4, 5, 6, 7, 8, 9});
    // Only exactly 36 bytes count as a table. One byte less, one more or none at all leads to the
    // preset.
    const struct {
        std::string Bytes;
        bool Used;
    } cases[] = {
        {stored, true},
        {stored.substr(0, 35), false},
        {stored + std::string(1, '\0'), false},
        {std::string(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Bytes.size());
        test::TestStore store;
        ASSERT_TRUE(store.Settings.SetBinary(kNetworkSection, "TUM", c.Bytes));
        FakeConnectionState modem(kConnectionModem, true);
        TrafficModes modes;
        const TrafficModes::LoadOutcome outcome = modes.Load(store.Settings, modem);
        EXPECT_EQ(outcome.FirstFilling, !c.Used);
        // The connection is asked only when a table has to be computed, so a usable stored one
        // costs no query.
        EXPECT_EQ(modem.QueryCount(), c.Used ? 0 : 1);
        if (c.Used) {
            // The heavy mode never has a speed limit.
            EXPECT_EQ(modes.At(kLightMode), (TrafficUsageMode{1, 2, 3}));
            EXPECT_EQ(modes.At(kMediumMode), (TrafficUsageMode{4, 5, 6}));
            EXPECT_EQ(modes.At(kHeavyMode), (TrafficUsageMode{7, 8, kNoLimit}));
        } else {
            EXPECT_EQ(modes.Table(), PresetAt(kPresetDialUp)->Modes);
            // The new table has replaced the one of the wrong length.
            EXPECT_EQ(store.Settings.GetBinary(kNetworkSection, "TUM")->size(), 36u);
        }
    }
}

TEST(TrafficModes, StoredZeroLimitsReadAsOneAndABadCurrentModeAsHeavy) {
    test::TestStore store;
    ASSERT_TRUE(
        store.Settings.SetBinary(kNetworkSection, "TUM", Words({0, 0, 0, 3, 2, 1000, 0, 5, 77})));
    // Valid modes are 0 to 2, so 7 falls back to heavy.
    store.Settings.SetCurrentTUM(7);
    FakeConnectionState lan;
    TrafficModes modes;
    (void)modes.Load(store.Settings, lan);
    EXPECT_EQ(modes.At(kLightMode), (TrafficUsageMode{1, 1, 1}));
    EXPECT_EQ(modes.At(kHeavyMode), (TrafficUsageMode{1, 5, kNoLimit}));
    EXPECT_EQ(modes.Mode(), kHeavyMode);
}

TEST(TrafficModes, StoresTheTableAndTheCurrentModeForTheNextStart) {
    test::TestStore store;
    FakeConnectionState lan;
    {
        // This object ends with the block, so what the second one loads can come only from the
        // store.
        TrafficModes modes;
        (void)modes.Load(store.Settings, lan);
        TrafficModeTable table = modes.Table();
        table[kLightMode] = {2, 1, 1536};
        // Unlike the heavy mode's speed, these values are free: the medium mode may drop its count
        // limits and keep a speed limit.
        table[kMediumMode] = {kNoLimit, kNoLimit, 50000};
        table[kHeavyMode].SpeedLimit = 1234; // refused: the heavy mode is never limited
        modes.SetTable(table);
        EXPECT_TRUE(modes.SetMode(kMediumMode));
        // A refused mode leaves the current one in force, as the medium values below show.
        EXPECT_FALSE(modes.SetMode(3));
        EXPECT_FALSE(modes.SetMode(-1));
        EXPECT_EQ(modes.Current(), (TrafficUsageMode{kNoLimit, kNoLimit, 50000}));
        modes.Store(store.Settings);
    }
    TrafficModes again;
    EXPECT_FALSE(again.Load(store.Settings, lan).FirstFilling);
    EXPECT_EQ(again.Mode(), kMediumMode);
    EXPECT_EQ(again.At(kLightMode), (TrafficUsageMode{2, 1, 1536}));
    EXPECT_EQ(again.At(kHeavyMode).SpeedLimit, kNoLimit);
    EXPECT_EQ(store.Settings.CurrentTUM(), kMediumMode);
}

TEST(TrafficModes, AppliesAPresetFromTheWizard) {
    test::TestStore store;
    FakeConnectionState lan;
    TrafficModes modes;
    (void)modes.Load(store.Settings, lan);
    // Changes the table in memory and writes the section maximum and the preset index to the store
    // in the same call.
    modes.ApplyConnectionPreset(3, store.Settings); // "56K Modem/ISDN"
    EXPECT_EQ(modes.At(kLightMode), (TrafficUsageMode{1, 1, 800}));
    EXPECT_EQ(modes.At(kMediumMode), (TrafficUsageMode{4, 2, 3000}));
    EXPECT_EQ(modes.At(kHeavyMode), (TrafficUsageMode{16, 4, kNoLimit}));
    EXPECT_EQ(store.Settings.MaxSections(), 4);
    EXPECT_EQ(store.Settings.NOW(), 3);
}

TEST(SpeedUnits, ShowsSpeedsScaledToTheirUnit) {
    // From 10000 on, the speed is divided by 1024 until it is below that, and the unit goes up
    // each time. 20000 gives 19.53, shown as 19.5 in unit 1; 9999 stays whole in unit 0.
    const struct {
        uint32_t Bytes;
        const char* Text;
        int Unit;
    } cases[] = {
        {20000, "19.5", 1}, {4000, "4000", 0},     {9999, "9999", 0},
        {10000, "9.77", 1}, {999, "999", 0},       {1536, "1536", 0},
        {1, "1", 0},        {20480000, "19.5", 2}, {kNoLimit - 1, "4096", 2},
    };
    for (const auto& c : cases) {
        const ScaledSpeed shown = ScaleSpeedForDisplay(c.Bytes);
        EXPECT_EQ(shown.Text, c.Text) << c.Bytes;
        EXPECT_EQ(shown.Unit, c.Unit) << c.Bytes;
    }
}

TEST(SpeedUnits, ReadsTypedSpeedsAndRefusesWhatDoesNotFit) {
    // The text is multiplied by 1024 for each unit step and the fraction is cut: 0.0005 in unit 1
    // is 0.512 bytes and counts as zero. 4096 in unit 2 is 2 to the power of 32, one more than 32
    // bits hold. Units end at 2, so unit 3 is refused.
    const struct {
        const char* Text;
        int Unit;
        NumberInputStatus Status;
        uint32_t Bytes;
    } cases[] = {
        {"1.5", 1, NumberInputStatus::Ok, 1536},
        {"1,5", 1, NumberInputStatus::Ok, 1536},
        {" 200 ", 0, NumberInputStatus::Ok, 200},
        {"19.5", 1, NumberInputStatus::Ok, 19968},
        {"4095.99", 2, NumberInputStatus::Ok, 4294956810u},
        {"4096", 2, NumberInputStatus::TooLarge, 0},
        {"5000000000", 0, NumberInputStatus::TooLarge, 0},
        {"4294967295", 0, NumberInputStatus::TooLarge, 0}, // would read as "no limit"
        {"", 1, NumberInputStatus::Empty, 0},
        {"   ", 1, NumberInputStatus::Empty, 0},
        {"0", 1, NumberInputStatus::Zero, 0},
        {"0.0005", 1, NumberInputStatus::Zero, 0},
        {"-1", 0, NumberInputStatus::NotANumber, 0},
        {"1e3", 0, NumberInputStatus::NotANumber, 0},
        {"12kb", 0, NumberInputStatus::NotANumber, 0},
        {"nan", 0, NumberInputStatus::NotANumber, 0},
        {"10", 3, NumberInputStatus::NotANumber, 0},
    };
    for (const auto& c : cases) {
        const NumberInput input = SpeedFromText(c.Text, c.Unit);
        EXPECT_EQ(input.Status, c.Status) << c.Text;
        // A refused input must give 0, so the value says nothing without the status.
        EXPECT_EQ(input.Value, c.Bytes) << c.Text;
    }
}

TEST(SpeedUnits, ReadsCountsAndAutosaveMinutesWithinTheirFields) {
    // Minutes are multiplied by 60000 and must fit a signed 32-bit number, at most 2147483647.
    // 35791 gives 2147460000 and fits; 35792 would give 2147520000, yet is still a valid count.
    const struct {
        const char* Text;
        NumberInputStatus Count;
        uint32_t CountValue;
        NumberInputStatus Autosave;
        uint32_t Milliseconds;
    } cases[] = {
        {"10", NumberInputStatus::Ok, 10, NumberInputStatus::Ok, 600000},
        {"35791", NumberInputStatus::Ok, 35791, NumberInputStatus::Ok, 2147460000u},
        {"35792", NumberInputStatus::Ok, 35792, NumberInputStatus::TooLarge, 0},
        {"0", NumberInputStatus::Zero, 0, NumberInputStatus::Zero, 0},
        {"4294967295", NumberInputStatus::TooLarge, 0, NumberInputStatus::TooLarge, 0},
        {"99999999999999999999999", NumberInputStatus::TooLarge, 0, NumberInputStatus::TooLarge, 0},
        {"", NumberInputStatus::Empty, 0, NumberInputStatus::Empty, 0},
        {"1.5", NumberInputStatus::NotANumber, 0, NumberInputStatus::NotANumber, 0},
        {"-3", NumberInputStatus::NotANumber, 0, NumberInputStatus::NotANumber, 0},
    };
    for (const auto& c : cases) {
        const NumberInput count = CountFromText(c.Text);
        EXPECT_EQ(count.Status, c.Count) << c.Text;
        EXPECT_EQ(count.Value, c.CountValue) << c.Text;
        const NumberInput autosave = AutosaveMillisecondsFromMinutes(c.Text);
        EXPECT_EQ(autosave.Status, c.Autosave) << c.Text;
        EXPECT_EQ(autosave.Value, c.Milliseconds) << c.Text;
    }
}

} // namespace
} // namespace torvik

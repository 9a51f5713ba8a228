// The rules of the downloader options pages, checked without a window.

#include "support/TestSettingsStore.h"
#include "ui/AllDownloadsPageModel.h"
#include "ui/TrafficUsagePageModel.h"

#include <gtest/gtest.h>

namespace torvik {
namespace {

// Returns a new table on each call, so a test can compare its model with the untouched original.
// The columns are connections in total, connections per server, and speed. The three modes differ
// in each column, which shows at once if a value lands in the wrong mode.
TrafficModeTable SampleTable() {
    TrafficModeTable table;
    table[kLightMode] = {1, 1, 20000};
    table[kMediumMode] = {4, 2, 4000};
    table[kHeavyMode] = {16, 4, kNoLimit};
    return table;
}

TEST(TrafficUsagePageModel, SpeedsShowScaledWithTheirUnit) {
    // Numbers below 10000 stay as they are, and larger ones are divided by 1024 with at most three
    // digits for fractions: 10000 / 1024 = 9.766 is shown as 9.77. The last case stops at 3072 in
    // unit 1, which is below 10000 again, and is not scaled further to 3 in unit 2.
    const struct {
        uint32_t Speed;
        const char* Text;
        int Unit;
    } cases[] = {
        {20000, "19.5", 1}, {4000, "4000", 0}, {9999, "9999", 0},
        {10000, "9.77", 1}, {1536, "1536", 0}, {3145728, "3072", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Speed);
        const TrafficModeFields fields = TrafficUsagePageModel::FieldsOf({5, 5, c.Speed}, 0);
        EXPECT_EQ(fields.Speed, c.Text);
        EXPECT_EQ(fields.Unit, c.Unit);
        EXPECT_TRUE(fields.SpeedEditable);
    }
}

TEST(TrafficUsagePageModel, OpensOnTheLightModeWithItsLimits) {
    // No mode is selected here: a new model shows the light one. Its limits of 1 are real limits,
    // so both boxes are ticked and hold the number.
    const TrafficUsagePageModel model(SampleTable());
    EXPECT_EQ(model.ShownMode(), kLightMode);
    const TrafficModeFields fields = model.Fields();
    EXPECT_TRUE(fields.LimitConnections);
    EXPECT_EQ(fields.Connections, "1");
    EXPECT_TRUE(fields.LimitPerServer);
    EXPECT_EQ(fields.PerServer, "1");
    EXPECT_EQ(fields.Speed, "19.5");
    EXPECT_EQ(fields.Unit, 1);
}

TEST(TrafficUsagePageModel, TypedSpeedsAreMultipliedByTheUnitAndCut) {
    // The unit is a power of 1024: 2 in unit 2 gives 2 * 1024 * 1024 = 2097152. Fractions of a
    // byte are cut, not rounded, so 0.9999 * 1024 = 1023.9 is stored as 1023. A comma works like a
    // point, and spaces around the number are ignored.
    const struct {
        const char* Text;
        int Unit;
        uint32_t Stored;
    } cases[] = {
        {"1.5", 1, 1536},  {"1,5", 1, 1536},    {"4000", 0, 4000},
        {"2", 2, 2097152}, {"0.9999", 1, 1023}, {" 7 ", 0, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TrafficUsagePageModel model(SampleTable());
        // Starting from the shown fields keeps the connection limits valid, so only the speed
        // decides the outcome.
        TrafficModeFields typed = model.Fields();
        typed.Speed = c.Text;
        typed.Unit = c.Unit;
        // Validate does more than check. When it accepts the fields, it also writes them to the
        // shown mode of the model's table, where the next line but one finds them.
        const FormCheck check = model.Validate(typed);
        EXPECT_TRUE(check.Ok);
        EXPECT_EQ(model.Table()[kLightMode].SpeedLimit, c.Stored);
    }
}

TEST(TrafficUsagePageModel, RefusesZeroAndUnreadableNumbersWith289AndNoUnitWith290) {
    // Each case spoils one part of otherwise valid input, so the reported field must be the one
    // that was changed. A caller can use it to lead the user to the right control.
    const struct {
        const char* Name;
        std::function<void(TrafficModeFields&)> Type;
        int Field;
        int Message;
    } cases[] = {
        {"zero connections", [](TrafficModeFields& f) { f.Connections = "0"; },
         TrafficUsagePageModel::kConnectionsField, kNumberRefusedString},
        {"empty connections", [](TrafficModeFields& f) { f.Connections = ""; },
         TrafficUsagePageModel::kConnectionsField, kNumberRefusedString},
        {"zero per server", [](TrafficModeFields& f) { f.PerServer = "0"; },
         TrafficUsagePageModel::kPerServerField, kNumberRefusedString},
        {"huge per server", [](TrafficModeFields& f) { f.PerServer = "99999999999"; },
         TrafficUsagePageModel::kPerServerField, kNumberRefusedString},
        {"zero speed", [](TrafficModeFields& f) { f.Speed = "0"; },
         TrafficUsagePageModel::kSpeedField, kNumberRefusedString},
        {"speed below a byte",
         [](TrafficModeFields& f) {
             // Below one byte: the fraction is cut to 0, and the result is refused just like a
             // typed zero.
             f.Speed = "0.4";
             f.Unit = 0;
         },
         TrafficUsagePageModel::kSpeedField, kNumberRefusedString},
        {"speed not a number", [](TrafficModeFields& f) { f.Speed = "fast"; },
         TrafficUsagePageModel::kSpeedField, kNumberRefusedString},
        {"speed too large",
         [](TrafficModeFields& f) {
             // 5000 * 1024 * 1024 = 5242880000 is more than the 4294967295 that fits in 32 bits.
             // It must be refused and not wrap to a small limit.
             f.Speed = "5000";
             f.Unit = 2;
         },
         TrafficUsagePageModel::kSpeedField, kNumberRefusedString},
        {"no unit", [](TrafficModeFields& f) { f.Unit = -1; }, TrafficUsagePageModel::kUnitField,
         kNoUnitString},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TrafficUsagePageModel model(SampleTable());
        TrafficModeFields typed = model.Fields();
        c.Type(typed);
        const FormCheck check = model.Validate(typed);
        EXPECT_FALSE(check.Ok);
        EXPECT_EQ(check.Field, c.Field);
        EXPECT_EQ(check.MessageString, c.Message);
        // Only the number message has a place to fill, and it gets the 0 from FormatNumber. The
        // message about the missing unit is shown as it stands.
        EXPECT_EQ(check.Formatted, c.Message == kNumberRefusedString);
        EXPECT_EQ(check.FormatNumber, 0);
        // A refusal leaves the mode as it was.
        EXPECT_EQ(model.Table(), SampleTable());
    }
}

TEST(TrafficUsagePageModel, UntickedLimitsStoreNoLimitAndAnEmptySpeedKeepsTheStoredOne) {
    TrafficUsagePageModel model(SampleTable());
    TrafficModeFields typed = model.Fields();
    typed.LimitConnections = false;
    // Text behind an unticked box is not parsed, so it can hold anything without causing a
    // refusal.
    typed.Connections = "garbage that is not read";
    typed.LimitPerServer = false;
    typed.Speed = "";
    // A missing unit is refused when a speed is typed, but here the speed is empty. Then neither
    // is looked at, and the stored 20000 stays.
    typed.Unit = -1;
    ASSERT_TRUE(model.Validate(typed).Ok);
    EXPECT_EQ(model.Table()[kLightMode], (TrafficUsageMode{kNoLimit, kNoLimit, 20000}));
    const TrafficModeFields shown = model.Fields();
    EXPECT_FALSE(shown.LimitConnections);
    // The stored marker for no limit must not show up as a number in the box.
    EXPECT_EQ(shown.Connections, "");
}

TEST(TrafficUsagePageModel, TheHeavyModeHasNoSpeedToEdit) {
    TrafficModeTable table = SampleTable();
    table[kHeavyMode].SpeedLimit = 5000; // a damaged table cannot give it one
    TrafficUsagePageModel model(table);
    // The switch first validates the light mode's own fields, which pass unchanged, and then shows
    // the heavy mode.
    ASSERT_TRUE(model.SwitchMode(kHeavyMode, model.Fields()).Ok);
    TrafficModeFields fields = model.Fields();
    EXPECT_FALSE(fields.SpeedEditable);
    EXPECT_EQ(fields.Speed, "");
    fields.Speed = "12"; // whatever the box holds
    // Both the 12 and the missing unit are passed over in this mode. Validating stores kNoLimit
    // again, which also removes the 5000 put into the table above.
    fields.Unit = -1;
    ASSERT_TRUE(model.Validate(fields).Ok);
    EXPECT_EQ(model.Table()[kHeavyMode].SpeedLimit, kNoLimit);
}

TEST(TrafficUsagePageModel, SwitchingTheModeWithARefusedValueStaysOnTheShownMode) {
    TrafficUsagePageModel model(SampleTable());
    TrafficModeFields typed = model.Fields();
    typed.Connections = "0";
    // SwitchMode checks the mode being left before it moves on. With a refused value the shown
    // mode stays, so the fields still belong to it.
    const FormCheck refused = model.SwitchMode(kMediumMode, typed);
    EXPECT_FALSE(refused.Ok);
    EXPECT_EQ(model.ShownMode(), kLightMode);

    typed.Connections = "3";
    ASSERT_TRUE(model.SwitchMode(kMediumMode, typed).Ok);
    EXPECT_EQ(model.ShownMode(), kMediumMode);
    // The 3 went to the light mode, which was on show when it was typed, while the fields now come
    // from the medium one.
    EXPECT_EQ(model.Table()[kLightMode].MaxConnections, 3u);
    EXPECT_EQ(model.Fields().Speed, "4000");
    EXPECT_EQ(model.Fields().Unit, 0);
}

TEST(AllDownloadsPageModel, ShowsWholeMinutesAndStoresMilliseconds) {
    // 600000 / 60000 = 10 whole minutes; the other two values are passed through.
    const AllDownloadsFields shown = AllDownloadsPageModel::Show({600000, 2, true});
    EXPECT_EQ(shown.Minutes, "10");
    EXPECT_EQ(shown.DeleteFileChoice, 2);
    EXPECT_TRUE(shown.AutoDeleteCompleted);
    // Less than a minute, written by hand, never shows the refused 0.
    EXPECT_EQ(AllDownloadsPageModel::Show({30000, 0, false}).Minutes, "1");

    AllDownloadsValues values;
    // Apply fills the values passed in: 3 minutes become 3 * 60000 = 180000.
    ASSERT_TRUE(AllDownloadsPageModel::Apply({"3", 1, true}, values).Ok);
    EXPECT_EQ(values, (AllDownloadsValues{180000, 1, true}));
}

TEST(AllDownloadsPageModel, RefusesZeroAndPeriodsThatDoNotFitTheSetting) {
    // 35792 * 60000 = 2147520000 lies just above the signed 32-bit limit of 2147483647. The last
    // text is already too large as a plain number of minutes.
    for (const char* minutes : {"0", "", "x", "35792", "99999999999"}) {
        SCOPED_TRACE(minutes);
        // The starting values differ from the choice 2 and the tick handed to Apply. If a refusal
        // wrote the valid ones before it noticed the minutes, the final comparison would fail.
        AllDownloadsValues values{600000, 0, false};
        const FormCheck check = AllDownloadsPageModel::Apply({minutes, 2, true}, values);
        EXPECT_FALSE(check.Ok);
        EXPECT_EQ(check.Field, AllDownloadsPageModel::kMinutesField);
        EXPECT_EQ(check.MessageString, kNumberRefusedString);
        EXPECT_EQ(values, (AllDownloadsValues{600000, 0, false}));
    }
    // 35791 minutes are the most whose milliseconds fit a signed 32-bit value.
    AllDownloadsValues values;
    // 35791 * 60000 = 2147460000 still fits, so the limit lies between this value and the refused
    // 35792.
    EXPECT_TRUE(AllDownloadsPageModel::Apply({"35791", 0, false}, values).Ok);
}

TEST(AllDownloadsPageModel, LoadsAndStoresTheManagersSettings) {
    test::TestStore store;
    // Nothing has been stored yet, so Load has to supply the defaults: ten minutes, choice 0 and
    // no automatic deletion.
    EXPECT_EQ(AllDownloadsPageModel::Load(store.Settings), (AllDownloadsValues{600000, 0, false}));
    AllDownloadsPageModel::Store({120000, 2, true}, store.Settings);
    EXPECT_EQ(store.Settings.Autosave(), 120000);
    EXPECT_EQ(store.Settings.DDR(), 2);
    EXPECT_EQ(store.Settings.AutoDelCompleted(), 1);
    // Values out of range, as a damaged store might hold them. Load replaces the 9 with choice 0
    // and the -5 with 600000, each on its own, while the valid tick stored before is kept.
    store.Settings.SetDDR(9);
    store.Settings.SetAutosave(-5);
    EXPECT_EQ(AllDownloadsPageModel::Load(store.Settings), (AllDownloadsValues{600000, 0, true}));
}

} // namespace
} // namespace torvik

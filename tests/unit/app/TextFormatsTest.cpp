/*
 * Checks the text made from byte counts, speeds, progress, durations and times against exact
 * expected strings. Sizes come first, because the speed and progress tests expect the same scaling
 * by 1024 and the same rounding. Tables of cases run in loops that name the failing input, and the
 * date test builds one time value and formats it several ways.
 */
#include "app/TextFormats.h"

#include <gtest/gtest.h>

namespace torvik {
namespace {

TEST(TextFormats, SizesScaleBy1024AboveTheFourDigitLimit) {
    const struct {
        uint64_t Bytes;
        const char* Size;
        const char* Amount;
    } cases[] = {
        {0, "0 b", "0b"},
        {999, "999 b", "999b"},
        {1000, "1000 b", "1000b"},
        {9999, "9999 b", "9999b"},
        {10000, "9.77 Kb", "9.77Kb"},
        {3072000, "3000 Kb", "3000Kb"},
        {1536000, "1500 Kb", "1500Kb"},
        {4294967295ull, "4096 Mb", "4096Mb"},
        {10240ull * 1024 * 1024, "10 Gb", "10Gb"},
        // Sizes of 64 bits go on past Gb instead of printing "1.024e+04 Gb".
        {10240ull * 1024 * 1024 * 1024, "10 Tb", "10Tb"},
        {UINT64_MAX, "16 Eb", "16Eb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Bytes);
        EXPECT_EQ(SizeText(c.Bytes), c.Size);
        EXPECT_EQ(AmountText(c.Bytes), c.Amount);
    }
}

// A value moves to the next unit only while it is above 9999. So 4294967295 is still too large as
// about 4194304 Kb and ends as 4096 Mb, which is unit 2.
TEST(TextFormats, FormatSizeGivesTheValueAndItsUnit) {
    const ScaledSize small = FormatSize(9999);
    EXPECT_EQ(small.Unit, 0);
    EXPECT_FLOAT_EQ(small.Value, 9999.0f);
    const ScaledSize kilo = FormatSize(10000);
    EXPECT_EQ(kilo.Unit, 1);
    EXPECT_STREQ(kilo.UnitName(), "Kb");
    EXPECT_FLOAT_EQ(kilo.Value, 10000.0f / 1024);
    EXPECT_EQ(FormatSize(4294967295ull).Unit, 2);
}

// 1023693 / 1024 is about 999.7, and three digits would round it up to 1000. The fourth digit
// starts just above 999, so 19.53 Kb still prints as 19.5.
TEST(TextFormats, ValuesAboveNineHundredNinetyNineGetFourDigits) {
    EXPECT_EQ(SignificantDigits(999), 3);
    EXPECT_EQ(SignificantDigits(999.4), 4);
    EXPECT_EQ(SignificantDigits(1000), 4);
    EXPECT_EQ(SizeText(1023693), "999.7 Kb");
    EXPECT_EQ(SizeText(20000), "19.5 Kb");
}

TEST(TextFormats, SpeedsUseTheSizeScaleWithPerSecond) {
    EXPECT_EQ(SpeedText(20480), "20Kb/s");
    EXPECT_EQ(SpeedText(123456), "121Kb/s");
    EXPECT_EQ(SpeedText(500), "500b/s");
    EXPECT_EQ(SpeedTextSpaced(20480), "20 Kb/s");
}

TEST(TextFormats, ProgressShowsTheCutPercentageAndTheAmount) {
    EXPECT_EQ(ProgressText(1536000, 3072000), "50% [1500Kb]");
    // Above 2^31 the percentage is still right.
    EXPECT_EQ(ProgressText(1610612736ull, 3221225472ull), "50% [1536Mb]");
    // 2999 of 3000 is 99.97%, which is cut rather than rounded, so 100% does not show before the
    // last byte.
    EXPECT_EQ(ProgressText(2999, 3000), "99% [2999b]");
    EXPECT_EQ(ProgressText(1536000, std::nullopt), "1500Kb");
    // An empty file is complete; more than the size never shows above 100%.
    EXPECT_EQ(ProgressText(0, 0), "100% [0b]");
    EXPECT_EQ(ProgressText(5000, 4000), "100% [5000b]");
}

TEST(TextFormats, DurationsHaveUnlimitedHours) {
    EXPECT_EQ(FormatDuration(0), "00:00:00");
    EXPECT_EQ(FormatDuration(59), "00:00:59");
    // 3725 is 1 * 3600 + 2 * 60 + 5.
    EXPECT_EQ(FormatDuration(3725), "01:02:05");
    EXPECT_EQ(FormatDuration(100 * 3600), "100:00:00");
    EXPECT_EQ(FormatDuration(86399), "23:59:59");
}

TEST(TextFormats, DatesAndTimesFollowTheLocale) {
    LocalFields fields;
    fields.Year = 2024;
    fields.Month = 3;
    fields.Day = 7;
    fields.DayOfWeek = 4;
    fields.Hour = 14;
    fields.Minute = 5;
    fields.Second = 9;
    // The fields go in as local time and must come out as the same 14:05:09. DayOfWeek 4 agrees
    // with the date, as 7 March 2024 was a Thursday.
    const FileTime time = FromLocalFields(fields);

    EXPECT_EQ(FormatDate(time, "C"), "03/07/24");
    EXPECT_EQ(FormatTime(time, true, "C"), "14:05:09");
    EXPECT_EQ(FormatTime(time, false, "C"), "14:05");
    EXPECT_EQ(FormatDateTime(time, true, "C"), "03/07/24 14:05:09");
    // A locale the system does not have reads like "C".
    EXPECT_EQ(FormatTime(time, true, "xx_NOWHERE.UTF-8"), "14:05:09");
}

// Only the seconds and the separator before them go, so "%I:%M:%S %p" keeps the space and the %p.
// The %OS form counts as seconds too, and a format without seconds comes back unchanged.
TEST(TextFormats, TheSecondsFieldIsDroppedWithItsSeparator) {
    const struct {
        const char* Format;
        const char* Without;
    } cases[] = {
        {"%H:%M:%S", "%H:%M"},      {"%I:%M:%S %p", "%I:%M %p"}, {"%H.%M.%S", "%H.%M"},
        {"%OH:%OM:%OS", "%OH:%OM"}, {"%H:%M", "%H:%M"},          {"%p %I:%M:%S", "%p %I:%M"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Format);
        EXPECT_EQ(WithoutSecondsField(c.Format), c.Without);
    }
}

} // namespace
} // namespace torvik

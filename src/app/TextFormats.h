#pragma once
// How sizes, speeds, durations, dates and times read wherever the program shows them: in lists,
// log lines, dialogs and the tray tip. Plain functions on values, without any window toolkit.
//
// Sizes are scaled by 1024 while the value is above 9999 and carry the unit "b", "Kb", "Mb",
// "Gb" (and on for the sizes a 64-bit count can reach); they print with 4 significant digits
// above 999 and 3 otherwise: 9999 bytes stay "9999 b", 10000 bytes become "9.77 Kb".
// Dates and times follow the user's LC_TIME locale (its short date and its time format).
//
// Thread contract: any thread.

#include "common/FileTime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torvik {

// The unit names in order; a value is divided by 1024 for each step.
inline constexpr const char* kSizeUnits[] = {"b", "Kb", "Mb", "Gb", "Tb", "Pb", "Eb"};
inline constexpr int kSizeUnitCount = 7;

struct ScaledSize {
    float Value = 0; // the scaled value, at most 9999 unless the largest unit was reached
    int Unit = 0;    // index into kSizeUnits
    [[nodiscard]] const char* UnitName() const { return kSizeUnits[Unit]; }
};

// bytes as a value of at most 9999 in the smallest unit that allows it.
[[nodiscard]] ScaledSize FormatSize(uint64_t bytes);

// How many significant digits value is printed with: 4 above 999, else 3.
[[nodiscard]] int SignificantDigits(double value);

// The decimal separator of every scaled size, amount and speed below ('.' until the desktop
// program sets its locale's; the stored files never hold these texts).
void SetDecimalSeparator(char separator);
[[nodiscard]] char DecimalSeparator();

// "3000 Kb": a size on its own ("%.*g %s").
[[nodiscard]] std::string SizeText(uint64_t bytes);
// "1500Kb": an amount inside another text ("%.*g%s").
[[nodiscard]] std::string AmountText(uint64_t bytes);
// "20Kb/s" ("%.*g%s/s").
[[nodiscard]] std::string SpeedText(uint64_t bytesPerSecond);
// "20 Kb/s" ("%.*g %s/s").
[[nodiscard]] std::string SpeedTextSpaced(uint64_t bytesPerSecond);
// "50% [1500Kb]": done of a known size, the percentage cut to a whole number (never above 100);
// with the size unknown just the amount ("1500Kb").
[[nodiscard]] std::string ProgressText(uint64_t done, std::optional<uint64_t> size);

// "01:02:05": hours (as many digits as they need), minutes and seconds.
[[nodiscard]] std::string FormatDuration(uint64_t seconds);

// A local time's date in the short date format of locale (an LC_TIME locale name; "" means
// the user's locale from the environment, and an unknown name falls back to "C").
[[nodiscard]] std::string FormatDate(FileTime local, const std::string& locale = "");
// The time of day in the locale's time format, with or without the seconds.
[[nodiscard]] std::string FormatTime(FileTime local, bool withSeconds,
                                     const std::string& locale = "");
// The date, a blank and the time.
[[nodiscard]] std::string FormatDateTime(FileTime local, bool withSeconds,
                                         const std::string& locale = "");

// A strftime time format without its seconds field and the separator in front of it
// ("%H:%M:%S" -> "%H:%M", "%I:%M:%S %p" -> "%I:%M %p"). The composite conversions %T, %r and %X
// must have been expanded by the caller.
[[nodiscard]] std::string WithoutSecondsField(std::string_view format);

} // namespace torvik

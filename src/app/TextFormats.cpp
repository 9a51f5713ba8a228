/*
 * Turns byte counts, speeds, durations and local times into display text. Sizes and speeds go
 * through ScaledText, which scales with FormatSize, prints with SignificantDigits and then swaps
 * in the shared decimal separator; that atomic character is the only state kept between calls.
 * Dates and times build a TimeLocale per call, read the locale's own format from it and print the
 * fields ToTm fills in. For times the composite conversions are expanded before the seconds are
 * cut, because the cutter only recognises seconds conversions.
 */
#include "app/TextFormats.h"

#include "common/Text.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <langinfo.h>
#include <locale.h>

namespace torvik {
namespace {

constexpr double kLargestShownValue = 9999;

// An LC_TIME locale for the name, "C" when the system does not know it. Owned by the caller.
class TimeLocale {
  public:
    explicit TimeLocale(const std::string& name) {
        locale_ = ::newlocale(LC_TIME_MASK, name.c_str(), static_cast<locale_t>(nullptr));
        if (!locale_)
            locale_ = ::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
    }
    ~TimeLocale() {
        if (locale_)
            ::freelocale(locale_);
    }
    // The destructor frees locale_, so a copy would free the same handle twice.
    TimeLocale(const TimeLocale&) = delete;
    TimeLocale& operator=(const TimeLocale&) = delete;

    // Returns a copy, since the C library may reuse the text behind nl_langinfo_l. An empty result
    // makes the callers use their own default format.
    [[nodiscard]] std::string Info(nl_item item) const {
        if (!locale_)
            return {};
        const char* text = ::nl_langinfo_l(item, locale_);
        return text ? text : "";
    }

    [[nodiscard]] std::string Format(const std::string& format, const std::tm& fields) const {
        if (format.empty())
            return {};
        char buffer[256];
        // strftime returns 0 when the text and its terminator do not fit in the 256 bytes; the
        // buffer is then unspecified, and the zero length yields an empty string without reading
        // it.
        const size_t length =
            locale_ ? ::strftime_l(buffer, sizeof buffer, format.c_str(), &fields, locale_)
                    : std::strftime(buffer, sizeof buffer, format.c_str(), &fields);
        return std::string(buffer, length);
    }

  private:
    locale_t locale_ = static_cast<locale_t>(nullptr);
};

std::tm ToTm(FileTime local) {
    const LocalFields fields = ToLocalFields(local);
    std::tm tm{};
    tm.tm_year = fields.Year - 1900;
    tm.tm_mon = fields.Month - 1;
    tm.tm_mday = fields.Day;
    tm.tm_wday = fields.DayOfWeek;
    tm.tm_hour = fields.Hour;
    tm.tm_min = fields.Minute;
    tm.tm_sec = fields.Second;
    tm.tm_isdst = -1;
    // Day of the year, for formats that show it.
    static constexpr int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int year = fields.Year;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // Keeps the table index below in range if the month is not 1 to 12.
    const int month = fields.Month >= 1 && fields.Month <= 12 ? fields.Month : 1;
    // Counts from 0: 1 March 2024 gives 59 + 1 - 1 + 1 = 60, the last 1 being the leap day, which
    // only counts after February.
    tm.tm_yday = kDaysBefore[month - 1] + fields.Day - 1 + (leap && month > 2 ? 1 : 0);
    return tm;
}

// The locale's time format with %T, %r and %X spelled out, so the seconds can be found.
std::string ExpandedTimeFormat(const TimeLocale& locale) {
    std::string format = locale.Info(T_FMT);
    if (format.empty())
        format = "%H:%M:%S";
    std::string out;
    for (int pass = 0; pass < 3; ++pass) { // %X may name %r, which names %I:%M:%S %p
        out.clear();
        bool changed = false;
        for (size_t i = 0; i < format.size(); ++i) {
            if (format[i] != '%' || i + 1 >= format.size()) {
                out += format[i];
                continue;
            }
            const char conversion = format[i + 1];
            if (conversion == 'T' || conversion == 'X') {
                out += "%H:%M:%S";
                changed = true;
            } else if (conversion == 'r') {
                const std::string ampm = locale.Info(T_FMT_AMPM);
                out += ampm.empty() ? "%I:%M:%S %p" : ampm;
                changed = true;
            } else {
                // Both characters are copied and skipped together, so in %%T the T stays literal
                // text instead of being expanded.
                out += format[i];
                out += conversion;
            }
            ++i;
        }
        format = out;
        if (!changed)
            break;
    }
    return format;
}

std::atomic<char> decimalSeparator{'.'};

std::string ScaledText(uint64_t bytes, const char* pattern) {
    const ScaledSize size = FormatSize(bytes);
    std::string text = StringPrintf(pattern, SignificantDigits(size.Value),
                                    static_cast<double>(size.Value), size.UnitName());
    // printf runs in the "C" locale; the only '.' of these patterns is the number's.
    if (const char separator = decimalSeparator.load(); separator != '.')
        std::replace(text.begin(), text.end(), '.', separator);
    return text;
}

} // namespace

ScaledSize FormatSize(uint64_t bytes) {
    // Divided in double precision; the result is handed out as a 32-bit float like the lists
    // always showed it ("4294967295" bytes read "4096 Mb").
    double value = static_cast<double>(bytes);
    int unit = 0;
    // The limit itself stays in its unit: 10238976 bytes are exactly 9999 Kb, and one byte more
    // moves on to 9.76 Mb.
    while (value > kLargestShownValue && unit + 1 < kSizeUnitCount) {
        value /= 1024;
        ++unit;
    }
    return {static_cast<float>(value), unit};
}

// With three digits %g would print 1000 as 1e+03. Four are enough for the rest, as FormatSize
// leaves at most 9999 in front of the unit.
int SignificantDigits(double value) {
    return value > 999 ? 4 : 3;
}

void SetDecimalSeparator(char separator) {
    // A zero character would sit inside the texts and cut them short wherever they are read as C
    // strings, so it selects the default.
    decimalSeparator.store(separator == 0 ? '.' : separator);
}

char DecimalSeparator() {
    return decimalSeparator.load();
}

std::string SizeText(uint64_t bytes) {
    return ScaledText(bytes, "%.*g %s");
}

std::string AmountText(uint64_t bytes) {
    return ScaledText(bytes, "%.*g%s");
}

std::string SpeedText(uint64_t bytesPerSecond) {
    return ScaledText(bytesPerSecond, "%.*g%s/s");
}

std::string SpeedTextSpaced(uint64_t bytesPerSecond) {
    return ScaledText(bytesPerSecond, "%.*g %s/s");
}

std::string ProgressText(uint64_t done, std::optional<uint64_t> size) {
    if (!size)
        return AmountText(done);
    int percent = 100; // an empty file is complete
    // Truncation keeps 999 of 1000 at 99%; a done count at or above the size skips the division
    // and stays at 100.
    if (*size > 0 && done < *size)
        percent = static_cast<int>(
            std::trunc(static_cast<double>(done) / static_cast<double>(*size) * 100.0));
    return StringPrintf("%d%c [%s]", percent, '%', AmountText(done).c_str());
}

std::string FormatDuration(uint64_t seconds) {
    const uint64_t hours = seconds / 3600;
    const unsigned minutes = static_cast<unsigned>(seconds / 60 % 60);
    const unsigned rest = static_cast<unsigned>(seconds % 60);
    return StringPrintf("%02llu:%02u:%02u", static_cast<unsigned long long>(hours), minutes, rest);
}

std::string FormatDate(FileTime local, const std::string& locale) {
    const TimeLocale timeLocale(locale);
    std::string format = timeLocale.Info(D_FMT);
    if (format.empty())
        format = "%m/%d/%y";
    return timeLocale.Format(format, ToTm(local));
}

std::string FormatTime(FileTime local, bool withSeconds, const std::string& locale) {
    const TimeLocale timeLocale(locale);
    std::string format = ExpandedTimeFormat(timeLocale);
    if (!withSeconds)
        format = WithoutSecondsField(format);
    return timeLocale.Format(format, ToTm(local));
}

std::string FormatDateTime(FileTime local, bool withSeconds, const std::string& locale) {
    return FormatDate(local, locale) + " " + FormatTime(local, withSeconds, locale);
}

std::string WithoutSecondsField(std::string_view format) {
    // Find the seconds conversion (%S, or its alternative forms %OS and %ES) and where the
    // conversion before it ended.
    size_t previousEnd = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 >= format.size())
            continue;
        size_t j = i + 1;
        while (j < format.size() && (format[j] == 'O' || format[j] == 'E' || format[j] == '-' ||
                                     format[j] == '_' || format[j] == '0'))
            ++j;
        if (j >= format.size())
            break;
        // In "%I:%M:%S %p" previousEnd is 5, just after %M, so the colon before %S goes with it
        // and " %p" is kept. When the seconds are the first conversion, previousEnd is 0 and any
        // literal text before them goes too.
        if (format[j] == 'S') {
            std::string out(format.substr(0, previousEnd));
            out += format.substr(j + 1);
            return out;
        }
        // Jumping past the whole conversion makes %% count as one, so the S in %%S is not taken
        // for seconds.
        previousEnd = j + 1;
        i = j;
    }
    return std::string(format);
}

} // namespace torvik

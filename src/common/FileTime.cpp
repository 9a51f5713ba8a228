/*
 * Converts between calendar fields, 100-ns ticks since 1601 and Unix seconds. The calendar
 * arithmetic goes through a day count relative to 1970 and knows no time zone; only the two Unix
 * conversions consult the system's zone rules, through localtime_r and mktime. LocalNow takes the
 * same route and then adds the milliseconds.
 */
#include "common/FileTime.h"

#include <chrono>
#include <ctime>

namespace torvik {
namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian), valid for any year.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so a leap day falls at the end and shifts no later month.
    // January 1970 thus belongs to year 1969.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year era has 146097 days. For 1970-01-01: era 4, yoe 369, doy 306, doe 135080, and
    // 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil: day 0 gives doe 135080, yoe 369, doy 306 and mp 10, which is 1
// January 1970.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

} // namespace

FileTime FromLocalFields(const LocalFields& f) {
    // Normalise months first, then let day arithmetic carry the rest.
    int64_t year = f.Year;
    // Month 14 becomes February of the next year. Month 0 leaves remainder -1, which the
    // correction below turns into December of the year before.
    int64_t month = f.Month - 1;
    year += month / 12;
    month %= 12;
    if (month < 0) {
        month += 12;
        --year;
    }
    const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month + 1), 1) + (f.Day - 1);
    const int64_t seconds = ((days * 24 + f.Hour) * 60 + f.Minute) * 60 + f.Second;
    const int64_t since1601 = seconds + static_cast<int64_t>(kSecondsFrom1601To1970);
    // Times before 1601 have no unsigned tick count and are clamped to 0.
    if (since1601 < 0)
        return 0;
    return static_cast<uint64_t>(since1601) * kFileTimeTicksPerSecond +
           static_cast<uint64_t>(f.Milliseconds) * 10000ull;
}

LocalFields ToLocalFields(FileTime time) {
    LocalFields f;
    const int64_t totalSeconds = static_cast<int64_t>(time / kFileTimeTicksPerSecond) -
                                 static_cast<int64_t>(kSecondsFrom1601To1970);
    f.Milliseconds = static_cast<int>((time % kFileTimeTicksPerSecond) / 10000);
    int64_t days = totalSeconds / 86400;
    int64_t rest = totalSeconds % 86400;
    // Division truncates toward zero, so times before 1970 need a borrow: -1 second becomes day -1
    // and 86399, that is 23:59:59 on 31 December 1969.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    CivilFromDays(days, f.Year, f.Month, f.Day);
    f.Hour = static_cast<int>(rest / 3600);
    f.Minute = static_cast<int>(rest / 60 % 60);
    f.Second = static_cast<int>(rest % 60);
    // 1970-01-01 was a Thursday (4).
    f.DayOfWeek = static_cast<int>(((days % 7) + 11) % 7);
    return f;
}

FileTime LocalFromUnixSeconds(int64_t unixSeconds) {
    const time_t t = static_cast<time_t>(unixSeconds);
    tm local{};
    localtime_r(&t, &local);
    LocalFields f;
    f.Year = local.tm_year + 1900;
    f.Month = local.tm_mon + 1;
    f.Day = local.tm_mday;
    f.Hour = local.tm_hour;
    f.Minute = local.tm_min;
    f.Second = local.tm_sec;
    return FromLocalFields(f);
}

int64_t UnixSecondsFromLocal(FileTime local) {
    const LocalFields f = ToLocalFields(local);
    tm t{};
    t.tm_year = f.Year - 1900;
    t.tm_mon = f.Month - 1;
    t.tm_mday = f.Day;
    t.tm_hour = f.Hour;
    t.tm_min = f.Minute;
    t.tm_sec = f.Second;
    // -1 lets mktime decide whether daylight saving applies, because the local value does not
    // record it.
    t.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&t));
}

FileTime LocalNow() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const int64_t ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    // LocalFromUnixSeconds works in whole seconds, so the remainder is added here: 1500 ms gives
    // second 1 plus 5000000 ticks.
    return LocalFromUnixSeconds(ms / 1000) + static_cast<uint64_t>(ms % 1000) * 10000ull;
}

} // namespace torvik

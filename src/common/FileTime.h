#pragma once
// Local wall-clock times as 64-bit counts of 100-ns intervals since 1 January 1601, the form
// the logs, the scheduler and the state files use. Stored as two 32-bit halves, low first.

#include <cstdint>

namespace torvik {

using FileTime = uint64_t;

// Both halves 0xFFFFFFFF: "never".
constexpr FileTime kNever = 0xFFFFFFFFFFFFFFFFull;
constexpr uint64_t kFileTimeTicksPerSecond = 10000000ull;
constexpr uint64_t kFileTimeTicksPerMinute = 60 * kFileTimeTicksPerSecond;
// Seconds between 1601-01-01 and 1970-01-01.
constexpr uint64_t kSecondsFrom1601To1970 = 11644473600ull;

struct LocalFields {
    int Year = 1601;
    int Month = 1;     // 1..12
    int DayOfWeek = 1; // 0 Sunday .. 6 Saturday
    int Day = 1;       // 1..31
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int Milliseconds = 0;
};

// The current local time.
FileTime LocalNow();
// Local fields to a file time, without any time-zone shift (the value is already local).
// Out-of-range fields are normalised the way mktime does (Day 32 is the next month's 1st).
FileTime FromLocalFields(const LocalFields& fields);
LocalFields ToLocalFields(FileTime time);

// Local file time <-> UTC seconds since 1970 through the system's time-zone rules.
FileTime LocalFromUnixSeconds(int64_t unixSeconds);
int64_t UnixSecondsFromLocal(FileTime local);

inline uint32_t LowHalf(FileTime t) {
    return static_cast<uint32_t>(t & 0xFFFFFFFFu);
}
inline uint32_t HighHalf(FileTime t) {
    return static_cast<uint32_t>(t >> 32);
}
inline FileTime FromHalves(uint32_t low, uint32_t high) {
    return (static_cast<uint64_t>(high) << 32) | low;
}

} // namespace torvik

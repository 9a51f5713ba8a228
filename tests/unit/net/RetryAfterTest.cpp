// The Retry-After parser: delta-seconds, the HTTP date forms, and the values a careless or
// hostile server sends.

#include "net/RetryAfter.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace torvik {
namespace {

// Fri, 31 Dec 1999 23:59:50 GMT and a quarter second, in Unix milliseconds.
constexpr int64_t kArrival = 946684790250;

TEST(RetryAfterTest, ParsesSecondsAndDatesAndRefusesTheRest) {
    const struct {
        const char* Value;
        std::optional<uint64_t> WaitMs;
    } cases[] = {
        {"120", 120000},
        {" 2 ", 2000},
        {"0", 0},
        {"Fri, 31 Dec 1999 23:59:59 GMT", 8750},             // the wait runs from the arrival
        {"Friday, 31-Dec-99 23:59:59 GMT", 8750},            // the obsolete RFC 850 form
        {"Fri Dec 31 23:59:59 1999", 8750},                  // asctime
        {"Fri, 31 Dec 1999 23:59:00 GMT", 0},                // already past
        {"Sat, 01 Jan 2000 02:00:00 GMT", kMaxRetryAfterMs}, // more than the longest wait
        {"3600", kMaxRetryAfterMs},
        {"86400", kMaxRetryAfterMs},
        {"99999999999999999999999999999999", kMaxRetryAfterMs}, // beyond 64 bits
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {"1.5", std::nullopt},
        {"5s", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"soon", std::nullopt},
        {"Fri, 32 Dec 1999 23:59:59 GMT", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.Value + "\"");
        EXPECT_EQ(ParseRetryAfterMs(c.Value, kArrival), c.WaitMs);
    }
}

} // namespace
} // namespace torvik

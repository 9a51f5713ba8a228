/*
 * Reads a Retry-After value in two attempts: text made of digits alone counts as seconds, anything
 * else goes to the HTTP date parser. Both ways end at the same upper limit.
 */
#include "net/RetryAfter.h"

#include "common/Text.h"
#include "net/HttpWire.h"

#include <algorithm>

namespace torvik {

std::optional<uint64_t> ParseRetryAfterMs(std::string_view value, int64_t nowUnixMs) {
    const std::string_view text = Trim(value);
    if (text.empty())
        return std::nullopt;
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Any count of digits: a number too long for 64 bits is simply "very long".
        uint64_t seconds = 0;
        for (const char c : text) {
            seconds = seconds * 10 + static_cast<uint64_t>(c - '0');
            // Stopping at 3600 keeps the next multiplication far from overflow: "3599" gives
            // 3599000 ms, "3600" or a longer number gives the limit.
            if (seconds >= kMaxRetryAfterMs / 1000)
                return kMaxRetryAfterMs;
        }
        return seconds * 1000;
    }
    const std::optional<HttpDate> date = ParseHttpDate(text);
    if (!date)
        return std::nullopt;
    const int64_t dateMs = date->UnixSeconds * 1000;
    if (dateMs <= nowUnixMs)
        return 0;
    return std::min<uint64_t>(static_cast<uint64_t>(dateMs - nowUnixMs), kMaxRetryAfterMs);
}

} // namespace torvik

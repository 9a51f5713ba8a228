// Feeds arbitrary Retry-After values to its parser at a few arrival times. It must never crash,
// never ask for more than the longest wait it takes from a server, and a value of digits only
// must mean the same wait whenever it arrives.

#include "net/RetryAfter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const int64_t arrivals[] = {0, 946684799000, 4102444800000};
    std::optional<uint64_t> first;
    bool digitsOnly = size > 0;
    for (const char c : text)
        digitsOnly = digitsOnly && c >= '0' && c <= '9';
    for (const int64_t now : arrivals) {
        const std::optional<uint64_t> wait = torvik::ParseRetryAfterMs(text, now);
        if (wait && *wait > torvik::kMaxRetryAfterMs)
            std::abort();
        if (digitsOnly && (!wait || (first && *first != *wait)))
            std::abort();
        if (!first)
            first = wait;
    }
    return 0;
}

#pragma once
// RetryAfter: how long a server that answered 429 or 503 asked its clients to wait before they
// ask again (the Retry-After field of RFC 9110, 10.2.3): either delta-seconds ("120") or an
// HTTP date ("Fri, 31 Dec 1999 23:59:59 GMT"). A parser of bytes: no clock of its own, the
// caller passes the time the answer arrived.

#include <cstdint>
#include <optional>
#include <string_view>

namespace torvik {

// The longest wait taken from a server: a larger value (a misconfigured server, a date years
// ahead) would keep the download's new connections away for the rest of the program's run.
constexpr uint64_t kMaxRetryAfterMs = 3600ull * 1000;

// The wait in milliseconds from nowUnixMs (the time the answer arrived, in Unix milliseconds),
// at most kMaxRetryAfterMs; a date already past waits 0. nullopt for an empty, negative or
// otherwise unusable value, which the caller treats as no Retry-After at all.
[[nodiscard]] std::optional<uint64_t> ParseRetryAfterMs(std::string_view value, int64_t nowUnixMs);

} // namespace torvik

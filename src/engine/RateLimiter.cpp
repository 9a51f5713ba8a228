#include "engine/RateLimiter.h"

#include "engine/TrafficRestriction.h"

#include <algorithm>
#include <chrono>

namespace torvik {

namespace {

constexpr uint64_t kMicro = 1'000'000;

uint64_t SteadyMicros() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

RateLimiter::RateLimiter() : RateLimiter(SteadyMicros) {}

RateLimiter::RateLimiter(Clock clock) : clock_(std::move(clock)), rate_(kNoSpeedLimit) {
    lastUs_ = clock_();
}

void RateLimiter::SetRate(uint32_t bytesPerSecond) {
    const uint64_t now = clock_();
    std::lock_guard lock(mutex_);
    RefillLocked(now);
    rate_ = bytesPerSecond == 0 ? 1 : bytesPerSecond;
    tokens_ = std::min(tokens_, CapacityLocked());
}

uint32_t RateLimiter::Rate() const {
    std::lock_guard lock(mutex_);
    return rate_;
}

bool RateLimiter::IsLimited() const {
    return Rate() != kNoSpeedLimit;
}

uint64_t RateLimiter::CapacityLocked() const {
    // Tokens are millionths of a byte, so a rate in bytes per second adds `rate` tokens per
    // microsecond.
    return std::max<uint64_t>(kMicro, static_cast<uint64_t>(rate_) * (kMicro / kBucketDivisor));
}

void RateLimiter::RefillLocked(uint64_t now) {
    if (now <= lastUs_)
        return;
    const uint64_t capacity = CapacityLocked();
    // Only the time it takes to fill an empty bucket counts, which also keeps the product small.
    const uint64_t fillUs = capacity / std::max<uint64_t>(rate_, 1) + 1;
    const uint64_t elapsed = std::min(now - lastUs_, fillUs);
    tokens_ = std::min(capacity, tokens_ + elapsed * rate_);
    lastUs_ = now;
}

RateLimiter::Grant RateLimiter::Take(size_t wanted) {
    Grant grant;
    if (wanted == 0)
        return grant;
    const uint64_t now = clock_();
    std::lock_guard lock(mutex_);
    if (rate_ == kNoSpeedLimit) {
        grant.Bytes = wanted;
        return grant;
    }
    RefillLocked(now);
    const uint64_t capacity = CapacityLocked();
    // What is there is handed out, down to a small least grant: sections that each waited for
    // a whole bucket would take turns instead of reading side by side.
    const uint64_t least =
        std::min<uint64_t>(wanted, std::max<uint64_t>(1, capacity / kMicro / kLeastGrantDivisor));
    const uint64_t available = tokens_ / kMicro;
    if (available >= least) {
        const uint64_t bytes = std::min<uint64_t>(wanted, available);
        tokens_ -= bytes * kMicro;
        grant.Bytes = static_cast<size_t>(bytes);
        return grant;
    }
    const uint64_t rate = std::max<uint64_t>(rate_, 1);
    grant.WaitUs = (least * kMicro - tokens_ + rate - 1) / rate;
    return grant;
}

void RateLimiter::GiveBack(size_t bytes) {
    if (bytes == 0)
        return;
    std::lock_guard lock(mutex_);
    if (rate_ == kNoSpeedLimit)
        return;
    tokens_ = std::min(CapacityLocked(), tokens_ + static_cast<uint64_t>(bytes) * kMicro);
}

} // namespace torvik

#pragma once
// RateLimiter: the speed limit of one download, shared by all its sections.
//
// A token bucket: the bucket fills at the limit's rate and holds at most a twentieth of a
// second of it, so that however many sections read and however their number changes, the bytes
// handed out over any stretch of time T never exceed rate × T by more than two bucketfuls.
// A section takes a grant before each read and gives back what the read did not use.
//
// The clock is injectable so that the arithmetic can be checked without waiting.
//
// Thread contract: any thread; one mutex.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace torvik {

class RateLimiter {
  public:
    // Microseconds of a monotonic clock.
    using Clock = std::function<uint64_t()>;
    // The bucket holds this fraction of a second of the rate (1 / kBucketDivisor).
    static constexpr uint64_t kBucketDivisor = 20;
    // A grant is at least this fraction of a bucketful (or the whole wish when it is smaller).
    static constexpr uint64_t kLeastGrantDivisor = 16;

    RateLimiter();
    explicit RateLimiter(Clock clock);

    // Bytes per second; kNoSpeedLimit (all ones) removes the limit. 0 lets one byte a second
    // through, so that a download is never held for good.
    void SetRate(uint32_t bytesPerSecond);
    uint32_t Rate() const;
    bool IsLimited() const;

    struct Grant {
        size_t Bytes = 0;    // bytes that may be read now; 0: wait first
        uint64_t WaitUs = 0; // when Bytes is 0: how long until a grant is possible
    };
    // Up to wanted bytes, as many as the bucket holds (never more than a bucketful); nothing
    // while it holds less than the least grant. Without a limit every wish is granted.
    Grant Take(size_t wanted);
    // Returns the part of a grant that a read did not use.
    void GiveBack(size_t bytes);

  private:
    void RefillLocked(uint64_t now);
    uint64_t CapacityLocked() const;

    Clock clock_;
    mutable std::mutex mutex_;
    uint32_t rate_;       // guarded by mutex_
    uint64_t tokens_ = 0; // guarded by mutex_; in millionths of a byte
    uint64_t lastUs_ = 0; // guarded by mutex_
};

} // namespace torvik

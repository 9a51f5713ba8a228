#pragma once
// SpeedMeter: the rolling bytes-per-second figure of one download (or one section), shown to
// the user and read by the split decision and by the download manager's speed history.
//
// Every second (the interval) the bytes added since the last sample become one sample; the
// figure is the running mean of the samples since the last trend restart. When a whole window
// of samples lies on one side of the mean (the speed rose or fell for good), the mean starts
// again from the newest sample.
//
// Thread contract: any thread. All section threads of a download add to one meter while the
// interface and the manager read it; every operation takes the meter's lock.

#include <cstdint>
#include <mutex>

namespace torvik {

class SpeedMeter {
  public:
    // Milliseconds of a monotonic clock; replaceable so that tests control time.
    using Clock = uint64_t (*)();

    static constexpr int kSlots = 10;
    static constexpr uint32_t kDefaultIntervalMs = 1000;
    static constexpr int kDefaultWindow = 5;

    explicit SpeedMeter(Clock clock = nullptr);
    SpeedMeter(const SpeedMeter&) = delete;
    SpeedMeter& operator=(const SpeedMeter&) = delete;

    // Sets the sampling interval and resets the meter.
    void SetInterval(uint32_t milliseconds);
    // Only windows below the slot count are taken; others leave the meter unchanged.
    void SetWindow(int samples);
    void Reset();
    void Add(uint64_t bytes);
    // Bytes per second: before the first sample since a reset, the bytes so far over the time
    // so far (0 when no time has passed); afterwards the running mean.
    uint64_t Current();

    int Window() const;

  private:
    void SampleLocked(uint64_t now);

    const Clock clock_;
    mutable std::mutex mutex_;
    // Guarded by mutex_:
    int sampleCount_ = 0;
    uint64_t average_ = 0;
    int ringIndex_ = 0;
    int window_ = kDefaultWindow;
    uint64_t samples_[kSlots] = {};
    uint32_t interval_ = kDefaultIntervalMs;
    uint64_t lastSample_ = 0;
    uint64_t bytes_ = 0;
};

} // namespace torvik

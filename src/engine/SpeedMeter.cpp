/*
 * Turns byte counts into a bytes-per-second figure by lazy sampling: no timer runs, so an interval
 * is closed by whichever Add or Current call comes after it has passed. Both go through
 * SampleLocked, which expects the caller to hold the lock.
 */
#include "engine/SpeedMeter.h"

#include "common/TickTimer.h"

namespace torvik {

SpeedMeter::SpeedMeter(Clock clock) : clock_(clock ? clock : &TickTimer::NowMs) {
    SetInterval(kDefaultIntervalMs);
    SetWindow(kDefaultWindow);
}

void SpeedMeter::SetInterval(uint32_t milliseconds) {
    {
        // The lock ends with this block because Reset locks the same mutex, which is not
        // recursive; calling it with the lock held would deadlock.
        std::lock_guard lock(mutex_);
        interval_ = milliseconds;
    }
    Reset();
}

void SpeedMeter::SetWindow(int samples) {
    if (samples >= kSlots)
        return;
    std::lock_guard lock(mutex_);
    window_ = samples;
    ringIndex_ = 0;
    average_ = 0;
}

void SpeedMeter::Reset() {
    std::lock_guard lock(mutex_);
    lastSample_ = clock_();
    bytes_ = 0;
    sampleCount_ = 0;
    average_ = 0;
    ringIndex_ = 0;
}

void SpeedMeter::Add(uint64_t bytes) {
    std::lock_guard lock(mutex_);
    // Closes an overdue interval first, so the new bytes count toward the next sample.
    SampleLocked(clock_());
    bytes_ += bytes;
}

uint64_t SpeedMeter::Current() {
    std::lock_guard lock(mutex_);
    const uint64_t now = clock_();
    SampleLocked(now);
    if (ringIndex_ != 0)
        return average_;
    // No sample yet: 3000 bytes in 500 ms give 6000. A clock that stepped back counts as no time.
    const uint64_t elapsed = now > lastSample_ ? now - lastSample_ : 0;
    if (elapsed == 0)
        return 0;
    return static_cast<uint64_t>(static_cast<double>(bytes_) / static_cast<double>(elapsed) *
                                 1000.0);
}

int SpeedMeter::Window() const {
    std::lock_guard lock(mutex_);
    return window_;
}

void SpeedMeter::SampleLocked(uint64_t now) {
    const uint64_t elapsed = now > lastSample_ ? now - lastSample_ : 0;
    if (elapsed <= interval_ || elapsed == 0)
        return;

    // The ring never runs past its slots, whatever the window.
    if (ringIndex_ > window_ || ringIndex_ >= kSlots) {
        if (window_ > 0) {
            bool anyBelow = false;
            bool anyAbove = false;
            for (int i = 0; i < window_; ++i) {
                anyBelow = anyBelow || samples_[i] < average_;
                anyAbove = anyAbove || samples_[i] > average_;
            }
            if (!anyBelow || !anyAbove)
                sampleCount_ = 0; // the trend changed: the next sample restarts the mean
        } else {
            sampleCount_ = 0;
        }
        ringIndex_ = 0;
    }

    const auto sample =
        static_cast<uint64_t>(static_cast<double>(bytes_) / static_cast<double>(elapsed) * 1000.0);
    samples_[ringIndex_] = sample;
    ++ringIndex_;
    ++sampleCount_;
    const double count = sampleCount_;
    // With mean 100, count 4 and sample 200 this gives 75 + 50 = 125. With count 1 the old mean
    // drops out.
    average_ = static_cast<uint64_t>(static_cast<double>(average_) * (count - 1) / count +
                                     static_cast<double>(sample) / count);
    lastSample_ = now;
    bytes_ = 0;
}

} // namespace torvik

#pragma once
// A stamp of the monotonic millisecond clock; the difference of two stamps is the elapsed time.
// 64-bit, so it never wraps.

#include <chrono>
#include <cstdint>

namespace torvik {

class TickTimer {
  public:
    static uint64_t NowMs() {
        using namespace std::chrono;
        return static_cast<uint64_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }

    TickTimer() : stamp_(NowMs()) {}
    explicit TickTimer(uint64_t stampMs) : stamp_(stampMs) {}

    void Restart() { stamp_ = NowMs(); }
    uint64_t Stamp() const { return stamp_; }
    uint64_t ElapsedMs() const {
        const uint64_t now = NowMs();
        return now > stamp_ ? now - stamp_ : 0;
    }

  private:
    uint64_t stamp_;
};

} // namespace torvik

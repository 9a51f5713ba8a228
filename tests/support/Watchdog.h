#pragma once
// Watchdog: ends a test program that hangs. A test arms it with a deadline before steps that
// could deadlock; when the deadline passes before Disarm (or the destructor), it prints what
// the test was doing and ends the process with exit code 1, so that a deadlock fails the test
// with a message instead of hanging it until the runner's time-out. Each test runs in a process
// of its own (gtest_discover_tests), so only the hanging test fails.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace torvik::test {

class Watchdog {
  public:
    Watchdog(std::chrono::milliseconds timeout, std::string what)
        : what_(std::move(what)), thread_([this, timeout] { Watch(timeout); }) {}
    ~Watchdog() { Disarm(); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // What the test does now, for the message.
    void Step(std::string what) {
        std::lock_guard lock(mutex_);
        what_ = std::move(what);
    }
    void Disarm() {
        {
            std::lock_guard lock(mutex_);
            disarmed_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

  private:
    void Watch(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (changed_.wait_for(lock, timeout, [this] { return disarmed_; }))
            return;
        std::fprintf(stderr, "Watchdog: deadline of %lld ms passed while: %s\n",
                     static_cast<long long>(timeout.count()), what_.c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::string what_;      // guarded by mutex_
    bool disarmed_ = false; // guarded by mutex_
    std::thread thread_;
};

} // namespace torvik::test

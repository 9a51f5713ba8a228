#include "common/PooledThread.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <latch>
#include <memory>
#include <vector>

namespace torvik {
namespace {

// Sets a promise when the job's captures are destroyed.
struct CaptureGone {
    explicit CaptureGone(std::promise<void>& gone) : Gone(gone) {}
    ~CaptureGone() { Gone.set_value(); }
    CaptureGone(const CaptureGone&) = delete;
    CaptureGone& operator=(const CaptureGone&) = delete;
    std::promise<void>& Gone;
};

TEST(PooledThread, JoinReturnsAfterTheJobAndWhatItCapturedAreGone) {
    auto captured = std::make_shared<int>(7);
    std::weak_ptr<int> watch = captured;
    std::atomic<int> seen{0};
    PooledThread thread([&seen, held = std::move(captured)] { seen.store(*held); });
    thread.Join();
    EXPECT_EQ(seen.load(), 7);
    EXPECT_TRUE(watch.expired()) << "the job's captures outlived Join()";
    EXPECT_FALSE(thread.Joinable());
}

// The download list's pattern: a worker ends, is joined, and the next download starts one.
TEST(PooledThread, AJobStartedAfterAJoinRunsOnTheThreadTheLastJobLeft) {
    std::thread::id first;
    std::thread::id second;
    PooledThread one([&first] { first = std::this_thread::get_id(); });
    one.Join();
    PooledThread two([&second] { second = std::this_thread::get_id(); });
    two.Join();
    EXPECT_EQ(first, second);
    EXPECT_NE(first, std::this_thread::get_id());
}

// No parked thread is free while the others wait: each job gets a thread of its own.
TEST(PooledThread, JobsThatWaitForEachOtherAllRunAtOnce) {
    constexpr int kJobs = 24;
    std::latch allRunning(kJobs);
    std::vector<PooledThread> threads;
    for (int i = 0; i < kJobs; ++i)
        threads.emplace_back([&allRunning] { allRunning.arrive_and_wait(); });
    for (PooledThread& thread : threads)
        thread.Join();
    SUCCEED();
}

// A finished job's thread goes on to other jobs: the finished one must not claim it, or a
// download would take another download's worker for its own.
TEST(PooledThread, IdNamesTheRunningThreadOnlyWhileTheJobRuns) {
    std::promise<std::thread::id> running;
    std::promise<void> release;
    std::promise<void> gone;
    PooledThread thread([&running, &release, guard = std::make_shared<CaptureGone>(gone)] {
        running.set_value(std::this_thread::get_id());
        release.get_future().wait();
    });
    const std::thread::id runner = running.get_future().get();
    EXPECT_EQ(thread.Id(), runner);
    release.set_value();
    gone.get_future().wait(); // the job has returned, but is not joined yet
    EXPECT_EQ(thread.Id(), std::thread::id());
    EXPECT_TRUE(thread.Joinable());
    thread.Join();
}

TEST(PooledThreadDeathTest, AThreadDestroyedBeforeItWasJoinedEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH({ PooledThread thread([] {}); },
                 "a pooled thread is destroyed before it was joined");
}

} // namespace
} // namespace torvik

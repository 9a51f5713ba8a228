#pragma once
// PooledThread: runs one job on a thread of its own, as std::thread does, but the system
// thread behind it is not ended when the job returns: it waits, parked, for the next job of any
// PooledThread in the process. A download runs a worker and a section thread for each file;
// on a list of many small files, making and ending those threads cost more than the transfers.
//
// Like std::thread: the job starts at construction, Join() waits for it, a joinable object must
// be joined before it is destroyed or assigned, and a job that throws ends the process. Unlike
// it: Id() names the system thread only while the job runs (that thread goes on to other jobs
// afterwards, and must not look like this one's), and the job's function, with what it
// captured, is destroyed before Join() returns.
//
// Parked threads end after kIdleLimit without a job; at most kMostParked wait at once.
//
// Thread contract: one object is used by one thread at a time, as std::thread; the pool behind
// it is shared by all threads.

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace torvik {

class PooledThread {
  public:
    static constexpr std::chrono::seconds kIdleLimit{10};
    static constexpr int kMostParked = 64;

    PooledThread() = default;
    // Throws std::system_error when no parked thread is free and no new one can be made.
    explicit PooledThread(std::function<void()> job);
    ~PooledThread();
    PooledThread(PooledThread&& other) noexcept;
    PooledThread& operator=(PooledThread&& other) noexcept;
    PooledThread(const PooledThread&) = delete;
    PooledThread& operator=(const PooledThread&) = delete;

    bool Joinable() const { return job_ != nullptr; }
    void Join();
    // The system thread running the job, or an empty id once the job has returned.
    std::thread::id Id() const;

    struct Job; // shared by the object and the thread that runs it

  private:
    std::shared_ptr<Job> job_;
};

} // namespace torvik

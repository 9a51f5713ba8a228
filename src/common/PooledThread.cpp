#include "common/PooledThread.h"

#include "common/Check.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace torvik {

struct PooledThread::Job {
    std::function<void()> Work;
    std::atomic<std::thread::id> Runner{};
    std::mutex Mutex;
    std::condition_variable Ended;
    bool Finished = false; // guarded by Mutex
};

namespace {

using JobPtr = std::shared_ptr<PooledThread::Job>;

void Execute(PooledThread::Job& job) {
    job.Runner.store(std::this_thread::get_id());
    job.Work();
    job.Runner.store(std::thread::id());
    job.Work = nullptr; // what the job captured goes before its joiner goes on
}

void MarkFinished(PooledThread::Job& job) {
    {
        std::lock_guard lock(job.Mutex);
        job.Finished = true;
    }
    job.Ended.notify_all();
}

class ThreadPool {
  public:
    // Never destroyed: parked threads may still wait on it while the process exits.
    static ThreadPool& Instance() {
        static ThreadPool* pool = new ThreadPool;
        return *pool;
    }

    void Run(JobPtr job) {
        {
            std::lock_guard lock(mutex_);
            if (!parked_.empty()) {
                Parked* parked = parked_.back(); // the most recent: its stack is still warm
                parked_.pop_back();
                parked->Next = std::move(job);
                parked->Wake.notify_one();
                return;
            }
        }
        std::thread([this, first = std::move(job)]() mutable { Loop(std::move(first)); }).detach();
    }

  private:
    struct Parked {
        std::condition_variable Wake;
        JobPtr Next; // guarded by the pool's mutex_
    };

    void Loop(JobPtr job) {
        Parked self;
        for (;;) {
            Execute(*job);
            // Parked before the joiner hears of the end: a job it starts next finds this
            // thread waiting.
            bool parked = false;
            {
                std::lock_guard lock(mutex_);
                if (parked_.size() < static_cast<size_t>(PooledThread::kMostParked)) {
                    parked_.push_back(&self);
                    parked = true;
                }
            }
            MarkFinished(*job);
            job.reset();
            if (!parked)
                return;
            std::unique_lock lock(mutex_);
            if (!self.Wake.wait_for(lock, PooledThread::kIdleLimit,
                                    [&self] { return self.Next != nullptr; })) {
                parked_.erase(std::find(parked_.begin(), parked_.end(), &self));
                return;
            }
            job = std::move(self.Next);
        }
    }

    std::mutex mutex_;
    std::vector<Parked*> parked_; // guarded by mutex_
};

} // namespace

PooledThread::PooledThread(std::function<void()> job) : job_(std::make_shared<Job>()) {
    job_->Work = std::move(job);
    try {
        ThreadPool::Instance().Run(job_);
    } catch (...) {
        job_.reset();
        throw;
    }
}

PooledThread::~PooledThread() {
    TORVIK_CHECK(!Joinable(), "a pooled thread is destroyed before it was joined");
}

PooledThread::PooledThread(PooledThread&& other) noexcept : job_(std::move(other.job_)) {}

PooledThread& PooledThread::operator=(PooledThread&& other) noexcept {
    TORVIK_CHECK(!Joinable(), "a pooled thread is replaced before it was joined");
    job_ = std::move(other.job_);
    return *this;
}

void PooledThread::Join() {
    TORVIK_CHECK(Joinable(), "a pooled thread without a job is joined");
    TORVIK_CHECK(Id() != std::this_thread::get_id(), "a pooled thread joins itself");
    {
        std::unique_lock lock(job_->Mutex);
        job_->Ended.wait(lock, [this] { return job_->Finished; });
    }
    job_.reset();
}

std::thread::id PooledThread::Id() const {
    return job_ ? job_->Runner.load() : std::thread::id();
}

} // namespace torvik

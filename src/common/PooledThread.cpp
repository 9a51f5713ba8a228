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
        std::shared_ptr<Parked> parked;
        {
            std::lock_guard lock(mutex_);
            if (!parked_.empty()) {
                parked = std::move(parked_.back()); // the most recent: its stack is still warm
                parked_.pop_back();
            }
        }
        if (parked) {
            // Handed over under the parked thread's own lock, so that it wakes without
            // waiting for the pool's.
            {
                std::lock_guard lock(parked->Mutex);
                parked->Next = std::move(job);
            }
            parked->Wake.notify_one();
            return;
        }
        std::thread([this, first = std::move(job)]() mutable { Loop(std::move(first)); }).detach();
    }

  private:
    struct Parked {
        std::mutex Mutex;
        std::condition_variable Wake;
        JobPtr Next; // guarded by Mutex
    };

    void Loop(JobPtr job) {
        const auto self = std::make_shared<Parked>();
        for (;;) {
            Execute(*job);
            // Parked before the joiner hears of the end: a job it starts next finds this
            // thread waiting.
            const bool parked = Park(self);
            MarkFinished(*job);
            job.reset();
            if (!parked)
                return;
            job = WaitForJob(*self);
            if (!job)
                return;
        }
    }

    bool Park(const std::shared_ptr<Parked>& self) {
        std::lock_guard lock(mutex_);
        if (parked_.size() >= static_cast<size_t>(PooledThread::kMostParked))
            return false;
        parked_.push_back(self);
        return true;
    }

    // The next job, or null once the thread has waited kIdleLimit for none and may end.
    JobPtr WaitForJob(Parked& self) {
        {
            std::unique_lock lock(self.Mutex);
            if (self.Wake.wait_for(lock, PooledThread::kIdleLimit,
                                   [&self] { return self.Next != nullptr; }))
                return std::move(self.Next);
        }
        {
            std::lock_guard lock(mutex_);
            const auto it = std::find_if(parked_.begin(), parked_.end(),
                                         [&self](const auto& p) { return p.get() == &self; });
            if (it != parked_.end()) {
                parked_.erase(it);
                return nullptr;
            }
        }
        // A job was handed to this thread just as its wait ran out: it is on its way.
        std::unique_lock lock(self.Mutex);
        self.Wake.wait(lock, [&self] { return self.Next != nullptr; });
        return std::move(self.Next);
    }

    std::mutex mutex_;
    std::vector<std::shared_ptr<Parked>> parked_; // guarded by mutex_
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

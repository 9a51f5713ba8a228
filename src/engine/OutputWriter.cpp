#include "engine/OutputWriter.h"

#include <algorithm>
#include <cerrno>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace torvik {

namespace {

// The mappings of released blocks, kept for the next blocks of the same size: a list of small
// files would otherwise map and unmap a block for every file, and every unmap interrupts each
// processor the program runs on. At most kMostBytes stay mapped for it.
class FreeMappings {
  public:
    static constexpr size_t kMostBytes = 4u << 20;

    // Never destroyed: a block may be released while the process ends.
    static FreeMappings& Get() {
        static FreeMappings* const mappings = new FreeMappings;
        return *mappings;
    }
    // A kept mapping of exactly capacity bytes, or null.
    void* Take(size_t capacity) {
        std::lock_guard lock(mutex_);
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->second != capacity)
                continue;
            void* pages = it->first;
            kept_.erase(it);
            bytes_ -= capacity;
            return pages;
        }
        return nullptr;
    }
    // False when there is no room: the caller unmaps the pages.
    bool Keep(void* pages, size_t capacity) {
        std::lock_guard lock(mutex_);
        if (bytes_ + capacity > kMostBytes)
            return false;
        kept_.emplace_back(pages, capacity);
        bytes_ += capacity;
        return true;
    }

  private:
    std::mutex mutex_;
    std::vector<std::pair<void*, size_t>> kept_; // guarded by mutex_
    size_t bytes_ = 0;                           // guarded by mutex_
};

} // namespace

DataBlock::~DataBlock() {
    Release();
}

bool DataBlock::Reserve(size_t capacity) {
    if (capacity == capacity_ && data_ != nullptr)
        return true;
    Release();
    void* pages = FreeMappings::Get().Take(capacity);
    if (pages == nullptr)
        pages =
            ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        return false;
    data_ = static_cast<char*>(pages);
    capacity_ = capacity;
    return true;
}

void DataBlock::Release() {
    if (data_ != nullptr && !FreeMappings::Get().Keep(data_, capacity_))
        ::munmap(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
    Filled = 0;
}

OutputWriter::~OutputWriter() {
    std::unique_lock lock(mutex_);
    work_.notify_all();
    if (thread_.Joinable()) {
        lock.unlock();
        thread_.Join();
    }
}

void OutputWriter::Attach() {
    std::lock_guard lock(mutex_);
    ++streams_;
}

bool OutputWriter::StartThreadLocked() {
    if (running_)
        return true;
    // The thread of an earlier run has left its loop; it only has to return.
    if (thread_.Joinable())
        thread_.Join();
    try {
        thread_ = PooledThread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    running_ = true;
    return true;
}

void OutputWriter::Detach() {
    std::lock_guard lock(mutex_);
    --streams_;
    if (streams_ == 0)
        work_.notify_all();
}

DataBlock* OutputWriter::TakeFreeBlock(WriteStream& stream, BlockPlan plan) {
    const size_t count = std::clamp(plan.Count, size_t{1}, kMaxBlocksPerSection);
    size_t slot = 0;
    bool unusedLeft = false;
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            for (slot = 0; slot < count && stream.queued_[slot]; ++slot) {
            }
            if (slot < count)
                break;
            stream.waiting_ = true;
            // With 16 blocks and WakeFree 8, wakeAt_ is 8: the section sleeps until at most 8 are
            // queued. wakeAt_ is always below count, so a slot within the plan is free on waking.
            stream.wakeAt_ = count - std::clamp(plan.WakeFree, size_t{1}, count);
            stream.returned_.wait(lock, [&stream] { return !stream.waiting_; });
        }
        for (size_t i = count; i < kMaxBlocksPerSection; ++i)
            unusedLeft = unusedLeft || (stream.blocks_[i].Data() != nullptr && !stream.queued_[i]);
    }
    if (unusedLeft) {
        // The plan shrank (more sections run): give back what it no longer uses. A queued
        // block is given back by a later call, once it has been written.
        std::lock_guard lock(mutex_);
        for (size_t i = count; i < kMaxBlocksPerSection; ++i)
            if (!stream.queued_[i])
                stream.blocks_[i].Release();
    }
    // The slot stays free without the lock, since only this section's own thread queues its
    // blocks.
    DataBlock& block = stream.blocks_[slot];
    if (!block.Reserve(plan.Size))
        return nullptr;
    block.Filled = 0;
    return &block;
}

void OutputWriter::Submit(WriteStream& stream, DataBlock& block, bool writeHere) {
    if (block.Filled == 0)
        return;
    const size_t slot = static_cast<size_t>(&block - stream.blocks_);
    if (writeHere)
        Flush(stream); // positions advance in order
    {
        std::lock_guard lock(mutex_);
        // The thread starts with the first block handed over, so that a download whose data
        // its sections write themselves never starts one.
        if (!writeHere && StartThreadLocked()) {
            stream.queued_[slot] = true;
            ++stream.queuedCount_;
            jobs_.push_back({&stream, slot});
            work_.notify_one();
            return;
        }
    }
    Write(stream, block);
}

void OutputWriter::Flush(WriteStream& stream) {
    std::unique_lock lock(mutex_);
    while (stream.queuedCount_ > 0) {
        stream.waiting_ = true;
        stream.wakeAt_ = 0;
        stream.returned_.wait(lock, [&stream] { return !stream.waiting_; });
    }
}

bool OutputWriter::IsWaiting(const WriteStream& stream) {
    std::lock_guard lock(mutex_);
    return stream.waiting_;
}

void OutputWriter::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return !jobs_.empty() || streams_ == 0; });
        // Queued jobs are finished even when no stream is left; the thread ends only when both are
        // gone.
        if (jobs_.empty()) {
            running_ = false;
            return;
        }
        const Job job = jobs_.front();
        jobs_.pop_front();
        lock.unlock();
        Write(*job.Stream, job.Stream->blocks_[job.Slot]);
        lock.lock();
        HandBack(*job.Stream, job.Slot);
    }
}

void OutputWriter::Write(WriteStream& stream, DataBlock& block) {
    // After a failed write the stream's later data must not land beyond the gap.
    if (stream.error_.load() != 0)
        return;
    int error = 0;
    {
        std::shared_lock lock(fdMutex_);
        size_t done = 0;
        // pwrite may write less than asked. For 65536 bytes at 1048576, a first result of 40000
        // leaves 25536 to write at 1088576.
        while (done < block.Filled) {
            const ssize_t n =
                ::pwrite(fd_, block.Data() + done, block.Filled - done,
                         static_cast<off_t>(block.Position) + static_cast<off_t>(done));
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            error = n < 0 ? errno : EIO;
            break;
        }
    }
    blocksWritten_.fetch_add(1);
    if (error != 0) {
        stream.error_.store(error);
        return;
    }
    // Reached only when the whole block was written; a partly written block leaves the position at
    // its old value.
    stream.position_.store(block.Position + static_cast<int64_t>(block.Filled));
}

void OutputWriter::HandBack(WriteStream& stream, size_t slot) {
    stream.queued_[slot] = false;
    --stream.queuedCount_;
    // Run calls this after Write, so a section released from Flush already sees the new position
    // or the error. Clearing waiting_ is what ends the wait; a spurious wake-up finds it still
    // set.
    if (stream.waiting_ && stream.queuedCount_ <= stream.wakeAt_) {
        stream.waiting_ = false;
        stream.returned_.notify_one();
    }
}

} // namespace torvik

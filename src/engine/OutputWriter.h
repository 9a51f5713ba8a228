#pragma once
// OutputWriter: the one thread that writes the received data of a download into its output
// file, so that the sections' threads only read from the network.
//
// Writes into one file are serialised by the system anyway (one writer at a time per file), and
// many threads that each write for themselves spend their time queueing for that turn. Here
// every section fills blocks of its own (two to eight per section, cut from the number of
// sections so that the memory of a download stays bounded), hands each full block to the writer
// and goes on filling another; when all are still queued it waits for some to come back. The writer
// writes the blocks in the order they came, and only after a block is on disk does it advance the
// section's position past it: a recorded position never claims bytes that were not written. The
// first failed write of a section is kept (its errno), and nothing of that section after it is
// written.
//
// Memory: blocks are mapped pages of their own, outside the allocator; pages a slow section
// never fills are never touched, and a section's blocks are given back when its thread ends
// (up to 4 MiB of them stay mapped in the process for the next blocks of their size).
//
// Owner: the SectionedDownloader, which outlives every stream. Threads: a stream is used by
// its section's thread only; Attach, Detach, Submit, TakeFreeBlock and Flush are called from
// section threads; the writer's own thread runs while streams are attached (it starts with the
// first block handed over, and ends when the last stream has gone and nothing is queued).

#include "common/PooledThread.h"
#include "engine/TrafficRestriction.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace torvik {

// A buffer of mapped pages (none until Reserve); the pages count as memory only once written.
class DataBlock {
  public:
    DataBlock() = default;
    ~DataBlock();
    DataBlock(const DataBlock&) = delete;
    DataBlock& operator=(const DataBlock&) = delete;

    // Makes the block exactly capacity bytes (keeping it when it already is); false when the
    // system has no memory for it, which leaves it empty.
    [[nodiscard]] bool Reserve(size_t capacity);
    char* Data() const { return data_; }
    size_t Capacity() const { return capacity_; }

    // Gives the block's pages back (kept for a later block of its size while there is room,
    // else unmapped); it is empty afterwards.
    void Release();

    int64_t Position = 0; // the file offset of Data()[0]
    size_t Filled = 0;    // bytes of data from Data()

  private:
    char* data_ = nullptr;
    size_t capacity_ = 0;
};

// How a section's blocks are cut. A section reads into blocks of at most kMaxBlockSize (a
// single connection gains nothing from larger reads) and at least kMinBlockSize (fewer, larger
// writes); with more sections the blocks get smaller and fewer, so that a download keeps at
// most 4 MiB in them up to 4 sections and 2 MiB from 8 to 16 (beyond, two blocks of
// kMinBlockSize per section). Every hand-over between the threads costs, far more so on a
// virtual machine, where waking a thread on another processor exits to the host; so a section
// that waits is woken only once several of its blocks are free again: both when it has two
// (the writer has the other sections' blocks meanwhile), half of them when it has more. A lone
// connection thus wakes once per two megabytes rather than once per block.
constexpr size_t kMinBlocksPerSection = 2;
constexpr size_t kMaxBlocksPerSection = 16;
constexpr size_t kMinBlockSize = 64 * 1024;
constexpr size_t kMaxBlockSize = kSectionReadBufferSize;
// Two blocks of every section together: what decides the size of a block.
constexpr size_t kBlockPairBudget = 2 * 1024 * 1024;

struct BlockPlan {
    size_t Size = kMinBlockSize;            // bytes of each block
    size_t Count = kMinBlocksPerSection;    // blocks of each section
    size_t WakeFree = kMinBlocksPerSection; // free blocks that end a section's wait
};

// The blocks of each section when `sections` sections run at once.
constexpr BlockPlan BlockPlanFor(size_t sections) {
    const size_t n = sections == 0 ? 1 : sections;
    const size_t half = kBlockPairBudget / (kMinBlocksPerSection * n);
    BlockPlan plan;
    plan.Size = half < kMinBlockSize ? kMinBlockSize : half > kMaxBlockSize ? kMaxBlockSize : half;
    plan.Size = plan.Size / 4096 * 4096;
    const size_t count = kMaxBlocksPerSection / n;
    plan.Count = count < kMinBlocksPerSection ? kMinBlocksPerSection : count;
    plan.WakeFree = plan.Count == kMinBlocksPerSection ? plan.Count : plan.Count / 2;
    return plan;
}

class OutputWriter;

// The blocks of one section thread and what the writer reports back to it.
class WriteStream {
  public:
    // position: the section's position, advanced by the writer as blocks reach the disk.
    explicit WriteStream(std::atomic<int64_t>& position) : position_(position) {}
    WriteStream(const WriteStream&) = delete;
    WriteStream& operator=(const WriteStream&) = delete;

    // The errno of the first failed write of this stream, 0 while none failed.
    int Error() const { return error_.load(); }

  private:
    friend class OutputWriter;

    std::atomic<int64_t>& position_;
    std::atomic<int> error_{0};
    DataBlock blocks_[kMaxBlocksPerSection];
    // Guarded by the writer's mutex:
    bool queued_[kMaxBlocksPerSection] = {};
    size_t queuedCount_ = 0;
    bool waiting_ = false; // the section waits for blocks to come back
    size_t wakeAt_ = 0;    // ... until no more than this many are queued
    std::condition_variable returned_;
};

class OutputWriter {
  public:
    // fd is read under fdMutex (shared) around every write; both belong to the owner.
    OutputWriter(std::shared_mutex& fdMutex, const int& fd) : fdMutex_(fdMutex), fd_(fd) {}
    // Waits for the writer's thread; every stream must have been detached.
    ~OutputWriter();
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    // A section thread begins to write (its stream lives until Detach). When the writer's
    // thread cannot be started, blocks are written by Submit itself until one can.
    void Attach();
    // After Flush of the section's stream; the writer's thread ends when no section is left.
    void Detach();

    // A block of the stream that is not queued, cut as the plan says; when all blocks of the
    // plan are queued, waits until half of them have come back. Blocks the plan no longer
    // uses are unmapped. Null when no memory could be had for it.
    [[nodiscard]] DataBlock* TakeFreeBlock(WriteStream& stream, BlockPlan plan);
    // Queues the block (a block from TakeFreeBlock, with Position and Filled set); an empty
    // block is simply handed back. With writeHere the caller writes it itself, after the blocks
    // of the stream that are still queued.
    void Submit(WriteStream& stream, DataBlock& block, bool writeHere = false);
    // Waits until no block of the stream is queued: its position then covers all it submitted.
    void Flush(WriteStream& stream);

    // Blocks written so far, and whether the section of a stream waits for its blocks (tests
    // look at both).
    uint64_t BlocksWritten() const { return blocksWritten_.load(); }
    bool IsWaiting(const WriteStream& stream);

  private:
    struct Job {
        WriteStream* Stream = nullptr;
        size_t Slot = 0;
    };

    void Run();
    // Starts the writer's thread unless it runs; false when it cannot be started. Under mutex_.
    [[nodiscard]] bool StartThreadLocked();
    // Writes one block of the stream unless it failed before; the caller holds no lock.
    void Write(WriteStream& stream, DataBlock& block);
    void HandBack(WriteStream& stream, size_t slot); // under mutex_

    std::shared_mutex& fdMutex_;
    const int& fd_;

    std::mutex mutex_;
    std::condition_variable work_; // a job was queued or the last stream left
    std::deque<Job> jobs_;         // guarded by mutex_
    size_t streams_ = 0;           // guarded by mutex_: attached streams
    bool running_ = false;         // guarded by mutex_: the thread runs its loop
    PooledThread thread_;          // started and joined under mutex_
    std::atomic<uint64_t> blocksWritten_{0};
};

} // namespace torvik

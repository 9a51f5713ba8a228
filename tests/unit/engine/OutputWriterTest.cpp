/*
 * Checks the writer that puts the blocks of several download sections into one file. A section
 * ties a WriteStream to its position counter, attaches, then repeatedly takes a free block, fills
 * it and submits it; it flushes before it detaches. The writer works through the queue in the
 * background and moves the position only after a block is written, so the position tells how far
 * the file can be relied on. The tests hold the descriptor's lock exclusively to stop all writing,
 * which lets them look at queued blocks and waiting sections without depending on timing.
 */
#include "engine/OutputWriter.h"

#include "support/TempFolder.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace torvik {
namespace {

// The byte at a file offset: what every test writes, so that any misplaced block shows.
char PatternAt(int64_t offset) {
    // The second term breaks the 256-byte period of the first: offset 0 gives 0 and offset 256
    // gives 1, so a block that is off by a multiple of 256 still shows.
    return static_cast<char>((offset * 7 + offset / 251) & 0xFF);
}

// Position and Filled must both be set before the block is submitted, as they tell the writer
// where the data goes and how much of the buffer counts. The length must fit the block size of the
// plan.
void FillPattern(DataBlock& block, int64_t position, size_t length) {
    block.Position = position;
    for (size_t i = 0; i < length; ++i)
        block.Data()[i] = PatternAt(position + static_cast<int64_t>(i));
    block.Filled = length;
}

// Polls a condition for up to ten seconds.
bool WaitUntil(const std::function<bool()>& condition) {
    // The limit turns a condition that never comes true into a failed test instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Two blocks of the smallest size; a waiting section goes on once both are free.
constexpr BlockPlan kTwoSmallBlocks{kMinBlockSize, 2, 2};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An output file and the descriptor and lock the writer shares with its owner.
class OutputWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = folder_ / "out.bin";
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd_, 0);
    }
    // Runs after the test body, when the test's own OutputWriter is already gone, so nothing can
    // write to the descriptor as it closes.
    void TearDown() override {
        if (fd_ >= 0)
            ::close(fd_);
    }

    test::TempFolder folder_;
    std::string path_;
    // The writer refers to this variable instead of keeping a copy, so a test can switch the file
    // under it.
    int fd_ = -1;
    std::shared_mutex fdMutex_;
};

TEST_F(OutputWriterTest, SectionsWritingAtOnceLandEveryBlockAtItsOffset) {
    constexpr int kSections = 8;
    constexpr int64_t kSectionBytes = 3 * 1024 * 1024 + 12345; // not a multiple of a block
    OutputWriter writer(fdMutex_, fd_);
    std::vector<std::thread> threads;
    // Atomics can be neither copied nor moved, so the vector gets its full size at once. The
    // streams refer to its elements, which must stay in place.
    std::vector<std::atomic<int64_t>> positions(kSections);
    for (int s = 0; s < kSections; ++s) {
        // Each position starts at the section's first byte, since it counts file offsets and not
        // bytes written.
        positions[s].store(s * kSectionBytes);
        // The section number is captured by value because the loop changes it while the threads
        // run. The rest is shared by reference and outlives them thanks to the joins below.
        threads.emplace_back([&, s] {
            WriteStream stream(positions[s]);
            writer.Attach();
            const int64_t end = (s + 1) * kSectionBytes;
            for (int64_t at = s * kSectionBytes; at < end;) {
                DataBlock* block = writer.TakeFreeBlock(stream, BlockPlanFor(kSections));
                ASSERT_NE(block, nullptr);
                // Lengths run from 50,000 to 57,000 bytes by section, so blocks are only partly
                // filled and their borders fall differently in each section. The last block takes
                // what is left.
                const size_t length =
                    static_cast<size_t>(std::min<int64_t>(end - at, 50000 + s * 1000));
                FillPattern(*block, at, length);
                writer.Submit(stream, *block);
                at += static_cast<int64_t>(length);
            }
            // Blocks may still be queued here. Only after the flush are the error and the position
            // final, and only then may the stream go out of scope.
            writer.Flush(stream);
            EXPECT_EQ(stream.Error(), 0);
            writer.Detach();
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    const std::string data = ReadAll(path_);
    ASSERT_EQ(data.size(), static_cast<size_t>(kSections * kSectionBytes));
    for (size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(data[i], PatternAt(static_cast<int64_t>(i))) << "at byte " << i;
    for (int s = 0; s < kSections; ++s)
        EXPECT_EQ(positions[s].load(), (s + 1) * kSectionBytes) << "section " << s;
}

TEST_F(OutputWriterTest, PositionMovesOnlyOnceTheBlockIsOnDisk) {
    OutputWriter writer(fdMutex_, fd_);
    std::atomic<int64_t> position{1000};
    WriteStream stream(position);
    writer.Attach();
    {
        // While the descriptor is held, the writer can write nothing.
        std::unique_lock hold(fdMutex_);
        DataBlock* block = writer.TakeFreeBlock(stream, kTwoSmallBlocks);
        ASSERT_NE(block, nullptr);
        FillPattern(*block, 1000, 5000);
        // Submit only queues the block, so it returns although the lock is held. The position and
        // the file size must both stay unchanged.
        writer.Submit(stream, *block);
        EXPECT_EQ(position.load(), 1000);
        struct stat st {};
        ASSERT_EQ(::fstat(fd_, &st), 0);
        EXPECT_EQ(st.st_size, 0);
    }
    // The lock has to be released before this call, which waits for a block that cannot be written
    // while it is held.
    writer.Flush(stream);
    EXPECT_EQ(position.load(), 6000);
    const std::string data = ReadAll(path_);
    ASSERT_EQ(data.size(), 6000u);
    // The first 1000 bytes were never written and are a hole in the file, so the comparison starts
    // behind them.
    for (size_t i = 1000; i < data.size(); ++i)
        ASSERT_EQ(data[i], PatternAt(static_cast<int64_t>(i)));
    writer.Detach();
}

TEST_F(OutputWriterTest, FailedWriteIsKeptAndNothingOfTheSectionAfterItIsWritten) {
    // Every write to this Linux device fails with ENOSPC, which stands in for a full disk.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0)
        GTEST_SKIP() << "no /dev/full";
    const int good = fd_;
    OutputWriter writer(fdMutex_, fd_);
    std::atomic<int64_t> position{0};
    WriteStream stream(position);
    writer.Attach();

    DataBlock* block = writer.TakeFreeBlock(stream, kTwoSmallBlocks);
    ASSERT_NE(block, nullptr);
    FillPattern(*block, 0, 4096);
    writer.Submit(stream, *block);
    writer.Flush(stream);
    EXPECT_EQ(position.load(), 4096);

    {
        // The writer uses the descriptor under this lock, so changing it under an exclusive hold
        // cannot fall in the middle of a write.
        std::unique_lock change(fdMutex_);
        fd_ = full; // the disk is full from now on
    }
    block = writer.TakeFreeBlock(stream, kTwoSmallBlocks);
    ASSERT_NE(block, nullptr);
    FillPattern(*block, 4096, 4096);
    writer.Submit(stream, *block);
    writer.Flush(stream);
    EXPECT_EQ(stream.Error(), ENOSPC);
    EXPECT_EQ(position.load(), 4096);

    {
        // Putting the real file back also matters for TearDown, which closes fd_, while the test
        // closes the other descriptor itself.
        std::unique_lock change(fdMutex_);
        fd_ = good; // room again: still nothing may land beyond the gap
    }
    // A failed stream still hands out blocks, so the section does not hang; what it submits is
    // dropped.
    block = writer.TakeFreeBlock(stream, kTwoSmallBlocks);
    ASSERT_NE(block, nullptr);
    FillPattern(*block, 8192, 4096);
    writer.Submit(stream, *block);
    writer.Flush(stream);
    // The first error stays although the descriptor works again. Writing this block would have
    // made the file 12,288 bytes long with a gap from 4096 to 8192, which the position could not
    // express.
    EXPECT_EQ(stream.Error(), ENOSPC);
    EXPECT_EQ(position.load(), 4096);
    EXPECT_EQ(ReadAll(path_).size(), 4096u);
    writer.Detach();
    ::close(full);
}

TEST_F(OutputWriterTest, SectionWaitsForABlockWhileBothOfItsBlocksAreQueued) {
    OutputWriter writer(fdMutex_, fd_);
    std::atomic<int64_t> position{0};
    WriteStream stream(position);
    writer.Attach();

    std::mutex mutex;
    std::condition_variable changed;
    bool gotThird = false;
    // Declared outside the scope of the lock, because it can only be joined after the lock is
    // released and the queued blocks are written.
    std::thread taker;
    {
        std::unique_lock hold(fdMutex_);
        for (int i = 0; i < static_cast<int>(kTwoSmallBlocks.Count); ++i) {
            DataBlock* block = writer.TakeFreeBlock(stream, kTwoSmallBlocks);
            ASSERT_NE(block, nullptr);
            FillPattern(*block, i * 1000, 1000);
            writer.Submit(stream, *block);
        }
        taker = std::thread([&] {
            DataBlock* block = writer.TakeFreeBlock(stream, kTwoSmallBlocks);
            EXPECT_NE(block, nullptr);
            std::lock_guard lock(mutex);
            gotThird = true;
            changed.notify_all();
        });
        // Waiting for this state first gives the check below its meaning: without it the thread
        // might simply not have asked yet.
        EXPECT_TRUE(WaitUntil([&] { return writer.IsWaiting(stream); }));
        std::lock_guard lock(mutex);
        EXPECT_FALSE(gotThird) << "a block was handed out while every block was queued";
    }
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return gotThird; }));
    }
    taker.join();
    writer.Flush(stream);
    // The third block was taken but never submitted, so only the two queued ones of 1000 bytes
    // count.
    EXPECT_EQ(position.load(), 2000);
    writer.Detach();
}

TEST_F(OutputWriterTest, WriterStartsAgainForSectionsAfterTheLastOneLeft) {
    OutputWriter writer(fdMutex_, fd_);
    for (int run = 0; run < 3; ++run) {
        std::atomic<int64_t> position{run * 10000};
        WriteStream stream(position);
        // The last Detach of the previous round left the writer without sections, so this call has
        // to set it going again.
        writer.Attach();
        DataBlock* block = writer.TakeFreeBlock(stream, kTwoSmallBlocks);
        ASSERT_NE(block, nullptr);
        FillPattern(*block, run * 10000, 10000);
        writer.Submit(stream, *block);
        writer.Flush(stream);
        EXPECT_EQ(position.load(), (run + 1) * 10000);
        writer.Detach();
    }
    // The count runs on over all three rounds and does not start afresh with each Attach.
    EXPECT_EQ(writer.BlocksWritten(), 3u);
    const std::string data = ReadAll(path_);
    ASSERT_EQ(data.size(), 30000u);
    for (size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(data[i], PatternAt(static_cast<int64_t>(i)));
}

TEST_F(OutputWriterTest, SectionWithManyBlocksWaitsUntilHalfOfThemAreFreeAgain) {
    OutputWriter writer(fdMutex_, fd_);
    std::atomic<int64_t> position{0};
    WriteStream stream(position);
    writer.Attach();
    // Four blocks, and a section that runs out is woken once two are free. This spares it a
    // wake-up for every block written.
    const BlockPlan plan{kMinBlockSize, 4, 2};
    std::unique_lock hold(fdMutex_);
    for (int i = 0; i < 4; ++i) {
        DataBlock* block = writer.TakeFreeBlock(stream, plan);
        ASSERT_NE(block, nullptr);
        FillPattern(*block, i * 1000, 1000);
        writer.Submit(stream, *block);
    }
    std::mutex mutex;
    std::condition_variable changed;
    // No real position is negative, so -1 means that the block has not been handed out yet.
    int64_t positionSeen = -1;
    std::thread taker([&] {
        DataBlock* block = writer.TakeFreeBlock(stream, plan);
        EXPECT_NE(block, nullptr);
        std::lock_guard lock(mutex);
        positionSeen = position.load();
        changed.notify_all();
    });
    EXPECT_TRUE(WaitUntil([&] { return writer.IsWaiting(stream); }));
    hold.unlock();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return positionSeen >= 0; }));
    }
    taker.join();
    // Woken once two blocks were written, not after the first.
    EXPECT_GE(positionSeen, 2000);
    writer.Flush(stream);
    EXPECT_EQ(position.load(), 4000);
    writer.Detach();
}

TEST_F(OutputWriterTest, BlockWrittenByItsSectionFollowsTheBlocksStillQueued) {
    OutputWriter writer(fdMutex_, fd_);
    std::atomic<int64_t> position{0};
    WriteStream stream(position);
    writer.Attach();
    std::atomic<bool> written{false};
    std::thread section;
    {
        std::unique_lock hold(fdMutex_);
        DataBlock* first = writer.TakeFreeBlock(stream, kTwoSmallBlocks);
        ASSERT_NE(first, nullptr);
        FillPattern(*first, 0, 3000);
        writer.Submit(stream, *first);
        DataBlock* second = writer.TakeFreeBlock(stream, kTwoSmallBlocks);
        ASSERT_NE(second, nullptr);
        FillPattern(*second, 3000, 2000);
        section = std::thread([&] {
            // With writeHere the section's own thread does the writing, but only after its queued
            // blocks. Otherwise the position could pass 3000 while bytes 0 to 2999 were still
            // missing.
            writer.Submit(stream, *second, /*writeHere=*/true);
            written.store(true);
        });
        // The section waits for the queued block before it writes its own.
        EXPECT_TRUE(WaitUntil([&] { return writer.IsWaiting(stream); }));
        EXPECT_FALSE(written.load());
        EXPECT_EQ(position.load(), 0);
    }
    section.join();
    // No flush is needed, since a submit with writeHere returns only after the block is written.
    EXPECT_EQ(position.load(), 5000);
    const std::string data = ReadAll(path_);
    ASSERT_EQ(data.size(), 5000u);
    for (size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(data[i], PatternAt(static_cast<int64_t>(i)));
    writer.Detach();
}

TEST(BlockPlanFor, FewSectionsGetManyLargeBlocksAndManySectionsStaySmall) {
    struct Case {
        size_t Sections;
        BlockPlan Expected;
    };
    // No sections count as one. The memory for all sections together stays level as they grow: 1 x
    // 16, 2 x 8 and 4 x 4 blocks of 256 KiB each make 4 MiB, while 8 x 2 of 128 KiB and 16 x 2 of
    // 64 KiB make 2 MiB.
    const Case cases[] = {
        {0, {256 * 1024, 16, 8}}, {1, {256 * 1024, 16, 8}}, {2, {256 * 1024, 8, 4}},
        {4, {256 * 1024, 4, 2}},  {8, {128 * 1024, 2, 2}},  {16, {64 * 1024, 2, 2}},
        {100, {64 * 1024, 2, 2}},
    };
    for (const Case& c : cases) {
        const BlockPlan plan = BlockPlanFor(c.Sections);
        EXPECT_EQ(plan.Size, c.Expected.Size) << c.Sections << " sections";
        EXPECT_EQ(plan.Count, c.Expected.Count) << c.Sections << " sections";
        EXPECT_EQ(plan.WakeFree, c.Expected.WakeFree) << c.Sections << " sections";
    }
    // The loop ends at 16 because the plan shrinks no further: 100 sections with two 64 KiB blocks
    // each take 12.5 MiB.
    for (size_t sections = 1; sections <= 16; ++sections) {
        const BlockPlan plan = BlockPlanFor(sections);
        const size_t total = sections * plan.Count * plan.Size;
        EXPECT_LE(total, sections < 8 ? 4u << 20 : 2u << 20) << sections << " sections";
        EXPECT_EQ(plan.Size % 4096, 0u);
        EXPECT_LE(plan.Size, kSectionReadBufferSize);
        EXPECT_GE(plan.WakeFree, 1u);
        // More free blocks than the section owns can never come about, so a larger value would
        // leave it waiting for good.
        EXPECT_LE(plan.WakeFree, plan.Count);
    }
}

} // namespace
} // namespace torvik

#pragma once
// One section of a download: a byte range of the remote file fetched on its own connection by
// its own thread, written at its own offset into the shared output file.
//
// SectionRecord is the value form (what the interface shows and what the downloads file stores);
// Section is the live object owned by the SectionedDownloader. Its numbers are atomics so that
// any thread can copy them while the section's thread works; they change only through its
// methods, under its range lock, and its file reference only under the downloader's file lock.

#include "common/PooledThread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace torvik {

class ProtocolFile;

// Sizes and positions are 64-bit; an end or a size the server did not give is kUnknownSize.
constexpr int64_t kUnknownSize = -1;

enum class SectionState : uint32_t {
    Downloading = 0, // connected and reading
    Connecting = 1,  // reconnecting after an error
    Error = 2,       // the last read or connect failed; a reconnect follows
    WriteError = 3,  // writing the local file failed; the section has ended
    Done = 4,        // position reached end
    New = 5,         // created, thread not yet running
    Stopped = 6,     // ended because the download was stopped; every unfinished loaded section
    Failed = 7,      // attempts used up, or an error the download's options make final
};
constexpr uint32_t kSectionStateCount = 8;

struct SectionRecord {
    int64_t Start = 0;          // first byte of the range when the section was made
    int64_t End = kUnknownSize; // exclusive
    int64_t Position = 0;       // next byte to fetch; the bytes from Start to it are on disk
    uint64_t Speed = 0;         // bytes per second
    SectionState State = SectionState::New;
    uint32_t Result = 0; // last InternetResult; after a write failure the errno
    uint32_t Limit = 0;  // share of the download's speed limit, bytes per second
    uint32_t Index = 0;  // number in its download from 0; shown as Index + 1

    // Bytes still to fetch; 0 when the end is unknown or passed.
    int64_t BytesLeft() const {
        return End == kUnknownSize || Position >= End ? 0 : End - Position;
    }
    bool operator==(const SectionRecord&) const = default;
};

// The numbers of a live section keep start <= position <= claim <= end (end when known): every
// change of them goes through one of the methods below, which check the rule. The output
// writer advances the position (WrittenPosition) only up to bytes the section has claimed.
class Section {
  public:
    explicit Section(const SectionRecord& record);
    ~Section();
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

    SectionRecord Snapshot() const;

    SectionState State() const { return static_cast<SectionState>(state_.load()); }
    void SetState(SectionState state) { state_.store(static_cast<uint32_t>(state)); }
    uint32_t Index() const { return index_; }

    int64_t Start() const { return start_.load(); }
    int64_t End() const { return end_.load(); }
    int64_t Position() const { return position_.load(); }
    int64_t Claim() const { return claim_.load(); }
    uint32_t Result() const { return result_.load(); }
    void SetResult(uint32_t result) { result_.store(result); }
    void SetSpeed(uint64_t bytesPerSecond) { speed_.store(bytesPerSecond); }
    void SetLimit(uint32_t bytesPerSecond) { limit_.store(bytesPerSecond); }
    // The position as the output writer advances it once bytes are on disk.
    std::atomic<int64_t>& WrittenPosition() { return position_; }

    // Consistent copies of the claim and the end, for the choice of a split.
    struct Remainder {
        int64_t Claim = 0;
        int64_t End = kUnknownSize;
    };
    Remainder RemainderNow() const;

    // The start of a run: nothing beyond the position is claimed.
    void ClaimFromPosition();
    // The part of length bytes read at from that lies inside the section; claims it.
    size_t ClaimRead(int64_t from, size_t length);
    // The data ended at fetched (a file of unknown length, or an ASCII transfer): that is the end.
    void EndAt(int64_t fetched);
    // An ASCII transfer may run longer than announced: the end moves out by bytes.
    void ExtendEnd(int64_t bytes);
    // Every byte up to the end is on disk; returns the end.
    int64_t MarkFinished();
    // The section fetches again from position (start moves back when it lies beyond it).
    void RestartAt(int64_t position);
    // An ASCII transfer starts again from byte 0 up to end.
    void RestartWhole(int64_t end);
    // A split at splitPoint: the section now ends there (or at its claim when it read past it).
    // Returns the old end, or kUnknownSize when there is nothing left to split off.
    int64_t CutAt(int64_t splitPoint);
    // The same for a new section that asks for its bytes later: the split point first moves
    // beyond the bytes this section asked of the server already, and kUnknownSize also comes
    // when less than minSize is left beyond it.
    int64_t CutBeyondAsked(int64_t& splitPoint, int64_t minSize);

    uint64_t Speed() const { return speed_.load(); }
    // The end of the bytes asked of the server (the last request's range end, or the section's
    // end when it asked for all of it): a split cuts no lower.
    int64_t Asked() const { return asked_.load(); }
    // Records what the section asks for next, in one step with the end it belongs to:
    // choose(end, position, asked) gives the new asked end, or nothing to leave it (false).
    template <class Choose> bool NoteAsked(Choose choose) {
        std::lock_guard range(rangeMutex_);
        const std::optional<int64_t> asked = choose(end_.load(), position_.load(), asked_.load());
        if (!asked)
            return false;
        asked_.store(*asked);
        return true;
    }
    // Where and when the section's last piece was asked for, the piece whose answer is read now
    // and the next piece when it was asked ahead. The section's own thread only.
    struct PieceBook {
        int64_t From = 0;
        uint64_t AskedMs = 0;
        int64_t End = 0;
        int64_t AheadFrom = -1; // -1: none asked ahead
        int64_t AheadEnd = -1;
    };
    PieceBook& Pieces() { return pieces_; }
    // The remote file shrank to size: a section beyond it ends there (and is done when its
    // position reached it). False when the section's end was not changed.
    bool ShrinkTo(int64_t size);
    // The end moves from oldEnd to newEnd (a file that grew); false when it did not end at oldEnd.
    bool MoveEnd(int64_t oldEnd, int64_t newEnd);
    // A local file cut short at length: a position beyond it goes back; false when none did.
    bool KeepWithin(int64_t length);

    // Reconnect attempts since the section last read bytes it never had before; a restart of
    // the download begins the count anew.
    uint64_t AttemptsUsed() const { return attemptsUsed_.load(); }
    void CountAttempt() { ++attemptsUsed_; }
    void ResetAttempts() { attemptsUsed_.store(0); }
    // The furthest byte the section has read in this process. True when fetched lies beyond it
    // (the section made progress; its attempts begin anew).
    int64_t Reached() const { return reached_.load(); }
    void SetReached(int64_t reached) { reached_.store(reached); }
    bool NoteReached(int64_t fetched);

    // The section's connection; guarded by the downloader's file lock (its own thread reads it
    // without the lock: only that thread changes it while it runs).
    std::unique_ptr<ProtocolFile>& File() { return file_; }
    // The thread that runs the section; joined by the downloader.
    PooledThread& Thread() { return thread_; }

  private:
    void CheckRange() const; // under rangeMutex_

    const uint32_t index_;
    std::atomic<int64_t> start_;
    std::atomic<int64_t> end_;      // written under rangeMutex_
    std::atomic<int64_t> position_; // advanced by the output writer once bytes are on disk;
                                    // set under rangeMutex_ while no bytes are queued
    std::atomic<int64_t> claim_;    // end of the bytes read so far (>= position_)
    std::atomic<uint64_t> speed_;
    std::atomic<uint32_t> state_;
    std::atomic<uint32_t> result_;
    std::atomic<uint32_t> limit_;
    std::atomic<uint64_t> attemptsUsed_{0};
    std::atomic<int64_t> reached_;
    std::atomic<int64_t> asked_; // written under rangeMutex_
    PieceBook pieces_;           // the section's own thread only

    mutable std::mutex rangeMutex_;      // guards changes of start_, end_, claim_ and position_
    std::unique_ptr<ProtocolFile> file_; // guarded by the downloader's file lock
    PooledThread thread_;                // joined by the downloader
};

} // namespace torvik

#pragma once
// One section of a download: a byte range of the remote file fetched on its own connection by
// its own thread, written at its own offset into the shared output file.
//
// SectionRecord is the value form (what the interface shows and what the downloads file stores);
// Section is the live object owned by the SectionedDownloader. Its numbers are atomics so that
// any thread can copy them while the section's thread works; its end moves only under its
// range lock (a split), and its file reference only under the downloader's file lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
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
    int64_t Start = 0;            // first byte of the range when the section was made
    int64_t End = kUnknownSize;   // exclusive
    int64_t Position = 0;         // next byte to fetch; the bytes from Start to it are on disk
    uint64_t Speed = 0;           // bytes per second
    SectionState State = SectionState::New;
    uint32_t Result = 0;          // last InternetResult; after a write failure the errno
    uint32_t Limit = 0;           // share of the download's speed limit, bytes per second
    uint32_t Index = 0;           // number in its download from 0; shown as Index + 1

    // Bytes still to fetch; 0 when the end is unknown or passed.
    int64_t BytesLeft() const {
        return End == kUnknownSize || Position >= End ? 0 : End - Position;
    }
    bool operator==(const SectionRecord&) const = default;
};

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

private:
    friend class SectionedDownloader;

    const uint32_t index_;
    std::atomic<int64_t> start_;
    std::atomic<int64_t> end_;        // written under rangeMutex_
    std::atomic<int64_t> position_;   // advanced by the output writer once bytes are on disk;
                                      // set by the section's thread while it has none queued
    std::atomic<int64_t> claim_;      // end of the bytes read so far (>= position_)
    std::atomic<uint64_t> speed_;
    std::atomic<uint32_t> state_;
    std::atomic<uint32_t> result_;
    std::atomic<uint32_t> limit_;
    // Reconnect attempts since the section last read bytes it never had before; a restart of
    // the download begins the count anew.
    std::atomic<uint64_t> attemptsUsed_{0};
    // The furthest byte the section has read in this process: a failure after bytes that were
    // read once already (a restart from byte 0) is no progress.
    std::atomic<int64_t> reached_;
    // The end of the bytes asked of the server (the last request's range end, or the
    // section's end when it asked for all of it): a split cuts no lower. Written under
    // rangeMutex_.
    std::atomic<int64_t> asked_;
    // Where and when the section's last piece was asked for (its own thread only): the
    // piece's speed sizes the next one.
    int64_t pieceFrom_ = 0;
    uint64_t pieceAskedMs_ = 0;
    int64_t pieceEnd_ = 0;    // the end of the piece whose answer is read now
    int64_t aheadFrom_ = -1;  // the next piece, asked ahead: from (-1: none) to aheadEnd_
    int64_t aheadEnd_ = -1;

    std::mutex rangeMutex_;               // guards changes of end_ and claim_
    std::unique_ptr<ProtocolFile> file_;  // guarded by the downloader's file lock
    std::thread thread_;                  // joined by the downloader
};

} // namespace torvik

#pragma once
// SectionedDownloader: fetches one remote file into one local file over several parallel
// connections. It starts with one section from a byte position, later splits the section with
// the most bytes left so that more connections work at once, resumes a stopped download by
// reopening each unfinished section at its position, checks whether the remote size changed,
// falls back to a fresh start when the server cannot resume, and stops on request.
//
// It knows nothing of the local file's name or of the user: it reports numbered events to its
// owner (the Download), which answers the events that ask a question (prepare the file, the
// size changed, may another connection be opened).
//
// Owner: the Download. Threads: Start, AddSection, StartWaitingSection, StopAndWait and
// DeliverEndings run on the download's worker (the owner's thread that drives it); Stop,
// WaitIdle and every query on any thread. Each section has its own thread, which reads its
// connection into blocks; the download's OutputWriter writes the blocks at their offsets of the
// shared output file and only then advances the sections' positions.
//
// A section thread that ends records how it ended and wakes the owner (SetWakeCallback); the
// worker reports the ends (events 7, 8, 9 and 17) in the order the threads ended when it calls
// DeliverEndings. Section threads raise their connection events (0-4, 6, 10, 11, 16) on their
// own thread, with no lock held.
//
// Locks, in the order they may nest: listMutex_ (the section list) → filesMutex_ (every
// section's and every opening connection's file reference) → a section's range lock.
// outputMutex_, paramsMutex_, idleMutex_ (busy count, section threads, recorded ends) and
// stopMutex_ are taken alone: outputMutex_ shared around each write (on the writer's thread),
// exclusive to change the descriptor. The writer's own lock is never held while another is
// taken. No lock is held while a connection is opened, data is read or an event is raised.

#include "engine/DownloadRecords.h"
#include "engine/IdleConnections.h"
#include "engine/OutputWriter.h"
#include "engine/RangePieces.h"
#include "engine/RateLimiter.h"
#include "engine/Section.h"
#include "engine/SectionTable.h"
#include "engine/SpeedMeter.h"
#include "engine/TrafficRestriction.h"
#include "net/DigestHeaders.h"
#include "net/InternetResult.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace torvik {

class HostPushBack;
class InternetSession;
class ProtocolFile;

// Events of a downloader; the argument is a section's index unless noted.
enum class DownloaderEvent : uint32_t {
    ConnectAttempt = 0, // a section is about to try to connect
    Reconnected = 1,    // a section reconnected
    AttemptFailed = 2,  // a connect attempt failed (the result is in the section)
    Pausing = 3,        // a section waits the pause before its next attempt
    SectionError = 4,   // a read or connect failed (the result is in the section)
    SectionCreated = 5,
    SectionThreadStarted = 6,
    SectionEnded = 7, // a section thread ended stopped or failed
    SectionDone = 8,
    SectionWriteError = 9, // the errno is in the section's result
    RedirectFollowed = 10, // argument 0
    RedirectApplied = 11,  // argument 0
    PrepareFile = 12,      // answer 0 abandons; nonzero goes on
    WorkerEnded = 13,      // raised by the Download towards its owner, never here
    SizeChanged = 14,      // FileSize() holds the new size; answer 1 restart, 2 adjust, else stop
    ConnectionWanted = 15, // answer 0 refuses the connection (the operation gives Aborted)
    ServerMessage = 16,    // text: the server's explanation
    LastSectionEnded = 17, // argument 0
    // Raised by the Download towards its owner, never here: the file is whole and is about
    // to take its final name, so the owner can record its sections first.
    Completing = 18,
    FewerConnections = 19, // the server pushed back; argument: the connections used now
};

// Answers of SizeChanged.
constexpr uint32_t kSizeChangeRestart = 1;
constexpr uint32_t kSizeChangeAdjust = 2;

// Longest redirect chain a first connection follows; one more redirect is a server error.
constexpr int kMaxSectionRedirects = 16;

class SectionedDownloader {
  public:
    // (event, argument, text) → answer. Text is the server's message for ServerMessage and
    // empty otherwise.
    using EventCallback =
        std::function<uint32_t(DownloaderEvent event, uint32_t argument, const std::string& text)>;
    // Rewrites the connection parameters for the absolute URL of a redirect target.
    using RedirectHandler =
        std::function<InternetResult(ConnectionParams& params, const std::string& url)>;

    SectionedDownloader();
    // Stops, waits until no section thread, split or stop is in progress, and joins every
    // section thread before the sections go.
    ~SectionedDownloader();
    SectionedDownloader(const SectionedDownloader&) = delete;
    SectionedDownloader& operator=(const SectionedDownloader&) = delete;

    // Set before the first Start; without a callback every event counts as answered 1.
    void SetEventCallback(EventCallback callback);
    // Set before the first Start; without one a redirect takes the target's protocol, host,
    // port, path and login (none when the target has none).
    void SetRedirectHandler(RedirectHandler handler);
    // Set before the first Start: called on a section thread, with no lock held, when the
    // thread has recorded its end; the owner then calls DeliverEndings on its worker.
    void SetWakeCallback(std::function<void()> wake);
    // The session must not change while IsBusy(); the owner waits with WaitIdle first.
    void SetSession(InternetSession* session, int outputFile);
    // Waits for writes in progress, then writes go to fd (-1: none).
    void SetOutputFile(int fd);
    int OutputFile() const;
    void SetPause(uint32_t milliseconds) { pause_.store(milliseconds); }
    // Reconnect attempts of a section before it fails (kUnlimited: no end). Every reconnect
    // counts, also one whose connection failed again before it brought a byte; the count
    // begins anew when the section reads bytes it never had before.
    void SetMaxAttempts(uint32_t count) { maxAttempts_.store(count); }
    // The most sections that work at once; a resumed download with more unfinished sections
    // starts that many and the others wait their turn (StartWaitingSection).
    void SetMaxSections(uint32_t count) { maxSections_.store(count == 0 ? 1 : count); }
    void SetSectionMinSize(uint32_t bytes) { sectionMinSize_.store(bytes); }
    void SetSpeedLimit(uint32_t bytesPerSecond); // also redistributes the section shares
    void SetAccessDeniedFinal(bool final) { accessDeniedFinal_.store(final); }
    void SetNotFoundFinal(bool final) { notFoundFinal_.store(final); }
    void SetNoRestartWithoutResume(bool flag) { noRestartWithoutResume_.store(flag); }
    // Where the wishes of servers that push back are kept (null: they are not heeded). It
    // outlives the downloader. Set before the first Start.
    void SetPushBack(HostPushBack* pushBack) { pushBack_.store(pushBack); }

    ConnectionParams GetConnectionParams() const;
    void SetConnectionParams(const ConnectionParams& params);

    // Starts a new download at position, or resumes every unfinished section. Aborted when the
    // owner refused the local file (PrepareFile), refused the connection or a size change.
    [[nodiscard]] InternetResult Start(int64_t position);
    // Opens one more connection on the middle of the largest remainder.
    [[nodiscard]] InternetResult AddSection();
    // Starts the first unfinished section that waits for its turn (see SetMaxSections).
    // Aborted when none waits, none may start now or the owner refused the connection.
    [[nodiscard]] InternetResult StartWaitingSection();
    // Called while Start prepares the output file of a resumed download (no section thread
    // runs): a section whose position lies beyond the file's length (a file cut short since)
    // starts again at that length, or at its own start when the length lies before it.
    void KeepPositionsWithin(int64_t fileLength);
    // Asks every section to end; blocked connects and reads fail at once. Any thread.
    void Stop();
    // Waits until no section thread, split, start or stop is in progress (those of the calling
    // thread itself, inside which an event handler may call this, do not count).
    void WaitIdle();
    // Stops, waits until every section thread has ended and reports their ends. Worker only.
    void StopAndWait();
    // Reports the ends the section threads recorded (SectionDone, SectionEnded,
    // SectionWriteError, and LastSectionEnded after the last one); false when there were none.
    // Worker only, with no lock of the caller held.
    bool DeliverEndings();
    bool HasEndingsToDeliver() const;

    // What the server of the download asked for when it pushed back (SectionedDownloaderPushBack
    // .cpp): how many connections may work there (HostPushBack::kNoLimit: no limit of its own),
    // how long no new connection may go there, and whether one more may open now.
    uint32_t ServerConnectionLimit() const;
    uint64_t ServerWaitMs() const;
    bool ServerAllowsAnotherConnection() const;
    // True when the server's wishes keep a new connection back now; that is remembered
    // (IsHeldBackByServer) until a new connection goes ahead, so that the owner tries again
    // once ServerAllowsAnotherConnection.
    bool HoldsBackForServer();
    bool IsHeldBackByServer() const { return heldBack_.load(); }
    // True once a section of this start has measured its speed (a window of data): the first
    // split judges the remainder by it. Its owner is woken when it turns true.
    bool SpeedMeasured() const { return speedMeasured_.load(); }

    // Queries; any thread.
    size_t SectionCount() const;
    // A consistent copy of one section or of all of them.
    [[nodiscard]] bool SectionInfo(size_t index, SectionRecord& out) const;
    std::vector<SectionRecord> Sections() const;
    uint32_t SectionResult(size_t index) const;
    // Why the latest failed open failed, in the connection's words (a certificate that does
    // not verify, a refused login's explanation); empty when it gave no detail.
    std::string LastOpenError() const;
    // The file name the server offered (Content-Disposition) when a section opened from the
    // start of the file, as one safe path component; "" when none did.
    std::string ServedFileName() const;
    // Section threads that run or whose end is not yet reported.
    // The checksums of the whole file that the server's answers gave (Repr-Digest, Digest): an
    // answer from the file's start sets them, a later answer that gives some replaces them.
    ServedChecksums ServedFileChecksums() const;
    bool IsRunning() const { return running_.load() > 0; }
    int RunningCount() const { return running_.load(); }
    bool IsBusy() const;
    bool AllDone() const;         // there are sections and all are Done
    bool AllActiveOrDone() const; // no section in a state other than Downloading or Done
    size_t DownloadingCount() const;
    size_t DoneCount() const;
    int64_t BytesLeft() const;
    int64_t LargestRemainder() const;
    uint64_t CurrentSpeed() { return speedMeter_.Current(); }
    uint32_t SpeedLimit() const { return speedLimit_.load(); }
    bool IsStopped() const { return stop_.load(); }
    bool IsReconnecting() const { return reconnectOwner_.load() >= 0; }
    int64_t FileSize() const { return fileSize_.load(); }
    bool IsResumable() const { return resumable_.load(); }
    bool IsAscii() const { return ascii_.load(); }
    bool IsStarting() const { return starting_.load(); }
    // The last failure of Start, or of a section that ended Failed, can never succeed under the
    // download's options: a refused login or a missing file made final by the options, a
    // certificate that does not verify, an unusable URL, a redirect loop.
    bool LastFailureIsFinal() const { return finalFailure_.load(); }
    // A section ended Failed; FailedSectionResult gives the result of the first one.
    bool HasFailedSection() const;
    uint32_t FailedSectionResult() const;
    // An unfinished section waits for its turn (state Stopped while the download runs).
    bool HasWaitingSection() const;
    // Sections read bytes they never had before since the last Start.
    bool MadeProgressSinceStart() const { return progress_.load() != progressAtStart_.load(); }

    // What identifies the remote file's version: its strong ETag, or else its Last-Modified
    // text, as the first answer gave it. A resume asks for the range only if the file is still
    // that one (If-Range); when it changed the server sends the whole file, which restarts the
    // download from byte 0. Empty when the server gave neither.
    std::string Validator() const;
    void SetValidator(std::string validator);

    // The section table for the downloads file. Every byte below a recorded position is on
    // disk before the table is handed out. False when the output file cannot be synced.
    [[nodiscard]] bool SaveSections(std::string& block);
    // Rebuilds the sections of a stored table (only while there are none). Inconsistent and
    // Malformed tables are refused whole and leave no section.
    [[nodiscard]] SectionTableStatus LoadSections(std::string_view block);
    // Forgets every section (only while no section thread runs); the next Start is fresh.
    void ClearSections();

  private:
    struct BusyGuard;

    uint32_t Raise(DownloaderEvent event, uint32_t argument = 0, const std::string& text = {});
    struct OpenDetail {
        int HttpStatus = 0;     // of the last HTTP answer, 0 without one
        bool Final = false;     // the failure can never succeed (see LastFailureIsFinal)
        std::string RetryAfter; // of the last HTTP answer
    };
    // rangeEnd is the end of the section the connection is for (kUnknownSize: the file's end);
    // an HTTP server is asked for no byte beyond it.
    InternetResult OpenSection(int64_t position, std::unique_ptr<ProtocolFile>& out,
                               OpenDetail* detail = nullptr, int64_t rangeEnd = kUnknownSize);
    // Takes the checksums an HTTP answer gave for the whole file (see ServedFileChecksums).
    void KeepServedChecksums(ProtocolFile& file, int64_t position);
    InternetResult StartFresh(int64_t position);
    InternetResult NoResumeFallback();
    void AdjustToNewSize(int64_t oldSize, int64_t newSize);
    // Aborted when the owner refused the local file of the first section.
    InternetResult StartSectionThread(SectionRecord record, std::unique_ptr<ProtocolFile> file);
    // The split of the largest remainder at its middle; no Target when none is large enough.
    struct SplitChoice {
        Section* Target = nullptr;
        int64_t From = 0; // the target's claim: what it has read so far
        int64_t SplitPoint = 0;
        int64_t End = 0; // the target's end when it was chosen
    };
    SplitChoice ChooseSplit() const;
    // counted: CountRunning was called for this thread already.
    void LaunchThread(Section& section, std::unique_ptr<ProtocolFile> file, bool counted = false);
    void CountRunning();
    void RunSection(Section& section);
    enum class Outcome { Continue, Ended };
    Outcome ErrorPath(Section& section, InternetResult result);
    void InstallFile(Section& section, std::unique_ptr<ProtocolFile> file);
    void DestroyFile(Section& section);
    ProtocolFile* FileOf(Section& section) const;
    void RedistributeLimits();
    bool SleepUnlessStopped(uint64_t milliseconds);
    bool TakeReconnectToken(uint32_t index);
    void ReleaseReconnectToken(uint32_t index);
    std::vector<Section*> SectionPointers() const;
    bool IsFinal(InternetResult result, bool finalDetail = false) const;
    // Marks fresh bytes of a section (beyond what it ever read): its attempts begin anew.
    void NoteProgress(Section& section, int64_t fetched);
    void JoinAllThreads();
    // Push-back (SectionedDownloaderPushBack.cpp). A failed open that was the server pushing
    // back is recorded for its host (announced once per lower number): true then.
    bool NotePushBack(InternetResult result, const OpenDetail& detail);
    // A section is transferring: the server may get a connection more again in time.
    void NoteTransferring();
    std::string PushBackKey() const;

    // Pieces, connection hand-off and connections made ahead (SectionPieces.cpp).
    // The range end an open from position asks for, for a section that ends at sectionEnd.
    int64_t OpenRangeEnd(int64_t position, int64_t sectionEnd);
    // Takes the round trip of an answer and what it tells of the server's keep-alive and
    // range answers.
    void NoteAnswer(ProtocolFile& file);
    // Section thread: asks for the next piece from `from` on the section's connection, or on
    // a new one when the server did not keep it or refused the piece. detail tells of a
    // failed answer.
    InternetResult AskNextPiece(Section& section, int64_t from, OpenDetail& detail);
    // Section thread, after its piece failed: true when the server pushed back (noted for the
    // host; the section no longer counts among the connections that work there).
    bool PieceRefusedByServer(Section& section, InternetResult result, const OpenDetail& detail);
    // Section thread, after each read: asks for the next piece once the present one is
    // within two round trips of its end, so that the data runs on without a pause.
    void AskAheadWhenDue(Section& section, int64_t fetched);
    // Section thread, when the data ended cleanly at fetched short of the section's end: the
    // next piece when a piece ended there, else the failure of data that ended too early.
    InternetResult NextPieceOrFailure(Section& section, int64_t fetched);
    // Section thread, once the section is done: its kept connection waits for the next
    // section instead of closing. False when it cannot (the caller destroys it).
    bool HandOffConnection(Section& section);
    // A kept or ahead connection for a new section (null when none waits).
    std::unique_ptr<ProtocolFile> TakeIdleConnection();
    void KeepIdle(std::unique_ptr<ProtocolFile> file);
    // Moves splitPoint beyond what the target asked for; false when the split is not worth
    // it (the rest below the minimum, or a tail the target finishes within two round trips).
    bool PlanSplit(Section& target, int64_t from, int64_t end, int64_t& splitPoint);
    // A bounded range answered with the whole file, from a nonzero position: the download
    // asks for open ranges from now on (the caller opens again).
    bool PieceRefused(ProtocolFile& file, InternetResult result, int64_t position,
                      int64_t sectionEnd);
    // After the first connection of a fresh start: connects the connections of the next
    // sections ahead, while the first one still reads alone.
    void BeginConnectAhead();
    void ConnectOneAhead(InternetSession* session);
    void SetAskedEnd(Section& section, ProtocolFile* file);
    // The HTTP settings of the download's requests (referer, version, cookies, If-Range).
    void ConfigureHttp(ProtocolFile& file, const ConnectionParams& params) const;

    EventCallback callback_;     // set before the first Start
    RedirectHandler redirect_;   // set before the first Start
    std::function<void()> wake_; // set before the first Start
    std::atomic<bool> speedMeasured_{false};

    std::atomic<bool> ascii_{false};
    std::atomic<bool> resumable_{true};
    std::atomic<bool> accessDeniedFinal_{true};
    std::atomic<bool> notFoundFinal_{true};
    std::atomic<bool> noRestartWithoutResume_{false};
    std::atomic<int64_t> fileSize_{0};
    SpeedMeter speedMeter_;
    std::atomic<uint32_t> speedLimit_{kNoSpeedLimit};
    std::atomic<int> busy_{0};    // changed under idleMutex_ so that waiters see each change
    std::atomic<int> running_{0}; // counted threads whose end was not yet reported
    std::atomic<bool> stop_{false};
    std::atomic<bool> starting_{false};
    std::atomic<bool> splitting_{false}; // a split or a waiting section's start is in progress
    std::atomic<uint32_t> sectionMinSize_{20000};
    std::atomic<uint32_t> pause_{5000};
    std::atomic<int64_t> reconnectOwner_{-1}; // index of the section that reconnects, or -1
    std::atomic<InternetSession*> session_{nullptr};
    std::atomic<uint32_t> maxAttempts_{kUnlimited};
    std::atomic<uint32_t> maxSections_{kUnlimited};
    std::atomic<bool> finalFailure_{false};
    std::atomic<uint64_t> progress_{0}; // times sections read bytes never read before
    std::atomic<uint64_t> progressAtStart_{0};
    // How far the sections had read when they were last cleared for a fresh start: bytes
    // below it that come again are no progress.
    std::atomic<int64_t> reachedBeforeClear_{0};
    RateLimiter limiter_; // the download's speed limit, for all sections
    std::atomic<HostPushBack*> pushBack_{nullptr};
    std::atomic<bool> heldBack_{false};
    // The lowest number of connections a push-back was announced with.
    std::atomic<uint32_t> announcedConnections_{0xFFFFFFFFu};

    mutable std::mutex listMutex_;
    std::vector<std::unique_ptr<Section>> sections_; // guarded by listMutex_; only appended,
                                                     // cleared only while no thread runs
    mutable std::mutex filesMutex_;
    std::string lastOpenError_;          // guarded by filesMutex_
    std::string servedName_;             // guarded by filesMutex_
    ServedChecksums servedChecksums_;    // guarded by filesMutex_
    std::vector<ProtocolFile*> opening_; // guarded by filesMutex_
    mutable std::shared_mutex outputMutex_;
    int outputFd_ = -1;                            // guarded by outputMutex_
    OutputWriter writer_{outputMutex_, outputFd_}; // writes what the sections read
    mutable std::mutex paramsMutex_;
    ConnectionParams params_; // guarded by paramsMutex_
    std::string validator_;   // guarded by paramsMutex_

    struct Ending {
        uint32_t Index = 0;
        SectionState State = SectionState::Stopped;
    };
    mutable std::mutex idleMutex_;
    std::condition_variable idleCv_;
    int alive_ = 0;              // guarded by idleMutex_: section threads that have not ended
    std::deque<Ending> endings_; // guarded by idleMutex_: ends not yet reported, oldest first
    std::mutex stopMutex_;
    std::condition_variable stopCv_;

    RangePieces pieces_;
    RoundTripEstimate roundTrip_;
    IdleConnections idle_;
    ConnectAhead ahead_; // last: its threads end before the members they use go
};

} // namespace torvik

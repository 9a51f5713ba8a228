#pragma once
// Download: one entry of the download list — the URL and options of one file, its
// SectionedDownloader, its InternetSession, its local file, and the worker thread that drives
// it: start attempts with pauses between them, adding sections, restarting after all sections
// ended, stopping. It answers the downloader's questions (prepare the local file, the remote
// size changed) and passes every event on to its owner, writing the log lines of each step.
// Before data goes into the file it checks the folder's room for what is still to come, and
// before the finished file gets its final name it checks the file against its checksum
// (FileVerifier), on the thread that completes it.
//
// Owner: the download manager's entry (or any front end). Thread contract: Start, Stop,
// ApplyOptions, DeleteFile and destruction from the owner's threads — never destruction or
// DeleteFile from a callback of this download (destruction on its worker is checked); queries
// and the option accessors from any thread. The owner and log callbacks run on the download's
// worker, and for a section's connection events on that section's thread; the ends of
// sections, the completion of the file and the decisions that follow run on the worker only,
// with no lock of the download or its downloader held. The session is made and destroyed only
// by the worker.
//
// The worker is a state machine (WorkerState) that only the worker changes, through Enter;
// other threads post requests (start again, stop, add a section, restart) that the worker takes
// at its next step. The flags word of the downloads file is computed from the state.

#include "common/PooledThread.h"
#include "engine/DownloadContext.h"
#include "engine/DownloadLog.h"
#include "engine/DownloadQuestions.h"
#include "engine/DownloadRecords.h"
#include "engine/FileVerifier.h"
#include "engine/HostPushBack.h"
#include "engine/SectionedDownloader.h"
#include "net/InternetResult.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace torvik {

class InternetSession;

class Download {
  public:
    // Bits of the flags word.
    static constexpr uint32_t kRunning = 2; // a start attempt succeeded
    static constexpr uint32_t kStartRequested = 4;
    static constexpr uint32_t kStopRequested = 8;
    static constexpr uint32_t kCompleted = 16; // the whole word is exactly this
    static constexpr uint32_t kAddSectionRequested = 32;
    static constexpr uint32_t kRestartRequested = 64;

    // The worker's states.
    enum class WorkerState : uint32_t {
        Idle,      // no run: before the first start, after a stop or failure (also while the
                   // worker closes the file on its way out)
        Starting,  // start attempts, with pauses between them
        Running,   // sections work: the worker reports their ends, adds sections, starts again
        Stopping,  // a stop was asked for: the worker ends the sections, then itself
        Completed, // every byte is here under the final name; stays so after the worker
    };

    // Milliseconds after a successful start before the first section is added.
    static constexpr uint64_t kFirstSplitDelayMs = 1200;
    // The worker looks at its flags at least this often.
    static constexpr uint64_t kWorkerTurnMs = 100;
    // Below this file size no checksum file is asked for: its two requests would cost more
    // than the transfer.
    static constexpr int64_t kChecksumFileMinSize = 1 << 20;

    // (download, event, argument, text) → answer; the downloader's events after this download
    // handled them (not PrepareFile, SizeChanged), ConnectionWanted for the answer, and
    // WorkerEnded (argument 1 when the worker ends, 0 when a resumed download's file is gone).
    // PrepareFile with the text of the name comes before a new local file is made under that
    // name (FileName holds it already): the owner records it, and may give FileName another
    // free name, before anything exists that a crash could leave behind.
    using OwnerCallback = std::function<uint32_t(Download& download, DownloaderEvent event,
                                                 uint32_t argument, const std::string& text)>;
    using LogCallback =
        std::function<void(Download& download, LogType type, const std::string& text)>;

    // Seeds the options from the settings; the connection parameters stay empty until SetUrl.
    explicit Download(const DownloadContext& context);
    // Stops and waits for the worker (and with it every section thread) to end.
    ~Download();
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;

    // BadUrl for a URL that names a folder (its path is empty or ends with "/" or "\").
    [[nodiscard]] InternetResult SetUrl(std::string_view url);
    void SetOwnerCallback(OwnerCallback callback);
    void SetLogCallback(LogCallback callback);

    DownloadOptions GetOptions() const;
    void SetOptions(const DownloadOptions& options);
    ConnectionParams GetConnectionParams() const { return downloader_.GetConnectionParams(); }
    void SetConnectionParams(const ConnectionParams& params);
    SectionedDownloader& GetDownloader() { return downloader_; }
    const SectionedDownloader& GetDownloader() const { return downloader_; }
    // The address without its login, for titles and questions.
    std::string DisplayUrl() const;

    // 0 when a worker was started; 1 when refused (a worker exists, or the download is
    // complete).
    [[nodiscard]] int Start();
    // Asks the worker to stop; blocked connects and reads end at once. Returns at once.
    void Stop();
    // Waits until the worker thread has ended (returns at once when there is none).
    void WaitForWorker();
    // Waits up to milliseconds until IsWorkerActive is false; true when it is. Any thread but
    // the worker's.
    [[nodiscard]] bool WaitWorkerInactive(uint64_t milliseconds);
    // Pushes the options to the downloader (and, while no connection works, to the session).
    void ApplyOptions();

    bool IsWorkerActive() const { return workerActive_.load(); }
    // The worker thread exists (it may be on its way out, past its loop); Start refuses while
    // it does.
    bool HasWorkerThread() const { return threadExists_.load(); }
    // Every byte is here and the file passed its check (see VerificationText).
    bool IsComplete() const;
    bool IsStopRequested() const { return stopRequested_.load(); }
    // The flags word (the bits above) computed from the worker's state and its pending requests.
    uint32_t Flags() const;
    WorkerState State() const { return state_.load(); }
    // Restores a stored flags word (only Completed is kept); not while a worker exists.
    void RestoreFlags(uint32_t storedFlags);
    InternetResult LastResult() const { return ResultFromCode(lastResult_.load()); }
    // The last run ended in failure: a refusal or an error that the options make final, the
    // attempts used up, the local file refused, or a size change the options stop at. It
    // stays so (and nothing starts it by itself) until Start is called again. A stop by the
    // user or a completed download is no failure.
    bool HasFailed() const { return failed_.load(); }
    // The result the failed run ended with (Ok when it has not failed).
    InternetResult FailureResult() const;
    // Why it failed, in the user's language, as the log said it ("" when it has not failed).
    std::string FailureText() const;
    // The last run was ended by a call of Stop.
    bool WasStoppedByUser() const { return userStop_.load(); }
    std::string ServerText() const;
    int64_t StartPosition() const { return startPosition_.load(); }
    // For a download without sections whose local file already holds at least its first
    // `position` bytes and is to be resumed (OnAlreadyExist Resume): the first request asks
    // from there at once instead of fetching from 0 and starting again, and the data goes into
    // the file from there. Only while no worker exists.
    void SetStartPosition(int64_t position);

    // Whether FileName ends with the temporary extension this program gave it (so the file
    // there is this download's own, and completion takes the extension off again).
    [[nodiscard]] bool HasOwnTemporaryName() const;
    // Restores what HasOwnTemporaryName said when the download was stored; not while a worker
    // exists. A download without stored sections then takes its file over from byte 0.
    void ClaimTemporaryName();

    // The checksum the user gave for the file (Algorithm None: none). The finished file is
    // checked against it, or else against the one the server gives, before it gets its final
    // name; a file that does not match keeps its temporary name and the download fails.
    void SetTypedChecksum(const Checksum& checksum);
    Checksum TypedChecksum() const;
    // How the last check of the finished file went, and its log line ("SHA-256 from the
    // server's Repr-Digest matches"; "" before a check).
    Verification LastVerification() const;
    std::string VerificationText() const;
    // The file has all its bytes but is not complete: its check runs, or it did not pass.
    bool IsHeldByCheck() const;
    // Restores a stored verification; not while a worker exists.
    void RestoreVerification(const Verification& verification);
    // While the finished file is checked: the bytes hashed and the bytes to hash (0 when no
    // check runs).
    // The connections the download holds open: its sections' and a checksum file's fetch.
    int ConnectionsInUse() const {
        return std::max(downloader_.RunningCount(), 0) + (checksumFetching_.load() ? 1 : 0);
    }
    int64_t BytesVerified() const { return verifier_.BytesHashed(); }
    int64_t BytesToVerify() const { return verifier_.BytesToHash(); }

    // Stops the download, waits until nothing writes, closes and deletes the local file.
    // True when there was no file to delete or it is gone. Must not be called on the thread
    // that answers this download's questions while one is open.
    [[nodiscard]] bool DeleteFile();

    // The section table for the downloads file: every byte below a position is on disk
    // before the table is handed out (a closed file is synced here rather than when it was
    // closed, so that finishing or stopping never waits for the disk).
    [[nodiscard]] bool SaveSections(std::string& block);
    // Rebuilds the stored sections. A damaged or inconsistent table is dropped with a log
    // line: the download then starts again from byte 0 over its own partial file. False then.
    [[nodiscard]] bool LoadSections(std::string_view block);
    // A program killed between a completion's rename and the next save of the list leaves the
    // download naming its partial file, while the whole file stands under its final name:
    // when the partial file is gone and the final one has exactly the size of the stored
    // sections, the download is complete under that name. True then. Before any start only.
    bool AdoptFinishedFile();

  private:
    void WorkerMain();
    InternetResult RunAttempt();
    InternetResult CreateSession();
    void ApplyOptionsTo(bool includeSession);
    void TryAddSection();
    void StopAndWait();
    void SectionEnded();
    void CompleteDownload();
    // The checks of the file (DownloadChecks.cpp). Before the file gets its final name: false
    // when it must keep its temporary name (the check failed, or a stop ended it).
    [[nodiscard]] bool VerifyBeforeRename();
    // Before data goes into the file: false (the download failed, with a message naming both
    // sizes) when its folder lacks the room for what is still to come.
    [[nodiscard]] bool HasRoomFor(int fd, int64_t size);
    std::string CheckName(const ExpectedChecksum& expected) const;
    // Sections may be added: the first split's delay has passed (see the definition).
    bool FirstSplitDue() const;
    // The file is large enough (or of a size not known) to be worth a checksum file's fetch.
    bool WorthAChecksumFile() const;
    // What the check knows now of the file's checksum and names.
    ChecksumSources CurrentChecksumSources() const;
    // Once the first answer came: the checksum file is fetched while the data comes, when no
    // typed or served checksum makes it needless.
    void StartChecksumPrefetch();
    // Ends a checksum file's fetch in progress and forgets what it brought.
    void DropChecksumPrefetch();
    // A new run: the last check's result is forgotten and the verifier may run again.
    void ResetChecks();
    uint32_t OnDownloaderEvent(DownloaderEvent event, uint32_t argument, const std::string& text);
    uint32_t CallOwner(DownloaderEvent event, uint32_t argument, const std::string& text);
    void Log(LogType type, const std::string& text);
    // The connection's own explanation of a failure (for example why a certificate was
    // refused) as error lines below the result's text; nothing when it is empty.
    void LogFailureDetail(const std::string& detail);
    std::string Text(int number) const;
    DownloadQuestions& Questions();

    // The local file (DownloadFile.cpp).
    uint32_t PrepareFile();
    uint32_t SizeChanged();
    bool CompleteFile();
    void CloseFile();
    uint32_t FailureTail(int errorNumber);
    [[nodiscard]] bool UniqueName(bool announceAsRename);
    AlreadyExistChoice AlreadyExistAnswer(const std::string& fileName);
    SizeChangeChoice SizeChangeAnswer();
    void UpdateFileName(const std::string& fileName);
    void RecallTemporaryExtension();

    // Requests to the worker (bits of requests_).
    static constexpr uint32_t kRequestStart = 1; // start again (the sections ended)
    static constexpr uint32_t kRequestStop = 2;
    static constexpr uint32_t kRequestAddSection = 4;
    static constexpr uint32_t kRequestRestart = 8; // a new start attempt at once
    // The one way the state changes: on the worker, traced old -> new when TORVIK_TRACE_WORKER
    // is set in the environment.
    void Enter(WorkerState next);
    // The handlers of the states; each ends in Enter or returns to be called again.
    void OnStarting();
    void OnRunning();
    void OnStopping();
    // Sets state_ while no worker exists (a stored or adopted download).
    void RestoreState(WorkerState state);
    void Post(uint32_t requests);
    bool TakeRequest(uint32_t request);
    bool HasRequest(uint32_t request) const;
    // Waits until a request or a wake-up comes, or up to milliseconds.
    void WaitForWork(uint64_t milliseconds);
    bool IsOnWorkerThread();
    void RequestStop();
    // Ends the run as failed once the worker has stopped; text says why (it is logged by the
    // caller).
    void Fail(InternetResult result, std::string text);
    // A named text of the engine in the user's language.
    std::string Named(const NamedText& text) const;
    void Kick();
    // Sleeps up to milliseconds; false when a stop was requested first.
    bool SleepUnlessStopRequested(uint64_t milliseconds);

    DownloadContext context_;
    DefaultDownloadQuestions defaultQuestions_;

    std::atomic<bool> threadExists_{false};
    std::atomic<bool> workerActive_{false};
    std::atomic<WorkerState> state_{WorkerState::Idle}; // changed by the worker only (Enter)
    // Written by the worker only: the last start attempt succeeded and its sections have not
    // all ended (bit kRunning of the flags word).
    std::atomic<bool> attemptSucceeded_{false};
    bool splitDue_ = false;                  // worker only: the first split is still to come
    std::thread::id workerId_;               // written by the worker for itself
    std::atomic<bool> stopRequested_{false}; // a stop was posted during this run
    std::atomic<uint32_t> lastResult_{0};
    std::atomic<int64_t> startPosition_{0};
    std::atomic<bool> completing_{false};
    std::atomic<bool> completeLogged_{false}; // "complete" was logged for the finished file
    std::atomic<bool> userStop_{false};       // Stop was called during this run
    std::atomic<bool> failurePending_{false}; // Fail was called during this run
    std::atomic<bool> failed_{false};
    std::atomic<uint32_t> failureResult_{0};
    std::atomic<bool> restartFromZero_{false}; // the stored sections were dropped
    std::atomic<uint64_t> attemptStamp_{0};    // ms of the start of the last start attempt
    std::atomic<uint64_t> answerStamp_{0};     // ms of its first answer, once it succeeded
    std::atomic<bool> checking_{false};        // VerifyBeforeRename runs

    mutable std::mutex mutex_;
    DownloadOptions options_;      // guarded by mutex_
    std::string serverText_;       // guarded by mutex_
    std::string failureText_;      // guarded by mutex_
    OwnerCallback owner_;          // guarded by mutex_
    LogCallback log_;              // guarded by mutex_
    std::string tempExt_;          // guarded by mutex_: the extension the program gave the file
    bool tempExtKnown_ = false;    // guarded by mutex_: tempExt_ was decided in this process
    bool ownFile_ = false;         // guarded by mutex_: the file at FileName was claimed as its own
    Checksum typedChecksum_;       // guarded by mutex_
    Verification verification_;    // guarded by mutex_
    std::string verificationText_; // guarded by mutex_

    std::mutex sessionMutex_;
    std::unique_ptr<InternetSession> session_; // guarded by sessionMutex_; the worker's only

    std::mutex fileMutex_;
    int fd_ = -1;              // guarded by fileMutex_
    std::string unsyncedPath_; // guarded by fileMutex_: closed, not yet synced to disk
    // Guarded by fileMutex_: the folder of a file created or renamed since the last save, whose
    // new name is not yet on disk.
    std::string unsyncedFolder_;

    std::mutex threadMutex_; // guards worker_ (start, join)
    PooledThread worker_;
    mutable std::mutex requestMutex_;
    std::condition_variable requestCv_;
    uint32_t requests_ = 0;    // guarded by requestMutex_: posted, not yet taken by the worker
    bool kicked_ = false;      // guarded by requestMutex_: something for the worker to look at
    HostPushBack ownPushBack_; // used when the context brings none; outlives downloader_

    FileVerifier verifier_; // checks the finished file; Stop aborts it
    // The checksum file's fetch while the data comes. The worker's; Start and the destructor
    // touch it only while no worker runs.
    std::future<ChecksumFileAnswer> checksumPrefetch_;
    std::atomic<bool> checksumFetching_{false}; // the prefetch holds its connection open

    // Declared last: destroyed first, so its threads are gone before the members above.
    SectionedDownloader downloader_;
};

} // namespace torvik

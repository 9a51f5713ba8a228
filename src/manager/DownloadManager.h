#pragma once
// DownloadManager: owns the list of all downloads of the program. It decides which queued
// downloads run (priorities and the connection limit of the current traffic usage mode), splits
// the mode's speed limit among the running downloads, answers each download's question whether
// it may open another connection, keeps every download's log, samples the total speed every
// five seconds into a 24-hour history, saves the list periodically and tells the Downloads view
// what changed (ManagerEvent).
//
// Owner: the Downloads view, from its creation to its destruction (one manager per program).
// Everything the setup points to outlives the manager.
//
// Threads: the user-interface thread calls the operations; the manager's background thread
// beats once a second; each download's worker and section threads call OnDownloadEvent and
// OnDownloadLog; short removal threads stop and release removed downloads. The list lock
// (re-entrant) guards the entry list; no list lock is held while the notifier, the site
// manager, the scheduler link or a question is called. The limit lock makes one step of taking
// the connection counts and the site manager's recount and check (the site manager never calls
// back into the manager); it is never taken while the list lock is held.
//
// The scheduler hears from the manager itself through its SchedulerLink: finished and removed
// downloads leave its tasks, and the end of all downloads is its DownloadsStopped event. The
// Downloads view need not pass the notices on.

#include "connectivity/SiteManager.h"
#include "engine/DownloadContext.h"
#include "engine/HostPushBack.h"
#include "manager/DownloadEntry.h"
#include "manager/DownloadsFile.h"
#include "manager/SchedulerLink.h"
#include "manager/TrafficModes.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace torvik {

class ConnectionState;
class LanguageTable;
class RemovalQuestions;
class SecretProtector;
class SettingsStore;

// Notices to the Downloads view.
enum class ManagerEvent : uint32_t {
    EntryChanged = 0,    // state, progress or properties of the entry changed
    LogAppended = 1,     // a line was appended to the entry's log
    AutoDeleting = 2,    // the entry is about to be removed because it completed
    NothingRunning = 3,  // no download runs any more (no entry)
    FileNameChanged = 4, // the download's file name changed
};

// The "delete the file" choice of a removal ("DDR").
enum class DeleteFileChoice : uint32_t { Ask = 0, Keep = 1, Delete = 2 };

// Command that saves every view's files, posted after each autosave.
constexpr int kSaveAllCommand = 32827;
// Language strings of refused connections: the limit per server, the total limit.
constexpr int kServerLimitString = 176;
constexpr int kTotalLimitString = 177;

constexpr size_t kSpeedHistorySize = 17280; // 24 hours of samples every 5 seconds
// What AddEntry answers for a template without a download.
constexpr uint32_t kNoEntryId = 0xFFFFFFFFu;

// Whether a download is finished: every byte is in its file under its final name.
[[nodiscard]] bool IsCompleted(const Download& download);

struct DownloadManagerSetup {
    SettingsStore* Settings = nullptr;       // required
    const LanguageTable* Language = nullptr; // required
    SiteManager* Sites = nullptr;            // required
    ConnectionState* Connection = nullptr;   // required: fills the modes when none are stored
    SecretProtector* Protector = nullptr;    // required: the downloads file's passwords
    std::string DownloadsFilePath;           // "<working folder>/downloads.sav"
    // Context of the downloads that Load makes; its Settings and Language default to the above.
    DownloadContext Context;
    // The background thread's beat and speed sample periods.
    uint64_t BeatMs = 1000;
    uint64_t SampleMs = 5000;
};

class DownloadManager {
  public:
    // (entry or none, code). Called on any of the manager's threads with no lock held; the
    // receiver posts to its own thread before it touches a window.
    using Notifier = std::function<void(const EntryRef& entry, ManagerEvent event)>;
    // Posts SaveAll to the main window; called on the manager's thread after each autosave.
    using SaveAllPoster = std::function<void()>;

    // Reads the modes ("TUM", "CurrentTUM"), "DDR", "AutoDelCompleted" and "Autosave" and
    // starts the background thread.
    explicit DownloadManager(const DownloadManagerSetup& setup);
    // Stops the background thread at once, waits for the removal threads, stops every download
    // and waits for its worker, releases the list and writes the manager's settings.
    ~DownloadManager();
    DownloadManager(const DownloadManager&) = delete;
    DownloadManager& operator=(const DownloadManager&) = delete;

    void SetNotifier(Notifier notifier);
    void SetSaveAllPoster(SaveAllPoster poster);
    void SetSchedulerLink(std::shared_ptr<SchedulerLink> link);
    void SetRemovalQuestions(std::shared_ptr<RemovalQuestions> questions);

    // The context new downloads are made with (the dialogs use it for their templates).
    const DownloadContext& Context() const { return context_; }

    // The list. AddEntry takes the template's download into a new entry and returns its id.
    uint32_t AddEntry(EntryTemplate entryTemplate);
    // Adds every template; with a scheduled start also the task that starts them, in the order
    // added. Then a scheduling pass. The ids of the new entries.
    std::vector<uint32_t> AddDownloads(std::vector<EntryTemplate> templates,
                                       const std::optional<ScheduledStart>& start);
    // The number of given entries dealt with: all of them, or those before the one whose
    // question was cancelled. An unfinished download's file goes as the delete-file choice
    // says (asking when it says so); removed downloads are stopped and released on a short
    // thread of their own.
    size_t RemoveEntries(const std::vector<EntryRef>& entries);
    void StartDownloads(const std::vector<EntryRef>& entries);
    void StopDownloads(const std::vector<EntryRef>& entries, bool clearFlags);
    void StartAllDownloads();
    void StopAllDownloads();

    [[nodiscard]] EntryRef EntryAt(size_t index);
    // Searched from the last entry to the first; none when no entry has the id.
    [[nodiscard]] EntryRef FindDownload(uint32_t id);
    [[nodiscard]] size_t Count() const;
    // The entries in list order (a copy of the references).
    [[nodiscard]] std::vector<EntryRef> Entries() const;
    [[nodiscard]] bool AnyDownloadRunning() const;
    [[nodiscard]] bool IsDownloadScheduled(uint32_t id);

    // Every entry of group old (exact, case-sensitive) gets group new.
    void RenameGroupInEntries(const std::string& oldName, const std::string& newName);

    // Traffic usage modes.
    void SetTrafficMode(int mode);
    [[nodiscard]] int Mode() const { return modes_.Mode(); }
    TrafficModes& Modes() { return modes_; }

    void SetEnabled(bool enabled) { enabled_.store(enabled); }
    [[nodiscard]] bool IsEnabled() const { return enabled_.load(); }

    // The "All downloads" settings.
    [[nodiscard]] DeleteFileChoice GetDeleteFileChoice() const;
    void SetDeleteFileChoice(DeleteFileChoice choice);
    [[nodiscard]] bool AutoDeleteCompleted() const { return autoDeleteCompleted_.load(); }
    void SetAutoDeleteCompleted(bool on) { autoDeleteCompleted_.store(on); }
    [[nodiscard]] uint32_t AutosavePeriod() const { return autosavePeriod_.load(); }
    void SetAutosavePeriod(uint32_t milliseconds);
    // Writes "TUM", "CurrentTUM", "DDR", "AutoDelCompleted" and "Autosave".
    void StoreSettings();

    // Starts the queued entries of the highest priority while the mode allows and stops
    // resumable lower-priority ones; nothing while disabled.
    void SchedulingPass();
    // Splits the mode's speed limit among the running downloads.
    void DistributeSpeed();
    // Counts every download's open connections on its site (temporary sites for hosts that
    // have none).
    void RecountConnections();
    // Whether the entry's download may open one more connection now; a refusal is logged.
    [[nodiscard]] bool CheckConnectionLimits(const EntryRef& entry);

    // Speed history. True when the newest (seconds / 5 - 1) samples are all below threshold.
    [[nodiscard]] bool SpeedBelowFor(uint32_t threshold, uint32_t seconds) const;
    [[nodiscard]] size_t HistoryCount() const;
    // The valid samples, oldest first.
    [[nodiscard]] std::vector<uint32_t> SpeedHistory() const;
    // One sample of the total speed, as the background thread takes every five seconds.
    void TakeSpeedSample();

    // The downloads file. Load replaces the list (meant for the start, before anything was
    // added) and on success schedules; Save writes the list as it is now.
    [[nodiscard]] DownloadsLoadResult Load();
    [[nodiscard]] DownloadsSaveResult Save();

    // Shut-down of the Downloads view: no more scheduling, no callbacks, every download asked
    // to stop. Returns at once; AllWorkersEnded tells when the downloads have stopped.
    void PrepareShutdown();
    [[nodiscard]] bool AllWorkersEnded() const;
    // Waits up to timeoutMs until AllWorkersEnded; true when they have. Any thread.
    [[nodiscard]] bool WaitAllWorkersEnded(uint64_t timeoutMs) const;

    // The callbacks installed into every download; they run on the download's threads.
    uint32_t OnDownloadEvent(DownloadEntry& entry, DownloaderEvent event, uint32_t argument);
    void OnDownloadLog(DownloadEntry& entry, LogType type, const std::string& text);

  private:
    struct RemovedEntry {
        EntryRef Entry;
        bool DeleteFile = false;
    };
    struct RemovalThread {
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> Done;
    };

    // The connections the downloads of the list hold (or are about to open) per site, for the
    // scheduling pass's question whether a start would get its first connection.
    class ConnectionTally {
      public:
        explicit ConnectionTally(const std::vector<SiteRecord>& sites);
        void Add(const DownloadEntry& entry, bool runs);
        [[nodiscard]] WaitReason WouldWait(const DownloadEntry& entry,
                                           const TrafficUsageMode& mode) const;
        // The entry is started: it will take one connection.
        void Take(const DownloadEntry& entry);

      private:
        std::unordered_map<std::string, uint32_t> siteLimits_; // MaxConnections by site
        std::unordered_map<std::string, uint64_t> perHost_;
        uint64_t total_ = 0;
    };

    void BackgroundMain();
    // Makes the entry and appends it; the caller recounts the connections.
    uint32_t Append(EntryTemplate entryTemplate);
    void InstallCallbacks(DownloadEntry& entry);
    static void RemoveCallbacks(DownloadEntry& entry);
    void OnWorkerEnded(const EntryRef& entry, uint32_t argument);
    // The download pauses before its next attempt (for the Status column).
    static void NotePause(DownloadEntry& entry);
    // The download is about to make its local file: the name goes on disk first.
    void RecordFileName(const EntryRef& entry);
    void Notify(const EntryRef& entry, ManagerEvent event);
    void AppendLogLine(const EntryRef& entry, LogType type, const std::string& text);
    std::shared_ptr<SchedulerLink> Link() const;
    std::shared_ptr<RemovalQuestions> Questions() const;
    // Every download's part in a recount (asking: the download whose question this is).
    std::vector<SiteConnectionCount>
    ConnectionCounts(std::optional<uint32_t> asking = std::nullopt) const;
    void StartRemovalThread(std::vector<RemovedEntry> removed);
    void ReapRemovalThreads(bool waitForAll);
    std::string Text(int number) const;
    // A worker it started and whose end it has not yet seen, or a worker that runs.
    static bool Runs(const DownloadEntry& entry);

    SettingsStore& settings_;
    const LanguageTable& language_;
    SiteManager& sites_;
    DownloadContext context_;
    const uint64_t beatMs_;
    const uint64_t sampleMs_;
    // What servers that pushed back asked for, shared by every download of the list (unless
    // the setup's context brings its own).
    HostPushBack pushBack_;

    mutable std::recursive_mutex listLock_;
    // The list in a contiguous array: index access and every walk (a scheduling pass over ten
    // thousand entries among them) read neighbouring memory.
    class EntryList {
      public:
        size_t Count() const { return items_.size(); }
        const EntryRef& At(size_t index) const { return items_[index]; }
        void Append(EntryRef entry) { items_.push_back(std::move(entry)); }
        bool Remove(const EntryRef& entry) {
            for (size_t i = items_.size(); i > 0; --i) {
                if (items_[i - 1] == entry) {
                    items_.erase(items_.begin() + static_cast<long>(i - 1));
                    return true;
                }
            }
            return false;
        }
        void Clear() { items_.clear(); }
        template <typename F> void ForEach(F&& f) {
            for (EntryRef& entry : items_)
                f(entry);
        }
        template <typename F> void ForEach(F&& f) const {
            for (const EntryRef& entry : items_)
                f(entry);
        }

      private:
        std::vector<EntryRef> items_;
    };

    EntryList entries_;   // guarded by listLock_; in list order
    uint32_t nextId_ = 0; // guarded by listLock_

    std::mutex limitLock_; // one connection count and limit check at a time

    std::atomic<bool> enabled_{true};
    std::atomic<bool> justManaged_{false};
    std::atomic<bool> autoDeleteCompleted_{false};
    std::atomic<uint32_t> deleteFileChoice_{0};
    std::atomic<uint32_t> autosavePeriod_{600000};
    // A start was refused while the download's last worker was ending.
    std::atomic<bool> passWanted_{false};
    // Some queued download waits for a connection: every beat looks again.
    std::atomic<bool> anyWaiting_{false};
    // Something was added since the last save: the next beat saves the list.
    std::atomic<bool> saveWanted_{false};
    // Some download was started since the last "nothing runs" notice.
    std::atomic<bool> runningSinceNotice_{false};
    TrafficModes modes_;

    mutable std::mutex historyMutex_;
    size_t historyCount_ = 0;                           // guarded by historyMutex_
    std::array<uint32_t, kSpeedHistorySize> history_{}; // guarded by historyMutex_

    mutable std::mutex callbackMutex_;
    Notifier notifier_;                           // guarded by callbackMutex_
    SaveAllPoster saveAllPoster_;                 // guarded by callbackMutex_
    std::shared_ptr<SchedulerLink> link_;         // guarded by callbackMutex_
    std::shared_ptr<RemovalQuestions> questions_; // guarded by callbackMutex_

    std::mutex removalMutex_;
    std::vector<RemovalThread> removalThreads_; // guarded by removalMutex_

    std::mutex namingMutex_; // one naming check at a time; taken before listLock_
    std::mutex saveMutex_;   // one save at a time, from taking the list to the rename
    std::atomic<uint64_t> saveRequests_{0};
    uint64_t savedRequests_ = 0;   // guarded by saveMutex_: requests the last save covered
    DownloadsSaveResult lastSave_; // guarded by saveMutex_
    DownloadsFile file_;

    std::mutex threadMutex_;
    std::condition_variable threadCv_;
    bool stopRequested_ = false; // guarded by threadMutex_
    std::thread thread_;         // started last in the constructor
};

} // namespace torvik

#pragma once
// DownloadEntry: one element of the download list — a Download with the entry's own fields
// (priority, start flag, group, comment, id) and its log. Entries are shared by the list, the
// Downloads view and the scheduler and are reference counted: every holder keeps an EntryRef,
// and the release of the last one destroys the download and the entry. Nobody counts by hand.
//
// EntryTemplate is what the new-download dialogs fill before a download joins the list; the
// manager makes its own entry from it.
//
// The downloads of the list are started and stopped through the manager, which keeps count of
// the workers it started.
//
// Thread contract: every accessor of an entry is safe on any thread (the fields are atomics or
// guarded by the entry's own lock). The last EntryRef may be released on any thread except the
// download's own worker and section threads: releasing it destroys the download, which waits
// for its worker. The manager keeps that rule by releasing removed entries only after their
// workers have ended.

#include "common/FileTime.h"
#include "engine/Download.h"
#include "engine/DownloadLog.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvik {

// One line of a log list: text, background colour (0x00BBGGRR), text colour (0: the default),
// the local time it arrived and the index of the small picture beside it.
struct LogRecord {
    std::string Text;
    uint32_t Background = 0;
    uint32_t TextColour = 0;
    FileTime Time = 0;
    uint32_t Image = 0;

    bool operator==(const LogRecord&) const = default;
};

// How a line of a download's log looks, chosen by its type; none for an unknown type (such a
// line is dropped).
struct LogStyle {
    uint32_t Background = 0;
    uint32_t Image = 0;
};
[[nodiscard]] std::optional<LogStyle> LogStyleFor(uint32_t logType);

// A log keeps its newest lines only, each cut to a bounded length, so that a download that
// fails against a server for days cannot fill the memory or the downloads file.
constexpr size_t kMaxLogLines = 1000;
constexpr size_t kMaxLogLineBytes = 2048;

// A log line cut to kMaxLogLineBytes without splitting a UTF-8 character.
[[nodiscard]] std::string CutLogLine(std::string_view text);

constexpr int32_t kLowestEntryPriority = 0;
constexpr int32_t kHighestEntryPriority = 4;
// Language string that names priority p: kPriorityNameString + p.
constexpr int kPriorityNameString = 117;

// The atomic count of an entry's holders; only EntryRef touches it.
class ReferenceCount {
  public:
    void Add() { count_.fetch_add(1, std::memory_order_relaxed); }
    // True for the release of the last holder.
    [[nodiscard]] bool Release() { return count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
    int32_t Count() const { return count_.load(std::memory_order_relaxed); }

  private:
    std::atomic<int32_t> count_{0};
};

class DownloadEntry;

// A counted reference to an entry: copying adds a holder, destroying or resetting drops one.
class EntryRef {
  public:
    EntryRef() = default;
    // Adds a holder to an entry that is still held elsewhere.
    explicit EntryRef(DownloadEntry* entry);
    EntryRef(const EntryRef& other) : EntryRef(other.entry_) {}
    EntryRef(EntryRef&& other) noexcept : entry_(other.entry_) { other.entry_ = nullptr; }
    EntryRef& operator=(const EntryRef& other);
    EntryRef& operator=(EntryRef&& other) noexcept;
    ~EntryRef() { Reset(); }

    void Reset();
    DownloadEntry* Get() const { return entry_; }
    DownloadEntry* operator->() const { return entry_; }
    DownloadEntry& operator*() const { return *entry_; }
    explicit operator bool() const { return entry_ != nullptr; }
    friend bool operator==(const EntryRef& a, const EntryRef& b) { return a.entry_ == b.entry_; }

  private:
    friend class DownloadEntry;
    struct AdoptTag {};
    EntryRef(DownloadEntry* entry, AdoptTag) : entry_(entry) {}

    DownloadEntry* entry_ = nullptr;
};

// Why a queued download is not started: the connection it would open is over a limit.
enum class WaitReason : uint32_t {
    None = 0,
    ServerLimit = 1, // the site's or the mode's limit of connections per server
    TotalLimit = 2,  // the mode's limit of all connections
};

// What a new-download dialog fills: the download (destroyed with the template unless the
// manager takes it) and the fields the entry starts with.
struct EntryTemplate {
    std::unique_ptr<Download> DownloadObject;
    int32_t Priority = 2;
    uint32_t StartFlag = 1; // 1: queued, runs when the rules allow; 0: only when started by hand
    std::string Group;      // the undeletable group is "Other"
    std::string Comment;
    std::vector<LogRecord> Log;
};

class DownloadEntry {
  public:
    DownloadEntry(const DownloadEntry&) = delete;
    DownloadEntry& operator=(const DownloadEntry&) = delete;

    // A new entry owning download; the returned reference is its only holder.
    [[nodiscard]] static EntryRef Create(std::unique_ptr<Download> download);

    Download& GetDownload() const { return *download_; }
    uint32_t Id() const { return id_.load(); }

    int32_t Priority() const { return priority_.load(); }
    void SetPriority(int32_t priority); // clamped to 0..4
    uint32_t StartFlag() const { return startFlag_.load(); }
    void SetStartFlag(uint32_t flag); // any nonzero value is 1
    std::string Group() const;
    void SetGroup(std::string_view group);
    std::string Comment() const;
    void SetComment(std::string_view comment);

    // The log, oldest first.
    std::vector<LogRecord> Log() const;
    size_t LogCount() const;
    std::optional<LogRecord> NewestLogRecord() const;
    // Appends a line (cut to kMaxLogLineBytes); the oldest line goes beyond kMaxLogLines.
    void AppendLog(LogRecord record);
    void SetLog(std::vector<LogRecord> records);

    // Whether the entry is in the manager's list now.
    bool IsListed() const { return listed_.load(); }
    // Why the manager holds the queued download back (None while it may start or runs).
    WaitReason Waiting() const { return static_cast<WaitReason>(waiting_.load()); }
    // Whether the last end of the download came from a stop the manager was asked for (by the
    // user, a task or a higher priority) rather than from the download itself.
    bool IsStoppedOnRequest() const { return stoppedOnRequest_.load(); }
    // Tick (TickTimer) of the end of the pause before the download's next attempt; 0 for none.
    uint64_t RetryUntilMs() const { return retryUntilMs_.load(); }
    int32_t References() const { return references_.Count(); }

  private:
    friend class EntryRef;
    friend class DownloadManager;
    friend class DownloadsFile;

    explicit DownloadEntry(std::unique_ptr<Download> download);
    ~DownloadEntry() = default;

    void SetId(uint32_t id) { id_.store(id); }
    void SetListed(bool listed) { listed_.store(listed); }
    // The manager's own record of a worker it started and whose end it has not yet seen.
    bool IsStarted() const { return started_.load(); }
    void SetStarted(bool started) { started_.store(started); }
    // Whether the download was finished when the manager last looked (added, loaded, or its
    // worker ended): a scheduling pass over a long list reads the entries only.
    bool IsFinished() const { return finished_.load(); }
    void SetFinished(bool finished) { finished_.store(finished); }
    void SetStoppedOnRequest(bool stopped) { stoppedOnRequest_.store(stopped); }
    void SetRetryUntilMs(uint64_t tick) { retryUntilMs_.store(tick); }
    // The reason before the change.
    WaitReason ExchangeWaiting(WaitReason reason) {
        return static_cast<WaitReason>(waiting_.exchange(static_cast<uint32_t>(reason)));
    }
    // The last section table that was recorded safely (every byte below its positions on disk);
    // empty when none was.
    std::string LastSavedSections() const;
    void SetLastSavedSections(std::string block);

    ReferenceCount references_;
    const std::unique_ptr<Download> download_;
    std::atomic<uint32_t> id_{0};
    std::atomic<int32_t> priority_{2};
    std::atomic<uint32_t> startFlag_{1};
    std::atomic<bool> listed_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
    std::atomic<uint32_t> waiting_{0}; // a WaitReason
    std::atomic<bool> stoppedOnRequest_{false};
    std::atomic<uint64_t> retryUntilMs_{0};

    mutable std::mutex mutex_;
    std::string group_;             // guarded by mutex_
    std::string comment_;           // guarded by mutex_
    std::deque<LogRecord> log_;     // guarded by mutex_; oldest first, at most kMaxLogLines
    std::string lastSavedSections_; // guarded by mutex_
};

} // namespace torvik

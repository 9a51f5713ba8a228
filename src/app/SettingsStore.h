#pragma once
// The program's settings: one process-wide store on the per-user file
// $XDG_CONFIG_HOME/torvik/settings (the caller passes the path), with a typed getter and a
// setter for every setting, generic access by section and value name, and the view-state records
// the windows save (placements, pane sizes, splitters, list columns) as plain data.
//
// Any thread. Each call is complete in itself: a getter looks at the file every time (re-reading
// it when it changed on disk, so hand edits and other processes' writes are seen) and returns the
// setting's default when the value or its section is missing; getters never write and never wait
// for another writer. Every change rewrites the file atomically while holding an flock on
// "<file>.lock", so two stores on one file, in one process or in two, never lose each other's
// writes; the setter returns once the file is on disk. Inside a Batch the changes a thread makes
// stay in memory (getters see them at once) and the batch's end writes them together. A write
// that fails is kept in memory and written with the next one that succeeds; the listener set
// with SetReportListener hears how each write ended, so that the user can be told.
//
// Locks, in the order they are taken: writerMutex_ (one writer of this store at a time), the
// file lock, mutex_ (the tree in memory). mutex_ is held only for work in memory and for reading
// the file, never while waiting for the file lock, writing or calling the listener.
//
// The passwords ("UserPassword" and the three proxy passwords) are stored protected through a
// SecretProtector; a plain value from an older file still reads and is protected at the next
// write.

#include "app/SettingsTree.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct stat; // <sys/stat.h>, included by the .cpp only

namespace torvik {

class SecretProtector;

// Sections ("\" between levels; "" is the root, which holds "Path").
inline constexpr std::string_view kRootSection = "";
inline constexpr std::string_view kSettingsSection = "Settings";
inline constexpr std::string_view kNetworkSection = "Settings\\Network";
inline constexpr std::string_view kMonitorSection = "Settings\\Monitor";
inline constexpr std::string_view kUpdateSection = "Settings\\Update";
inline constexpr std::string_view kGeneralSection = "Settings\\General";
inline constexpr std::string_view kViewSection = "Settings\\View";
inline constexpr std::string_view kDialSection = "Settings\\Dial";
inline constexpr std::string_view kGroupsSection = "Settings\\Groups";
inline constexpr std::string_view kWindowsSection = "Settings\\View\\Windows";
inline constexpr std::string_view kSplittersSection = "Settings\\View\\Splitters";
inline constexpr std::string_view kListViewsSection = "Settings\\View\\ListViews";

// Defaults that other modules also need.
inline constexpr std::string_view kDefaultAgent = "Torvik/95";
// A stored agent that starts with this (an older version's) reads as kDefaultAgent.
inline constexpr std::string_view kAgentProgramName = "Torvik";
// The update folder; the list "proupd.lst" and the installers are looked for in it.
inline constexpr std::string_view kDefaultUpdateUrl = "https://update.torvik.example/";
// The public half of the key that signs the update list (raw Ed25519 key, base64).
inline constexpr std::string_view kDefaultUpdatePublicKey =
    "9hwa1tJhB6nLA2O/P8U5nq6Xyw0xNeHd8fIIVh7HFm4=";
inline constexpr std::string_view kDefaultAsciiExts = "txt htm html shtml";
inline constexpr std::string_view kDefaultAddExt = "!!!";
inline constexpr std::string_view kDefaultMonitorExtensions =
    "asp aspx php php3 htm html shtml stm shtm cgi chtml js java class jar ram m3u mp3url map "
    "pac phtml css gif bmp jpg pcx pl";
inline constexpr std::string_view kDefaultLanguage = "English";
inline constexpr int kDefaultLastGrp = 2147483647; // past the end: the undeletable group
inline constexpr int kDefaultInternetAccessType = 1;
inline constexpr int kDefaultTransferType = 2;
inline constexpr int kDefaultRetriesTime = 5000;
inline constexpr int kDefaultSectionMinSize = 102400;
inline constexpr int kDefaultMaxSections = 10;
inline constexpr int kDefaultTrafficRestriction = -1;
inline constexpr int kDefaultMaxAttempts = -1;
inline constexpr int kDefaultTimeout = 120000;
inline constexpr int kDefaultOnAlreadyExist = 2;
inline constexpr int kDefaultOnSizeChange = 3;
inline constexpr int kDefaultCurrentTUM = 2;
inline constexpr int kDefaultAutosave = 600000;
inline constexpr float kDefaultSplitterRatio = 0.5f;

// "TUM": the nine 32-bit words of the traffic usage modes (light, medium, heavy; each
// maxConnections, maxPerServer, speedLimit), stored as exactly 36 little-endian bytes.
inline constexpr size_t kTrafficModeWordCount = 9;
using TrafficModeWords = std::array<uint32_t, kTrafficModeWordCount>;

// "LastCheck": a system time of eight 16-bit fields, stored as exactly 16 bytes.
struct SystemTimeRecord {
    uint16_t Year = 0;
    uint16_t Month = 0;
    uint16_t DayOfWeek = 0; // 0 Sunday
    uint16_t Day = 0;
    uint16_t Hour = 0;
    uint16_t Minute = 0;
    uint16_t Second = 0;
    uint16_t Milliseconds = 0;

    bool operator==(const SystemTimeRecord&) const = default;
};

// A window's placement, stored as eleven 32-bit integers (44 bytes) in "Settings\View\Windows".
struct WindowPlacement {
    static constexpr int32_t kRecordLength = 44;
    static constexpr int32_t kShowNormal = 1;
    static constexpr int32_t kShowMinimized = 2;
    static constexpr int32_t kShowMaximized = 3;

    int32_t Length = kRecordLength;
    int32_t Flags = 0;
    int32_t ShowCommand = kShowNormal;
    int32_t MinX = 0; // position when minimized
    int32_t MinY = 0;
    int32_t MaxX = 0; // position when maximized
    int32_t MaxY = 0;
    int32_t NormalLeft = 0; // the restored window's rectangle
    int32_t NormalTop = 0;
    int32_t NormalRight = 0;
    int32_t NormalBottom = 0;

    bool operator==(const WindowPlacement&) const = default;
};

struct PaneSize {
    int32_t Width = 0;
    int32_t Height = 0;

    bool operator==(const PaneSize&) const = default;
};

// A list view's columns: Order[i] is the column shown at place i; Widths[i] is column i's width.
struct ListViewColumns {
    std::vector<int32_t> Order;
    std::vector<int32_t> Widths;

    bool operator==(const ListViewColumns&) const = default;
};

struct SectionCreation {
    bool Ok = false;         // the section exists in the file afterwards
    bool CreatedNow = false; // it did not exist before
};

// How a call that changed the settings ended, for whoever tells the user (Application).
struct SettingsReport {
    bool Written = false;      // a write succeeded: the file holds every change made so far
    std::string WriteProblem;  // why changes are not on disk; empty when none failed
    std::string SecretProblem; // a password problem this call ran into that was not reported yet
};

// Owned by the application for the whole process (or by a test); any thread.
class SettingsStore {
  public:
    // Several changes, one write: while a Batch is open, the setters this thread calls on the
    // store change memory only (returning whether the change was accepted) and the end of the
    // outermost batch writes them all at once, with the result seen through WriteProblem() and
    // the listener. A process killed inside a batch leaves the previous file whole; the changes
    // of the batch are lost. Setters on other threads keep writing at once (and take the
    // batch's changes made so far along). Create and destroy on one thread; the store outlives
    // the batch.
    class Batch {
      public:
        explicit Batch(SettingsStore& store);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

      private:
        friend class SettingsStore;
        SettingsStore& store_;
        const Batch* outer_; // the batch this thread opened before this one (any store)
    };

    // Several reads, one look at the file: while a ReadScope is open, the getters this thread
    // calls on the store look at the file at the first of them only and read what it held
    // then (with this process's changes, which are always in memory). Settings written by
    // another program meanwhile show from the next read outside the scope, or after a write of
    // this store (writes look at the file as always). Create and destroy on one thread; the
    // store outlives the scope.
    class ReadScope {
      public:
        explicit ReadScope(const SettingsStore& store);
        ~ReadScope();
        ReadScope(const ReadScope&) = delete;
        ReadScope& operator=(const ReadScope&) = delete;

      private:
        friend class SettingsStore;
        const SettingsStore& store_;
        ReadScope* outer_;    // the scope this thread opened before this one (any store)
        bool looked_ = false; // a getter of this scope has looked at the file
    };

    using ReportListener = std::function<void(const SettingsReport&)>;

    // Largest file read; a larger one counts as damaged.
    static constexpr size_t kMaxFileBytes = 64u * 1024 * 1024;
    static constexpr size_t kMaxListColumns = 256;

    // protector: how passwords are protected. Without one, the user's protector (desktop keyring,
    // else "secret.key" beside the file) is made the first time a password is read or written.
    explicit SettingsStore(std::string filePath, std::shared_ptr<SecretProtector> protector = {});
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    const std::string& FilePath() const { return path_; }

    // English text for the user when the file was damaged or unreadable at its latest read (what
    // could be read is kept, the rest reads as defaults, the damaged file is kept beside it as
    // "<file>.damaged"); empty when it read cleanly.
    std::string LoadProblem() const;
    // Why the latest password could not be read or saved; empty when none failed.
    std::string SecretProblem() const;
    // Why the latest write failed; empty after a write that succeeded.
    std::string WriteProblem() const;
    // Called after every write and whenever a password problem first appears, on the thread
    // that made the call, outside the store's locks; it must not wait for the store's writers.
    // An empty one removes it.
    void SetReportListener(ReportListener listener);

    // Generic access. A value of another kind than asked for reads as missing.
    int GetInt(std::string_view section, std::string_view name, int def) const;
    [[nodiscard]] bool SetInt(std::string_view section, std::string_view name, int value);
    std::string GetString(std::string_view section, std::string_view name,
                          std::string_view def = {}) const;
    [[nodiscard]] bool SetString(std::string_view section, std::string_view name,
                                 std::string_view value);
    std::optional<std::string> GetBinary(std::string_view section, std::string_view name) const;
    [[nodiscard]] bool SetBinary(std::string_view section, std::string_view name,
                                 std::string_view bytes);
    std::optional<ValueKind> KindOf(std::string_view section, std::string_view name) const;
    // A string kept protected: read decrypted (plain text from older files as it stands; a value
    // that does not decrypt reads as empty and sets SecretProblem), written protected (an empty
    // text is stored as it is).
    std::string GetSecret(std::string_view section, std::string_view name) const;
    [[nodiscard]] bool SetSecret(std::string_view section, std::string_view name,
                                 std::string_view plain);
    // True when the value or section is gone afterwards (also when it never existed).
    [[nodiscard]] bool DeleteValue(std::string_view section, std::string_view name);
    // Removes the section with everything below it; the root cannot be removed.
    [[nodiscard]] bool DeleteSection(std::string_view section);
    bool SectionExists(std::string_view section) const;
    [[nodiscard]] SectionCreation CreateSection(std::string_view section);
    // Direct sub-sections in the order they were created, and the value names of a section.
    std::vector<std::string> SubsectionNames(std::string_view section) const;
    std::vector<std::string> ValueNames(std::string_view section) const;

    // The root: "Path", the working folder chosen by the installer (empty: the default one).
    std::string Path() const;
    void SetPath(std::string_view value);

    // Section "Settings".
    int ActivePlugin() const;
    void SetActivePlugin(int value);
    int LastGrp() const;
    void SetLastGrp(int value);
    int RetreiveInfoWhileGettingList() const;
    void SetRetreiveInfoWhileGettingList(int value);
    int HFEFPM() const;
    void SetHFEFPM(int value);

    // Section "Settings\Network": defaults of new downloads and the manager's settings.
    int InternetAccessType() const;
    void SetInternetAccessType(int value);
    std::string UserName() const;
    void SetUserName(std::string_view value);
    std::string UserPassword() const;
    void SetUserPassword(std::string_view value);
    std::string Referer() const;
    void SetReferer(std::string_view value);
    int UseHttp11() const;
    void SetUseHttp11(int value);
    int PassiveMode() const;
    void SetPassiveMode(int value);
    int TransferType() const;
    void SetTransferType(int value);
    std::string ASCIIExts() const;
    void SetASCIIExts(std::string_view value);
    int RetriesTime() const;
    void SetRetriesTime(int value);
    int SectionMinSize() const;
    void SetSectionMinSize(int value);
    int MaxSections() const;
    void SetMaxSections(int value);
    int TrafficRestriction() const;
    void SetTrafficRestriction(int value);
    int MaxAttempts() const;
    void SetMaxAttempts(int value);
    int IgnoreRestrictions() const;
    void SetIgnoreRestrictions(int value);
    int RestartSpeedLow() const;
    void SetRestartSpeedLow(int value);
    std::string Agent() const;
    void SetAgent(std::string_view value);
    int ReserveDiskSpace() const;
    void SetReserveDiskSpace(int value);
    int Timeout() const;
    void SetTimeout(int value);
    std::string HttpProxyName() const;
    void SetHttpProxyName(std::string_view value);
    std::string HttpProxyUserName() const;
    void SetHttpProxyUserName(std::string_view value);
    std::string HttpProxyPassword() const;
    void SetHttpProxyPassword(std::string_view value);
    std::string HttpsProxyName() const;
    void SetHttpsProxyName(std::string_view value);
    std::string HttpsProxyUserName() const;
    void SetHttpsProxyUserName(std::string_view value);
    std::string HttpsProxyPassword() const;
    void SetHttpsProxyPassword(std::string_view value);
    std::string FtpProxyName() const;
    void SetFtpProxyName(std::string_view value);
    std::string FtpProxyUserName() const;
    void SetFtpProxyUserName(std::string_view value);
    std::string FtpProxyPassword() const;
    void SetFtpProxyPassword(std::string_view value);
    int UseCookie() const;
    void SetUseCookie(int value);
    int OnNotFound() const;
    void SetOnNotFound(int value);
    int OnAccDenied() const;
    void SetOnAccDenied(int value);
    int OnAlreadyExist() const;
    void SetOnAlreadyExist(int value);
    int OnSizeChange() const;
    void SetOnSizeChange(int value);
    std::string AddExt() const;
    void SetAddExt(std::string_view value);
    int DontRestartIfNoResume() const;
    void SetDontRestartIfNoResume(int value);
    // "TUM": nothing when missing or not exactly 36 bytes long (the modes are then computed anew).
    std::optional<TrafficModeWords> TrafficModes() const;
    void SetTrafficModes(const TrafficModeWords& words);
    int CurrentTUM() const;
    void SetCurrentTUM(int value);
    int DDR() const;
    void SetDDR(int value);
    int AutoDelCompleted() const;
    void SetAutoDelCompleted(int value);
    int Autosave() const;
    void SetAutosave(int value);
    int NOW() const;
    void SetNOW(int value);

    // Section "Settings\Monitor".
    int IE() const;
    void SetIE(int value);
    int Clipboard() const;
    void SetClipboard(int value);
    std::string Extensions() const;
    void SetExtensions(std::string_view value);
    int IgnoreExtensions() const;
    void SetIgnoreExtensions(int value);
    int ALTShouldPressed() const;
    void SetALTShouldPressed(int value);

    // Section "Settings\Update".
    int UpdateAuto() const;
    void SetUpdateAuto(int value);
    std::string UpdateUrl() const;
    void SetUpdateUrl(std::string_view value);
    // "LastCheck": nothing when missing or not exactly 16 bytes long.
    std::optional<SystemTimeRecord> LastCheck() const;
    void SetLastCheck(const SystemTimeRecord& time);
    std::string UpdateFile() const;
    void SetUpdateFile(std::string_view value);
    // "PublicKey": the key the update list's signature must verify with.
    std::string UpdatePublicKey() const;
    void SetUpdatePublicKey(std::string_view value);

    // Section "Settings\General".
    int StartMinimized() const;
    void SetStartMinimized(int value);
    int CloseAsMinimize() const;
    void SetCloseAsMinimize(int value);
    int MinToTray() const;
    void SetMinToTray(int value);
    // "Notifications" (default 1): a desktop notice when a download completes or fails.
    int Notifications() const;
    void SetNotifications(int value);

    // Section "Settings\View".
    int SWBar() const;
    void SetSWBar(int value);
    int AllGroups() const;
    void SetAllGroups(int value);
    int DLInfo() const;
    void SetDLInfo(int value);
    int SchedulerLog() const;
    void SetSchedulerLog(int value);
    int HFELog() const;
    void SetHFELog(int value);
    int Toolbar() const;
    void SetToolbar(int value);
    int StatusBar() const;
    void SetStatusBar(int value);
    std::string Language() const;
    void SetLanguage(std::string_view value);

    // Section "Settings\Dial".
    std::string LastEntry() const;
    void SetLastEntry(std::string_view value);
    int DialAuto() const;
    void SetDialAuto(int value);

    // View state. Restores give nothing when the stored data is missing or malformed; the window
    // then keeps its defaults.
    void SaveWindowPlacement(std::string_view name, const WindowPlacement& placement);
    // Nothing unless exactly 44 bytes whose length field is 44.
    std::optional<WindowPlacement> RestoreWindowPlacement(std::string_view name) const;
    // Two integers name+"x" and name+"y" in "Settings\View\Windows".
    void SavePaneSize(std::string_view name, const PaneSize& size);
    // Only when both are non-zero.
    std::optional<PaneSize> RestorePaneSize(std::string_view name) const;
    // A 4-byte float in "Settings\View\Splitters".
    void SaveSplitter(std::string_view name, float ratio);
    // kDefaultSplitterRatio when missing, not 4 bytes, or not a ratio between 0 and 1.
    float RestoreSplitter(std::string_view name) const;
    // name+"O" (order) and name+"W" (widths), 32-bit integers, in "Settings\View\ListViews".
    void SaveListView(std::string_view name, const ListViewColumns& columns);
    // Only when both exist with the same number of columns and the order is a permutation of
    // the columns; each width is the low 16 bits of its stored integer.
    std::optional<ListViewColumns> RestoreListView(std::string_view name) const;

  private:
    // A change to the tree; applied again on top of a fresh read until it is on disk.
    using Change = std::function<bool(SettingsTree&)>;
    struct PendingChange {
        uint64_t Serial = 0; // in the order the changes were made
        Change Apply;
    };

    // Identity of the file the tree was read from.
    struct FileStamp {
        bool Known = false; // a read was attempted
        bool Exists = false;
        uint64_t Device = 0;
        uint64_t Inode = 0;
        int64_t Size = 0;
        int64_t ModifiedNs = 0;
        int64_t ChangedNs = 0;

        bool operator==(const FileStamp&) const = default;
    };

    void RefreshLocked() const;
    // RefreshLocked for a getter: only once within a ReadScope of this thread.
    void RefreshForReadLocked() const;
    void ReadFileLocked() const;
    static FileStamp StampOf(const struct ::stat& st);
    // Applies change in memory and, outside a batch of this thread, writes it. No lock held.
    [[nodiscard]] bool ApplyChange(const Change& change);
    // Writes every change up to serial unless another write already did. No lock held.
    [[nodiscard]] bool WriteUpTo(uint64_t serial);
    [[nodiscard]] bool WriteUpToAsWriter(uint64_t serial, SettingsReport& report);
    [[nodiscard]] bool IsWrittenLocked(uint64_t serial) const;
    [[nodiscard]] bool RefuseChange(std::string problem);
    void FailWriteLocked(std::string problem, SettingsReport& report);
    void Announce(const SettingsReport& report) const;
    // Under writerMutex_; an empty text when the file lock is held afterwards.
    [[nodiscard]] std::string LockFile();
    void UnlockFile();
    void RemoveStaleTempFiles();
    bool IsInBatchOnThisThread() const;
    void EndBatch();
    std::shared_ptr<SecretProtector> ProtectorLocked() const;
    std::optional<SettingValue> FindLocked(std::string_view section, std::string_view name) const;

    const std::string path_;
    const std::string lockPath_;

    std::mutex writerMutex_;
    // Guarded by writerMutex_.
    int lockFd_ = -1;
    bool tempFilesChecked_ = false;

    mutable std::mutex mutex_;
    // Everything below is guarded by mutex_.
    mutable SettingsTree tree_;       // the file's contents plus pending_
    mutable FileStamp stamp_;         // of the file tree_ was read from
    mutable int pinnedFd_ = -1;       // that file, open so its inode is not reused
    mutable bool unreadable_ = false; // exists but cannot be read: never overwrite it
    mutable std::string loadProblem_;
    mutable std::string secretProblem_;
    mutable std::string writeProblem_;
    mutable std::shared_ptr<SecretProtector> protector_;
    std::deque<PendingChange> pending_; // changes not yet on disk, in order
    uint64_t nextSerial_ = 1;
    ReportListener listener_;
};

} // namespace torvik

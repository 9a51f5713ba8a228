#pragma once
// UpdateChecker: looks for a newer build of Torvik in the update folder (setting "URL"),
// fetches the signed update list and, when the user asks, the installer it names, checks both
// (the list's Ed25519 signature against the public key setting, the installer's SHA-256
// against the signed list) and hands the installer to the "updater" program.
//
// Both fetches are ordinary Downloads of our engine (proxies and TLS checks as for every
// download) that never appear in the download list. A check runs on a thread of the checker's
// own, one at a time; the event callback is called on that thread and on the download's
// threads.
//
// Owner: the desktop program, one for the process. Thread contract: every call from the UI
// thread; IsBusy and the accessors from any thread. Destruction cancels and waits for the
// check's thread.

#include "engine/DownloadContext.h"
#include "net/InternetResult.h"
#include "update/UpdateList.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace torvik {

class Download;

enum class UpdateEvent : int {
    DownloadStarts = 0,
    ListTransferring = 1,
    InstallerTransferring = 2,
    ListArrived = 3,
    InstallerArrived = 4,
    DownloadFailed = 5,
    NewerBuild = 6,
    NoNewerBuild = 7,
    TransferProblem = 8,
};

// Where the program runs from decides whether it may replace itself.
enum class InstallKind {
    OwnFolder, // the user can write the program's folder: updates install
    System,    // a system prefix the user does not own: the package manager updates it
};

struct UpdateCheckerSetup {
    DownloadContext Context;   // Settings and Language required
    std::string WorkingFolder; // the list and installers go to its "Update" folder
    std::string ProgramFolder; // where the running program lives
    std::string UpdaterPath;   // absolute path of "updater"
};

class UpdateChecker {
  public:
    using EventCallback = std::function<void(UpdateEvent event)>;

    explicit UpdateChecker(UpdateCheckerSetup setup);
    ~UpdateChecker();
    UpdateChecker(const UpdateChecker&) = delete;
    UpdateChecker& operator=(const UpdateChecker&) = delete;

    // "Auto" and "URL" of the settings.
    void Load();
    void Store() const;

    // Starts fetching and checking the list unless a check is busy.
    void CheckForUpdates();
    // Fetches the full or the incremental installer; only while busy after NewerBuild.
    void DownloadInstaller(bool full);
    // Stops the running fetch; with none running the check ends.
    void Cancel();

    [[nodiscard]] bool IsBusy() const { return busy_.load(); }
    [[nodiscard]] bool IsAuto() const { return auto_.load(); }
    void SetAuto(bool on) { auto_.store(on); }
    [[nodiscard]] std::string Url() const;
    void SetUrl(std::string url);

    [[nodiscard]] UpdateList Offer() const;
    [[nodiscard]] std::string InstallerPath() const;
    // Why the last check failed, as the user reads it (a download's result text, or what a
    // failed signature or digest check means).
    [[nodiscard]] std::string Problem() const;
    [[nodiscard]] InternetResult LastResult() const { return lastResult_.load(); }
    // The running fetch's figures for the progress: total size (-1 unknown), bytes still to
    // fetch and bytes per second.
    struct Progress {
        int64_t Size = -1;
        int64_t Remaining = 0;
        int64_t Speed = 0;
    };
    [[nodiscard]] Progress CurrentProgress() const;
    // The running fetch is retried without a limit (the dialog asks so once bytes flow).
    void RetryWithoutLimit();

    [[nodiscard]] InstallKind Kind() const { return kind_; }
    [[nodiscard]] bool CanInstall() const { return kind_ == InstallKind::OwnFolder; }

    // Starts "updater" with the installer's path as its one argument; does not wait.
    [[nodiscard]] bool LaunchUpdater() const;
    // Keeps the installer in "UpdateFile" for the next start.
    void RememberInstaller() const;
    // installerPath := "UpdateFile"; with clear, "UpdateFile" is emptied. True when one waits.
    bool TakePendingInstaller(bool clear);

    void SetEventCallback(EventCallback callback);

    // The list, signature and installer names below the working folder.
    static constexpr const char* kListName = "proupd.lst";
    static constexpr const char* kSignatureSuffix = ".sig";

  private:
    void RunCheck();
    void RunInstaller(bool full);
    // Fetches url into path with one section and one attempt; Ok or the download's result.
    InternetResult Fetch(const std::string& url, const std::string& path, bool listPhase);
    void Emit(UpdateEvent event);
    void Fail(InternetResult result, std::string problem);
    void JoinWorker();
    std::string UpdateFolder() const;

    UpdateCheckerSetup setup_;
    InstallKind kind_;
    std::atomic<bool> auto_{true};
    std::atomic<bool> busy_{false};
    std::atomic<bool> listPhase_{false};
    std::atomic<bool> cancelled_{false};
    std::atomic<InternetResult> lastResult_{InternetResult::Ok};

    mutable std::mutex mutex_;
    std::string url_;                   // guarded by mutex_
    UpdateList offer_;                  // guarded by mutex_
    std::string installerPath_;         // guarded by mutex_
    std::string problem_;               // guarded by mutex_
    EventCallback callback_;            // guarded by mutex_
    std::shared_ptr<Download> running_; // guarded by mutex_: the fetch in progress

    std::thread worker_; // UI thread only: started and joined there
};

// Whether the program in programFolder may update itself: only when the user can write there.
[[nodiscard]] InstallKind InstallKindOf(const std::string& programFolder);

} // namespace torvik

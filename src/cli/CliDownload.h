#pragma once
// CliDownload: one address of torvik-get's command line, fetched to its end on the engine's
// Download. It picks the local file (the -o name or the name in the address, in the -d folder),
// resumes the sections of an earlier run from the state file beside the partial file, applies
// the command line's options over the stored settings, shows the progress, writes the state
// while the sections work, stops cleanly on SIGINT and SIGTERM, and tells how it ended.
//
// The state is written when the download has advanced by a small part of the file (at most
// kStateSaveMaxBytes) or a second has passed, and at the end when the download did not complete;
// each write first puts the data below the recorded positions on disk and replaces the old
// state atomically (it is never removed before its successor is in place), so a kill at any
// moment leaves a state to resume from. A fresh download writes a state that claims nothing
// before its partial file exists, so that a rerun after any failure takes over its own partial
// file. A completed download removes its state file.
//
// Attempts and their pauses come from --max-attempts and --retry-wait over the settings; each
// retry is announced with its pause and its number.
//
// Run fetches one download to its end, waiting for the stop signals itself. A list of downloads
// that run at once drives each through Begin, Poll and Finish instead, and waits for the
// signals in its own loop.
//
// Owner: the program's main loop (Run: one at a time; Begin/Poll/Finish: several at once).
// Thread contract: every call on the thread that made the StopSignals; the download's threads
// only report to it.

#include "engine/Download.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace torvik {

class Console;
class DownloadQuestions;
class HostPushBack;
class LanguageTable;
class SettingsStore;
class StopSignals;
struct CommandLineOptions;
struct ProgressFigures;

// What the downloads of one run learnt about their folders, so that a list of many files in
// one folder does not repeat the work for each: the folders swept of stale temporaries and the
// folders known to exist. Main thread only.
struct CliFolderMemory {
    std::set<std::string> Swept;
    std::set<std::string> Made;
};

// Everything the downloads of one run share; all of it outlives every CliDownload.
struct CliEnvironment {
    SettingsStore* Settings = nullptr;
    const LanguageTable* Language = nullptr;
    Console* Output = nullptr;
    DownloadQuestions* Questions = nullptr;
    StopSignals* Signals = nullptr;
    const CommandLineOptions* Options = nullptr;
    CliFolderMemory* Folders = nullptr; // null: nothing is remembered
    HostPushBack* PushBack = nullptr;   // null: each download keeps its own
    // What the downloads' sessions share (see DownloadContext).
    SessionShares Shares;
};

enum class CliOutcome {
    Completed,   // the file is complete under its final name
    Failed,      // the download ended without its file; Problem says why
    Interrupted, // SIGINT or SIGTERM stopped it; its state is kept
};

struct CliResult {
    CliOutcome Outcome = CliOutcome::Failed;
    std::string Problem;  // the language text of the failure
    std::string FileName; // the final file (Completed) or the partial file
    int Signal = 0;       // the signal that interrupted it
};

// Redraws of the progress line: in place on a terminal, as lines of their own elsewhere.
constexpr uint64_t kTerminalRedrawMs = 250;
constexpr uint64_t kPlainProgressMs = 5000;
// How often the main loop looks at the download.
constexpr int kTickMs = 20;
// State writes: at least every second while bytes arrive, and whenever a 128th of the file
// (between 1 MiB and kStateSaveMaxBytes) has arrived since the last one.
constexpr uint64_t kStateSaveIntervalMs = 1000;
constexpr int64_t kStateSaveParts = 128;
constexpr int64_t kStateSaveMinBytes = 1 << 20;
constexpr int64_t kStateSaveMaxBytes = 16 << 20;

class CliDownload {
  public:
    CliDownload(const CliEnvironment& environment, std::string url);
    CliDownload(const CliDownload&) = delete;
    CliDownload& operator=(const CliDownload&) = delete;

    CliResult Run();

    // At most this many sections (the share of the total connection limit this download may
    // use); before Begin.
    void SetMostSections(uint32_t sections) { mostSections_ = sections; }
    // Without its own progress line (the list draws them all); before Begin.
    void SetOwnProgress(bool shown) { ownProgress_ = shown; }

    // Prepares and starts the download. False when it ended before it started: the result is
    // then final (Failed, or Interrupted by a signal while the password was asked).
    [[nodiscard]] bool Begin(CliResult& result);
    // One look at the running download: its progress line, its state writes, a stalled
    // download given up. True once the download ended (then call Finish).
    bool Poll(uint64_t now);
    // Stops the download for the signal; Poll then turns true soon.
    void StopFor(int signal);
    // After Poll said it ended: the state kept or removed, and how it ended.
    CliResult Finish();
    // The progress figures of the running download (Total 0 before its first section).
    ProgressFigures Figures();
    // Sections that are not done yet (those a resumed download starts with).
    size_t UnfinishedSections();
    // The final file's name (once Begin chose it).
    const std::string& FileName() const { return names_.Final; }

  private:
    struct Names {
        std::string Final;   // the complete file's name
        std::string Partial; // with the temporary extension
    };
    // How an earlier run's file is taken up.
    enum class ResumeKind {
        None,           // a fresh download
        FromState,      // the sections of a state file
        FromFileLength, // an existing file continued from its length (resume asked)
    };
    // What the state beside one file said.
    enum class StateFound { Missing, NotOurs, Loaded, Refused, ClaimsNothing };

    [[nodiscard]] bool ChooseNames(Download& download, Names& names, std::string& problem);
    // The login of the address from the terminal, the environment or ~/.netrc when the address
    // has no password; false (with the problem) when the asked password could not be read.
    [[nodiscard]] bool ApplyLogin(Download& download, std::string& problem);
    void ApplyCommandLine(Download& download);
    // Takes up what an earlier run left of the file.
    ResumeKind Resume(Download& download, const Names& names);
    StateFound LoadState(Download& download, const std::string& dataFile,
                         const std::string& freshName);
    // Writes the file straight under its final name, continuing it (an existing complete file
    // that is to be resumed).
    void WriteInPlace(Download& download, const std::string& finalName);
    // The state of a fresh download before its partial file exists, so that a later run knows
    // the partial file as its own whatever happens before the first real state is written.
    [[nodiscard]] bool Reserve(Download& download, const std::string& partial,
                               std::string& problem);
    void OnLog(Download& download, LogType type, const std::string& text);
    uint32_t OnEvent(DownloaderEvent event, uint32_t argument);
    void Watch();
    void MaybeSaveState(Download& download, uint64_t now);
    bool SaveState(Download& download);
    // Replaces the state by one that claims no byte (the partial file's data is no longer
    // what the recorded positions say).
    void DisownData(Download& download);
    [[nodiscard]] bool WriteState(const std::string& path, const std::string& bytes);
    void DrawProgress(Download& download);
    void RemoveStateFiles();
    // Removes the state files whose data file is gone (a download that failed before it had
    // a file).
    void RemoveOrphanStateFiles();
    std::string FailureText(Download& download);
    std::string Text(int number) const;
    std::string RetryText(uint32_t attempt) const;

    const CliEnvironment environment_;
    std::unique_ptr<Download> download_; // from Begin
    Names names_;
    uint32_t mostSections_ = 0; // 0: no cap
    bool ownProgress_ = true;
    const std::string url_;
    const std::string stoppedText_;
    std::string sourceUrl_;    // the address without its login
    std::string pauseText_;    // the engine's log line of the pause between start attempts
    uint32_t maxAttempts_ = 0; // kUnlimited: no limit
    uint32_t retryWaitMs_ = 0;

    std::atomic<bool> workerEnded_{false};
    std::mutex problemMutex_;
    std::string lastError_;   // guarded by problemMutex_: the latest error line of the log
    bool retryShown_ = false; // guarded by problemMutex_: a retry was announced since then
    std::atomic<uint32_t> attemptsStarted_{0};
    std::atomic<uint32_t> redirectsInAttempt_{0};
    std::atomic<int64_t> bestDone_{0};       // the most bytes the download had at a round's end
    std::atomic<uint32_t> stalledRounds_{0}; // rounds since then that brought nothing more
    std::atomic<bool> givingUp_{false};      // the main loop stops the download
    std::mutex sectionMutex_;
    std::map<uint32_t, uint32_t> sectionFailures_; // guarded by sectionMutex_: failed
                                                   // reconnects of each section's current error

    std::mutex stateMutex_; // one state write at a time (main loop and engine threads)

    int signal_ = 0;
    uint64_t lastDrawMs_ = 0;
    uint64_t lastSaveMs_ = 0;
    int64_t doneAtLastSave_ = -1;
    size_t sectionsAtLastSave_ = 0;
    std::set<std::string> statePaths_; // every state file this run wrote or read
};

} // namespace torvik

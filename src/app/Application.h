#pragma once
// The start and the end of the Torvik process, without any window.
//
// Start-up, in order: take the instance lock (a second start hands its command line to the
// first instance and ends), open the settings store, fix the working folder (the root value
// "Path", else the data folder; the process's current folder is never changed, every file is
// opened by absolute path below WorkingFolder()), find and load the language, hand a pending
// installer to the updater (and end), load the input histories, and let the desktop create the
// main window in the show mode decided here. Shut-down saves the histories (unless the start
// handed over to the updater), writes back the update checker's settings and releases the lock.
// SaveAll runs the registered save steps in order, their settings changes in one write; Close
// runs the close sequence of the panes. A settings write or password problem is posted to the
// desktop once (SettingsProblemNotice), from whichever thread ran into it.
//
// The desktop program supplies the windows through StartupUi; ConsoleStartupUi prints to
// standard error and serves until the window exists, and in tests.
//
// Owner: main(); one per process. Thread contract: Startup, Shutdown, SaveAll and Close on the
// main (UI) thread; other threads post SaveAll to it. StartupUi::OnInstanceMessage runs on the
// instance listener's thread.

#include "app/CommonStrings.h"
#include "app/HistoryList.h"
#include "app/LanguageTable.h"
#include "app/OpenDialogList.h"
#include "app/SettingsProblemNotice.h"
#include "app/SettingsStore.h"
#include "platform/InstanceChannel.h"
#include "platform/Paths.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace torvik {

// Texts that cannot come from a language file.
inline constexpr const char* kFatalErrorTitle = "Fatal error";
inline constexpr const char* kNoLanguageFilesText =
    "Sorry, Torvik can't find language files. Please reinstall";
inline constexpr const char* kCantLoadLanguageText =
    "Sorry, Torvik can't load language file. Please reinstall";
inline constexpr const char* kNoRuntimeFolderText = "Sorry, Torvik can't start";

inline constexpr int kUpdaterNotStartedString = 598; // language string: the updater did not start

inline constexpr const char* kAutorunArgument = "-autorun";
inline constexpr const char* kUpdaterProgramName = "updater";

// Where "updater" is: beside the program (a build tree, a folder of its own), else in the
// install prefix's libexec/torvik (the program is in <prefix>/bin).
[[nodiscard]] std::string UpdaterProgramPath(const std::string& programFolder);

enum class StartupOutcome {
    Fail,     // end at once; nothing was saved
    Run,      // the main window is up
    HandOver, // the updater was started; end at once (Shutdown writes no histories)
};

enum class StartupFailure {
    None,
    HandedToFirstInstance,     // another instance runs and took our command line
    FirstInstanceNotAnswering, // another instance holds the lock but did not answer
    InstanceLockUnavailable,   // the runtime folder, lock or socket could not be set up
    NoLanguageFiles,
    NoLoadableLanguage,
    MainWindowNotCreated,
};

enum class ShowMode { Normal, Minimized, Hidden };

const char* ShowModeName(ShowMode mode);

struct StartupResult {
    StartupOutcome Outcome = StartupOutcome::Fail;
    StartupFailure Failure = StartupFailure::None;
    ShowMode Mode = ShowMode::Normal;
    int UpdaterPid = -1; // HandOver: the updater's process id
};

// What start-up needs from the desktop.
class StartupUi {
  public:
    virtual ~StartupUi() = default;
    // A message box without owner and with the error icon; start-up fails after a fatal one.
    virtual void ShowFatal(const std::string& text, const std::string& title) = 0;
    virtual void ShowError(const std::string& text, const std::string& title) = 0;
    // Any thread: ShowError as soon as the UI thread gets to it (the desktop queues it there).
    virtual void PostError(const std::string& text, const std::string& title) = 0;
    // Creates the main window with its panes, restores its placement and shows it in mode
    // (Hidden: only the tray icon). False: start-up fails without a message.
    virtual bool CreateMainWindow(ShowMode mode) = 0;
    // Another start handed over its command line. Runs on the listener thread: post the work
    // to the UI thread (raise the window, open "Create download" for each URL).
    virtual void OnInstanceMessage(const InstanceMessage& message) = 0;
};

// Prints what it is asked to show to standard error and remembers it. Fatal messages are
// printed by Application itself, so this one only records them. Any thread.
class ConsoleStartupUi : public StartupUi {
  public:
    struct Shown {
        std::string Text;
        std::string Title;
    };

    void ShowFatal(const std::string& text, const std::string& title) override;
    void ShowError(const std::string& text, const std::string& title) override;
    void PostError(const std::string& text, const std::string& title) override;
    bool CreateMainWindow(ShowMode mode) override;
    void OnInstanceMessage(const InstanceMessage& message) override;

    // What CreateMainWindow answers (true unless set).
    void SetCreatesWindow(bool creates);

    std::vector<Shown> Fatals() const;
    std::vector<Shown> Errors() const;
    std::optional<ShowMode> WindowMode() const;
    std::vector<InstanceMessage> InstanceMessages() const;

  private:
    mutable std::mutex mutex_;
    std::vector<Shown> fatals_;             // guarded by mutex_
    std::vector<Shown> errors_;             // guarded by mutex_
    std::optional<ShowMode> windowMode_;    // guarded by mutex_
    std::vector<InstanceMessage> messages_; // guarded by mutex_
    bool createsWindow_ = true;             // guarded by mutex_
};

// One pane of the main window, as the close sequence and SaveAll see it.
class Pane {
  public:
    virtual ~Pane() = default;
    // May the program close now? A refusal cancels the close (the pane tells the user why).
    virtual bool CanClose() = 0;
    // Stops the pane's work for good (the downloads pane stops every download and saves).
    virtual void Shutdown() = 0;
    // Saves the pane's state and files; reports its own failure to the user. False on failure.
    virtual bool Save() = 0;
};

// The update checker's part in start-up and shut-down; empty functions do nothing.
struct UpdateCheckerHooks {
    std::function<void()> ReadSettings;      // start-up, before the pending installer is taken
    std::function<void()> WriteBackSettings; // shut-down, unless the start failed
    std::function<void()> StopActivity;      // close sequence, after the panes shut down
};

struct ApplicationOptions {
    // The command line after the program name.
    std::vector<std::string> Arguments;
    EnvironmentLookup Environment = ProcessEnvironment();
    // Where "updater" lives; empty: the running program's folder.
    std::string ProgramFolder;
    // The folders searched for language files, best first; empty: LanguageFolders().
    std::function<std::vector<std::string>(const std::string& workingFolder)> LanguageSearch;
    // The user id the instance listener accepts; unset: ours.
    std::optional<uint32_t> ExpectedPeerUid;
    // How long a second start waits for the first instance to answer.
    int InstanceTimeoutMs = 3000;
};

class Application {
  public:
    enum class CloseResult { Closed, Refused, AlreadyClosed };
    using SaveStep = std::function<bool()>;

    // ui must outlive the application.
    Application(ApplicationOptions options, StartupUi& ui);
    ~Application(); // runs Shutdown when it has not run
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Runs once; a second call returns the first result.
    [[nodiscard]] StartupResult Startup();
    // The end of the process after the message loop (or after a start that did not run). Once.
    void Shutdown();

    // The process-wide objects.
    SettingsStore& Settings() { return *settings_; }
    LanguageTable& Language() { return language_; }
    const LanguageTable& Language() const { return language_; }
    HistoryLists& Histories() { return histories_; }
    OpenDialogList& OpenDialogs() { return openDialogs_; }

    // The absolute working folder (empty before start-up fixed it) and a file in it.
    const std::string& WorkingFolder() const { return workingFolder_; }
    std::string WorkingFile(const std::string& name) const;
    const std::string& ProgramFolderPath() const { return programFolder_; }
    // The language folder that start-up took the files from.
    const std::string& LanguageFolder() const { return languageFolder_; }
    const StartupResult& LastStartup() const { return result_; }

    void SetUpdateCheckerHooks(UpdateCheckerHooks hooks) { updateHooks_ = std::move(hooks); }

    // Save steps run by SaveAll in the order they were added. Panes add theirs through AddPane;
    // the main window adds its own state last.
    void AddSaveStep(std::string name, SaveStep step);
    // A pane of the main window, in the panes' order; its Save becomes a save step.
    void AddPane(Pane& pane);

    // Runs every save step; one that fails does not stop the others. The names of those that
    // failed.
    std::vector<std::string> SaveAll();

    // The close sequence: SaveAll, then (unless forced) ask every pane, then shut them all down
    // and stop the update checker. After that the desktop removes the tray icon and destroys the
    // window. Once the panes are shut down, a later close does nothing.
    [[nodiscard]] CloseResult Close(bool forced);
    bool ArePanesShutDown() const { return panesShutDown_; }

  private:
    [[nodiscard]] StartupResult Fail(StartupFailure failure);
    void ShowFatal(const std::string& text);
    [[nodiscard]] bool TakeInstanceLock(StartupFailure& failure);
    void FixWorkingFolder();
    [[nodiscard]] bool FindLanguageFiles();
    [[nodiscard]] bool LoadLanguage();
    [[nodiscard]] bool HandPendingInstallerOver(int& updaterPid);
    void LoadHistories();
    ShowMode DecideShowMode() const;
    // The settings store's listener: any thread.
    void OnSettingsReport(const SettingsReport& report);

    struct NamedStep {
        std::string Name;
        SaveStep Step;
    };

    ApplicationOptions options_;
    StartupUi& ui_;
    SettingsProblemNotice settingsNotice_; // before settings_: its listener uses it
    std::unique_ptr<SettingsStore> settings_;
    LanguageTable language_;
    HistoryLists histories_;
    OpenDialogList openDialogs_;
    std::unique_ptr<InstanceChannel> instance_;
    std::string programFolder_;
    std::string workingFolder_;
    std::string languageFolder_;
    UpdateCheckerHooks updateHooks_;
    std::vector<NamedStep> saveSteps_;
    std::vector<Pane*> panes_; // not owned: the main window owns its panes and outlives closing
    bool started_ = false;
    bool shutDown_ = false;
    std::atomic<bool> panesShutDown_{false};
    StartupResult result_;
};

} // namespace torvik

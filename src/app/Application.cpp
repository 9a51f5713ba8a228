#include "app/Application.h"

#include "platform/ProgramLauncher.h"

#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace torvik {
namespace {

void PrintToStandardError(const std::string& title, const std::string& text) {
    std::fprintf(stderr, "Torvik: %s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
}

// A relative name is taken relative to base; the result is lexically normal.
std::string AbsoluteBelow(const std::string& base, const std::string& path) {
    std::filesystem::path p(path);
    if (p.is_relative())
        p = std::filesystem::path(base) / p;
    std::string normal = p.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

std::string CurrentFolder() {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    return error ? std::string("/") : current.string();
}

} // namespace

const char* ShowModeName(ShowMode mode) {
    switch (mode) {
    case ShowMode::Normal:
        return "normal";
    case ShowMode::Minimized:
        return "minimized";
    case ShowMode::Hidden:
        return "hidden";
    }
    return "normal";
}

// ---- ConsoleStartupUi ----

void ConsoleStartupUi::ShowFatal(const std::string& text, const std::string& title) {
    std::lock_guard lock(mutex_);
    fatals_.push_back({text, title});
}

void ConsoleStartupUi::ShowError(const std::string& text, const std::string& title) {
    PrintToStandardError(title, text);
    std::lock_guard lock(mutex_);
    errors_.push_back({text, title});
}

void ConsoleStartupUi::PostError(const std::string& text, const std::string& title) {
    ShowError(text, title); // no queue to wait for
}

bool ConsoleStartupUi::CreateMainWindow(ShowMode mode) {
    std::lock_guard lock(mutex_);
    windowMode_ = mode;
    return createsWindow_;
}

void ConsoleStartupUi::OnInstanceMessage(const InstanceMessage& message) {
    // Without a window nothing can be offered: the browser keeps its download at once.
    if (message.Verdict)
        (void)message.Verdict->Give(false);
    std::fprintf(stderr, "Torvik: another start asks to %s%zu URL(s)\n",
                 message.Raise ? "raise the window and offer " : "offer ", message.Urls.size());
    std::lock_guard lock(mutex_);
    messages_.push_back(message);
}

void ConsoleStartupUi::SetCreatesWindow(bool creates) {
    std::lock_guard lock(mutex_);
    createsWindow_ = creates;
}

std::vector<ConsoleStartupUi::Shown> ConsoleStartupUi::Fatals() const {
    std::lock_guard lock(mutex_);
    return fatals_;
}

std::vector<ConsoleStartupUi::Shown> ConsoleStartupUi::Errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

std::optional<ShowMode> ConsoleStartupUi::WindowMode() const {
    std::lock_guard lock(mutex_);
    return windowMode_;
}

std::vector<InstanceMessage> ConsoleStartupUi::InstanceMessages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

// ---- Application ----

Application::Application(ApplicationOptions options, StartupUi& ui)
    : options_(std::move(options)), ui_(ui),
      settings_(std::make_unique<SettingsStore>(SettingsFile(options_.Environment))) {
    programFolder_ = options_.ProgramFolder.empty() ? ProgramFolder() : options_.ProgramFolder;
    settings_->SetReportListener(
        [this](const SettingsReport& report) { OnSettingsReport(report); });
}

Application::~Application() {
    Shutdown();
    settings_->SetReportListener({}); // the language table goes first
}

void Application::OnSettingsReport(const SettingsReport& report) {
    // The language table answers on any thread; the desktop carries the message to its own.
    for (const SettingsProblem& problem : settingsNotice_.Take(report))
        ui_.PostError(SettingsProblemText(&language_, problem), SettingsProblemTitle(&language_));
}

std::string Application::WorkingFile(const std::string& name) const {
    return JoinPath(workingFolder_, name);
}

StartupResult Application::Fail(StartupFailure failure) {
    result_ = StartupResult{};
    result_.Outcome = StartupOutcome::Fail;
    result_.Failure = failure;
    return result_;
}

void Application::ShowFatal(const std::string& text) {
    // Also on the terminal: a fatal start may have no desktop to show a box on.
    PrintToStandardError(kFatalErrorTitle, text);
    ui_.ShowFatal(text, kFatalErrorTitle);
}

StartupResult Application::Startup() {
    if (started_)
        return result_;
    started_ = true;

    StartupFailure lockFailure = StartupFailure::None;
    if (!TakeInstanceLock(lockFailure))
        return Fail(lockFailure);

    // The settings store was opened on its file when the application was made; a damaged file
    // has kept what it could and says so.
    FixWorkingFolder();
    if (const std::string problem = settings_->LoadProblem(); !problem.empty())
        ui_.ShowError(problem, "Error");

    if (!FindLanguageFiles()) {
        ShowFatal(kNoLanguageFilesText);
        return Fail(StartupFailure::NoLanguageFiles);
    }
    if (!LoadLanguage()) {
        ShowFatal(kCantLoadLanguageText);
        return Fail(StartupFailure::NoLoadableLanguage);
    }

    int updaterPid = -1;
    if (HandPendingInstallerOver(updaterPid)) {
        result_ = StartupResult{};
        result_.Outcome = StartupOutcome::HandOver;
        result_.UpdaterPid = updaterPid;
        return result_;
    }

    LoadHistories();

    const ShowMode mode = DecideShowMode();
    if (!ui_.CreateMainWindow(mode))
        return Fail(StartupFailure::MainWindowNotCreated);

    result_ = StartupResult{};
    result_.Outcome = StartupOutcome::Run;
    result_.Mode = mode;
    return result_;
}

bool Application::TakeInstanceLock(StartupFailure& failure) {
    const RuntimeFolderResult folder = RuntimeFolder(options_.Environment);
    if (!folder.Ok) {
        ShowFatal(std::string(kNoRuntimeFolderText) + ": " + folder.Problem);
        failure = StartupFailure::InstanceLockUnavailable;
        return false;
    }
    instance_ = std::make_unique<InstanceChannel>(folder.Path);
    if (options_.ExpectedPeerUid)
        instance_->SetExpectedPeerUid(*options_.ExpectedPeerUid);

    // What a second start hands over: always "raise", and every argument that is not our own
    // option as a URL to offer (the first instance checks them like typed ones).
    InstanceMessage handOver;
    handOver.Raise = true;
    for (const std::string& argument : options_.Arguments)
        if (!argument.empty() && argument[0] != '-')
            handOver.Urls.push_back(argument);

    const InstanceChannel::Outcome outcome = instance_->Acquire(
        handOver, [this](const InstanceMessage& message) { ui_.OnInstanceMessage(message); },
        options_.InstanceTimeoutMs);
    switch (outcome) {
    case InstanceChannel::Outcome::First:
        return true;
    case InstanceChannel::Outcome::HandedToFirst:
        // The other instance comes forward; this one ends without a word.
        failure = StartupFailure::HandedToFirstInstance;
        return false;
    case InstanceChannel::Outcome::FirstRefused:
    case InstanceChannel::Outcome::FirstNotAnswering:
        PrintToStandardError("Error", "another Torvik is running but did not take the request");
        failure = StartupFailure::FirstInstanceNotAnswering;
        return false;
    case InstanceChannel::Outcome::Error:
        ShowFatal(std::string(kNoRuntimeFolderText) + ": " + instance_->Problem());
        failure = StartupFailure::InstanceLockUnavailable;
        return false;
    }
    return false;
}

void Application::FixWorkingFolder() {
    // "Path" is written by the installer and only read here. The folder is fixed once; from
    // here on every file is opened by its absolute path, so no thread ever depends on the
    // process's current folder.
    const std::string path = settings_->Path();
    if (path.empty()) {
        workingFolder_ = DataFolder(options_.Environment);
        return;
    }
    workingFolder_ = AbsoluteBelow(CurrentFolder(), path);
    (void)CreateFolders(workingFolder_, 0700); // a failure shows when a state file is written
}

bool Application::FindLanguageFiles() {
    const std::vector<std::string> folders = options_.LanguageSearch
                                                 ? options_.LanguageSearch(workingFolder_)
                                                 : LanguageFolders(workingFolder_, programFolder_);
    for (const std::string& folder : folders) {
        if (language_.Discover(folder)) {
            languageFolder_ = folder;
            return true;
        }
    }
    return false;
}

bool Application::LoadLanguage() {
    // The setting is not rewritten when another file has to stand in for the chosen one.
    int index = language_.FindByName(settings_->Language());
    if (index < 0)
        index = 0;
    auto loads = [this](int i) {
        return language_.Load(i) && language_.StringCount() == LanguageTable::kStringCount;
    };
    if (loads(index))
        return true;
    return index != 0 && loads(0);
}

std::string UpdaterProgramPath(const std::string& programFolder) {
    std::string beside = JoinPath(programFolder, kUpdaterProgramName);
    if (::access(beside.c_str(), X_OK) == 0)
        return beside;
    std::string installed =
        JoinPath(JoinPath(programFolder, "../libexec/torvik"), kUpdaterProgramName);
    if (::access(installed.c_str(), X_OK) == 0)
        return installed;
    return beside;
}

bool Application::HandPendingInstallerOver(int& updaterPid) {
    if (updateHooks_.ReadSettings)
        updateHooks_.ReadSettings();
    const std::string pending = settings_->UpdateFile();
    if (pending.empty())
        return false;
    // Cleared before anything else: an installer that fails to start is not tried at every
    // start from now on.
    settings_->SetUpdateFile("");

    // The updater runs in a folder of its own choosing, so it gets the installer by absolute
    // path; a relative name was meant relative to the working folder.
    const std::string installer = AbsoluteBelow(workingFolder_, pending);
    LaunchOptions launch;
    launch.NewSession = true; // it must outlive us and our terminal
    const LaunchResult started =
        StartProgram(UpdaterProgramPath(programFolder_), {installer}, launch);
    if (started.Ok) {
        updaterPid = started.Pid;
        return true;
    }
    ui_.ShowError(language_.Text(kUpdaterNotStartedString), language_.Text(kErrorTitleString));
    return false;
}

void Application::LoadHistories() {
    const HistoryLoadResult loaded = LoadHistoryFile(WorkingFile(kHistoryFileName), histories_);
    if (loaded.NeedsMessage())
        ui_.ShowError(loaded.MessageText(), kHistoryErrorTitle);
}

ShowMode Application::DecideShowMode() const {
    // Only the command line of the log-on start hides the window: exactly one argument, exactly
    // this word.
    if (options_.Arguments.size() == 1 && options_.Arguments[0] == kAutorunArgument)
        return ShowMode::Hidden;
    if (settings_->StartMinimized() != 0)
        return ShowMode::Minimized;
    return ShowMode::Normal;
}

void Application::Shutdown() {
    if (shutDown_)
        return;
    shutDown_ = true;
    const StartupOutcome outcome = started_ ? result_.Outcome : StartupOutcome::Fail;
    // A failed start writes nothing; a hand-over never loaded the histories, so the file keeps
    // its contents for the next start.
    if (outcome == StartupOutcome::Run) {
        if (!SaveHistoryFile(WorkingFile(kHistoryFileName), histories_).Ok)
            ui_.ShowError(kHistorySaveFailedText, kHistoryErrorTitle);
    }
    if (outcome != StartupOutcome::Fail && updateHooks_.WriteBackSettings)
        updateHooks_.WriteBackSettings();
    // The updater waits for this lock to go.
    if (instance_)
        instance_->Release();
}

void Application::AddSaveStep(std::string name, SaveStep step) {
    saveSteps_.push_back({std::move(name), std::move(step)});
}

void Application::AddPane(Pane& pane) {
    panes_.push_back(&pane);
    AddSaveStep("pane " + std::to_string(panes_.size()), [&pane] { return pane.Save(); });
}

std::vector<std::string> Application::SaveAll() {
    std::vector<std::string> failed;
    // The steps' settings go to disk in one write, when the last step is done.
    const SettingsStore::Batch batch(*settings_);
    // A step may add steps (a pane created late); walk by index over what is there now.
    const size_t count = saveSteps_.size();
    for (size_t i = 0; i < count; ++i) {
        const NamedStep step = saveSteps_[i]; // a copy: the list may grow while it runs
        if (step.Step && !step.Step())
            failed.push_back(step.Name);
    }
    return failed;
}

Application::CloseResult Application::Close(bool forced) {
    if (panesShutDown_)
        return CloseResult::AlreadyClosed;
    (void)SaveAll(); // each step has reported its own failure
    if (!forced) {
        for (Pane* pane : panes_)
            if (!pane->CanClose())
                return CloseResult::Refused;
    }
    for (Pane* pane : panes_)
        pane->Shutdown();
    panesShutDown_ = true;
    if (updateHooks_.StopActivity)
        updateHooks_.StopActivity();
    return CloseResult::Closed;
}

} // namespace torvik

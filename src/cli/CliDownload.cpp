#include "cli/CliDownload.h"

#include "app/LanguageTable.h"
#include "app/SettingsStore.h"
#include "app/TextFormats.h"
#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/Login.h"
#include "cli/ProgressLine.h"
#include "cli/StateFile.h"
#include "cli/StopSignals.h"
#include "common/AtomicFile.h"
#include "common/Text.h"
#include "common/TickTimer.h"
#include "engine/OutputFile.h"
#include "engine/SectionTable.h"
#include "net/Url.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace torvik {

namespace {

// Language strings of the run's own lines.
constexpr int kFileLabel = 260;    // "File:"
constexpr int kResumingFile = 198; // "Resuming the existing file"
constexpr int kDownloadComplete = 182;
constexpr int kStopped = 188;
constexpr int kNoFileName = 193;
constexpr int kFileExists = 199;
constexpr int kServerReported = 167;

// The seconds of a pause as the user wrote them: "5", "0.5".
std::string SecondsText(uint32_t milliseconds) {
    if (milliseconds % 1000 == 0)
        return std::to_string(milliseconds / 1000);
    std::string text = StringPrintf("%u.%03u", milliseconds / 1000, milliseconds % 1000);
    while (text.back() == '0')
        text.pop_back();
    return text;
}

int64_t LengthOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Where a resumed file's first request asks from: its last byte, which every server that
// resumes can answer, so that a file that is complete already ends with one byte fetched
// instead of a refused range.
int64_t ResumePositionOf(const std::string& path) {
    return std::max<int64_t>(0, LengthOf(path) - 1);
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Temporary files of state writes that a killed run left behind ("<name>.state.tmp-PID-N" of a
// process that no longer runs), in the folder of a state file.
void RemoveStaleTemporaries(const std::string& folder) {
    constexpr std::string_view kMarker = ".state.tmp-";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const size_t marker = name.rfind(kMarker);
        if (marker == std::string::npos)
            continue;
        const long pid = std::strtol(name.c_str() + marker + kMarker.size(), nullptr, 10);
        if (pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH))
            continue;
        (void)::unlinkat(::dirfd(dir), name.c_str(), 0);
    }
    ::closedir(dir);
}

std::string CurrentFolder() {
    std::string buffer(4096, '\0');
    if (::getcwd(buffer.data(), buffer.size()) == nullptr)
        return "/";
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

// An absolute folder name ending in "/".
std::string FolderWithSeparator(const std::string& folder) {
    std::string path = folder.empty() ? CurrentFolder() : folder;
    if (path[0] != '/')
        path = CurrentFolder() + "/" + path;
    if (path.back() != '/')
        path += '/';
    return path;
}

} // namespace

CliDownload::CliDownload(const CliEnvironment& environment, std::string url)
    : environment_(environment), url_(std::move(url)),
      stoppedText_(environment.Language->Text(kStopped)) {}

std::string CliDownload::Text(int number) const {
    return environment_.Language->Text(number);
}

bool CliDownload::ChooseNames(Download& download, Names& names, std::string& problem) {
    const CommandLineOptions& command = *environment_.Options;
    const DownloadOptions options = download.GetOptions();
    const ConnectionParams params = download.GetConnectionParams();
    const std::string folder = FolderWithSeparator(command.Folder);
    std::optional<std::string> final;
    if (command.OutputName.empty()) {
        final = CompleteFileName(folder, params.Path, options.AddExt);
    } else {
        const std::string& name = command.OutputName;
        const std::string path = name[0] == '/' ? name : folder + name;
        final = NamesFolder(path) ? CompleteFileName(path, params.Path, options.AddExt)
                                  : std::optional<std::string>(path);
    }
    if (!final) {
        problem = Text(kNoFileName);
        return false;
    }
    names.Final = *final;
    names.Partial = WithTemporaryExtension(names.Final, options.AddExt);
    return true;
}

bool CliDownload::ApplyLogin(Download& download, std::string& problem) {
    Url given;
    const std::string text =
        LacksKnownPrefix(url_) && url_.find("://") == std::string::npos ? "http://" + url_ : url_;
    if (given.Parse(text) != InternetResult::Ok || !given.Password().empty())
        return true; // the address's own password, already blanked in the argument list
    ConnectionParams params = download.GetConnectionParams();
    std::optional<std::string> password;
    std::string userName = given.UserName();

    std::optional<NetrcLogin> netrc;
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        const FileReadResult read = ReadWholeFile(std::string(home) + "/.netrc", kMaxNetrcBytes);
        if (read.Ok)
            netrc = FindNetrcLogin(read.Data, params.HostName, userName);
    }
    if (userName.empty() && netrc)
        userName = netrc->Login;
    if (userName.empty())
        userName = params.UserName;

    if (environment_.Options->AskPassword) {
        Console& console = *environment_.Output;
        const std::string prompt =
            StringPrintf(
                environment_.Language->Named("cli.passwordPrompt", "Password for %s@%s:").c_str(),
                userName.c_str(), params.HostName.c_str()) +
            " ";
        std::optional<std::string> answer;
        if (console.CanAskSecret()) {
            StopSignals* signals = environment_.Signals;
            answer = console.AskSecret(prompt, [this, signals] {
                signal_ = signals->Wait(0);
                return signal_ != 0;
            });
        }
        if (signal_ != 0) {
            problem = Text(kStopped);
            return false;
        }
        if (!answer) {
            problem = environment_.Language->Named("cli.noPassword",
                                                   "No password was given on the terminal");
            return false;
        }
        password = std::move(answer);
    } else if (const char* variable = std::getenv(kPasswordVariable);
               variable != nullptr && *variable != '\0') {
        password = variable;
    } else if (netrc && netrc->Login == userName) {
        password = netrc->Password;
    }
    if (!password)
        return true;
    params.UserName = userName;
    params.UserPassword = *password;
    download.SetConnectionParams(params);
    return true;
}

void CliDownload::ApplyCommandLine(Download& download) {
    const CommandLineOptions& command = *environment_.Options;
    DownloadOptions options = download.GetOptions();
    if (command.Sections)
        options.MaxSections = static_cast<uint32_t>(*command.Sections);
    if (mostSections_ != 0)
        options.MaxSections = std::clamp<uint32_t>(options.MaxSections, 1, mostSections_);
    if (command.Limit) {
        options.TrafficRestriction = *command.Limit;
        options.IgnoreRestrictions = 0;
    }
    if (command.ExpectedChecksum)
        download.SetTypedChecksum(*command.ExpectedChecksum);
    if (command.OnExists)
        options.OnAlreadyExist = static_cast<uint32_t>(*command.OnExists);
    if (command.OnSizeChange)
        options.OnSizeChange = static_cast<uint32_t>(*command.OnSizeChange);
    if (command.MaxAttempts)
        options.MaxAttempts = *command.MaxAttempts;
    else if (options.MaxAttempts == kUnlimited || options.MaxAttempts == 0)
        options.MaxAttempts = kDefaultCliAttempts;
    if (command.RetryWaitMs)
        options.RetriesTime = *command.RetryWaitMs;
    download.SetOptions(options);
    maxAttempts_ = options.MaxAttempts;
    retryWaitMs_ = options.RetriesTime;
    pauseText_ = PauseText(*environment_.Language, options.RetriesTime);
}

void CliDownload::WriteInPlace(Download& download, const std::string& finalName) {
    DownloadOptions options = download.GetOptions();
    options.FileName = finalName;
    options.AddExt.clear();
    download.SetOptions(options);
}

CliDownload::StateFound CliDownload::LoadState(Download& download, const std::string& dataFile,
                                               const std::string& freshName) {
    const std::string statePath = StatePathFor(dataFile);
    // Once per folder and run: a list of many files in one folder would read it for each.
    const std::string folder = FolderOf(statePath);
    if (environment_.Folders == nullptr || environment_.Folders->Swept.insert(folder).second)
        RemoveStaleTemporaries(folder);
    const FileReadResult read = ReadWholeFile(statePath, kMaxStateFileBytes);
    if (!read.Exists)
        return StateFound::Missing;
    const std::optional<DownloadState> state =
        read.Ok ? DecodeDownloadState(read.Data) : std::nullopt;
    // The state of another address that wanted the same file name is not ours to use or remove;
    // its partial file then counts as an existing file.
    if (state && state->SourceUrl != sourceUrl_)
        return StateFound::NotOurs;
    {
        std::lock_guard lock(stateMutex_);
        statePaths_.insert(statePath);
    }
    // A damaged state cannot say what its file holds, and a state without its file has
    // nothing to resume: both start afresh (the file, if any, is an existing file to the
    // download and is never trusted without its state).
    if (!state || !PathExists(dataFile)) {
        (void)::unlink(statePath.c_str());
        return StateFound::Missing;
    }
    if (DecodeSectionTable(state->SectionTable).Records.empty())
        return StateFound::ClaimsNothing;
    ConnectionParams params = download.GetConnectionParams();
    if (state->Params.UrlText() != sourceUrl_) {
        // The first run followed a redirect: its sections belong to the redirect's target.
        if (ApplyUrl(params, state->Params.UrlText(), *environment_.Settings,
                     UrlChange::Redirect) == InternetResult::Ok)
            download.SetConnectionParams(params);
    }
    DownloadOptions options = download.GetOptions();
    options.FileName = dataFile;
    download.SetOptions(options);
    // The state stays on disk: it describes the file until the next write replaces it.
    if (download.LoadSections(state->SectionTable))
        return StateFound::Loaded;
    // The table was refused: the download starts from byte 0 again over its own file.
    options.FileName = freshName;
    download.SetOptions(options);
    return StateFound::Refused;
}

CliDownload::ResumeKind CliDownload::Resume(Download& download, const Names& names) {
    const bool resumeAsked =
        download.GetOptions().OnAlreadyExist == static_cast<uint32_t>(AlreadyExistChoice::Resume);
    switch (LoadState(download, names.Partial, names.Final)) {
    case StateFound::Loaded:
        return ResumeKind::FromState;
    case StateFound::Refused:
        return ResumeKind::None;
    case StateFound::ClaimsNothing:
        // Our own partial file, of which nothing is recorded (the run before failed or was
        // killed before its first real state): it starts again from byte 0 under its name,
        // unless the user asked to resume it from its length.
        if (resumeAsked)
            break;
        (void)::unlink(names.Partial.c_str());
        return ResumeKind::None;
    case StateFound::NotOurs:
    case StateFound::Missing:
        break;
    }

    // An interrupted resume of a complete-named file left its state beside that file.
    if (PathExists(names.Final) && !PathExists(names.Partial)) {
        const DownloadOptions before = download.GetOptions();
        WriteInPlace(download, names.Final);
        switch (LoadState(download, names.Final, names.Final)) {
        case StateFound::Loaded:
        case StateFound::Refused:
            return ResumeKind::FromState;
        case StateFound::ClaimsNothing:
            (void)::unlink(StatePathFor(names.Final).c_str());
            break;
        case StateFound::NotOurs:
        case StateFound::Missing:
            break;
        }
        if (!resumeAsked) {
            download.SetOptions(before);
            return ResumeKind::None;
        }
        // As wget -c: the file goes on from its length, under its own name.
        download.SetStartPosition(ResumePositionOf(names.Final));
        return ResumeKind::FromFileLength;
    }
    if (resumeAsked && PathExists(names.Partial)) {
        // A partial file without a state of ours: asked to resume it, the first request
        // already asks from its length.
        DownloadOptions options = download.GetOptions();
        options.FileName = names.Final;
        download.SetOptions(options);
        download.SetStartPosition(ResumePositionOf(names.Partial));
        return ResumeKind::FromFileLength;
    }
    return ResumeKind::None;
}

bool CliDownload::Reserve(Download& download, const std::string& partial, std::string& problem) {
    DownloadState state;
    state.SourceUrl = sourceUrl_;
    state.Options = download.GetOptions();
    state.Options.FileName = partial;
    state.Params = download.GetConnectionParams();
    const std::string path = StatePathFor(partial);
    std::lock_guard lock(stateMutex_);
    statePaths_.insert(path);
    // The folders of -d and -o are made here, where the first file of the download goes (once
    // per folder and run, and again when one vanished meanwhile).
    const std::string folder = FolderOf(path);
    CliFolderMemory* memory = environment_.Folders;
    const bool known = memory != nullptr && memory->Made.count(folder) > 0;
    int error = known ? 0 : CreateFolders(path);
    if (error == 0) {
        const std::string bytes = EncodeDownloadState(state);
        FileWriteResult written = WriteFileAtomically(path, bytes, 0600);
        if (!written.Ok && known && written.ErrorNumber == ENOENT) {
            error = CreateFolders(path);
            if (error == 0)
                written = WriteFileAtomically(path, bytes, 0600);
        }
        if (written.Ok) {
            if (memory != nullptr)
                memory->Made.insert(folder);
            return true;
        }
        if (error == 0)
            error = written.ErrorNumber;
    }
    problem = SystemErrorText(*environment_.Language, error) + ": " + path;
    return false;
}

std::string CliDownload::RetryText(uint32_t attempt) const {
    const LanguageTable& language = *environment_.Language;
    if (retryWaitMs_ == 0) {
        if (maxAttempts_ == kUnlimited)
            return StringPrintf(
                language.Named("cli.retryingNowUnlimited", "Retrying (attempt %u)").c_str(),
                attempt);
        return StringPrintf(
            language.Named("cli.retryingNow", "Retrying (attempt %u of %u)").c_str(), attempt,
            maxAttempts_);
    }
    const std::string seconds = SecondsText(retryWaitMs_);
    if (maxAttempts_ == kUnlimited)
        return StringPrintf(
            language.Named("cli.retryingUnlimited", "Retrying in %s s (attempt %u)").c_str(),
            seconds.c_str(), attempt);
    return StringPrintf(
        language.Named("cli.retrying", "Retrying in %s s (attempt %u of %u)").c_str(),
        seconds.c_str(), attempt, maxAttempts_);
}

void CliDownload::OnLog(Download& download, LogType type, const std::string& line) {
    const bool quiet = environment_.Options->Quiet;
    Console& console = *environment_.Output;
    std::string text = line;
    if (type == LogType::Begin && text == Text(logtext::kStartingAgain)) {
        // Every section ended: a new round of start attempts begins. Rounds that bring no byte
        // beyond the best the download reached count as attempts of their own, so that a
        // server that fails every connection the same way (or cannot resume and drops every
        // fresh start) cannot keep the program going for ever.
        attemptsStarted_.store(0);
        const int64_t done = FiguresOf(download.GetDownloader()).Done;
        if (done > bestDone_.load()) {
            bestDone_.store(done);
            stalledRounds_.store(0);
        } else if (maxAttempts_ != kUnlimited && ++stalledRounds_ >= maxAttempts_) {
            givingUp_.store(true);
            environment_.Signals->Wake();
        }
        return;
    }
    if (type == LogType::Begin && text == Text(logtext::kStartAttempt)) {
        const uint32_t attempt = ++attemptsStarted_;
        redirectsInAttempt_.store(0);
        if (attempt >= 2 && retryWaitMs_ == 0 && !quiet) {
            std::lock_guard lock(problemMutex_);
            retryShown_ = true;
            console.Error(RetryText(attempt));
        }
        return;
    }
    if (type == LogType::Begin && text == pauseText_) {
        if (!quiet) {
            std::lock_guard lock(problemMutex_);
            retryShown_ = true;
            console.Error(RetryText(attemptsStarted_.load() + 1));
        }
        return;
    }
    if (type == LogType::FileAction && text == Text(logtext::kSizeChanged)) {
        // The engine is about to cut or rewrite the file: the recorded positions no longer
        // describe it.
        DisownData(download);
        return;
    }
    if (type != LogType::Error)
        return;
    if (text == Text(logtext::kResultServerError) &&
        redirectsInAttempt_.load() >= static_cast<uint32_t>(kMaxSectionRedirects)) {
        text = StringPrintf(environment_.Language
                                ->Named("cli.redirectLoop",
                                        "The server redirects in a loop (more than %d "
                                        "redirects)")
                                .c_str(),
                            kMaxSectionRedirects);
    }
    bool repeated = false;
    {
        std::lock_guard lock(problemMutex_);
        // After a retry was announced, the next failure is shown again: each attempt says why.
        repeated = text == lastError_ && !retryShown_;
        // "Stopped" closes a run of failed attempts; the failure before it says why.
        if (text != stoppedText_) {
            lastError_ = text;
            retryShown_ = false;
        }
        if (!quiet && !repeated)
            console.Error(text);
    }
}

uint32_t CliDownload::OnEvent(DownloaderEvent event, uint32_t argument) {
    switch (event) {
    case DownloaderEvent::WorkerEnded:
        if (argument == 1) {
            workerEnded_.store(true);
            environment_.Signals->Wake();
        }
        break;
    case DownloaderEvent::RedirectFollowed:
        ++redirectsInAttempt_;
        break;
    case DownloaderEvent::SectionError: {
        std::lock_guard lock(sectionMutex_);
        sectionFailures_[argument] = 0;
        break;
    }
    case DownloaderEvent::AttemptFailed: {
        std::lock_guard lock(sectionMutex_);
        ++sectionFailures_[argument];
        break;
    }
    case DownloaderEvent::Pausing: {
        if (environment_.Options->Quiet)
            break;
        uint32_t failed = 0;
        {
            std::lock_guard lock(sectionMutex_);
            failed = sectionFailures_[argument];
        }
        std::lock_guard lock(problemMutex_);
        retryShown_ = true;
        environment_.Output->Error(
            SectionLine(*environment_.Language, argument, RetryText(failed + 1)));
        break;
    }
    default:
        break;
    }
    return 1;
}

CliResult CliDownload::Run() {
    CliResult result;
    if (!Begin(result))
        return result;
    Watch();
    return Finish();
}

bool CliDownload::Begin(CliResult& result) {
    const CommandLineOptions& command = *environment_.Options;
    Console& console = *environment_.Output;
    const LanguageTable& language = *environment_.Language;

    DownloadContext context;
    context.Settings = environment_.Settings;
    context.Language = environment_.Language;
    context.Questions = environment_.Questions;
    context.PushBack = environment_.PushBack;
    context.Shares = environment_.Shares;
    download_ = std::make_unique<Download>(context);
    Download& download = *download_;

    // "example.org/file.zip" means the web address.
    const std::string url =
        LacksKnownPrefix(url_) && url_.find("://") == std::string::npos ? "http://" + url_ : url_;
    const InternetResult urlResult = download.SetUrl(url);
    if (urlResult != InternetResult::Ok) {
        result.Problem = ResultText(language, ResultCode(urlResult));
        return false;
    }
    sourceUrl_ = download.GetConnectionParams().UrlText();
    ApplyCommandLine(download);

    Names& names = names_;
    if (!ChooseNames(download, names, result.Problem))
        return false;
    result.FileName = names.Final;
    DownloadOptions options = download.GetOptions();
    // The engine would pick another name only once the file is complete; a file that must not
    // be replaced stops the download before anything is fetched.
    if (options.OnAlreadyExist == static_cast<uint32_t>(AlreadyExistChoice::Stop) &&
        PathExists(names.Final)) {
        result.Problem = Text(kFileExists) + ": " + names.Final;
        return false;
    }
    if (!ApplyLogin(download, result.Problem)) {
        if (signal_ != 0) {
            result.Outcome = CliOutcome::Interrupted;
            result.Signal = signal_;
        }
        return false;
    }

    download.SetLogCallback(
        [this](Download& d, LogType type, const std::string& text) { OnLog(d, type, text); });
    download.SetOwnerCallback(
        [this](Download&, DownloaderEvent event, uint32_t argument,
               const std::string&) -> uint32_t { return OnEvent(event, argument); });

    const ResumeKind resumed = Resume(download, names);
    if (resumed == ResumeKind::None && download.GetDownloader().SectionCount() == 0) {
        options = download.GetOptions();
        if (options.FileName.empty() || options.FileName == names.Partial ||
            NamesFolder(options.FileName))
            options.FileName = names.Final;
        download.SetOptions(options);
        if (!PathExists(names.Partial) && options.FileName == names.Final &&
            !Reserve(download, names.Partial, result.Problem))
            return false;
    }
    if (!command.Quiet) {
        console.Info(download.DisplayUrl());
        console.Info(Text(kFileLabel) + " " + names.Final);
        if (resumed != ResumeKind::None)
            console.Info(Text(kResumingFile));
    }

    if (download.Start() != 0) {
        result.Problem = Text(kStopped);
        return false;
    }
    // Lines of their own wait for the first interval; a terminal shows the line at once.
    lastDrawMs_ = console.OutputIsTerminal() ? 0 : TickTimer::NowMs();
    return true;
}

CliResult CliDownload::Finish() {
    CliResult result;
    const CommandLineOptions& command = *environment_.Options;
    Console& console = *environment_.Output;
    Download& download = *download_;
    const bool showProgress = !command.Quiet && ownProgress_;
    download.WaitForWorker();

    if (download.Flags() == Download::kCompleted) {
        RemoveStateFiles();
        if (showProgress) {
            DrawProgress(download);
            console.EndProgress();
        }
        result.Outcome = CliOutcome::Completed;
        result.FileName = download.GetOptions().FileName;
        if (!command.Quiet) {
            // Which check the file passed, when one ran.
            const std::string verified =
                download.LastVerification().Outcome == VerifyOutcome::Matches
                    ? " (" + download.VerificationText() + ")"
                    : std::string();
            console.Info(Text(kDownloadComplete) + ": " + result.FileName + verified);
        }
        return result;
    }

    // Not complete: the kept state lets the next run go on from here.
    if (download.GetDownloader().SectionCount() > 0)
        (void)SaveState(download);
    RemoveOrphanStateFiles();
    if (showProgress)
        console.EndProgress();
    result.FileName = download.GetOptions().FileName;
    if (signal_ != 0) {
        result.Outcome = CliOutcome::Interrupted;
        result.Signal = signal_;
        result.Problem = Text(kStopped);
        return result;
    }
    result.Problem = FailureText(download);
    return result;
}

size_t CliDownload::UnfinishedSections() {
    SectionedDownloader& downloader = download_->GetDownloader();
    return downloader.SectionCount() - downloader.DoneCount();
}

ProgressFigures CliDownload::Figures() {
    return FiguresOf(download_->GetDownloader());
}

std::string CliDownload::FailureText(Download& download) {
    const LanguageTable& language = *environment_.Language;
    if (download.LastResult() == InternetResult::ServerMessage) {
        // The server said why: its own words after "The server reported:".
        std::string text = Text(kServerReported);
        for (const std::string& line : ServerTextLines(download.ServerText()))
            text += " " + line;
        return text;
    }
    std::lock_guard lock(problemMutex_);
    if (!lastError_.empty())
        return lastError_;
    return ResultText(language, ResultCode(download.LastResult()));
}

void CliDownload::Watch() {
    for (;;) {
        const int signal = environment_.Signals->Wait(kTickMs);
        if (signal != 0) {
            if (signal_ == 0) {
                StopFor(signal);
            } else {
                // A second signal: leave now. The state written last only claims what is on
                // disk, so the next run still resumes correctly.
                Console& console = *environment_.Output;
                console.EndProgress();
                console.Error(Text(kStopped));
                std::_Exit(128 + signal);
            }
        }
        if (Poll(TickTimer::NowMs()))
            return;
    }
}

void CliDownload::StopFor(int signal) {
    if (signal_ != 0)
        return;
    signal_ = signal;
    download_->Stop();
}

bool CliDownload::Poll(uint64_t now) {
    Download& download = *download_;
    if (workerEnded_.load())
        return true;
    if (givingUp_.exchange(false))
        download.Stop();
    const uint64_t redrawMs =
        environment_.Output->OutputIsTerminal() ? kTerminalRedrawMs : kPlainProgressMs;
    if (!environment_.Options->Quiet && ownProgress_ && now - lastDrawMs_ >= redrawMs) {
        lastDrawMs_ = now;
        DrawProgress(download);
    }
    if (signal_ == 0)
        MaybeSaveState(download, now);
    return false;
}

void CliDownload::DrawProgress(Download& download) {
    const ProgressFigures figures = FiguresOf(download.GetDownloader());
    if (figures.Total == 0)
        return;
    environment_.Output->ShowProgress(ProgressLineText(*environment_.Language, figures));
}

void CliDownload::MaybeSaveState(Download& download, uint64_t now) {
    SectionedDownloader& downloader = download.GetDownloader();
    // Nothing to record before the local file is open and the first section exists.
    if (downloader.SectionCount() == 0 || downloader.OutputFile() < 0)
        return;
    const ProgressFigures figures = FiguresOf(downloader);
    const int64_t progressed = figures.Done - doneAtLastSave_;
    const bool split = figures.Total != sectionsAtLastSave_;
    // Less on disk than recorded (the download started again from byte 0): record that now.
    const bool shrunk = doneAtLastSave_ >= 0 && progressed < 0;
    if (progressed <= 0 && !split && !shrunk)
        return;
    const int64_t threshold =
        std::clamp<int64_t>(figures.Size / kStateSaveParts, kStateSaveMinBytes, kStateSaveMaxBytes);
    if (!split && !shrunk && progressed < threshold && now - lastSaveMs_ < kStateSaveIntervalMs)
        return;
    if (SaveState(download)) {
        lastSaveMs_ = now;
        doneAtLastSave_ = figures.Done;
        sectionsAtLastSave_ = figures.Total;
    }
}

bool CliDownload::SaveState(Download& download) {
    if (download.Flags() == Download::kCompleted)
        return false;
    const DownloadOptions options = download.GetOptions();
    if (options.FileName.empty() || NamesFolder(options.FileName))
        return false;
    DownloadState state;
    // Positions first, then the data below them to disk, then the record: the state never
    // claims bytes that a crash could still lose.
    if (!download.SaveSections(state.SectionTable) || state.SectionTable.empty())
        return false;
    state.SourceUrl = sourceUrl_;
    state.Options = options;
    state.Params = download.GetConnectionParams();
    const std::string path = StatePathFor(options.FileName);
    std::lock_guard lock(stateMutex_);
    statePaths_.insert(path);
    return WriteFileAtomically(path, EncodeDownloadState(state), 0600).Ok;
}

void CliDownload::DisownData(Download& download) {
    const DownloadOptions options = download.GetOptions();
    if (options.FileName.empty() || NamesFolder(options.FileName))
        return;
    DownloadState state;
    state.SourceUrl = sourceUrl_;
    state.Options = options;
    state.Params = download.GetConnectionParams();
    const std::string path = StatePathFor(options.FileName);
    std::lock_guard lock(stateMutex_);
    statePaths_.insert(path);
    (void)WriteFileAtomically(path, EncodeDownloadState(state), 0600);
}

void CliDownload::RemoveStateFiles() {
    std::lock_guard lock(stateMutex_);
    for (const std::string& path : statePaths_)
        (void)::unlink(path.c_str());
    statePaths_.clear();
}

void CliDownload::RemoveOrphanStateFiles() {
    std::lock_guard lock(stateMutex_);
    for (auto it = statePaths_.begin(); it != statePaths_.end();) {
        const std::string dataFile = it->substr(0, it->size() - std::string(".state").size());
        if (!PathExists(dataFile)) {
            (void)::unlink(it->c_str());
            it = statePaths_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace torvik

#include "cli/CliDownload.h"

#include "app/LanguageTable.h"
#include "app/SettingsStore.h"
#include "app/TextFormats.h"
#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/ProgressLine.h"
#include "cli/StateFile.h"
#include "cli/StopSignals.h"
#include "common/AtomicFile.h"
#include "common/TickTimer.h"
#include "engine/OutputFile.h"
#include "net/Url.h"

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace torvik {

namespace {

// Language strings of the run's own lines.
constexpr int kFileLabel = 260;       // "File:"
constexpr int kResumingFile = 198;    // "Resuming the existing file"
constexpr int kDownloadComplete = 182;
constexpr int kStopped = 188;
constexpr int kNoFileName = 193;
constexpr int kFileExists = 199;
constexpr int kServerReported = 167;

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

std::string CliDownload::Text(int number) const { return environment_.Language->Text(number); }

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

bool CliDownload::Resume(Download& download, const Names& names) {
    const std::string statePath = StatePathFor(names.Partial);
    const FileReadResult read = ReadWholeFile(statePath, kMaxStateFileBytes);
    if (!read.Exists)
        return false;
    const std::optional<DownloadState> state =
        read.Ok ? DecodeDownloadState(read.Data) : std::nullopt;
    // The state of another address that wanted the same file name is not ours to use or remove;
    // its partial file then counts as an existing file.
    if (state && state->SourceUrl != sourceUrl_)
        return false;
    statePaths_.insert(statePath);
    // A damaged state cannot say what its partial file holds, and a state without its partial
    // file has nothing to resume: both start afresh (the partial file, if any, is an existing
    // file to the download and is never trusted without its state).
    if (!state || !PathExists(names.Partial)) {
        (void)::unlink(statePath.c_str());
        return false;
    }
    ConnectionParams params = download.GetConnectionParams();
    if (state->Params.UrlText() != sourceUrl_) {
        // The first run followed a redirect: its sections belong to the redirect's target.
        if (ApplyRedirect(params, state->Params.UrlText(), *environment_.Settings) ==
            InternetResult::Ok)
            download.SetConnectionParams(params);
    }
    DownloadOptions options = download.GetOptions();
    options.FileName = names.Partial;
    download.SetOptions(options);
    if (download.LoadSections(state->SectionTable)) {
        // The sections live in the download now. The old record goes, so that nothing on disk
        // claims the partial file's bytes while the resume may still cut the file (the remote
        // size changed, the server cannot resume); the next write records the new state.
        (void)::unlink(statePath.c_str());
        return true;
    }
    // The table was refused: the download starts from byte 0 again over its own partial file.
    options.FileName = names.Final;
    download.SetOptions(options);
    return false;
}

CliResult CliDownload::Run() {
    CliResult result;
    const CommandLineOptions& command = *environment_.Options;
    Console& console = *environment_.Output;
    const LanguageTable& language = *environment_.Language;

    DownloadContext context;
    context.Settings = environment_.Settings;
    context.Language = environment_.Language;
    context.Questions = environment_.Questions;
    Download download(context);

    // "example.org/file.zip" means the web address.
    const std::string url = LacksKnownPrefix(url_) && url_.find("://") == std::string::npos
                                ? "http://" + url_
                                : url_;
    const InternetResult urlResult = download.SetUrl(url);
    if (urlResult != InternetResult::Ok) {
        result.Problem = ResultText(language, ResultCode(urlResult));
        return result;
    }
    sourceUrl_ = download.GetConnectionParams().UrlText();

    DownloadOptions options = download.GetOptions();
    if (command.Sections)
        options.MaxSections = static_cast<uint32_t>(*command.Sections);
    if (command.Limit) {
        options.TrafficRestriction = *command.Limit;
        options.IgnoreRestrictions = 0;
    }
    if (command.OnExists)
        options.OnAlreadyExist = static_cast<uint32_t>(*command.OnExists);
    if (command.OnSizeChange)
        options.OnSizeChange = static_cast<uint32_t>(*command.OnSizeChange);
    download.SetOptions(options);

    Names names;
    if (!ChooseNames(download, names, result.Problem))
        return result;
    result.FileName = names.Final;
    // The engine would pick another name only once the file is complete; a file that must not
    // be replaced stops the download before anything is fetched.
    if (options.OnAlreadyExist == static_cast<uint32_t>(AlreadyExistChoice::Stop) &&
        PathExists(names.Final)) {
        result.Problem = Text(kFileExists) + ": " + names.Final;
        return result;
    }

    download.SetLogCallback([this, &console, quiet = command.Quiet](Download&, LogType type,
                                                                   const std::string& text) {
        if (type != LogType::Error)
            return;
        bool repeated = false;
        {
            std::lock_guard lock(problemMutex_);
            repeated = text == lastError_;
            // "Stopped" closes a run of failed attempts; the failure before it says why.
            if (text != stoppedText_)
                lastError_ = text;
        }
        if (!quiet && !repeated)
            console.Error(text);
    });
    download.SetOwnerCallback([this](Download&, DownloaderEvent event, uint32_t argument,
                                     const std::string&) -> uint32_t {
        if (event == DownloaderEvent::WorkerEnded && argument == 1) {
            workerEnded_.store(true);
            environment_.Signals->Wake();
        }
        return 1;
    });

    const bool resumed = Resume(download, names);
    if (!resumed) {
        options = download.GetOptions();
        options.FileName = names.Final;
        download.SetOptions(options);
    }
    if (!command.Quiet) {
        console.Info(download.DisplayUrl());
        console.Info(Text(kFileLabel) + " " + names.Final);
        if (resumed)
            console.Info(Text(kResumingFile));
    }

    if (download.Start() != 0) {
        result.Problem = Text(kStopped);
        return result;
    }
    Watch(download);
    download.WaitForWorker();

    if (download.Flags() == Download::kCompleted) {
        RemoveStateFiles();
        if (!command.Quiet) {
            DrawProgress(download);
            console.EndProgress();
        }
        result.Outcome = CliOutcome::Completed;
        result.FileName = download.GetOptions().FileName;
        if (!command.Quiet)
            console.Info(Text(kDownloadComplete) + ": " + result.FileName);
        return result;
    }

    // Not complete: the kept state lets the next run go on from here.
    if (download.GetDownloader().SectionCount() > 0)
        (void)SaveState(download);
    if (!command.Quiet)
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

void CliDownload::Watch(Download& download) {
    const CommandLineOptions& command = *environment_.Options;
    Console& console = *environment_.Output;
    // Lines of their own wait for the first interval; a terminal shows the line at once.
    lastDrawMs_ = console.OutputIsTerminal() ? 0 : TickTimer::NowMs();
    const uint64_t redrawMs = console.OutputIsTerminal() ? kTerminalRedrawMs : kPlainProgressMs;
    for (;;) {
        const int signal = environment_.Signals->Wait(kTickMs);
        if (signal != 0) {
            if (signal_ == 0) {
                signal_ = signal;
                download.Stop();
            } else {
                // A second signal: leave now. The state written last only claims what is on
                // disk, so the next run still resumes correctly.
                console.EndProgress();
                console.Error(Text(kStopped));
                std::_Exit(128 + signal);
            }
        }
        if (workerEnded_.load())
            return;
        const uint64_t now = TickTimer::NowMs();
        if (!command.Quiet && now - lastDrawMs_ >= redrawMs) {
            lastDrawMs_ = now;
            DrawProgress(download);
        }
        if (signal_ == 0)
            MaybeSaveState(download, now);
    }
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
    statePaths_.insert(path);
    return WriteFileAtomically(path, EncodeDownloadState(state), 0600).Ok;
}

void CliDownload::RemoveStateFiles() {
    for (const std::string& path : statePaths_)
        (void)::unlink(path.c_str());
    statePaths_.clear();
}

} // namespace torvik

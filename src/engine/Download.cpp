#include "engine/Download.h"

#include "app/LanguageTable.h"
#include "app/SettingsStore.h"
#include "common/Text.h"
#include "common/TickTimer.h"
#include "engine/OutputFile.h"
#include "net/InternetSession.h"
#include "net/Url.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace torvik {

namespace {

bool IsLoginFailure(InternetResult result) {
    return result == InternetResult::AccessDenied || result == InternetResult::IncorrectPassword ||
           result == InternetResult::IncorrectUserName;
}

} // namespace

Download::Download(const DownloadContext& context)
    : context_(context), defaultQuestions_(context.Settings) {
    if (context_.Settings)
        SeedOptions(options_, *context_.Settings);
    downloader_.SetEventCallback(
        [this](DownloaderEvent event, uint32_t argument, const std::string& text) {
            return OnDownloaderEvent(event, argument, text);
        });
    if (context_.Settings) {
        downloader_.SetRedirectHandler([this](ConnectionParams& params, const std::string& url) {
            return ApplyRedirect(params, url, *context_.Settings);
        });
    }
}

Download::~Download() {
    Stop();
    WaitForWorker();
    CloseFile();
}

InternetResult Download::SetUrl(std::string_view url) {
    ConnectionParams params;
    if (!context_.Settings)
        return InternetResult::BadParameter;
    const InternetResult result = SeedConnection(params, url, *context_.Settings);
    downloader_.SetConnectionParams(params);
    if (result != InternetResult::Ok)
        return result;
    if (params.Path.empty() || params.Path.back() == '/' || params.Path.back() == '\\')
        return InternetResult::BadUrl;
    return InternetResult::Ok;
}

void Download::SetOwnerCallback(OwnerCallback callback) {
    std::lock_guard lock(mutex_);
    owner_ = std::move(callback);
}

void Download::SetLogCallback(LogCallback callback) {
    std::lock_guard lock(mutex_);
    log_ = std::move(callback);
}

DownloadOptions Download::GetOptions() const {
    std::lock_guard lock(mutex_);
    return options_;
}

void Download::SetOptions(const DownloadOptions& options) {
    std::lock_guard lock(mutex_);
    options_ = options;
    options_.Size = DownloadOptions::kSize;
}

void Download::SetConnectionParams(const ConnectionParams& params) {
    downloader_.SetConnectionParams(params);
}

std::string Download::DisplayUrl() const {
    return MaskUrlPasswords(downloader_.GetConnectionParams().UrlText());
}

std::string Download::ServerText() const {
    std::lock_guard lock(mutex_);
    return serverText_;
}

bool Download::IsComplete() const { return downloader_.AllDone(); }

void Download::SetStartPosition(int64_t position) {
    if (threadExists_.load() || position < 0)
        return;
    startPosition_.store(position);
}

void Download::RestoreFlags(uint32_t storedFlags) {
    if (threadExists_.load())
        return;
    flags_.store(storedFlags & kCompleted);
}

int Download::Start() {
    std::lock_guard lock(threadMutex_);
    if (threadExists_.load() || flags_.load() == kCompleted)
        return 1;
    if (worker_.joinable())
        worker_.join(); // the previous worker has ended: it cleared threadExists_ last
    flags_.store(kStartRequested);
    threadExists_.store(true);
    try {
        worker_ = std::thread([this] { WorkerMain(); });
    } catch (const std::system_error&) {
        threadExists_.store(false);
        flags_.store(0);
        return 1;
    }
    return 0;
}

void Download::Stop() {
    if (!threadExists_.load())
        return;
    SetFlagBits(kStopRequested);
    downloader_.Stop();
    Kick();
}

void Download::WaitForWorker() {
    std::lock_guard lock(threadMutex_);
    // From the worker's own callbacks there is nothing to wait for: it is this thread.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
        worker_.join();
}

void Download::ApplyOptions() { ApplyOptionsTo(!downloader_.IsBusy()); }

void Download::ApplyOptionsTo(bool includeSession) {
    const DownloadOptions options = GetOptions();
    if (includeSession) {
        const ConnectionParams params = downloader_.GetConnectionParams();
        std::lock_guard lock(sessionMutex_);
        if (session_) {
            session_->SetProxyLogin(params.ProxyUserName, params.ProxyPassword);
            session_->SetTimeouts(options.Timeout);
        }
    }
    downloader_.SetPause(options.RetriesTime);
    downloader_.SetMaxAttempts(options.MaxAttempts);
    downloader_.SetSectionMinSize(options.SectionMinSize);
    downloader_.SetNoRestartWithoutResume(options.DontRestartIfNoResume != 0);
    downloader_.SetAccessDeniedFinal(options.OnAccDenied == 0);
    downloader_.SetNotFoundFinal(options.OnNotFound == 0);
    downloader_.SetSpeedLimit(options.IgnoreRestrictions != 0 ? kNoSpeedLimit
                                                              : options.TrafficRestriction);
    if (flags_.load() & kRunning) {
        SetFlagBits(kAddSectionRequested);
        Kick();
    }
}

bool Download::DeleteFile() {
    Stop();
    WaitForWorker();
    downloader_.WaitIdle();
    CloseFile();
    if (downloader_.SectionCount() == 0)
        return true;
    const std::string fileName = GetOptions().FileName;
    if (fileName.empty() || NamesFolder(fileName))
        return true;
    return ::unlink(fileName.c_str()) == 0 || errno == ENOENT;
}

bool Download::LoadSections(std::string_view block) {
    const SectionTableStatus status = downloader_.LoadSections(block);
    if (status == SectionTableStatus::Ok)
        return true;
    if (status == SectionTableStatus::Occupied)
        return false;
    // The table cannot be trusted: start again from byte 0 over the download's own file.
    restartFromZero_.store(true);
    startPosition_.store(0);
    Log(LogType::Error, Text(logtext::kStartingAgain));
    return false;
}

void Download::SetFlagBits(uint32_t bits) {
    // A completed download's word stays exactly Completed.
    uint32_t expected = flags_.load();
    while (expected != kCompleted && !flags_.compare_exchange_weak(expected, expected | bits)) {
    }
}

void Download::ClearFlagBits(uint32_t bits) {
    uint32_t expected = flags_.load();
    while (expected != kCompleted && !flags_.compare_exchange_weak(expected, expected & ~bits)) {
    }
}

bool Download::AssignFlagsUnlessCompleted(uint32_t value) {
    uint32_t expected = flags_.load();
    for (;;) {
        if (expected == kCompleted)
            return false;
        if (flags_.compare_exchange_weak(expected, value))
            return true;
    }
}

void Download::RequestStop() {
    SetFlagBits(kStopRequested);
    Kick();
}

void Download::Kick() {
    {
        std::lock_guard lock(wakeMutex_);
        kicked_ = true;
    }
    wakeCv_.notify_all();
}

bool Download::SleepUnlessStopRequested(uint64_t milliseconds) {
    const uint64_t until = TickTimer::NowMs() + milliseconds;
    std::unique_lock lock(wakeMutex_);
    for (;;) {
        if (IsStopRequested())
            return false;
        const uint64_t now = TickTimer::NowMs();
        if (now >= until)
            return true;
        wakeCv_.wait_for(lock, std::chrono::milliseconds(std::min<uint64_t>(until - now, 100)));
    }
}

std::string Download::Text(int number) const {
    return context_.Language ? context_.Language->Text(number) : std::string();
}

DownloadQuestions& Download::Questions() {
    return context_.Questions ? *context_.Questions : defaultQuestions_;
}

void Download::Log(LogType type, const std::string& text) {
    LogCallback callback;
    {
        std::lock_guard lock(mutex_);
        callback = log_;
    }
    // A server's reply may quote the URL with its login: no password reaches a log.
    if (callback)
        callback(*this, type, MaskUrlPasswords(text));
}

uint32_t Download::CallOwner(DownloaderEvent event, uint32_t argument, const std::string& text) {
    OwnerCallback callback;
    {
        std::lock_guard lock(mutex_);
        callback = owner_;
    }
    return callback ? callback(*this, event, argument, text) : 1;
}

void Download::WorkerMain() {
    workerActive_.store(true);
    bool first = true;
    for (;;) {
        if (flags_.load() == kCompleted)
            break;
        if (flags_.load() & kStartRequested) {
            ClearFlagBits(kStartRequested);
            first = true;
            if (downloader_.AllDone()) {
                // Every byte is here but the file never got its final name: try again.
                CompleteDownload();
                if (flags_.load() == kCompleted)
                    break;
            }
            const DownloadOptions options = GetOptions();
            for (uint64_t attempt = 0; attempt < options.MaxAttempts; ++attempt) {
                const InternetResult result = RunAttempt();
                lastResult_.store(ResultCode(result));
                if (IsStopRequested() || result == InternetResult::Aborted ||
                    result == InternetResult::NoResume)
                    break;
                if (result == InternetResult::Ok) {
                    SetFlagBits(kRunning);
                    // A size adjustment can leave nothing to fetch, and a section can end
                    // while the start still walks the others: no section reports then.
                    if (downloader_.AllDone() && !downloader_.IsRunning())
                        CompleteDownload();
                    else if (downloader_.SectionCount() > 0 && !downloader_.IsRunning())
                        SectionEnded();
                    break;
                }
                if (options.RetriesTime != 0 && attempt + 1 < options.MaxAttempts) {
                    Log(LogType::Begin, PauseText(*context_.Language, options.RetriesTime));
                    if (!SleepUnlessStopRequested(options.RetriesTime))
                        break;
                }
            }
            if (!(flags_.load() & kRunning) && LastResult() != InternetResult::Aborted &&
                !IsStopRequested()) {
                Log(LogType::Error, Text(logtext::kStopped));
                AssignFlagsUnlessCompleted(0);
                break;
            }
        }
        if (IsStopRequested()) {
            StopAndWait();
            if (AssignFlagsUnlessCompleted(0))
                Log(LogType::Success, Text(logtext::kStopped));
            break;
        }
        if ((flags_.load() & kRunning) && first &&
            TickTimer::NowMs() - attemptStamp_.load() > kFirstSplitDelayMs) {
            first = false;
            TryAddSection();
        }
        if (flags_.load() & kAddSectionRequested) {
            ClearFlagBits(kAddSectionRequested);
            TryAddSection();
        }
        if (flags_.load() & kRestartRequested) {
            ClearFlagBits(kRestartRequested);
            SetFlagBits(kStartRequested);
            continue;
        }
        {
            // The first split is due just after the delay: wake for it then rather than at
            // the next turn, which on a fast link would cost a tenth of a second of one
            // connection.
            uint64_t waitMs = kWorkerTurnMs;
            if ((flags_.load() & kRunning) && first) {
                const uint64_t since = TickTimer::NowMs() - attemptStamp_.load();
                if (since <= kFirstSplitDelayMs)
                    waitMs = std::min<uint64_t>(waitMs, kFirstSplitDelayMs + 1 - since);
            }
            std::unique_lock lock(wakeMutex_);
            wakeCv_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return kicked_; });
            kicked_ = false;
        }
    }

    // Nothing may write into the file once it is closed.
    if (downloader_.IsRunning())
        StopAndWait();
    downloader_.WaitIdle();
    CloseFile();
    {
        std::unique_ptr<InternetSession> doomed;
        {
            std::lock_guard lock(sessionMutex_);
            doomed = std::move(session_);
        }
        downloader_.SetSession(nullptr, -1);
    }
    workerActive_.store(false);
    CallOwner(DownloaderEvent::WorkerEnded, 1, {});
    threadExists_.store(false);
}

InternetResult Download::RunAttempt() {
    Log(LogType::Begin, Text(logtext::kStartAttempt));
    // The session is replaced only while no section thread, split or stop uses it.
    downloader_.WaitIdle();
    InternetResult result = CreateSession();
    if (result != InternetResult::Ok) {
        attemptStamp_.store(TickTimer::NowMs());
        return result;
    }
    ApplyOptionsTo(true);
    {
        std::lock_guard lock(sessionMutex_);
        downloader_.SetSession(session_.get(), -1);
    }
    result = downloader_.Start(startPosition_.load());
    const DownloadOptions options = GetOptions();
    switch (result) {
    case InternetResult::Ok:
    case InternetResult::ServerMessage: break;
    case InternetResult::Aborted:
        if (!downloader_.IsRunning())
            SetFlagBits(kStopRequested);
        break;
    default:
        Log(LogType::Error, ResultText(*context_.Language, ResultCode(result)));
        LogFailureDetail(downloader_.LastOpenError());
        if ((IsLoginFailure(result) && options.OnAccDenied == 0) ||
            (result == InternetResult::NotFound && options.OnNotFound == 0)) {
            SetFlagBits(kStopRequested);
            result = InternetResult::Aborted;
        }
        break;
    }
    attemptStamp_.store(TickTimer::NowMs());
    return result;
}

InternetResult Download::CreateSession() {
    std::unique_ptr<InternetSession> old;
    {
        std::lock_guard lock(sessionMutex_);
        old = std::move(session_);
    }
    downloader_.SetSession(nullptr, -1);
    old.reset();
    const ConnectionParams params = downloader_.GetConnectionParams();
    auto session = std::make_unique<InternetSession>();
    const InternetResult result =
        session->Open(params.Agent, params.InternetAccessType, params.ProxyName);
    if (context_.BringOnline)
        context_.BringOnline();
    std::lock_guard lock(sessionMutex_);
    session_ = std::move(session);
    return result;
}

void Download::TryAddSection() {
    if (downloader_.IsReconnecting() || IsStopRequested() || !downloader_.AllActiveOrDone())
        return;
    const DownloadOptions options = GetOptions();
    const size_t working = downloader_.SectionCount() - downloader_.DoneCount();
    if (working >= options.MaxSections ||
        downloader_.LargestRemainder() <= static_cast<int64_t>(options.SectionMinSize))
        return;
    Log(LogType::Begin, Text(logtext::kAddingSection));
    const InternetResult result = downloader_.AddSection();
    lastResult_.store(ResultCode(result));
    if (result == InternetResult::Aborted)
        Log(LogType::Success, Text(logtext::kSectionRefused));
    else if (result != InternetResult::Ok)
        Log(LogType::Error, ResultText(*context_.Language, ResultCode(result)));
}

void Download::StopAndWait() {
    if (downloader_.IsRunning()) {
        downloader_.Stop();
        while (downloader_.IsRunning())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    downloader_.WaitIdle();
    std::unique_ptr<InternetSession> doomed;
    {
        std::lock_guard lock(sessionMutex_);
        doomed = std::move(session_);
    }
    downloader_.SetSession(nullptr, downloader_.OutputFile());
}

void Download::SectionEnded() {
    // While the downloader starts its sections, the walk launches the rest itself.
    if (downloader_.IsRunning() || downloader_.IsStarting())
        return;
    ClearFlagBits(kRunning);
    if (!downloader_.IsStopped() && !IsStopRequested()) {
        Log(LogType::Begin, Text(logtext::kStartingAgain));
        SetFlagBits(kStartRequested);
        Kick();
    }
}

void Download::CompleteDownload() {
    if (completing_.exchange(true))
        return;
    if (flags_.load() != kCompleted) {
        Log(LogType::Done, Text(logtext::kDownloadComplete));
        if (CompleteFile()) {
            flags_.store(kCompleted);
        } else {
            // The data stays under its temporary name; the download is not complete.
            ClearFlagBits(kRunning);
            RequestStop();
        }
        Kick();
    }
    completing_.store(false);
}

void Download::LogFailureDetail(const std::string& detail) {
    // Server replies end their lines with CR LF; our own explanations may have no line end.
    for (const std::string& piece : Split(detail, '\n')) {
        std::string_view line = Trim(piece);
        if (!line.empty())
            Log(LogType::Error, std::string(line.substr(0, kMaxServerLineLength)));
    }
}

uint32_t Download::OnDownloaderEvent(DownloaderEvent event, uint32_t argument,
                                     const std::string& text) {
    const LanguageTable& language = *context_.Language;
    switch (event) {
    case DownloaderEvent::ConnectAttempt:
        Log(LogType::Begin, SectionLine(language, argument, Text(logtext::kConnecting)));
        break;
    case DownloaderEvent::Reconnected:
        Log(LogType::Success, SectionLine(language, argument, Text(logtext::kReconnected)));
        break;
    case DownloaderEvent::AttemptFailed:
    case DownloaderEvent::SectionError:
        Log(LogType::Error,
            SectionLine(language, argument,
                        ResultText(language, downloader_.SectionResult(argument))));
        LogFailureDetail(text);
        break;
    case DownloaderEvent::Pausing:
        Log(LogType::Begin,
            SectionLine(language, argument, PauseText(language, GetOptions().RetriesTime)));
        break;
    case DownloaderEvent::SectionCreated: break;
    case DownloaderEvent::SectionThreadStarted:
        Log(LogType::Success, SectionLine(language, argument, Text(logtext::kSectionStarted)));
        if (TickTimer::NowMs() - attemptStamp_.load() >= kFirstSplitDelayMs) {
            // The worker opens the connection, so this section's data keeps flowing.
            SetFlagBits(kAddSectionRequested);
            Kick();
        }
        break;
    case DownloaderEvent::SectionEnded: SectionEnded(); break;
    case DownloaderEvent::SectionDone:
        Log(LogType::Done, SectionLine(language, argument, Text(logtext::kSectionDone)));
        if (downloader_.AllDone() && flags_.load() != kCompleted && !downloader_.IsRunning()) {
            CompleteDownload();
        } else if (downloader_.AllActiveOrDone()) {
            SetFlagBits(kAddSectionRequested);
            Kick();
        } else {
            SectionEnded();
        }
        break;
    case DownloaderEvent::SectionWriteError:
        Log(LogType::Error,
            WriteErrorLine(language, argument,
                           static_cast<int>(downloader_.SectionResult(argument))));
        // The disk refused the data: going on would only fail again.
        ClearFlagBits(kRunning);
        RequestStop();
        downloader_.Stop();
        break;
    case DownloaderEvent::RedirectFollowed:
        Log(LogType::Begin, Text(logtext::kRedirectFollowed));
        break;
    case DownloaderEvent::RedirectApplied:
        Log(LogType::Success, Text(logtext::kRedirectApplied));
        break;
    case DownloaderEvent::PrepareFile: return PrepareFile();
    case DownloaderEvent::SizeChanged: return SizeChanged();
    case DownloaderEvent::ConnectionWanted: {
        uint32_t answer = CallOwner(event, argument, text);
        if (answer != 0 && context_.AllowConnection && !context_.AllowConnection(*this))
            answer = 0;
        return answer;
    }
    case DownloaderEvent::ServerMessage:
        {
            std::lock_guard lock(mutex_);
            serverText_ = text;
        }
        Log(LogType::Error, ResultText(language, ResultCode(InternetResult::ServerMessage)));
        for (const std::string& line : ServerTextLines(text))
            Log(LogType::Error, line);
        break;
    case DownloaderEvent::WorkerEnded:
    case DownloaderEvent::LastSectionEnded: break;
    }
    CallOwner(event, argument, text);
    return 1;
}

} // namespace torvik

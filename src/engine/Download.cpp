#include "engine/Download.h"

#include "app/LanguageTable.h"
#include "app/SettingsStore.h"
#include "common/Check.h"
#include "common/Text.h"
#include "common/TickTimer.h"
#include "engine/OutputFile.h"
#include "net/InternetSession.h"
#include "net/Url.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <unistd.h>

namespace torvik {

namespace {

bool IsSectionLine(DownloaderEvent event) {
    switch (event) {
    case DownloaderEvent::ConnectAttempt:
    case DownloaderEvent::Reconnected:
    case DownloaderEvent::AttemptFailed:
    case DownloaderEvent::Pausing:
    case DownloaderEvent::SectionError:
    case DownloaderEvent::SectionThreadStarted:
    case DownloaderEvent::SectionDone:
    case DownloaderEvent::SectionWriteError:
        return true;
    default:
        return false;
    }
}

const char* StateName(Download::WorkerState state) {
    switch (state) {
    case Download::WorkerState::Idle:
        return "Idle";
    case Download::WorkerState::Starting:
        return "Starting";
    case Download::WorkerState::Running:
        return "Running";
    case Download::WorkerState::Stopping:
        return "Stopping";
    case Download::WorkerState::Completed:
        return "Completed";
    }
    return "?";
}

bool TraceWorkerStates() {
    static const bool trace = std::getenv("TORVIK_TRACE_WORKER") != nullptr;
    return trace;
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
    downloader_.SetPushBack(context_.PushBack ? context_.PushBack : &ownPushBack_);
    // A section that ended wakes the worker, which reports the end on its own thread.
    downloader_.SetWakeCallback([this] { Kick(); });
    if (context_.Settings) {
        downloader_.SetRedirectHandler([this](ConnectionParams& params, const std::string& url) {
            return ApplyUrl(params, url, *context_.Settings, UrlChange::Redirect);
        });
    }
}

Download::~Download() {
    TORVIK_CHECK(!IsOnWorkerThread(), "a Download is never destroyed on its own worker thread");
    Stop();
    WaitForWorker();
    DropChecksumPrefetch();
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
    if (UrlPathNamesFolder(params.Path))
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

// Hands out a copy taken under the lock, so the worker can go on with one consistent set while
// another thread calls SetOptions.
DownloadOptions Download::GetOptions() const {
    std::lock_guard lock(mutex_);
    return options_;
}

void Download::SetOptions(const DownloadOptions& options) {
    std::lock_guard lock(mutex_);
    options_ = options;
    // The size field describes this structure, so a different value from the caller is not kept.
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

bool Download::IsComplete() const {
    return downloader_.AllDone() && !IsHeldByCheck();
}

// Ignored while a worker exists, because RunAttempt reads the position for every attempt of the
// run. A negative position leaves the old one in place.
void Download::SetStartPosition(int64_t position) {
    if (threadExists_.load() || position < 0)
        return;
    startPosition_.store(position);
}

// failed_ is the gate for both failure getters. A reason recorded by Fail stays hidden behind Ok
// until the worker has wound up the run and sets failed_.
InternetResult Download::FailureResult() const {
    return failed_.load() ? ResultFromCode(failureResult_.load()) : InternetResult::Ok;
}

std::string Download::FailureText() const {
    if (!failed_.load())
        return {};
    std::lock_guard lock(mutex_);
    return failureText_;
}

// Records why the run cannot go on and asks the worker to stop; it does not wait, so callbacks may
// use it. The worker's stop branch later sets failed_, unless the user stopped the download as
// well. A second call leaves the recorded reason alone but still repeats the stop request.
void Download::Fail(InternetResult result, std::string text) {
    {
        std::lock_guard lock(mutex_);
        // The first reason stands: what follows from it says less.
        if (!failurePending_.load()) {
            failureResult_.store(ResultCode(result));
            failureText_ = std::move(text);
            lastResult_.store(ResultCode(result));
        }
    }
    failurePending_.store(true);
    RequestStop();
}

std::string Download::Named(const NamedText& text) const {
    return context_.Language ? context_.Language->Named(text.Key, text.English)
                             : std::string(text.English);
}

void Download::RestoreFlags(uint32_t storedFlags) {
    if (threadExists_.load())
        return;
    RestoreState((storedFlags & kCompleted) != 0 ? WorkerState::Completed : WorkerState::Idle);
}

void Download::RestoreState(WorkerState state) {
    TORVIK_CHECK(!threadExists_.load(), "the state of a download is restored while it runs");
    state_.store(state);
}

uint32_t Download::Flags() const {
    const WorkerState state = state_.load();
    if (state == WorkerState::Completed)
        return kCompleted;
    if (state == WorkerState::Idle)
        return 0;
    uint32_t flags = attemptSucceeded_.load() ? kRunning : 0;
    if (stopRequested_.load())
        flags |= kStopRequested;
    if (HasRequest(kRequestStart | kRequestRestart))
        flags |= kStartRequested;
    if (HasRequest(kRequestAddSection))
        flags |= kAddSectionRequested;
    return flags;
}

int Download::Start() {
    std::lock_guard lock(threadMutex_);
    if (threadExists_.load() || state_.load() == WorkerState::Completed)
        return 1;
    if (worker_.Joinable())
        worker_.Join();     // the previous worker has ended: it cleared threadExists_ last
    DropChecksumPrefetch(); // a fetch the last run left is of no use to this one
    userStop_.store(false);
    failurePending_.store(false);
    failed_.store(false);
    failureResult_.store(0);
    {
        std::lock_guard requests(requestMutex_);
        requests_ = kRequestStart;
        kicked_ = false;
        stopRequested_.store(false);
    }
    ResetChecks();
    threadExists_.store(true);
    try {
        worker_ = PooledThread([this] { WorkerMain(); });
    } catch (const std::system_error&) {
        threadExists_.store(false);
        std::lock_guard requests(requestMutex_);
        requests_ = 0;
        return 1;
    }
    return 0;
}

void Download::Stop() {
    if (!threadExists_.load())
        return;
    userStop_.store(true);
    RequestStop();
    verifier_.Abort();
    downloader_.Stop();
}

bool Download::IsOnWorkerThread() {
    std::lock_guard lock(threadMutex_);
    return worker_.Joinable() && worker_.Id() == std::this_thread::get_id();
}

void Download::WaitForWorker() {
    std::lock_guard lock(threadMutex_);
    // From the worker's own callbacks there is nothing to wait for: it is this thread.
    if (worker_.Joinable() && worker_.Id() != std::this_thread::get_id())
        worker_.Join();
}

bool Download::WaitWorkerInactive(uint64_t milliseconds) {
    std::unique_lock lock(requestMutex_);
    return requestCv_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                               [this] { return !workerActive_.load(); });
}

void Download::ApplyOptions() {
    ApplyOptionsTo(!downloader_.IsBusy());
}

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
    downloader_.SetMaxSections(options.MaxSections);
    downloader_.SetSectionMinSize(options.SectionMinSize);
    downloader_.SetNoRestartWithoutResume(options.DontRestartIfNoResume != 0);
    downloader_.SetAccessDeniedFinal(options.OnAccDenied == 0);
    downloader_.SetNotFoundFinal(options.OnNotFound == 0);
    downloader_.SetSpeedLimit(options.IgnoreRestrictions != 0 ? kNoSpeedLimit
                                                              : options.TrafficRestriction);
    if (attemptSucceeded_.load())
        Post(kRequestAddSection);
}

bool Download::DeleteFile() {
    TORVIK_CHECK(!IsOnWorkerThread(), "a Download's file is never deleted from its own worker");
    Stop();
    WaitForWorker();
    downloader_.WaitIdle();
    CloseFile();
    const DownloadOptions options = GetOptions();
    const std::string& fileName = options.FileName;
    if (fileName.empty() || NamesFolder(fileName))
        return true;
    // Without sections the file is the download's own only when the program named it with the
    // temporary extension (a run that ended before its sections were saved made it).
    if (downloader_.SectionCount() == 0 && !HasOwnTemporaryName())
        return true;
    return ::unlink(fileName.c_str()) == 0 || errno == ENOENT;
}

// True only when the table was taken over. Occupied returns false and changes nothing here; the
// other failures also arrange a new start from the beginning.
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

void Download::Post(uint32_t requests) {
    {
        std::lock_guard lock(requestMutex_);
        requests_ |= requests;
        kicked_ = true;
    }
    requestCv_.notify_all();
}

bool Download::TakeRequest(uint32_t request) {
    std::lock_guard lock(requestMutex_);
    const bool posted = (requests_ & request) != 0;
    requests_ &= ~request;
    return posted;
}

bool Download::HasRequest(uint32_t request) const {
    std::lock_guard lock(requestMutex_);
    return (requests_ & request) != 0;
}

void Download::RequestStop() {
    {
        std::lock_guard lock(requestMutex_);
        stopRequested_.store(true);
        requests_ |= kRequestStop;
        kicked_ = true;
    }
    requestCv_.notify_all();
}

void Download::Kick() {
    {
        std::lock_guard lock(requestMutex_);
        kicked_ = true;
    }
    requestCv_.notify_all();
}

void Download::WaitForWork(uint64_t milliseconds) {
    std::unique_lock lock(requestMutex_);
    requestCv_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                        [this] { return kicked_ || requests_ != 0; });
    kicked_ = false;
}

bool Download::SleepUnlessStopRequested(uint64_t milliseconds) {
    if (milliseconds == 0)
        return !stopRequested_.load();
    std::unique_lock lock(requestMutex_);
    return !requestCv_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                [this] { return stopRequested_.load(); });
}

void Download::Enter(WorkerState next) {
    TORVIK_CHECK(std::this_thread::get_id() == workerId_,
                 "the state of a download changes on its worker only");
    if (next == WorkerState::Idle) {
        // The run is over: what was asked of it is void.
        std::lock_guard lock(requestMutex_);
        requests_ = 0;
        stopRequested_.store(false);
    }
    const WorkerState old = state_.exchange(next);
    if (old != next && TraceWorkerStates())
        std::fprintf(stderr, "download %p: %s -> %s\n", static_cast<const void*>(this),
                     StateName(old), StateName(next));
}

std::string Download::Text(int number) const {
    return context_.Language ? context_.Language->Text(number) : std::string();
}

DownloadQuestions& Download::Questions() {
    return context_.Questions ? *context_.Questions : defaultQuestions_;
}

// The callback is copied under mutex_ and called without it, so the receiver may call GetOptions
// or ServerText without a deadlock. CallOwner does the same.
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

// With no owner the answer is 1, which lets a wanted connection go ahead.
uint32_t Download::CallOwner(DownloaderEvent event, uint32_t argument, const std::string& text) {
    OwnerCallback callback;
    {
        std::lock_guard lock(mutex_);
        callback = owner_;
    }
    return callback ? callback(*this, event, argument, text) : 1;
}

void Download::WorkerMain() {
    workerId_ = std::this_thread::get_id();
    workerActive_.store(true);
    if (TakeRequest(kRequestStart))
        Enter(WorkerState::Starting);
    for (;;) {
        switch (state_.load()) {
        case WorkerState::Starting:
            OnStarting();
            continue;
        case WorkerState::Running:
            OnRunning();
            continue;
        case WorkerState::Stopping:
            OnStopping();
            continue;
        case WorkerState::Idle:
        case WorkerState::Completed:
            break;
        }
        break;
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
    attemptSucceeded_.store(false);
    {
        std::lock_guard lock(requestMutex_);
        workerActive_.store(false);
    }
    requestCv_.notify_all();
    CallOwner(DownloaderEvent::WorkerEnded, 1, {});
    threadExists_.store(false);
}

void Download::OnStarting() {
    (void)TakeRequest(kRequestStart | kRequestRestart);
    attemptSucceeded_.store(false);
    splitDue_ = true;
    if (downloader_.AllDone()) {
        // Every byte is here but the file never got its final name: try again.
        CompleteDownload();
        if (state_.load() == WorkerState::Completed)
            return;
    }
    const DownloadOptions options = GetOptions();
    for (uint64_t attempt = 0; attempt < options.MaxAttempts; ++attempt) {
        const InternetResult result = RunAttempt();
        // A final failure keeps its own result; the attempt reports Aborted to end.
        if (!failurePending_.load())
            lastResult_.store(ResultCode(result));
        if (IsStopRequested() || result == InternetResult::Aborted ||
            result == InternetResult::NoResume)
            break;
        if (result == InternetResult::Ok) {
            answerStamp_.store(TickTimer::NowMs());
            attemptSucceeded_.store(true);
            StartChecksumPrefetch();
            Enter(WorkerState::Running);
            // A size adjustment can leave nothing to fetch, and a section can end while the
            // start still walks the others: the ends are reported from here on.
            if (downloader_.AllDone() && !downloader_.IsRunning())
                CompleteDownload();
            else if (downloader_.SectionCount() > 0 && !downloader_.IsRunning())
                SectionEnded();
            return;
        }
        if (options.RetriesTime != 0 && attempt + 1 < options.MaxAttempts) {
            Log(LogType::Begin, PauseText(*context_.Language, options.RetriesTime));
            if (!SleepUnlessStopRequested(options.RetriesTime))
                break;
        }
    }
    if (IsStopRequested()) {
        Enter(WorkerState::Stopping);
        return;
    }
    // The local file asked for a new attempt at once (it is resumed from its own length).
    if (HasRequest(kRequestRestart)) {
        Enter(WorkerState::Starting);
        return;
    }
    if (!failurePending_.load() && LastResult() != InternetResult::Aborted) {
        // Every attempt failed.
        Log(LogType::Error, Text(logtext::kStopped));
        {
            std::lock_guard lock(mutex_);
            failureResult_.store(lastResult_.load());
            failureText_ = ResultText(*context_.Language, lastResult_.load());
        }
        failed_.store(true);
        Enter(WorkerState::Idle);
        return;
    }
    // The start was abandoned while sections of it still run: their ends decide what follows.
    splitDue_ = false;
    Enter(WorkerState::Running);
}

void Download::OnRunning() {
    (void)downloader_.DeliverEndings();
    if (state_.load() != WorkerState::Running)
        return;
    if (IsStopRequested()) {
        Enter(WorkerState::Stopping);
        return;
    }
    // A new start goes before any split: the sections it would split have all ended.
    if (TakeRequest(kRequestStart | kRequestRestart)) {
        Enter(WorkerState::Starting);
        return;
    }
    if (splitDue_ && FirstSplitDue()) {
        splitDue_ = false;
        TryAddSection();
    }
    if (TakeRequest(kRequestAddSection))
        TryAddSection();
    // A connection the server's push-back kept back is tried again once it allows one.
    if (attemptSucceeded_.load() && downloader_.IsHeldBackByServer() &&
        downloader_.ServerAllowsAnotherConnection())
        TryAddSection();
    if (downloader_.HasEndingsToDeliver())
        return;
    // The first split is due just after the delay: wake for it then rather than at the next
    // turn, which on a fast link would cost a tenth of a second of one connection.
    uint64_t waitMs = kWorkerTurnMs;
    if (attemptSucceeded_.load() && splitDue_) {
        const uint64_t since = TickTimer::NowMs() - attemptStamp_.load();
        if (since <= kFirstSplitDelayMs)
            waitMs = std::min<uint64_t>(waitMs, kFirstSplitDelayMs + 1 - since);
    }
    WaitForWork(waitMs);
}

bool Download::FirstSplitDue() const {
    // The delay counts from the start: a far server's handshake and first answer add no wait.
    // The remainder is judged by the first section's speed, so the split waits for it to be
    // measured, unless the data stalls: then the delay after the first answer is enough.
    if (!attemptSucceeded_.load())
        return false;
    const uint64_t now = TickTimer::NowMs();
    return now - attemptStamp_.load() > kFirstSplitDelayMs &&
           (downloader_.SpeedMeasured() || now - answerStamp_.load() > kFirstSplitDelayMs);
}

void Download::OnStopping() {
    (void)TakeRequest(kRequestStop);
    StopAndWait();
    // A section may have brought the last bytes while the others stopped.
    if (state_.load() == WorkerState::Completed)
        return;
    Enter(WorkerState::Idle);
    if (userStop_.load()) {
        Log(LogType::Success, Named(lognamed::kUserStopped));
    } else if (failurePending_.load()) {
        Log(LogType::Error, Text(logtext::kStopped));
        failed_.store(true);
    } else {
        Log(LogType::Success, Text(logtext::kStopped));
    }
}

InternetResult Download::RunAttempt() {
    // A server that pushed back gets the time it asked for before it is asked again.
    if (!SleepUnlessStopRequested(downloader_.ServerWaitMs()))
        return InternetResult::Aborted;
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
    // The first split counts from the first connection's start, not from its answer: a far
    // server's handshake and first answer are no reason to wait longer, and a section that
    // starts within the attempt sees the new stamp.
    attemptStamp_.store(TickTimer::NowMs());
    result = downloader_.Start(startPosition_.load());
    const DownloadOptions options = GetOptions();
    switch (result) {
    case InternetResult::Ok:
        break;
    case InternetResult::ServerMessage:
        if (downloader_.LastFailureIsFinal()) {
            Fail(result, ResultText(*context_.Language, ResultCode(result)));
            result = InternetResult::Aborted;
        }
        break;
    case InternetResult::Aborted:
        // A local file that asked for a new attempt at once is no stop.
        if (!downloader_.IsRunning() && !HasRequest(kRequestRestart))
            RequestStop();
        break;
    default: {
        // A stop by the user aborts the connection: that is no error to report.
        if (userStop_.load())
            break;
        const std::string text = ResultText(*context_.Language, ResultCode(result));
        Log(LogType::Error, text);
        LogFailureDetail(downloader_.LastOpenError());
        if (downloader_.LastFailureIsFinal() ||
            (IsLoginFailure(result) && options.OnAccDenied == 0) ||
            (result == InternetResult::NotFound && options.OnNotFound == 0)) {
            Fail(result, text);
            result = InternetResult::Aborted;
        }
        break;
    }
    }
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
        session->Open(params.Agent, params.InternetAccessType, params.ProxyName, context_.Shares);
    if (context_.BringOnline)
        context_.BringOnline();
    std::lock_guard lock(sessionMutex_);
    session_ = std::move(session);
    return result;
}

void Download::TryAddSection() {
    if (downloader_.IsReconnecting() || IsStopRequested())
        return;
    const DownloadOptions options = GetOptions();
    if (downloader_.HasWaitingSection()) {
        // Sections of an earlier run wait for their turn before any section is split.
        if (static_cast<uint32_t>(downloader_.RunningCount()) < options.MaxSections)
            (void)downloader_.StartWaitingSection(); // its thread reports how it went
        return;
    }
    if (!downloader_.AllActiveOrDone())
        return;
    const size_t working = downloader_.SectionCount() - downloader_.DoneCount();
    if (working >= options.MaxSections ||
        downloader_.LargestRemainder() <= static_cast<int64_t>(options.SectionMinSize))
        return;
    if (downloader_.HoldsBackForServer())
        return; // the worker tries again once the server allows another connection
    Log(LogType::Begin, Text(logtext::kAddingSection));
    const InternetResult result = downloader_.AddSection();
    lastResult_.store(ResultCode(result));
    // A stop that came meanwhile aborted the new connection: that is no failure to report.
    if (IsStopRequested() || downloader_.IsStopped())
        return;
    if (result == InternetResult::Aborted)
        Log(LogType::Success, Text(logtext::kSectionRefused));
    else if (result != InternetResult::Ok)
        Log(LogType::Error, ResultText(*context_.Language, ResultCode(result)));
}

void Download::StopAndWait() {
    // The ends of the sections are reported here, on the worker.
    if (downloader_.IsRunning())
        downloader_.StopAndWait();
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
    attemptSucceeded_.store(false);
    if (downloader_.IsStopped() || IsStopRequested())
        return;
    if (downloader_.HasFailedSection()) {
        // A section gave up. Starting again helps only when this run brought bytes that were
        // never here before (the attempts were spread over a long, flaky transfer), or when
        // the server cannot resume and the download may begin again from byte 0; otherwise
        // the next run would meet the same failure.
        const uint32_t code = downloader_.FailedSectionResult();
        const bool fromZero = ResultFromCode(code) == InternetResult::NoResume &&
                              GetOptions().DontRestartIfNoResume == 0;
        if (downloader_.LastFailureIsFinal() ||
            (!fromZero && !downloader_.MadeProgressSinceStart())) {
            lastResult_.store(code);
            Fail(ResultFromCode(code), ResultText(*context_.Language, code));
            return;
        }
    }
    Log(LogType::Begin, Text(logtext::kStartingAgain));
    Post(kRequestStart);
}

void Download::CompleteDownload() {
    if (completing_.exchange(true))
        return;
    if (state_.load() != WorkerState::Completed) {
        if (!completeLogged_.exchange(true))
            Log(LogType::Done, Text(logtext::kDownloadComplete));
        const bool verified = VerifyBeforeRename();
        // The owner's record of the finished sections goes before the rename: a program killed
        // right after it finds the whole file under its final name and knows it as its own.
        if (verified)
            CallOwner(DownloaderEvent::Completing, 0, {});
        if (!verified) {
            // The check failed the download, or a stop ended the check: the file keeps its
            // temporary name, and the next start checks it again.
            completeLogged_.store(false);
            attemptSucceeded_.store(false);
        } else if (CompleteFile()) {
            attemptSucceeded_.store(false);
            Enter(WorkerState::Completed);
        } else {
            // The data stays under its temporary name; the download is not complete.
            completeLogged_.store(false);
            attemptSucceeded_.store(false);
            Fail(InternetResult::GeneralFailure, Text(logtext::kCannotRename));
        }
    }
    completing_.store(false);
}

// A reply such as "550 Denied" followed by CR LF is cut at the LF, Trim takes off the CR and empty
// pieces are skipped. Long lines are cut to kMaxServerLineLength.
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
    // Once the file is complete, a section that still ends (one that was opened just as the
    // last bytes came in) has nothing to tell.
    if (IsSectionLine(event) &&
        (state_.load() == WorkerState::Completed || completeLogged_.load())) {
        CallOwner(event, argument, text);
        return 1;
    }
    switch (event) {
    case DownloaderEvent::ConnectAttempt:
        Log(LogType::Begin, SectionLine(language, argument, Text(logtext::kConnecting)));
        break;
    case DownloaderEvent::Reconnected:
        Log(LogType::Success, SectionLine(language, argument, Text(logtext::kReconnected)));
        break;
    case DownloaderEvent::AttemptFailed:
    case DownloaderEvent::SectionError:
        Log(LogType::Error, SectionLine(language, argument,
                                        ResultText(language, downloader_.SectionResult(argument))));
        LogFailureDetail(text);
        break;
    case DownloaderEvent::Pausing:
        Log(LogType::Begin,
            SectionLine(language, argument, PauseText(language, GetOptions().RetriesTime)));
        break;
    case DownloaderEvent::SectionCreated:
        break;
    case DownloaderEvent::SectionThreadStarted:
        Log(LogType::Success, SectionLine(language, argument, Text(logtext::kSectionStarted)));
        if (FirstSplitDue()) {
            // The worker opens the connection, so this section's data keeps flowing.
            Post(kRequestAddSection);
        }
        break;
    case DownloaderEvent::SectionEnded:
        SectionEnded();
        break;
    case DownloaderEvent::SectionDone:
        Log(LogType::Done, SectionLine(language, argument, Text(logtext::kSectionDone)));
        if (downloader_.AllDone() && state_.load() != WorkerState::Completed &&
            !downloader_.IsRunning()) {
            CompleteDownload();
        } else if (downloader_.AllActiveOrDone() || downloader_.HasWaitingSection()) {
            Post(kRequestAddSection);
        } else {
            SectionEnded();
        }
        break;
    case DownloaderEvent::SectionWriteError:
        Log(LogType::Error, WriteErrorLine(language, argument,
                                           static_cast<int>(downloader_.SectionResult(argument))));
        // The disk refused the data: going on would only fail again.
        attemptSucceeded_.store(false);
        Fail(InternetResult::GeneralFailure,
             SystemErrorText(language, static_cast<int>(downloader_.SectionResult(argument))));
        downloader_.Stop();
        break;
    case DownloaderEvent::RedirectFollowed:
        Log(LogType::Begin, Text(logtext::kRedirectFollowed));
        break;
    case DownloaderEvent::RedirectApplied:
        Log(LogType::Success, Text(logtext::kRedirectApplied));
        break;
    case DownloaderEvent::PrepareFile:
        return PrepareFile();
    case DownloaderEvent::SizeChanged:
        return SizeChanged();
    case DownloaderEvent::ConnectionWanted: {
        uint32_t answer = CallOwner(event, argument, text);
        if (answer != 0 && context_.AllowConnection && !context_.AllowConnection(*this))
            answer = 0;
        return answer;
    }
    case DownloaderEvent::ServerMessage: {
        std::lock_guard lock(mutex_);
        serverText_ = text;
    }
        Log(LogType::Error, ResultText(language, ResultCode(InternetResult::ServerMessage)));
        for (const std::string& line : ServerTextLines(text))
            Log(LogType::Error, line);
        break;
    case DownloaderEvent::FewerConnections:
        Log(LogType::FileAction,
            FillFormat(Named(lognamed::kFewerConnections), {static_cast<int64_t>(argument)}));
        break;
    case DownloaderEvent::WorkerEnded:
    case DownloaderEvent::Completing:
    case DownloaderEvent::LastSectionEnded:
        break;
    }
    CallOwner(event, argument, text);
    return 1;
}

} // namespace torvik

#include "engine/SectionedDownloader.h"

#include "common/Check.h"
#include "common/Text.h"
#include "common/TickTimer.h"
#include "net/FtpFile.h"
#include "net/HttpFile.h"
#include "net/NetError.h"
#include "net/ProtocolFile.h"
#include "net/Url.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace torvik {

namespace {

constexpr int kRangeNotSatisfiable = 416;
// A block with less room than this (or than the next read) goes to the writer as it is.
constexpr size_t kMinBlockRoom = 16 * 1024;

// The connection's explanation of a certificate that does not verify begins with the kind's
// name; asking again can only meet the same certificate.
bool IsCertificateRefusal(const std::string& errorText) {
    return errorText.starts_with(NetErrorKindName(NetErrorKind::CertificateInvalid));
}

InternetResult ApplyTargetUrl(ConnectionParams& params, const std::string& urlText) {
    Url url;
    const InternetResult parsed = url.Parse(urlText);
    if (parsed != InternetResult::Ok)
        return parsed;
    const uint32_t protocol = ProtocolFromScheme(static_cast<int>(url.Scheme()));
    if (protocol == kUnknownProtocol)
        return InternetResult::BadUrl;
    params.Protocol = protocol;
    params.Port = url.Port();
    params.Path = url.Path();
    params.HostName = url.HostName();
    params.UserName = url.UserName();
    params.UserPassword = url.UserName().empty() ? std::string() : url.Password();
    return InternetResult::Ok;
}

// A target on the server of the current parameters keeps the login it was reached with.
std::string WithLoginOnSameServer(const ConnectionParams& params, const std::string& target) {
    if (params.UserName.empty())
        return target;
    Url url;
    if (url.Parse(target) != InternetResult::Ok || !url.UserName().empty())
        return target;
    Url current;
    if (current.Parse(params.UrlText()) != InternetResult::Ok || !url.IsSameServer(current))
        return target;
    std::string withLogin;
    if (Url::Create(url.Scheme(), url.HostName(), url.Port(), params.UserName, params.UserPassword,
                    url.Path(), withLogin) != InternetResult::Ok)
        return target;
    return withLogin;
}

} // namespace

namespace {

// The busy guards the current thread holds, and of which downloader: a wait for the downloader
// to become idle from inside one of its own operations (an owner's event handler) waits for the
// others only.
thread_local const SectionedDownloader* tGuardOwner = nullptr;
thread_local int tGuardDepth = 0;

} // namespace

struct SectionedDownloader::BusyGuard {
    explicit BusyGuard(SectionedDownloader& owner)
        : owner_(owner), previousOwner_(tGuardOwner), previousDepth_(tGuardDepth) {
        {
            std::lock_guard lock(owner_.idleMutex_);
            ++owner_.busy_;
        }
        if (tGuardOwner != &owner_) {
            tGuardOwner = &owner_;
            tGuardDepth = 0;
        }
        ++tGuardDepth;
    }
    ~BusyGuard() {
        tGuardOwner = previousOwner_;
        tGuardDepth = previousDepth_;
        std::lock_guard lock(owner_.idleMutex_);
        --owner_.busy_;
        owner_.idleCv_.notify_all();
    }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

  private:
    SectionedDownloader& owner_;
    const SectionedDownloader* previousOwner_;
    int previousDepth_;
};

namespace {

// Refuses splits while Start walks the sections.
class StartingFlag {
  public:
    explicit StartingFlag(std::atomic<bool>& flag) : flag_(flag) { flag_.store(true); }
    ~StartingFlag() { flag_.store(false); }
    StartingFlag(const StartingFlag&) = delete;
    StartingFlag& operator=(const StartingFlag&) = delete;

  private:
    std::atomic<bool>& flag_;
};

} // namespace

SectionedDownloader::SectionedDownloader() = default;

SectionedDownloader::~SectionedDownloader() {
    Stop();
    WaitIdle();
    JoinAllThreads();
    // Ends nobody reported any more are dropped: the owner is on its way out too.
}

void SectionedDownloader::SetEventCallback(EventCallback callback) {
    callback_ = std::move(callback);
}

void SectionedDownloader::SetRedirectHandler(RedirectHandler handler) {
    redirect_ = std::move(handler);
}

void SectionedDownloader::SetWakeCallback(std::function<void()> wake) {
    wake_ = std::move(wake);
}

void SectionedDownloader::SetSession(InternetSession* session, int outputFile) {
    idle_.Clear(); // pieces: kept and ahead connections belong to the old session
    session_.store(session);
    SetOutputFile(outputFile);
}

void SectionedDownloader::SetOutputFile(int fd) {
    std::unique_lock lock(outputMutex_);
    outputFd_ = fd;
}

int SectionedDownloader::OutputFile() const {
    std::shared_lock lock(outputMutex_);
    return outputFd_;
}

void SectionedDownloader::SetSpeedLimit(uint32_t bytesPerSecond) {
    speedLimit_.store(bytesPerSecond);
    limiter_.SetRate(bytesPerSecond);
    RedistributeLimits();
}

std::string SectionedDownloader::Validator() const {
    std::lock_guard lock(paramsMutex_);
    return validator_;
}

void SectionedDownloader::SetValidator(std::string validator) {
    std::lock_guard lock(paramsMutex_);
    validator_ = std::move(validator);
}

ConnectionParams SectionedDownloader::GetConnectionParams() const {
    std::lock_guard lock(paramsMutex_);
    return params_;
}

void SectionedDownloader::SetConnectionParams(const ConnectionParams& params) {
    std::lock_guard lock(paramsMutex_);
    params_ = params;
}

uint32_t SectionedDownloader::Raise(DownloaderEvent event, uint32_t argument,
                                    const std::string& text) {
    if (!callback_)
        return 1;
    return callback_(event, argument, text);
}

bool SectionedDownloader::IsFinal(InternetResult result, bool finalDetail) const {
    return finalDetail || result == InternetResult::BadUrl ||
           (IsLoginFailure(result) && accessDeniedFinal_.load()) ||
           (result == InternetResult::NotFound && notFoundFinal_.load());
}

void SectionedDownloader::NoteProgress(Section& section, int64_t fetched) {
    if (section.NoteReached(fetched))
        ++progress_;
}

InternetResult SectionedDownloader::OpenSection(int64_t position,
                                                std::unique_ptr<ProtocolFile>& out,
                                                OpenDetail* detail, int64_t rangeEnd) {
    out.reset();
    OpenDetail scratch;
    OpenDetail& info = detail ? *detail : scratch;
    info = OpenDetail();
    for (int hops = 0;; ++hops) {
        InternetSession* session = session_.load();
        if (!session)
            return InternetResult::NotConnected;
        auto file = std::make_unique<ProtocolFile>(session);
        const ConnectionParams params = GetConnectionParams();
        ConfigureHttp(*file, params);
        // A section that stops before the end of the file asks for its own bytes only: an
        // open-ended request would leave the server's and our socket buffers full of bytes
        // past the section's end, sent for nothing, when the section closes its connection.
        // It asks for them piece by piece (OpenRangeEnd).
        file->GetHttpFile().SetRangeEnd(OpenRangeEnd(position, rangeEnd));
        file->GetFtpConnection().SetPassive(params.PassiveMode != 0);
        if (params.Protocol == static_cast<uint32_t>(Protocol::Ftp)) {
            bool ascii = params.TransferType == FtpTransferType::Ascii;
            if (params.TransferType == FtpTransferType::ByExtension)
                ascii = ChooseAsciiTransfer(params.TransferType, params.Path, params.ASCIIExts);
            // Binary and Ascii never fail.
            (void)file->GetFtpFile().SetTransferType(ascii ? FtpTransferType::Ascii
                                                           : FtpTransferType::Binary);
            ascii_.store(ascii);
        }
        const int scheme = SchemeFromProtocol(params.Protocol);
        if (scheme < 0) {
            info.Final = true;
            return InternetResult::BadUrl;
        }

        {
            std::lock_guard lock(filesMutex_);
            opening_.push_back(file.get());
            if (stop_.load())
                file->Abort();
        }
        const InternetResult result = file->Open(
            static_cast<InternetScheme>(scheme), params.HostName, params.UserName,
            params.UserPassword, static_cast<uint16_t>(params.Port), params.Path, position);
        {
            std::lock_guard lock(filesMutex_);
            opening_.erase(std::remove(opening_.begin(), opening_.end(), file.get()),
                           opening_.end());
        }
        if (scheme != static_cast<int>(InternetScheme::Ftp)) {
            info.HttpStatus = file->GetHttpFile().StatusCode();
            info.RetryAfter = file->GetHttpFile().RetryAfter();
        }
        if (PieceRefused(*file, result, position, rangeEnd)) {
            file.reset();
            continue; // pieces: asked again with a range to the file's end
        }

        if (result == InternetResult::Ok) {
            NoteAnswer(*file); // pieces: round trip, keep-alive, range answers
            if (!file->Resumable())
                resumable_.store(false);
            if (position == 0 && scheme != static_cast<int>(InternetScheme::Ftp)) {
                std::lock_guard lock(filesMutex_);
                servedName_ = file->GetHttpFile().ContentDispositionName();
            }
            KeepServedChecksums(*file, position);
            // Offsets that do not match the remote file (ASCII, an FTP gateway's answers):
            // one piece from the start, never split and never resumed.
            if (file->IsOnePiece())
                ascii_.store(true);
            // The first answer names the file's version; later ones are checked against it.
            if (scheme != static_cast<int>(InternetScheme::Ftp) && position == 0)
                SetValidator(file->GetHttpFile().Validator());
            out = std::move(file);
            return InternetResult::Ok;
        }
        if (result == InternetResult::ServerMessage) {
            Raise(DownloaderEvent::ServerMessage, 0, file->ErrorText());
            return InternetResult::ServerMessage;
        }
        if (result != InternetResult::Redirect) {
            std::lock_guard lock(filesMutex_);
            lastOpenError_ = file->ErrorText();
            info.Final = IsCertificateRefusal(lastOpenError_);
            return result;
        }

        // A redirect is followed only by the first connection of a download; a resumed
        // section must fetch the bytes of the file it started with.
        if (SectionCount() > 0)
            return InternetResult::ServerError;
        if (hops >= kMaxSectionRedirects) {
            // A chain this long goes round in a loop: asking again meets the same loop.
            std::lock_guard lock(filesMutex_);
            lastOpenError_ = StringPrintf("more than %d redirects in a row (a redirect loop)",
                                          kMaxSectionRedirects);
            info.Final = true;
            return InternetResult::ServerError;
        }
        std::string target = file->ErrorText();
        Url parsed;
        if (parsed.Parse(target) != InternetResult::Ok) {
            std::string absolute;
            if (ResolveUrl(params.UrlText(), target, absolute) != InternetResult::Ok)
                return InternetResult::ServerError;
            target = std::move(absolute);
        }
        target = WithLoginOnSameServer(params, target);
        Raise(DownloaderEvent::RedirectFollowed);
        ConnectionParams updated = params;
        const InternetResult applied =
            redirect_ ? redirect_(updated, target) : ApplyTargetUrl(updated, target);
        if (applied != InternetResult::Ok)
            return applied;
        // The browser's cookies belong to the host it gave them for; another host never
        // gets them.
        if (updated.HostName != params.HostName || updated.Protocol != params.Protocol)
            updated.BrowserCookies.clear();
        SetConnectionParams(updated);
        Raise(DownloaderEvent::RedirectApplied);
        file.reset();
        if (stop_.load())
            return InternetResult::Aborted;
    }
}

void SectionedDownloader::KeepServedChecksums(ProtocolFile& file, int64_t position) {
    if (file.CurrentFile() != &file.GetHttpFile())
        return;
    const ServedChecksums& served = file.GetHttpFile().Checksums();
    if (position != 0 && served.IsEmpty())
        return;
    std::lock_guard lock(filesMutex_);
    servedChecksums_ = served;
}

ServedChecksums SectionedDownloader::ServedFileChecksums() const {
    std::lock_guard lock(filesMutex_);
    return servedChecksums_;
}

std::string SectionedDownloader::ServedFileName() const {
    std::lock_guard lock(filesMutex_);
    return servedName_;
}

std::string SectionedDownloader::LastOpenError() const {
    std::lock_guard lock(filesMutex_);
    return lastOpenError_;
}

InternetResult SectionedDownloader::Start(int64_t position) {
    speedMeter_.Reset();
    speedMeasured_.store(false);
    if (SectionCount() == 0)
        return StartFresh(position);
    if (running_.load() > 0 || AllDone())
        return InternetResult::Aborted;

    BusyGuard busy(*this);
    StartingFlag starting(starting_);
    {
        std::lock_guard lock(stopMutex_);
        stop_.store(false);
    }
    finalFailure_.store(false);
    progressAtStart_.store(progress_.load());
    fileSize_.store(LargestEnd(Sections()));
    if (Raise(DownloaderEvent::PrepareFile) == 0)
        return InternetResult::Aborted;

    const std::vector<Section*> walk = SectionPointers();
    std::vector<Section*> started;
    bool sizeCompared = false;
    bool askPermission = true;
    while (!stop_.load()) {
        // Beyond the most sections at once, the rest wait for their turn.
        if (started.size() >= maxSections_.load())
            break;
        if (!started.empty() && HoldsBackForServer())
            break;
        Section* section = nullptr;
        for (Section* candidate : walk) {
            if (candidate->State() != SectionState::Done &&
                std::find(started.begin(), started.end(), candidate) == started.end()) {
                section = candidate;
                break;
            }
        }
        if (!section)
            break;

        if (askPermission) {
            if (Raise(DownloaderEvent::ConnectionWanted) == 0)
                return InternetResult::Aborted;
        } else {
            askPermission = true;
        }

        std::unique_ptr<ProtocolFile> file;
        OpenDetail detail;
        const InternetResult result =
            OpenSection(section->Position(), file, &detail, section->End());
        section->SetResult(ResultCode(result));
        if (NotePushBack(result, detail) && !started.empty()) {
            // The server wants fewer connections: this one and the rest wait for their turn.
            section->SetState(SectionState::Stopped);
            break;
        }
        if (IsFinal(result, detail.Final)) {
            finalFailure_.store(true);
            return result;
        }
        if (result == InternetResult::NoResume)
            return NoResumeFallback();

        if (!sizeCompared && fileSize_.load() != kUnknownSize) {
            sizeCompared = true;
            const int64_t oldSize = fileSize_.load();
            int64_t newSize = kUnknownSize;
            if (result == InternetResult::Ok) {
                newSize = file->Size();
            } else if (detail.HttpStatus == kRangeNotSatisfiable && section->Position() > 0) {
                // A range beyond the end of a file that shrank: its start tells the new size.
                std::unique_ptr<ProtocolFile> probe;
                if (OpenSection(0, probe) == InternetResult::Ok)
                    newSize = probe->Size();
            }
            if (result != InternetResult::Ok && (newSize == kUnknownSize || newSize == oldSize))
                return result;
            if (newSize != kUnknownSize && newSize != oldSize) {
                fileSize_.store(newSize);
                const uint32_t answer = Raise(DownloaderEvent::SizeChanged);
                file.reset();
                if (answer == kSizeChangeRestart) {
                    ClearSections();
                    return Start(0);
                }
                if (answer != kSizeChangeAdjust) {
                    fileSize_.store(oldSize);
                    return InternetResult::Aborted;
                }
                AdjustToNewSize(oldSize, newSize);
                askPermission = false;
                continue; // the same section again, if it still has bytes to fetch
            }
        }
        started.push_back(section);
        LaunchThread(*section, std::move(file));
    }
    return InternetResult::Ok;
}

InternetResult SectionedDownloader::NoResumeFallback() {
    if (noRestartWithoutResume_.load())
        return InternetResult::NoResume;
    StopAndWait();
    ClearSections();
    // The file on the server is another one now (or cannot be resumed): its old version
    // says nothing about it, and nothing of the old bytes may outlast the fresh start (the
    // new file may be shorter).
    SetValidator({});
    {
        std::unique_lock lock(outputMutex_);
        if (outputFd_ >= 0 && ::ftruncate(outputFd_, 0) != 0)
            return InternetResult::GeneralFailure;
    }
    return Start(0);
}

void SectionedDownloader::AdjustToNewSize(int64_t oldSize, int64_t newSize) {
    std::lock_guard lock(listMutex_);
    if (newSize < oldSize) {
        for (auto& section : sections_)
            (void)section->ShrinkTo(newSize); // sections within the new size stay as they are
        return;
    }
    for (auto& section : sections_)
        if (section->MoveEnd(oldSize, newSize))
            break;
}

InternetResult SectionedDownloader::StartFresh(int64_t position) {
    {
        std::lock_guard lock(stopMutex_);
        stop_.store(false);
    }
    finalFailure_.store(false);
    progressAtStart_.store(progress_.load());
    if (Raise(DownloaderEvent::ConnectionWanted) == 0)
        return InternetResult::Aborted;
    pieces_.Reset(); // pieces: a fresh start asks the server again
    std::unique_ptr<ProtocolFile> file;
    OpenDetail detail;
    const InternetResult result = OpenSection(position, file, &detail);
    if (result != InternetResult::Ok) {
        (void)NotePushBack(result, detail); // the next attempt waits what the server asked
        finalFailure_.store(IsFinal(result, detail.Final));
        return result;
    }
    const int64_t size = file->Size();
    fileSize_.store(size);
    SectionRecord record;
    record.Start = 0;
    record.End = size;
    record.Position = position;
    const InternetResult started = StartSectionThread(record, std::move(file));
    if (started != InternetResult::Ok)
        return started;
    BeginConnectAhead(); // pieces: the next sections' connections, while this one reads
    return stop_.load() ? InternetResult::Aborted : InternetResult::Ok;
}

InternetResult SectionedDownloader::StartSectionThread(SectionRecord record,
                                                       std::unique_ptr<ProtocolFile> file) {
    record.Speed = 0;
    record.Result = 0;
    record.Limit = 0;
    record.State = SectionState::New;
    // The owner refused the local file: no section is made, and the start says so.
    if (SectionCount() == 0 && Raise(DownloaderEvent::PrepareFile) == 0)
        return InternetResult::Aborted;
    Section* section = nullptr;
    {
        std::lock_guard lock(listMutex_);
        record.Index = static_cast<uint32_t>(sections_.size());
        sections_.push_back(std::make_unique<Section>(record));
        section = sections_.back().get();
        if (record.Index == 0)
            section->SetReached(std::max(record.Position, reachedBeforeClear_.load()));
    }
    Raise(DownloaderEvent::SectionCreated, record.Index);
    LaunchThread(*section, std::move(file));
    return InternetResult::Ok;
}

void SectionedDownloader::CountRunning() {
    {
        std::lock_guard lock(idleMutex_);
        ++busy_;
        ++alive_;
    }
    ++running_;
}

void SectionedDownloader::LaunchThread(Section& section, std::unique_ptr<ProtocolFile> file,
                                       bool counted) {
    if (section.Thread().Joinable())
        section.Thread().Join(); // its last run has ended: Start runs only when none does
    section.ResetAttempts();
    // Until its thread runs, the section must not look like one that waits for its turn
    // (Stopped): a waiting start would pick it and launch it a second time.
    section.SetState(SectionState::New);
    InstallFile(section, std::move(file));
    if (!counted)
        CountRunning();
    try {
        section.Thread() = PooledThread([this, &section] { RunSection(section); });
    } catch (const std::system_error&) {
        DestroyFile(section);
        section.SetState(SectionState::Failed);
        --running_;
        std::lock_guard lock(idleMutex_);
        --busy_;
        --alive_;
        idleCv_.notify_all();
    }
}

namespace {

// Marks one split or waiting start at a time; a second one meanwhile is refused.
class SplitTurn {
  public:
    explicit SplitTurn(std::atomic<bool>& flag) : flag_(flag), taken_(!flag.exchange(true)) {}
    ~SplitTurn() {
        if (taken_)
            flag_.store(false);
    }
    SplitTurn(const SplitTurn&) = delete;
    SplitTurn& operator=(const SplitTurn&) = delete;
    bool Taken() const { return taken_; }

  private:
    std::atomic<bool>& flag_;
    const bool taken_;
};

} // namespace

SectionedDownloader::SplitChoice SectionedDownloader::ChooseSplit() const {
    SplitChoice choice;
    int64_t mostLeft = 0;
    std::lock_guard lock(listMutex_);
    for (const auto& section : sections_) {
        if (section->State() == SectionState::Done)
            continue;
        const Section::Remainder left = section->RemainderNow();
        if (left.End == kUnknownSize || left.Claim >= left.End)
            continue;
        if (!choice.Target || left.End - left.Claim > mostLeft) {
            choice.Target = section.get();
            mostLeft = left.End - left.Claim;
            choice.From = left.Claim;
        }
    }
    if (!choice.Target || mostLeft < static_cast<int64_t>(sectionMinSize_.load()))
        return {};
    choice.SplitPoint = choice.From + mostLeft / 2;
    choice.End = choice.From + mostLeft;
    return choice;
}

InternetResult SectionedDownloader::AddSection() {
    if (IsReconnecting())
        return InternetResult::SocketError;
    // An ASCII transfer's offsets do not match the remote file: it is never split.
    if (starting_.load() || ascii_.load())
        return InternetResult::Aborted;
    if (SectionCount() == 0)
        return StartFresh(0);

    BusyGuard busy(*this);
    if (HoldsBackForServer())
        return InternetResult::Aborted;
    heldBack_.store(false);
    if (stop_.load() || Raise(DownloaderEvent::ConnectionWanted) == 0)
        return InternetResult::Aborted;

    const SplitTurn turn(splitting_);
    if (!turn.Taken() || CurrentSpeed() >= speedLimit_.load())
        return InternetResult::Aborted;

    const SplitChoice choice = ChooseSplit();
    if (!choice.Target)
        return InternetResult::Aborted;

    int64_t splitPoint = choice.SplitPoint;
    // Pieces: no split of what the target asked for already, nor of a tail it finishes soon.
    if (!PlanSplit(*choice.Target, choice.From, choice.End, splitPoint))
        return InternetResult::Aborted;
    // No lock is held while the connection opens: the old section reads on meanwhile, and the
    // cut below finds out whether the split point is still ahead of it. A kept or ahead
    // connection takes the new section at once; its thread sends the request.
    std::unique_ptr<ProtocolFile> file = TakeIdleConnection();
    const bool requestLater = file != nullptr;
    OpenDetail detail;
    const InternetResult result =
        requestLater ? InternetResult::Ok : OpenSection(splitPoint, file, &detail, choice.End);
    if (AllDone())
        return InternetResult::Aborted;
    // Refused by a server that pushes back, the range stays with the section that has it.
    if (result != InternetResult::Ok)
        return NotePushBack(result, detail) ? InternetResult::Aborted : result;
    if (stop_.load())
        return InternetResult::Aborted;

    // The new section joins the list, counted as running, in the same step that cuts the old
    // one short: nobody may see the old one done and the file complete while the new one's
    // bytes are still to come.
    Section* added = nullptr;
    {
        std::lock_guard lock(listMutex_);
        // A new section that asks later starts beyond what the target asked for meanwhile.
        const int64_t oldEnd = requestLater
                                   ? choice.Target->CutBeyondAsked(
                                         splitPoint, static_cast<int64_t>(sectionMinSize_.load()))
                                   : choice.Target->CutAt(splitPoint);
        if (oldEnd == kUnknownSize) {
            // It finished while the connection was opened, or too little is left beyond it.
            if (requestLater)
                KeepIdle(std::move(file));
            return InternetResult::Aborted;
        }
        SectionRecord record;
        record.Start = splitPoint;
        record.End = oldEnd;
        record.Position = splitPoint;
        record.State = SectionState::New;
        record.Index = static_cast<uint32_t>(sections_.size());
        sections_.push_back(std::make_unique<Section>(record));
        added = sections_.back().get();
        CountRunning();
    }
    Raise(DownloaderEvent::SectionCreated, added->Index());
    LaunchThread(*added, std::move(file), true);
    return InternetResult::Ok;
}

InternetResult SectionedDownloader::StartWaitingSection() {
    if (starting_.load() || stop_.load())
        return InternetResult::Aborted;
    BusyGuard busy(*this);
    const SplitTurn turn(splitting_);
    if (!turn.Taken() || static_cast<uint32_t>(std::max(0, running_.load())) >= maxSections_.load())
        return InternetResult::Aborted;
    if (HoldsBackForServer())
        return InternetResult::Aborted;
    heldBack_.store(false);
    Section* waiting = nullptr;
    for (Section* section : SectionPointers()) {
        if (section->State() == SectionState::Stopped) {
            waiting = section;
            break;
        }
    }
    if (!waiting || Raise(DownloaderEvent::ConnectionWanted) == 0)
        return InternetResult::Aborted;
    // No other start may pick it while its connection opens.
    waiting->SetState(SectionState::New);
    std::unique_ptr<ProtocolFile> file;
    OpenDetail detail;
    const InternetResult result = OpenSection(waiting->Position(), file, &detail, waiting->End());
    waiting->SetResult(ResultCode(result));
    if (stop_.load() || NotePushBack(result, detail)) {
        waiting->SetState(SectionState::Stopped); // it waits for its turn again
        return InternetResult::Aborted;
    }
    // A failed open is the thread's first error: its error path reconnects or gives up.
    LaunchThread(*waiting, std::move(file));
    return result;
}

void SectionedDownloader::KeepPositionsWithin(int64_t fileLength) {
    if (fileLength < 0)
        return;
    std::lock_guard lock(listMutex_);
    for (auto& section : sections_)
        (void)section->KeepWithin(fileLength); // the others lie within the file already
}

bool SectionedDownloader::HasFailedSection() const {
    std::lock_guard lock(listMutex_);
    return std::any_of(sections_.begin(), sections_.end(), [](const auto& section) {
        return section->State() == SectionState::Failed;
    });
}

uint32_t SectionedDownloader::FailedSectionResult() const {
    std::lock_guard lock(listMutex_);
    for (const auto& section : sections_)
        if (section->State() == SectionState::Failed)
            return section->Result();
    return 0;
}

bool SectionedDownloader::HasWaitingSection() const {
    if (stop_.load())
        return false;
    std::lock_guard lock(listMutex_);
    return std::any_of(sections_.begin(), sections_.end(), [](const auto& section) {
        return section->State() == SectionState::Stopped;
    });
}

void SectionedDownloader::Stop() {
    BusyGuard busy(*this);
    {
        std::lock_guard lock(stopMutex_);
        stop_.store(true);
    }
    stopCv_.notify_all();
    std::lock_guard list(listMutex_);
    std::lock_guard files(filesMutex_);
    for (ProtocolFile* file : opening_)
        file->Abort();
    for (auto& section : sections_)
        if (section->File())
            section->File()->Abort();
    idle_.Clear(); // pieces: kept and ahead connections
}

void SectionedDownloader::WaitIdle() {
    // The guards of this thread's own operations (a handler inside one of them) do not count.
    const int own = tGuardOwner == this ? tGuardDepth : 0;
    std::unique_lock lock(idleMutex_);
    idleCv_.wait(lock, [this, own] { return busy_.load() <= own; });
}

void SectionedDownloader::StopAndWait() {
    Stop();
    {
        std::unique_lock lock(idleMutex_);
        idleCv_.wait(lock, [this] { return alive_ == 0; });
    }
    (void)DeliverEndings();
}

bool SectionedDownloader::DeliverEndings() {
    bool delivered = false;
    for (;;) {
        Ending ending;
        {
            std::lock_guard lock(idleMutex_);
            if (endings_.empty())
                return delivered;
            ending = endings_.front();
            endings_.pop_front();
        }
        delivered = true;
        const int left = --running_;
        switch (ending.State) {
        case SectionState::WriteError:
            Raise(DownloaderEvent::SectionWriteError, ending.Index);
            break;
        case SectionState::Done:
            Raise(DownloaderEvent::SectionDone, ending.Index);
            break;
        default:
            Raise(DownloaderEvent::SectionEnded, ending.Index);
            break;
        }
        if (left == 0) {
            speedMeter_.Reset();
            Raise(DownloaderEvent::LastSectionEnded);
        }
        RedistributeLimits();
    }
}

bool SectionedDownloader::HasEndingsToDeliver() const {
    std::lock_guard lock(idleMutex_);
    return !endings_.empty();
}

bool SectionedDownloader::IsBusy() const {
    return busy_.load() > 0;
}

void SectionedDownloader::InstallFile(Section& section, std::unique_ptr<ProtocolFile> file) {
    SetAskedEnd(section, file.get()); // pieces
    std::lock_guard lock(filesMutex_);
    section.File() = std::move(file);
    if (section.File() && stop_.load())
        section.File()->Abort();
}

void SectionedDownloader::DestroyFile(Section& section) {
    std::unique_ptr<ProtocolFile> doomed;
    {
        std::lock_guard lock(filesMutex_);
        doomed = std::move(section.File());
    }
    // Out of the lock's reach, no abort can touch it any more.
}

ProtocolFile* SectionedDownloader::FileOf(Section& section) const {
    // Only the section's own thread changes the reference, so it may read it without the lock.
    return section.File().get();
}

void SectionedDownloader::RunSection(Section& section) {
    const uint32_t index = section.Index();
    WriteStream stream(section.WrittenPosition());
    writer_.Attach();
    section.SetState(SectionState::Downloading);
    Raise(DownloaderEvent::SectionThreadStarted, index);
    RedistributeLimits();

    size_t chunkSize = FirstChunkSize(kNoSpeedLimit);
    uint64_t windowStart = TickTimer::NowMs();
    uint64_t windowBytes = 0;
    InternetResult result = ResultFromCode(section.Result());
    bool complete = false;
    // The end of the bytes read so far: on disk below the position, queued for the writer
    // above it. A run that ended on a failed write left more read than written.
    int64_t fetched = section.Position();
    section.ClaimFromPosition();
    // Pieces: a kept or ahead connection carries no request yet.
    bool waitsForTurn = false;
    if (ProtocolFile* file = FileOf(section); file != nullptr && file->AwaitsRequest()) {
        // Nothing is asked before the time a server that pushed back named.
        if (const uint64_t serverWait = ServerWaitMs(); serverWait > 0)
            SleepUnlessStopped(serverWait);
        OpenDetail detail;
        result = stop_.load() ? InternetResult::Aborted : AskNextPiece(section, fetched, detail);
        if (result != InternetResult::Ok) {
            DestroyFile(section); // the loop's error path reconnects
            // Refused by a server that pushes back: the range waits for its turn while the
            // others go on, as a refused new connection does.
            if (!stop_.load() && PieceRefusedByServer(section, result, detail) &&
                DownloadingCount() > 0) {
                section.SetState(SectionState::Stopped);
                waitsForTurn = true;
            }
        }
    }
    DataBlock* block = nullptr;
    const auto submit = [&] {
        if (block != nullptr) {
            // A lone section of an encrypted connection writes for itself: decrypting takes it
            // longer than writing (and the server's encrypting is no faster), so handing the
            // blocks over would only add wake-ups while it waits for data.
            ProtocolFile* file = FileOf(section);
            const bool writeHere =
                running_.load() <= 1 && file != nullptr && file->GetHttpFile().IsSecure();
            writer_.Submit(stream, *block, writeHere);
        }
        block = nullptr;
    };
    // Puts everything read so far on disk; false when a write failed. The section waits for
    // that anyway, so it writes its last block itself: a download whose data fits in one block
    // then never wakes (or starts) the writer's thread.
    const auto settle = [&] {
        if (block != nullptr)
            writer_.Submit(stream, *block, true);
        block = nullptr;
        writer_.Flush(stream);
        return stream.Error() == 0;
    };

    while (!waitsForTurn) {
        if (stream.Error() != 0)
            break;
        int64_t end = section.End();
        if (end != kUnknownSize && fetched >= end) {
            complete = true;
            break;
        }
        if (stop_.load()) {
            section.SetState(SectionState::Stopped);
            break;
        }

        size_t chunk = chunkSize;
        if (end != kUnknownSize && end - fetched < static_cast<int64_t>(chunk)) {
            chunk = static_cast<size_t>(end - fetched);
            ProtocolFile* file = FileOf(section);
            // An ASCII transfer may run longer than the announced size.
            if (ascii_.load() && file && end == file->Size())
                section.ExtendEnd(100);
        }

        // A block with room for this read; a nearly full one goes to the writer first.
        if (block != nullptr && block->Capacity() - block->Filled < std::min(chunk, kMinBlockRoom))
            submit();
        if (block == nullptr) {
            block = writer_.TakeFreeBlock(
                stream, BlockPlanFor(static_cast<size_t>(std::max(1, running_.load()))));
            if (block == nullptr) {
                section.SetState(SectionState::WriteError);
                section.SetResult(static_cast<uint32_t>(ENOMEM));
                break;
            }
            block->Position = fetched;
        }
        chunk = std::min(chunk, block->Capacity() - block->Filled);

        size_t got = 0;
        if (ProtocolFile* file = FileOf(section)) {
            // The download's limit is one bucket for all its sections, so that it holds
            // however many sections read and however their number changes.
            const RateLimiter::Grant grant = limiter_.Take(chunk);
            if (grant.Bytes == 0) {
                submit(); // what waits for the limit is on disk meanwhile
                SleepUnlessStopped((grant.WaitUs + 999) / 1000);
                continue;
            }
            chunk = grant.Bytes;
            result = file->Read(block->Data() + block->Filled, chunk, got);
            limiter_.GiveBack(chunk - std::min(chunk, got));
        } else if (result == InternetResult::Ok || result == InternetResult::Aborted) {
            result = InternetResult::SocketError;
        }

        if (result == InternetResult::Ok && got == 0) {
            if (end == kUnknownSize || ascii_.load()) {
                section.EndAt(fetched);
                complete = true;
                break;
            }
            // Pieces: the next piece, or the server ended the data too early.
            result = NextPieceOrFailure(section, fetched);
            if (result == InternetResult::Ok)
                continue;
        }
        if (result != InternetResult::Ok) {
            // The reconnect opens at the section's position: what was read before the failure
            // goes to disk first.
            if (!settle())
                break;
            // A stop aborts the connection: that is no failure of the section.
            if (stop_.load()) {
                section.SetState(SectionState::Stopped);
                break;
            }
            if (ErrorPath(section, result) == Outcome::Ended)
                break;
            fetched = section.Position();
            result = InternetResult::Ok;
            windowStart = TickTimer::NowMs();
            windowBytes = 0;
            continue;
        }

        const size_t taken = section.ClaimRead(fetched, got);
        block->Filled += taken;
        fetched += static_cast<int64_t>(taken);
        AskAheadWhenDue(section, fetched); // pieces
        windowBytes += taken;
        speedMeter_.Add(taken);
        NoteProgress(section, fetched);

        const uint64_t elapsed = TickTimer::NowMs() - windowStart;
        if (elapsed < kLimitWindowMs)
            continue;
        // At least once a window the data goes to the writer, full block or not, so that the
        // position of a slow section does not lag behind what it has read. The window only
        // measures the speed and sizes the reads; the limiter holds the limit.
        submit();
        const WindowOutcome outcome = CloseLimitWindow(windowBytes, elapsed, kNoSpeedLimit);
        section.SetSpeed(outcome.Speed);
        if (outcome.Speed > 0 && !speedMeasured_.exchange(true) && wake_)
            wake_(); // the first split may be due
        NoteTransferring();
        chunkSize = outcome.NextChunk;
        windowBytes = 0;
        windowStart = TickTimer::NowMs();
    }

    // Nothing of this section may be in the writer's hands once its thread has ended.
    if (!settle()) {
        complete = false;
        section.SetState(SectionState::WriteError);
        section.SetResult(static_cast<uint32_t>(stream.Error()));
    }
    writer_.Detach();
    if (complete) {
        const int64_t end = section.MarkFinished();
        section.SetState(SectionState::Done);
        if (ascii_.load()) {
            // The converted stream is the whole file: nothing of an older, longer run stays.
            std::shared_lock lock(outputMutex_);
            if (outputFd_ >= 0 && ::ftruncate(outputFd_, static_cast<off_t>(end)) != 0) {
                section.SetState(SectionState::WriteError);
                section.SetResult(static_cast<uint32_t>(errno));
            }
        }
    }
    section.SetSpeed(0);
    // Pieces: a done section's kept connection goes to the next section.
    if (section.State() != SectionState::Done || !HandOffConnection(section))
        DestroyFile(section);

    // How the section ended is recorded for the owner's worker, which reports it (and decides
    // what follows) on its own thread: this thread calls nobody while it ends, so that a
    // handler that waits for the section threads cannot wait for itself.
    bool last = false;
    {
        std::lock_guard lock(idleMutex_);
        endings_.push_back({index, section.State()});
        last = --alive_ == 0;
    }
    if (last)
        idle_.Clear(); // pieces: no section left to take them
    if (wake_)
        wake_();
    // Only now is this thread done with the downloader and its session: an owner that waits
    // for idle may free the session the moment it sees the count fall.
    {
        std::lock_guard lock(idleMutex_);
        --busy_;
        idleCv_.notify_all();
    }
}

SectionedDownloader::Outcome SectionedDownloader::ErrorPath(Section& section,
                                                            InternetResult result) {
    const uint32_t index = section.Index();
    section.SetSpeed(0);
    section.SetState(SectionState::Error);
    DestroyFile(section);
    section.SetResult(ResultCode(result));
    if (stop_.load()) {
        section.SetState(SectionState::Stopped);
        return Outcome::Ended;
    }
    Raise(DownloaderEvent::SectionError, index);
    RedistributeLimits();

    if (IsFinal(result)) {
        finalFailure_.store(true);
        section.SetState(SectionState::Failed);
        return Outcome::Ended;
    }
    if (ascii_.load()) {
        // An ASCII transfer cannot resume at an offset: it starts again from byte 0.
        section.RestartWhole(fileSize_.load());
    }

    // One section reconnects at a time; the others wait for its turn to end (or for a stop).
    {
        std::unique_lock lock(stopMutex_);
        stopCv_.wait(lock, [&] { return stop_.load() || TakeReconnectToken(index); });
    }
    if (stop_.load()) {
        ReleaseReconnectToken(index);
        section.SetState(SectionState::Stopped);
        return Outcome::Ended;
    }
    section.SetState(SectionState::Connecting);
    const uint64_t maxAttempts = maxAttempts_.load();
    // A connection that failed again before it brought a new byte was an attempt too: it
    // waits the pause like a failed connect, so that a server that breaks every answer is
    // neither hammered nor tried for ever.
    bool pauseFirst = section.AttemptsUsed() > 0;
    bool fromZero = false; // the lone section starts again from byte 0
    for (;;) {
        if (stop_.load()) {
            section.SetState(SectionState::Stopped);
            ReleaseReconnectToken(index);
            return Outcome::Ended;
        }
        if (maxAttempts != kUnlimited && section.AttemptsUsed() >= maxAttempts) {
            section.SetState(SectionState::Failed);
            ReleaseReconnectToken(index);
            return Outcome::Ended;
        }
        const uint32_t pause = pause_.load();
        if (pauseFirst && pause > 0) {
            Raise(DownloaderEvent::Pausing, index);
            SleepUnlessStopped(pause);
            if (stop_.load())
                continue;
        }
        // No new connection before the time a server that pushed back asked for.
        if (const uint64_t serverWait = ServerWaitMs(); serverWait > 0) {
            SleepUnlessStopped(serverWait);
            if (stop_.load())
                continue;
        }
        pauseFirst = true;
        Raise(DownloaderEvent::ConnectAttempt, index);
        section.CountAttempt();
        std::unique_ptr<ProtocolFile> file;
        OpenDetail detail;
        const InternetResult opened = OpenSection(section.Position(), file, &detail, section.End());
        if (opened == InternetResult::Ok && fromZero && section.End() != kUnknownSize &&
            file->Size() != section.End()) {
            // Another file of another size: the whole download starts again, where the size
            // change is answered as the options say.
            section.SetResult(ResultCode(InternetResult::NoResume));
            section.SetState(SectionState::Failed);
            ReleaseReconnectToken(index);
            return Outcome::Ended;
        }
        if (opened == InternetResult::Ok) {
            InstallFile(section, std::move(file));
            break;
        }
        section.SetResult(ResultCode(opened));
        if (stop_.load())
            continue;
        Raise(DownloaderEvent::AttemptFailed, index, LastOpenError());
        if (NotePushBack(opened, detail) && DownloadingCount() > 0) {
            // The server wants fewer connections: the range waits for its turn while the
            // others go on.
            section.SetState(SectionState::Stopped);
            ReleaseReconnectToken(index);
            return Outcome::Ended;
        }
        if (IsFinal(opened, detail.Final)) {
            finalFailure_.store(true);
            section.SetState(SectionState::Failed);
            ReleaseReconnectToken(index);
            return Outcome::Ended;
        }
        if (opened == InternetResult::NoResume && !noRestartWithoutResume_.load() &&
            SectionCount() == 1 && section.Position() > 0) {
            // The server cannot start inside the file (it sends it whole, or it changed):
            // the lone section starts again from byte 0, at once, within its attempts.
            section.RestartAt(0);
            pauseFirst = false;
            fromZero = true;
        }
    }
    ReleaseReconnectToken(index);
    Raise(DownloaderEvent::Reconnected, index);
    section.SetState(SectionState::Downloading);
    RedistributeLimits();
    return Outcome::Continue;
}

void SectionedDownloader::RedistributeLimits() {
    std::lock_guard lock(listMutex_);
    uint32_t downloading = 0;
    for (auto& section : sections_)
        if (section->State() == SectionState::Downloading)
            ++downloading;
    if (downloading == 0)
        return;
    const uint32_t share = ShareOfLimit(speedLimit_.load(), downloading);
    for (auto& section : sections_)
        if (section->State() == SectionState::Downloading)
            section->SetLimit(share);
}

bool SectionedDownloader::SleepUnlessStopped(uint64_t milliseconds) {
    std::unique_lock lock(stopMutex_);
    return !stopCv_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                             [this] { return stop_.load(); });
}

bool SectionedDownloader::TakeReconnectToken(uint32_t index) {
    int64_t expected = -1;
    return reconnectOwner_.compare_exchange_strong(expected, static_cast<int64_t>(index));
}

void SectionedDownloader::ReleaseReconnectToken(uint32_t index) {
    int64_t expected = static_cast<int64_t>(index);
    if (!reconnectOwner_.compare_exchange_strong(expected, -1))
        return;
    // Under the lock, so that a section between its look at the token and its wait hears it.
    { std::lock_guard lock(stopMutex_); }
    stopCv_.notify_all();
}

std::vector<Section*> SectionedDownloader::SectionPointers() const {
    std::lock_guard lock(listMutex_);
    std::vector<Section*> out;
    out.reserve(sections_.size());
    for (const auto& section : sections_)
        out.push_back(section.get());
    return out;
}

void SectionedDownloader::JoinAllThreads() {
    for (Section* section : SectionPointers())
        if (section->Thread().Joinable())
            section->Thread().Join();
}

void SectionedDownloader::ClearSections() {
    {
        std::lock_guard lock(idleMutex_);
        TORVIK_CHECK(alive_ == 0, "sections are cleared while a section thread runs");
        TORVIK_CHECK(endings_.empty(), "sections are cleared before their ends were reported");
    }
    JoinAllThreads();
    std::lock_guard lock(listMutex_);
    for (const auto& section : sections_)
        reachedBeforeClear_.store(std::max(reachedBeforeClear_.load(), section->Reached()));
    sections_.clear();
    fileSize_.store(0);
}

size_t SectionedDownloader::SectionCount() const {
    std::lock_guard lock(listMutex_);
    return sections_.size();
}

bool SectionedDownloader::SectionInfo(size_t index, SectionRecord& out) const {
    std::lock_guard lock(listMutex_);
    if (index >= sections_.size())
        return false;
    out = sections_[index]->Snapshot();
    return true;
}

std::vector<SectionRecord> SectionedDownloader::Sections() const {
    std::lock_guard lock(listMutex_);
    std::vector<SectionRecord> out;
    out.reserve(sections_.size());
    for (const auto& section : sections_)
        out.push_back(section->Snapshot());
    return out;
}

uint32_t SectionedDownloader::SectionResult(size_t index) const {
    SectionRecord record;
    return SectionInfo(index, record) ? record.Result : 0;
}

bool SectionedDownloader::AllDone() const {
    std::lock_guard lock(listMutex_);
    if (sections_.empty())
        return false;
    for (const auto& section : sections_)
        if (section->State() != SectionState::Done)
            return false;
    return true;
}

bool SectionedDownloader::AllActiveOrDone() const {
    std::lock_guard lock(listMutex_);
    for (const auto& section : sections_) {
        const SectionState state = section->State();
        if (state != SectionState::Downloading && state != SectionState::Done)
            return false;
    }
    return true;
}

size_t SectionedDownloader::DownloadingCount() const {
    std::lock_guard lock(listMutex_);
    return static_cast<size_t>(
        std::count_if(sections_.begin(), sections_.end(), [](const auto& section) {
            return section->State() == SectionState::Downloading;
        }));
}

size_t SectionedDownloader::DoneCount() const {
    std::lock_guard lock(listMutex_);
    return static_cast<size_t>(
        std::count_if(sections_.begin(), sections_.end(),
                      [](const auto& section) { return section->State() == SectionState::Done; }));
}

int64_t SectionedDownloader::BytesLeft() const {
    int64_t total = 0;
    for (const SectionRecord& record : Sections())
        total += record.BytesLeft();
    return total;
}

int64_t SectionedDownloader::LargestRemainder() const {
    int64_t largest = 0;
    for (const SectionRecord& record : Sections())
        largest = std::max(largest, record.BytesLeft());
    return largest;
}

bool SectionedDownloader::SaveSections(std::string& block) {
    const std::vector<SectionRecord> records = Sections();
    {
        // Positions were taken first: every byte below them was written before they moved,
        // so syncing now puts all of them on disk.
        std::shared_lock lock(outputMutex_);
        if (outputFd_ >= 0 && ::fdatasync(outputFd_) != 0 && errno != EINVAL && errno != EROFS)
            return false;
    }
    block = EncodeSectionTable(records, Validator());
    return true;
}

SectionTableStatus SectionedDownloader::LoadSections(std::string_view block) {
    if (SectionCount() > 0)
        return SectionTableStatus::Occupied;
    DecodedSectionTable decoded = DecodeSectionTable(block);
    if (decoded.Status != SectionTableStatus::Ok)
        return decoded.Status;
    PrepareLoadedSections(decoded.Records);
    SetValidator(decoded.Validator);
    std::lock_guard lock(listMutex_);
    for (const SectionRecord& record : decoded.Records)
        sections_.push_back(std::make_unique<Section>(record));
    fileSize_.store(decoded.Records.empty() ? 0 : LargestEnd(decoded.Records));
    return SectionTableStatus::Ok;
}

} // namespace torvik

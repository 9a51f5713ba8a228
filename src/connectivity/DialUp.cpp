/*
 * Runs a dial from its start through redials to success, failure or cancel, and keeps the last
 * lists of entries and connections read from the service. Open claims the single slot g_current;
 * DialLocked starts a dial whose progress comes back through Route to OnProgress, which writes
 * lines, redials and ends through FinishLocked. EngineMutex guards the slot and the dialer's
 * changing state, and methods ending in Locked expect it to be held. The service is kept by
 * reference and must outlive the dialer, whose destructor may still hang up.
 */
#include "connectivity/DialUp.h"

#include "app/LanguageFormats.h"
#include "app/LanguageTable.h"

#include <chrono>

namespace torvik {

namespace {

// The engine's lock and the current dialer; the condition wakes a pause when the dialer stops
// being current.
std::mutex& EngineMutex() {
    // A function-local static is built on first use, in a thread-safe way, so the lock is ready
    // whichever thread asks first.
    static std::mutex mutex;
    return mutex;
}
std::condition_variable& EngineWake() {
    static std::condition_variable wake;
    return wake;
}
Dialer* g_current = nullptr; // guarded by EngineMutex()

} // namespace

bool DialUpDirectory::ListEntries() {
    std::vector<std::string> entries;
    // Filled into a local list first, so a failed call cannot leave entries_ half replaced.
    if (!service_.ListEntries(entries))
        return false;
    entries_ = std::move(entries);
    return true;
}

bool DialUpDirectory::ListConnections() {
    std::vector<DialConnection> connections;
    if (!service_.ListConnections(connections))
        return false;
    connections_ = std::move(connections);
    return true;
}

Dialer::Dialer(DialUpService& service, const LanguageTable& language,
               std::optional<DialParams> params, Callbacks callbacks)
    : service_(service), language_(language), params_(std::move(params)),
      callbacks_(std::move(callbacks)) {}

Dialer::~Dialer() {
    DialHandle handle = 0;
    {
        std::unique_lock lock(EngineMutex());
        if (g_current == this)
            g_current = nullptr;
        EngineWake().notify_all();
        // A progress call in flight (perhaps in its pause) sees that it is no longer current
        // and returns; only then may the dialer go.
        EngineWake().wait(lock, [this] { return busy_ == 0; });
        // No progress call is inside the dialer now and Route lets none in. Destroying the dialer
        // from its own progress call would wait forever, as busy_ could not fall to 0.
        handle = handle_;
        handle_ = 0;
    }
    if (handle != 0)
        service_.HangUp(handle);
}

bool Dialer::AnyCurrent() {
    std::lock_guard lock(EngineMutex());
    return g_current != nullptr;
}

bool Dialer::IsCurrentLocked() const {
    return g_current == this;
}

bool Dialer::Open() {
    std::lock_guard lock(EngineMutex());
    // Also true when this dialer is already current, so a second Open starts no second dial.
    if (g_current != nullptr)
        return false;
    g_current = this;
    if (params_) {
        entry_ = params_->Entry;
        cancelled_ = false;
        attempts_ = 0;
        slow_ = 0;
        LineLocked(FormatString("%s... %s 1", {language_.TextWithoutAmpersands(220),
                                               language_.TextWithoutAmpersands(221)}));
        DialLocked();
    }
    return true;
}

void Dialer::StartDialing(const std::string& entry) {
    std::lock_guard lock(EngineMutex());
    // A non-zero handle_ means a dial is under way, and the request is ignored.
    if (!IsCurrentLocked() || handle_ != 0)
        return;
    entry_ = entry;
    cancelled_ = false;
    attempts_ = 0;
    slow_ = 0;
    LineLocked(FormatString("%s... %s 1", {language_.TextWithoutAmpersands(220),
                                           language_.TextWithoutAmpersands(221)}));
    if (callbacks_.Idle)
        callbacks_.Idle(false);
    DialLocked();
}

bool Dialer::Cancel() {
    DialHandle handle = 0;
    bool dialing = false;
    {
        std::lock_guard lock(EngineMutex());
        // A scheduled dialer gives up its place at once. One opened by hand stays current if a
        // dial was running, so that another can be started, and gives up its place further down if
        // none was.
        if (params_) {
            if (g_current == this)
                g_current = nullptr;
        } else {
            cancelled_ = true;
        }
        handle = handle_;
        dialing = handle != 0;
        // With the handle taken out, Route drops whatever the ended dial still reports, even
        // before HangUp has run.
        handle_ = 0;
    }
    EngineWake().notify_all();
    if (handle != 0)
        service_.HangUp(handle);
    if (params_ || !dialing) {
        std::lock_guard lock(EngineMutex());
        if (g_current == this)
            g_current = nullptr;
        return true;
    }
    {
        std::lock_guard lock(EngineMutex());
        // The dial is gone; the callback that would have said so never comes for a hung-up
        // handle, so the cancel line is written here.
        LineLocked(language_.TextWithoutAmpersands(190));
        if (callbacks_.Idle)
            callbacks_.Idle(true);
    }
    return false;
}

void Dialer::LineLocked(const std::string& text) {
    // The engine's mutex is not recursive, so a callback that called Open, StartDialing or Cancel
    // directly would block on itself.
    if (callbacks_.Line)
        callbacks_.Line(text);
}

void Dialer::FinishLocked(int result) {
    g_current = nullptr;
    EngineWake().notify_all();
    if (callbacks_.Finished)
        callbacks_.Finished(result);
}

void Dialer::DialLocked() {
    // The lock is held here, so early progress from the service's thread waits in Route until
    // handle_ has its value; otherwise the handle comparison there would drop it.
    handle_ = service_.Dial(entry_, [this](DialHandle handle, DialState state, uint32_t error) {
        Route(this, handle, state, error);
    });
}

void Dialer::Route(Dialer* dialer, DialHandle handle, DialState state, uint32_t error) {
    std::unique_lock lock(EngineMutex());
    // Only the current dialer hears about its own dial; a dialer that is not current may be
    // gone and is not touched.
    if (g_current != dialer || handle == 0 || handle != dialer->handle_)
        return;
    // Keeps the destructor waiting while OnProgress lets go of the lock during a hang-up or a
    // pause.
    ++dialer->busy_;
    dialer->OnProgress(lock, state, error);
    --dialer->busy_;
    EngineWake().notify_all();
}

void Dialer::OnProgress(std::unique_lock<std::mutex>& lock, DialState state, uint32_t error) {
    const auto text = [this](int number) { return language_.TextWithoutAmpersands(number); };
    if (cancelled_) {
        LineLocked(text(190));
        return;
    }
    if (error != 0) {
        switch (error) {
        case kDialErrorLineBusy:
            LineLocked(text(217));
            break;
        case kDialErrorNoDialTone:
            LineLocked(text(219));
            break;
        case kDialErrorHardware:
            LineLocked(text(218));
            break;
        default:
            LineLocked(FormatString("%s  [%d]", {text(174), error}));
            break;
        }
        const DialHandle failed = handle_;
        // Cleared before the lock is opened, so Cancel does not hang up the same dial again.
        // StartDialing may also get in during the hang-up; the handle_ test before the redial then
        // prevents a second dial.
        handle_ = 0;
        lock.unlock();
        service_.HangUp(failed);
        lock.lock();
        if (!IsCurrentLocked() || cancelled_)
            return;
        ++attempts_;
        if (params_) {
            // attempts_ counts failures: with MaxAttempts 3 the third failure raises it to 3 and
            // ends with result 2, after three dials. A dialer opened by hand skips this block and
            // redials without limit or pause.
            if (params_->MaxAttempts != kDialUnlimited && attempts_ >= params_->MaxAttempts) {
                FinishLocked(2);
                return;
            }
            if (params_->Pause != 0) {
                LineLocked(FormatText(language_, 178, {params_->Pause}));
                // The end is fixed once, so early wake-ups do not lengthen the pause. wait_for
                // opens the lock while it sleeps, which lets Cancel and the destructor in.
                const auto until =
                    std::chrono::steady_clock::now() + std::chrono::seconds(params_->Pause);
                // Half-second steps as the dialog always did; a cancel wakes it at once.
                while (IsCurrentLocked() && std::chrono::steady_clock::now() < until)
                    EngineWake().wait_for(lock, std::chrono::milliseconds(500));
            }
        }
        // Checked again under the lock: a cancel during the pause never leads to a redial.
        if (!IsCurrentLocked() || cancelled_ || handle_ != 0)
            return;
        LineLocked("");
        LineLocked(FormatString("%s... %s %d", {text(220), text(221), attempts_ + 1}));
        DialLocked();
        return;
    }
    switch (state) {
    case DialState::OpeningPort:
        LineLocked(text(222));
        return;
    case DialState::ConnectingDevice:
        LineLocked(text(223));
        return;
    case DialState::DeviceConnected:
        LineLocked(text(224));
        return;
    case DialState::Authenticating:
        LineLocked(text(225));
        return;
    case DialState::Other:
        return;
    case DialState::Connected:
        break;
    }
    // An unknown speed becomes the largest value, so it is never below MinSpeed and the line is
    // kept.
    const uint32_t speed = service_.LineSpeed(handle_).value_or(0xFFFFFFFFu);
    if (params_ && params_->MinSpeed != 0 && speed < params_->MinSpeed) {
        LineLocked(FormatText(language_, 226, {speed}));
        LineLocked(text(227));
        const DialHandle slowHandle = handle_;
        handle_ = 0;
        lock.unlock();
        service_.HangUp(slowHandle);
        lock.lock();
        if (!IsCurrentLocked() || cancelled_)
            return;
        // With SlowRedials 1 the first slow line finds slow_ at 0 and is redialled; the second
        // finds 1 and ends the dialer.
        if (params_->SlowRedials != kDialUnlimited && slow_ >= params_->SlowRedials) {
            FinishLocked(2);
            return;
        }
        // The redial gets its full number of attempts again, while slow_ keeps counting.
        attempts_ = 0;
        LineLocked("");
        LineLocked(FormatString("%s %d", {text(228), slow_ + 1}));
        LineLocked("");
        LineLocked(FormatString("%s... %s %d", {text(220), text(221), 1}));
        ++slow_;
        DialLocked();
        return;
    }
    // Clearing handle_ below keeps the destructor from hanging up the line just made.
    service_.GoOnline();
    handle_ = 0; // the connection stays up; the dialer no longer owns it
    FinishLocked(1);
}

} // namespace torvik

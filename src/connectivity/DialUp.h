#pragma once
// Dial-up: the phonebook (DialUpDirectory) and the dialling engine (Dialer) of the dial-up
// dialog, on a DialUpService — the platform's way of listing, making and ending connections
// that come up on demand (NetworkManager's dial-up and VPN profiles, see
// NetworkManagerDialUp.h).
//
// The Dialer dials one entry, writes its progress as lines of text, redials after failures and,
// for a scheduled dial, drops and redials a line that is slower than asked. At most one Dialer
// is current in the program; the service's progress reaches a dialer only while it is current
// and only for the dial it started, and every step of the engine runs under one process-wide
// lock, so a cancel or the dialer's end can never race a redial.
//
// Threads: the dialog's thread opens, connects, cancels and destroys the dialer; the service
// calls its progress on a thread of its own (which also waits out the pause between attempts).
// The line and finish callbacks run on either thread, with the engine's lock held: they only
// post to the dialog's thread.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace torvik {

class LanguageTable;

constexpr uint32_t kDialUnlimited = 0xFFFFFFFFu;
// Dial errors the dialog names (the codes of the classic remote-access service).
constexpr uint32_t kDialErrorLineBusy = 676;
constexpr uint32_t kDialErrorNoDialTone = 680;
constexpr uint32_t kDialErrorHardware = 692;
constexpr uint32_t kDialErrorOther = 1;

enum class DialState {
    OpeningPort,
    ConnectingDevice,
    DeviceConnected,
    Authenticating,
    Connected,
    Other
};

struct DialParams {
    std::string Entry;
    uint32_t MaxAttempts = kDialUnlimited;
    uint32_t Pause = 0;       // seconds
    uint32_t MinSpeed = 0;    // bits per second; 0 = not checked
    uint32_t SlowRedials = 0; // 0 none, kDialUnlimited unlimited
};

using DialHandle = uint64_t; // 0 = none

struct DialConnection {
    DialHandle Handle = 0;
    std::string Entry;
};

class DialUpService {
  public:
    // (handle, state, error): called on the service's thread, never after HangUp(handle) returned
    // for a handle whose dial already ended, and never inside Dial itself.
    using Progress = std::function<void(DialHandle, DialState, uint32_t)>;
    virtual ~DialUpService() = default;
    [[nodiscard]] virtual bool ListEntries(std::vector<std::string>& entries) = 0;
    [[nodiscard]] virtual bool ListConnections(std::vector<DialConnection>& connections) = 0;
    // Starts dialling and returns at once with the dial's handle (0: could not even start; the
    // failure then arrives as progress with an error).
    virtual DialHandle Dial(const std::string& entry, Progress progress) = 0;
    virtual void HangUp(DialHandle handle) = 0;
    // The line speed in bits per second; nothing when the platform cannot tell.
    [[nodiscard]] virtual std::optional<uint32_t> LineSpeed(DialHandle handle) = 0;
    // Asks the system to go online after a connection was made.
    virtual void GoOnline() {}
};

// The phonebook and the active connections; UI thread or any one thread.
class DialUpDirectory {
  public:
    explicit DialUpDirectory(DialUpService& service) : service_(service) {}
    bool ListEntries();     // the list is left as it was on failure
    bool ListConnections(); // likewise
    [[nodiscard]] const std::vector<std::string>& Entries() const { return entries_; }
    [[nodiscard]] const std::vector<DialConnection>& Connections() const { return connections_; }

  private:
    DialUpService& service_;
    std::vector<std::string> entries_;
    std::vector<DialConnection> connections_;
};

class Dialer {
  public:
    struct Callbacks {
        std::function<void(const std::string&)> Line; // a progress line
        std::function<void(int)> Finished;            // 1 connected, 2 failed: the dialog ends
        std::function<void(bool)> Idle;               // true: connect and the list usable again
    };

    // params: a scheduled dial; none: opened by hand.
    Dialer(DialUpService& service, const LanguageTable& language, std::optional<DialParams> params,
           Callbacks callbacks);
    ~Dialer();
    Dialer(const Dialer&) = delete;
    Dialer& operator=(const Dialer&) = delete;

    // Becomes the current dialer; false (result 2) when another one is current. A scheduled
    // dialer starts dialling its entry.
    bool Open();
    // The connect button (opened by hand).
    void StartDialing(const std::string& entry);
    // The cancel button; true when the dialog closes now (with result 2, no event).
    bool Cancel();

    [[nodiscard]] static bool AnyCurrent();

  private:
    static void Route(Dialer* dialer, DialHandle handle, DialState state, uint32_t error);
    void OnProgress(std::unique_lock<std::mutex>& lock, DialState state, uint32_t error);
    void DialLocked();
    void FinishLocked(int result);
    void LineLocked(const std::string& text);
    bool IsCurrentLocked() const;

    DialUpService& service_;
    const LanguageTable& language_;
    const std::optional<DialParams> params_;
    Callbacks callbacks_;
    std::string entry_;
    DialHandle handle_ = 0; // guarded by the engine's lock
    uint32_t attempts_ = 0; // failed dials of the current series
    uint32_t slow_ = 0;     // redials because the line was too slow
    bool cancelled_ = false;
    int busy_ = 0; // progress calls in flight; guarded by the engine's lock
};

} // namespace torvik

#pragma once
// One Torvik per user: the instance lock and the control socket beside it.
// The first instance holds an flock on "Torvik Pro.lock" in the private runtime folder and
// listens on the Unix socket "Torvik Pro.sock" next to it. A later start finds the lock taken,
// connects to the socket and hands over its command line: "raise the window" and the URLs to
// offer. The browser bridge (torvik-native-host) uses the same socket to offer the one URL of a
// download the browser is about to start and asks for the verdict: taken (the browser cancels
// its own download and "Create download" opens here) or declined (the browser keeps it). The
// listener accepts only peers of the expected user id, reads one bounded message and accepts
// nothing but those two commands: raise the window, offer URLs.
//
// Wire format (text lines ending in "\n", at most kMaxMessageBytes in all):
//   "torvik-control 1"   greeting and version
//   "raise"              bring the main window to the front (optional)
//   "url <text>"         one URL to offer (any number; no control characters)
//   "browser"            the offer comes from the browser bridge (exactly one URL)
//   "catch"              with "browser": the offer asks for a verdict
//   "alt"                with "browser": the ALT key was down when the browser started it
//   "referrer <text>"    with "browser": the page that linked to the URL
//   "cookies <text>"     with "browser": the Cookie header the browser would send for the URL
//   "end"                end of the message
// The listener answers "ok" after its callback has taken the message, otherwise "refused"; a
// "catch" is answered "taken" or "declined" once the verdict is given, and "declined" when it
// does not come within kVerdictTimeoutMs.
//
// Thread contract: TakeLock, StartListening, Acquire and Release on one thread (the UI thread at
// start-up and shut-down); the message callback runs on the listener thread and must post the
// work to its own thread before touching any window. The lock is held while the object lives or
// until Release.

#include "common/UniqueFd.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace torvik {

// Where the verdict on a catch is handed from the UI thread to the waiting listener. A verdict
// that comes after the listener gave up is not used: Give says whether it counted, and the
// receiver acts on "taken" only then (the browser has kept its download otherwise).
class CatchVerdictSlot {
  public:
    // true when the listener still waited and will pass taken on.
    [[nodiscard]] bool Give(bool taken);
    // The verdict, or none when timeoutMs passed first (later verdicts are then refused).
    std::optional<bool> Wait(int timeoutMs);

  private:
    std::mutex mutex_;
    std::condition_variable given_;
    std::optional<bool> verdict_; // guarded by mutex_
    bool expired_ = false;        // guarded by mutex_
};

struct InstanceMessage {
    bool Raise = false;
    std::vector<std::string> Urls;
    // From the browser bridge (then Urls holds exactly one URL); Catch asks for the verdict.
    bool FromBrowser = false;
    bool Catch = false;
    bool AltDown = false;
    std::string Referrer;
    std::string Cookies;
    // Set by the listener for a catch: the callback (or whoever it posts to) gives the verdict.
    std::shared_ptr<CatchVerdictSlot> Verdict;
};

class InstanceChannel {
  public:
    using MessageCallback = std::function<void(const InstanceMessage& message)>;

    static constexpr const char* kLockName = "Torvik Pro.lock";
    static constexpr const char* kSocketName = "Torvik Pro.sock";
    static constexpr size_t kMaxMessageBytes = 64 * 1024;
    static constexpr int kPeerTimeoutMs = 2000; // a peer gets this long to send its message
    // How long a catch waits for the verdict: the browser holds its download meanwhile and
    // goes on by itself after a second.
    static constexpr int kVerdictTimeoutMs = 600;

    enum class LockState { Taken, HeldByOther, Error };
    enum class SendResult {
        Delivered,  // the listener took the message (a catch: the URL was taken)
        Declined,   // a catch that the listener answered with "declined"
        Refused,    // the listener refused it
        NoListener, // nobody listens (yet, or any more): nothing was sent
        NoAnswer,   // sent, but no answer came in time
    };
    enum class Outcome {
        First,             // we hold the lock and listen
        HandedToFirst,     // another instance runs and took our message
        FirstRefused,      // another instance runs and refused our message
        FirstNotAnswering, // the lock is held but nobody answered on the socket in time
        Error              // the lock or the socket could not be set up (see Problem())
    };

    // runtimeFolder: the private folder of RuntimeFolder().
    explicit InstanceChannel(std::string runtimeFolder);
    ~InstanceChannel();
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    // The user id whose peers the listener accepts; the effective uid unless set.
    void SetExpectedPeerUid(uint32_t uid) { expectedPeerUid_.store(uid); }

    // Tries the lock once, without waiting.
    [[nodiscard]] LockState TakeLock();
    // With the lock taken: replaces a stale socket file and starts the listener thread.
    [[nodiscard]] bool StartListening(MessageCallback onMessage);
    // Sends message to the instance listening in runtimeFolder and waits for its answer.
    [[nodiscard]] static SendResult SendToFirst(const std::string& runtimeFolder,
                                                const InstanceMessage& message, int timeoutMs);

    // The start-up step: take the lock and listen, or hand message to the instance that holds
    // it. While nobody listens yet (the holder may be starting or ending), both are retried
    // until timeoutMs has passed; a message that was sent is never sent twice.
    [[nodiscard]] Outcome Acquire(const InstanceMessage& message, MessageCallback onMessage,
                                  int timeoutMs = 3000);

    // Stops the listener, removes the socket file and releases the lock. Safe to call twice.
    void Release();

    bool HoldsLock() const { return lockFd_.IsOpen(); }
    const std::string& Problem() const { return problem_; }
    std::string LockPath() const;
    std::string SocketPath() const;

    // Encodes and decodes the wire format (also for tests). Decode refuses anything that is not
    // one complete, well-formed message.
    static std::string EncodeMessage(const InstanceMessage& message);
    [[nodiscard]] static bool DecodeMessage(const std::string& bytes, InstanceMessage& message);

  private:
    void ListenLoop();
    void ServePeer(int connection);

    std::string folder_;
    std::string problem_;
    UniqueFd lockFd_;
    UniqueFd listenFd_; // used by the listener thread only while it runs
    UniqueFd wakeFd_;   // eventfd that ends the listener
    std::atomic<uint32_t> expectedPeerUid_;
    MessageCallback onMessage_;
    std::thread listener_;
};

} // namespace torvik

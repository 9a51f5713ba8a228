#pragma once
// Desktop notifications: a short notice (a title, a line of text, an icon name) handed to the
// desktop's notification service. The program uses it when a download completes or fails; the
// window falls back to its tray balloon when no service takes the notice.
//
// SessionBusNotifier speaks org.freedesktop.Notifications on the user's session bus (the
// address in DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus) through sd-bus. It owns one
// thread that holds the bus connection; Notify only queues the notice, so the caller (the UI
// thread) never waits for the bus. A call the service does not answer within kCallTimeoutMs, an
// error reply, or a bus that cannot be reached reports the notice as not delivered.
//
// Thread contract: Notify from any thread; done runs on the notifier's own thread, never while
// a lock of the notifier is held. The destructor stops the thread at once (it waits in poll()
// with a wake-up descriptor, never in a blocking call) and drops what was not yet answered
// without calling its done.

#include "common/UniqueFd.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace torvik {

struct DesktopNotice {
    std::string Summary;
    std::string Body; // plain text
    std::string Icon; // a freedesktop icon name, or empty
};

class DesktopNotifier {
  public:
    // delivered: the service accepted the notice.
    using Done = std::function<void(bool delivered)>;

    virtual ~DesktopNotifier() = default;
    virtual void Notify(DesktopNotice notice, Done done) = 0;
};

class SessionBusNotifier final : public DesktopNotifier {
  public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr int kCallTimeoutMs = 5000;

    // appName: the "app_name" of each notice.
    explicit SessionBusNotifier(std::string appName);
    ~SessionBusNotifier() override;
    SessionBusNotifier(const SessionBusNotifier&) = delete;
    SessionBusNotifier& operator=(const SessionBusNotifier&) = delete;

    void Notify(DesktopNotice notice, Done done) override;

  private:
    struct Request {
        DesktopNotice Notice;
        Done OnDone;
    };
    void Run();
    void Wake();

    const std::string appName_;
    UniqueFd wakeFd_; // eventfd; written by Notify and the destructor
    std::mutex mutex_;
    std::deque<Request> queue_; // guarded by mutex_
    bool stopping_ = false;     // guarded by mutex_
    std::thread thread_;
};

} // namespace torvik

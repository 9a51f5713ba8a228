/*
 * Delivers desktop notices over the session bus from one worker thread. Notify puts a request in a
 * queue under the mutex and signals an eventfd; the worker swaps the queue out, sends each notice
 * as an asynchronous call and sleeps in poll() on the eventfd and the bus together. Replies are
 * handled on the same thread, so the bus and the list of pending calls need no lock. Only the
 * queue and the stop flag are shared between threads.
 */
#include "platform/DesktopNotifier.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <list>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#if TORVIK_HAVE_SDBUS
#include <systemd/sd-bus.h>
#endif

namespace torvik {
namespace {

#if TORVIK_HAVE_SDBUS

// One Notify call on its way: what to tell when the reply (or the error that stands for it)
// arrives. The bus owns the call's floating slot; the list below owns this record.
struct PendingCall {
    DesktopNotifier::Done OnDone;
    std::list<PendingCall>* Owner = nullptr;
    // The record's own place in the list, so the reply handler can erase it without a search; list
    // iterators stay valid while other calls come and go.
    std::list<PendingCall>::iterator Self;
};

int OnReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* call = static_cast<PendingCall*>(userdata);
    const bool delivered = !sd_bus_message_is_method_error(reply, nullptr);
    // Moved out first because the erase destroys the record that holds it.
    DesktopNotifier::Done done = std::move(call->OnDone);
    call->Owner->erase(call->Self);
    if (done)
        done(delivered);
    return 0;
}

// Sends one Notify call; false when it could not even be sent.
bool SendNotify(sd_bus* bus, const std::string& appName, const DesktopNotice& notice,
                DesktopNotifier::Done& done, std::list<PendingCall>& pending) {
    sd_bus_message* message = nullptr;
    int r = sd_bus_message_new_method_call(bus, &message, SessionBusNotifier::kService,
                                           SessionBusNotifier::kPath, SessionBusNotifier::kService,
                                           "Notify");
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the
    // service's default).
    if (r >= 0)
        r = sd_bus_message_append(message, "susssasa{sv}i", appName.c_str(), 0u,
                                  notice.Icon.c_str(), notice.Summary.c_str(), notice.Body.c_str(),
                                  0, 0, -1);
    // Also reached when the message was never created; sd-bus accepts null in unref.
    if (r < 0) {
        sd_bus_message_unref(message);
        return false;
    }
    // The record must exist before the call is sent, since its address becomes the reply handler's
    // userdata.
    pending.emplace_front();
    PendingCall& call = pending.front();
    call.OnDone = std::move(done);
    call.Owner = &pending;
    call.Self = pending.begin();
    // The null slot leaves the call's lifetime to the bus. The time-out is in microseconds: 5000
    // ms becomes 5000000.
    r = sd_bus_call_async(bus, nullptr, message, OnReply, &call,
                          static_cast<uint64_t>(SessionBusNotifier::kCallTimeoutMs) * 1000);
    sd_bus_message_unref(message);
    if (r < 0) {
        // Hands the callback back so that Run can report the failure through the request.
        done = std::move(call.OnDone);
        pending.erase(pending.begin());
        return false;
    }
    return true;
}

#endif

} // namespace

SessionBusNotifier::SessionBusNotifier(std::string appName) : appName_(std::move(appName)) {
    wakeFd_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // Started last, when the members that Run uses are ready.
    thread_ = std::thread([this] { Run(); });
}

// Sets the flag before the wake-up, so the woken thread is sure to see it. Join waits for a done
// that is still running, so this must not be called from a done.
SessionBusNotifier::~SessionBusNotifier() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    Wake();
    thread_.join();
}

void SessionBusNotifier::Notify(DesktopNotice notice, Done done) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        queue_.push_back({std::move(notice), std::move(done)});
    }
    Wake();
}

void SessionBusNotifier::Wake() {
    if (!wakeFd_.IsOpen())
        return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_.Get(), &one, sizeof one);
}

void SessionBusNotifier::Run() {
#if TORVIK_HAVE_SDBUS
    sd_bus* bus = nullptr;
    std::list<PendingCall> pending;
    const auto closeBus = [&] {
        if (!bus)
            return;
        // Dropping the connection frees the calls' slots without calling back.
        sd_bus_close_unref(bus);
        bus = nullptr;
        // Cleared after the bus is gone, because its slots point at these records.
        pending.clear();
    };
#endif
    for (;;) {
        std::deque<Request> requests;
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                break;
            // Taking the whole queue lets the sending and the done calls run without the lock, so
            // a done may call Notify itself.
            requests.swap(queue_);
        }
        for (Request& request : requests) {
            bool sent = false;
#if TORVIK_HAVE_SDBUS
            // Opened when the first notice needs it, and tried again for a later notice after a
            // failure.
            if (!bus && sd_bus_open_user(&bus) < 0)
                bus = nullptr;
            if (bus)
                sent = SendNotify(bus, appName_, request.Notice, request.OnDone, pending);
#endif
            if (!sent && request.OnDone)
                request.OnDone(false);
        }

        pollfd fds[2] = {{wakeFd_.Get(), POLLIN, 0}, {-1, 0, 0}};
        int timeoutMs = -1;
#if TORVIK_HAVE_SDBUS
        if (bus) {
            // Replies, errors and time-outs of the calls on their way.
            int r = 0;
            // Must be drained before poll(): sd-bus may already hold messages it has read, and the
            // descriptor would not signal those again.
            while ((r = sd_bus_process(bus, nullptr)) > 0) {
            }
            if (r < 0) {
                // The connection broke: what was on its way is lost; the next notice opens a
                // new one.
                std::list<PendingCall> lost;
                // Moves the records out so that closeBus, which clears pending, does not destroy
                // their callbacks before they are told.
                lost.splice(lost.begin(), pending);
                closeBus();
                for (PendingCall& call : lost)
                    if (call.OnDone)
                        call.OnDone(false);
                continue;
            }
            fds[1].fd = sd_bus_get_fd(bus);
            fds[1].events = static_cast<short>(sd_bus_get_events(bus));
            uint64_t until = 0;
            // UINT64_MAX means that no call has a deadline; poll() then waits without limit.
            if (sd_bus_get_timeout(bus, &until) > 0 && until != UINT64_MAX) {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                const uint64_t nowUs = static_cast<uint64_t>(now.tv_sec) * 1000000 +
                                       static_cast<uint64_t>(now.tv_nsec) / 1000;
                // The deadline is absolute on the monotonic clock. The rest is rounded up, so 1500
                // us gives 2 ms; rounding down would wake too early and spin.
                timeoutMs = until <= nowUs ? 0 : static_cast<int>((until - nowUs + 999) / 1000);
            }
        }
#endif
        const int count = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, timeoutMs);
        if (count < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            // One read resets the counter, however many wake-ups were added to it. A notice queued
            // after the swap leaves it set, so poll() returns at once.
            uint64_t value = 0;
            [[maybe_unused]] const ssize_t read = ::read(wakeFd_.Get(), &value, sizeof value);
        }
    }
#if TORVIK_HAVE_SDBUS
    closeBus();
#endif
}

} // namespace torvik

/*
 * Carries a caught signal out of the handler into Qt's event loop. The constructor makes the
 * socket pair before it installs the handler, because the handler may write to end 0 at once; the
 * notifier watches end 1 and OnReadable empties it. The destructor takes this down in the reverse
 * order.
 */
#include "ui/TerminationSignals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace torvik {
namespace {

constexpr int kCaughtSignals[] = {SIGTERM, SIGINT, SIGHUP};

int signalSockets[2] = {-1, -1};

extern "C" void OnTerminationSignal(int signalNumber) {
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Async-signal-safe; a full socket only loses a repeated signal.
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[0], &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalSockets) != 0)
        return;
    notifier_ = new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { OnReadable(); });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    installed_ = true;
    // sigaction stands left of &&, so the remaining signals are still installed after one fails.
    for (const int number : kCaughtSignals)
        installed_ = ::sigaction(number, &action, nullptr) == 0 && installed_;
}

TerminationSignals::~TerminationSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int number : kCaughtSignals)
        ::sigaction(number, &action, nullptr);
    delete notifier_;
    notifier_ = nullptr;
    for (int& socket : signalSockets) {
        if (socket >= 0)
            ::close(socket);
        socket = -1;
    }
}

void TerminationSignals::OnReadable() {
    unsigned char byte = 0;
    // Both ends are non-blocking, so read fails on an empty socket and ends the loop.
    while (::read(signalSockets[1], &byte, 1) == 1)
        emit Received(byte);
}

} // namespace torvik

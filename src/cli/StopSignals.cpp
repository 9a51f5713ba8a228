#include "cli/StopSignals.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>

namespace torvik {

namespace {

constexpr int kWakeSignal = SIGUSR1;

} // namespace

struct StopSignals::State {
    pthread_t Owner;
    sigset_t Waited;
    sigset_t Previous;
};

StopSignals::StopSignals() : state_(std::make_unique<State>()) {
    state_->Owner = pthread_self();
    sigemptyset(&state_->Waited);
    sigaddset(&state_->Waited, SIGINT);
    sigaddset(&state_->Waited, SIGTERM);
    sigaddset(&state_->Waited, kWakeSignal);
    pthread_sigmask(SIG_BLOCK, &state_->Waited, &state_->Previous);
    std::signal(SIGPIPE, SIG_IGN);
}

StopSignals::~StopSignals() {
    // A stop signal that came after the last Wait (the run had just ended) found nothing left
    // to stop. Unblocking it would end the process with the default action on its way out,
    // without a word and with a status that says "interrupted" after a complete run: take it
    // now, unless the mask before us blocked it too (then it stays for whoever blocked it).
    sigset_t late;
    sigemptyset(&late);
    bool anyLate = false;
    for (const int stop : {SIGINT, SIGTERM})
        if (sigismember(&state_->Previous, stop) == 0) {
            sigaddset(&late, stop);
            anyLate = true;
        }
    const timespec noWait{};
    while (anyLate && sigtimedwait(&late, nullptr, &noWait) > 0) {
    }
    // A wake-up that came after the last Wait is still pending: ignoring the signal discards
    // it, so that unblocking it does not end the process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction previous {};
    sigaction(kWakeSignal, &ignore, &previous);
    pthread_sigmask(SIG_SETMASK, &state_->Previous, nullptr);
    sigaction(kWakeSignal, &previous, nullptr);
}

int StopSignals::Wait(int timeoutMs) {
    timespec timeout{};
    timeout.tv_sec = timeoutMs / 1000;
    timeout.tv_nsec = static_cast<long>(timeoutMs % 1000) * 1000000L;
    for (;;) {
        const int signal = sigtimedwait(&state_->Waited, nullptr, &timeout);
        if (signal == SIGINT || signal == SIGTERM)
            return signal;
        if (signal == kWakeSignal)
            return 0;
        if (signal < 0 && errno == EINTR)
            continue; // another signal interrupted the wait; the time-out is short anyway
        return 0;
    }
}

void StopSignals::Wake() {
    pthread_kill(state_->Owner, kWakeSignal);
}

} // namespace torvik

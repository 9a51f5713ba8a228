#pragma once
// AbortToken: the stop request of one network operation, set from any thread.
//
// Every blocking step of the internet library (name lookup, connect, TLS handshake, send,
// receive, accept) polls its socket together with the token's wake-up descriptor, so Abort()
// ends any wait at once and the step fails with NetErrorKind::Aborted. The token never closes
// a socket: only the socket's owner does, after its blocked call has returned.
//
// Thread contract: Abort() and IsAborted() from any thread; Reset() by the owner while no
// operation uses the token. Not copyable, not movable (pollers hold its descriptor).

#include <atomic>

namespace torvik {

class AbortToken {
  public:
    AbortToken();
    ~AbortToken();
    AbortToken(const AbortToken&) = delete;
    AbortToken& operator=(const AbortToken&) = delete;

    // Sets the flag and wakes every poller. Idempotent; async-signal-safe apart from errno.
    void Abort();
    bool IsAborted() const { return aborted_.load(std::memory_order_acquire); }
    // Clears the flag so the token can serve the next operation.
    void Reset();

    // A descriptor that polls readable (POLLIN) while the token is aborted; -1 if the system
    // refused an eventfd, in which case pollers fall back to waking every 20 ms to check.
    // Made at the first call: most operations on a fast link never have to wait.
    int WakeHandle() const;

  private:
    std::atomic<bool> aborted_{false};
    mutable std::atomic<int> wakeFd_{-1};
};

} // namespace torvik

#include "net/AbortToken.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace torvik {

AbortToken::AbortToken() = default;

AbortToken::~AbortToken() {
    const int fd = wakeFd_.load();
    if (fd >= 0)
        ::close(fd);
}

namespace {

void Signal(int fd) {
    const int savedErrno = errno;
    const uint64_t one = 1;
    // The counter stays non-zero (readable) until Reset() drains it.
    [[maybe_unused]] ssize_t written = write(fd, &one, sizeof one);
    errno = savedErrno;
}

} // namespace

int AbortToken::WakeHandle() const {
    int fd = wakeFd_.load();
    if (fd >= 0)
        return fd;
    const int made = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (made < 0)
        return -1;
    if (!wakeFd_.compare_exchange_strong(fd, made)) {
        ::close(made); // another poller was first
        return fd;
    }
    // An Abort() that ran before the descriptor existed could not signal it. Both sides
    // publish first and look second, so at least one of them sees the other.
    if (aborted_.load())
        Signal(made);
    return made;
}

void AbortToken::Abort() {
    if (aborted_.exchange(true))
        return;
    const int fd = wakeFd_.load();
    if (fd >= 0)
        Signal(fd);
}

void AbortToken::Reset() {
    const int fd = wakeFd_.load();
    if (fd >= 0) {
        uint64_t value = 0;
        [[maybe_unused]] ssize_t got = read(fd, &value, sizeof value);
    }
    aborted_.store(false);
}

} // namespace torvik

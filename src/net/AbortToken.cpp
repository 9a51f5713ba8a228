#include "net/AbortToken.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace torvik {

AbortToken::AbortToken() : wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

AbortToken::~AbortToken() = default;

void AbortToken::Abort() {
    if (aborted_.exchange(true, std::memory_order_acq_rel))
        return;
    if (!wakeFd_.IsOpen())
        return;
    const int savedErrno = errno;
    const uint64_t one = 1;
    // The counter stays non-zero (readable) until Reset() drains it.
    [[maybe_unused]] ssize_t written = write(wakeFd_.Get(), &one, sizeof one);
    errno = savedErrno;
}

void AbortToken::Reset() {
    if (wakeFd_.IsOpen()) {
        uint64_t value = 0;
        [[maybe_unused]] ssize_t got = read(wakeFd_.Get(), &value, sizeof value);
    }
    aborted_.store(false, std::memory_order_release);
}

} // namespace torvik

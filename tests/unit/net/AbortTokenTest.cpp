#include "net/AbortToken.h"

#include <gtest/gtest.h>
#include <poll.h>

namespace torvik {
namespace {

bool PollsReadable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

// The wake-up descriptor is made at the first wait. An abort that came before it must still
// wake that wait, or a stop requested early would hang until the operation's time-out.
TEST(AbortToken, AnAbortBeforeTheFirstWaitLeavesTheDescriptorReadable) {
    AbortToken token;
    token.Abort();
    const int fd = token.WakeHandle();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(PollsReadable(fd));
    EXPECT_EQ(token.WakeHandle(), fd) << "one descriptor for the token's life";
}

TEST(AbortToken, ResetQuietsTheDescriptorAndTheNextAbortWakesItAgain) {
    AbortToken token;
    const int fd = token.WakeHandle();
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(PollsReadable(fd));
    token.Abort();
    token.Abort(); // idempotent
    EXPECT_TRUE(PollsReadable(fd));
    token.Reset();
    EXPECT_FALSE(token.IsAborted());
    EXPECT_FALSE(PollsReadable(fd));
    token.Abort();
    EXPECT_TRUE(PollsReadable(fd));
}

} // namespace
} // namespace torvik

#include "cli/StopSignals.h"

#include <csignal>
#include <gtest/gtest.h>
#include <pthread.h>

namespace torvik {
namespace {

TEST(StopSignalsTest, WaitReturnsTheStopSignalThatArrived) {
    StopSignals signals;
    for (int stop : {SIGINT, SIGTERM}) {
        pthread_kill(pthread_self(), stop);
        EXPECT_EQ(signals.Wait(5000), stop);
    }
}

TEST(StopSignalsTest, AWakeUpEndsTheWaitWithoutASignal) {
    StopSignals signals;
    signals.Wake();
    EXPECT_EQ(signals.Wait(5000), 0);
    EXPECT_EQ(signals.Wait(1), 0); // and only one wait
}

TEST(StopSignalsTest, AWakeUpLeftPendingDoesNotEndTheProcess) {
    {
        StopSignals signals;
        signals.Wake(); // nobody waits for it any more
    }
    // Still here: the pending wake-up was discarded, not delivered with its default action.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGUSR1));
}

} // namespace
} // namespace torvik

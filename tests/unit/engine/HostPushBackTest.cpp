// The memory of servers that push back: how far a refusal lowers a host's connections, how
// long it keeps new ones away, and how they come back while sections transfer.

#include "engine/HostPushBack.h"

#include <gtest/gtest.h>

namespace torvik {
namespace {

constexpr uint64_t kRaiseAfter = 1000;
constexpr uint64_t kT0 = 50'000; // a TickTimer stamp

TEST(HostPushBackTest, ARefusalAllowsTheConnectionsThatWorkedAndKeepsNewOnesAwayForTheWait) {
    HostPushBack memory(kRaiseAfter);
    const std::string host = HostPushBack::Key("Example.ORG", 8080);
    EXPECT_EQ(host, "example.org:8080");
    EXPECT_EQ(memory.AllowedConnections(host), HostPushBack::kNoLimit);
    EXPECT_EQ(memory.WaitMs(host, kT0), 0u);

    EXPECT_EQ(memory.OnRefused(host, 3, 2000, kT0), 3u);
    EXPECT_EQ(memory.AllowedConnections(host), 3u);
    EXPECT_GE(memory.WaitMs(host, kT0), 2000u);
    EXPECT_GT(memory.WaitMs(host, kT0 + 2000), 0u); // never shorter than asked
    EXPECT_EQ(memory.WaitMs(host, kT0 + 2001), 0u);
    // Other hosts, and the same host on another port, are not touched.
    EXPECT_EQ(memory.AllowedConnections(HostPushBack::Key("example.org", 80)),
              HostPushBack::kNoLimit);

    // A refusal with fewer at work lowers further; one with more never raises; a shorter wait
    // never shortens the one before.
    EXPECT_EQ(memory.OnRefused(host, 1, 10, kT0 + 100), 1u);
    EXPECT_EQ(memory.OnRefused(host, 4, 10, kT0 + 200), 1u);
    EXPECT_GE(memory.WaitMs(host, kT0 + 200), 1800u);
}

TEST(HostPushBackTest, ARefusalOfTheOnlyConnectionOnlyKeepsNewOnesAway) {
    HostPushBack memory(kRaiseAfter);
    const std::string host = HostPushBack::Key("a.example", 443);
    EXPECT_EQ(memory.OnRefused(host, 0, 500, kT0), HostPushBack::kNoLimit);
    EXPECT_GT(memory.WaitMs(host, kT0 + 499), 0u);
    EXPECT_EQ(memory.WaitMs(host, kT0 + 501), 0u);
}

TEST(HostPushBackTest, ConnectionsComeBackOneAtATimeWhileSectionsTransferThenTheHostIsForgotten) {
    HostPushBack memory(kRaiseAfter);
    const std::string host = HostPushBack::Key("b.example", 80);
    (void)memory.OnRefused(host, 2, 3000, kT0); // three were refused: two are allowed

    // Not while the wait lasts, nor before sections have transferred for the interval.
    EXPECT_FALSE(memory.OnTransferring(host, kT0 + 2000));
    EXPECT_EQ(memory.AllowedConnections(host), 2u);
    EXPECT_TRUE(memory.OnTransferring(host, kT0 + 3001));
    EXPECT_EQ(memory.AllowedConnections(host), 3u);
    EXPECT_FALSE(memory.OnTransferring(host, kT0 + 3500));
    EXPECT_EQ(memory.AllowedConnections(host), 3u);

    // The refused number worked for the interval: the host is as any other again.
    EXPECT_TRUE(memory.OnTransferring(host, kT0 + 4001));
    EXPECT_EQ(memory.AllowedConnections(host), HostPushBack::kNoLimit);
    EXPECT_FALSE(memory.OnTransferring(host, kT0 + 9000));
}

TEST(HostPushBackTest, ARefusalAfterARaiseTakesItBackAndRestartsTheInterval) {
    HostPushBack memory(kRaiseAfter);
    const std::string host = HostPushBack::Key("c.example", 80);
    (void)memory.OnRefused(host, 1, 0, kT0); // one works, a second was refused
    (void)memory.OnRefused(host, 2, 0, kT0); // another download there had two
    EXPECT_EQ(memory.AllowedConnections(host), 1u);
    EXPECT_TRUE(memory.OnTransferring(host, kT0 + 1000));
    EXPECT_EQ(memory.AllowedConnections(host), 2u);
    EXPECT_EQ(memory.OnRefused(host, 1, 0, kT0 + 1100), 1u);
    EXPECT_FALSE(memory.OnTransferring(host, kT0 + 2000));
    EXPECT_TRUE(memory.OnTransferring(host, kT0 + 2100));
    EXPECT_EQ(memory.AllowedConnections(host), 2u);
}

TEST(HostPushBackTest, ResetForgetsEveryHost) {
    HostPushBack memory(kRaiseAfter);
    const std::string host = HostPushBack::Key("d.example", 21);
    (void)memory.OnRefused(host, 2, 60000, kT0);
    memory.Reset();
    EXPECT_EQ(memory.AllowedConnections(host), HostPushBack::kNoLimit);
    EXPECT_EQ(memory.WaitMs(host, kT0), 0u);
}

} // namespace
} // namespace torvik

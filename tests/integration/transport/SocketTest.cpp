// Sockets against real loopback peers: every blocking step (read, connect, name lookup, accept)
// ends within 100 ms of an abort, time-outs fire, and the listener admits only the expected
// peer.

#include "net/Socket.h"

#include "common/TickTimer.h"
#include "support/TestHttpServer.h"

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace torvik {
namespace {

using test::TestHttpServer;
using test::TestRoute;

// An abort must end the wait within 100 ms; the slack covers a loaded test machine.
constexpr uint64_t kAbortBoundMs = 100 + 50;

// Thirty seconds is far above the abort bound, so a wait that ends early in an abort test was not
// ended by a time-out. As the time-out tests show, the first value limits the connect and the
// third the receive.
Timeouts LongTimeouts() {
    return Timeouts{30000, 30000, 30000};
}

// Aborts token after delayMs on a thread of its own and remembers when.
class DelayedAbort {
  public:
    // The thread keeps a reference to token and a pointer to this object, so the token must be
    // declared before the DelayedAbort and outlive it.
    DelayedAbort(AbortToken& token, int delayMs)
        : thread_([this, &token, delayMs] {
              std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
              // The time is taken before Abort. A wait ended by the abort therefore returns at or
              // after this time, and the unsigned difference the tests compute does not wrap.
              abortedAt_ = TickTimer::NowMs();
              token.Abort();
          }) {}
    // Joining here covers tests that leave early on a failed ASSERT; destroying a std::thread that
    // is still joinable ends the process.
    ~DelayedAbort() { Join(); }
    // The check allows a test to join explicitly and the destructor to call this again.
    void Join() {
        if (thread_.joinable())
            thread_.join();
    }
    // Stays 0 until the thread has woken, so tests read it after Join.
    uint64_t AbortedAt() const { return abortedAt_; }

  private:
    // Declared before thread_ because members are initialised in this order: the new thread may
    // write here as soon as it starts.
    std::atomic<uint64_t> abortedAt_{0};
    std::thread thread_;
};

// A loopback address whose connects never complete, without leaving loopback: a listener
// with a backlog of 0 that never accepts. Once its accept queue holds a connection, the
// kernel drops every further SYN, so a new connect stays in SYN-SENT (the client retransmits
// for minutes).
class Blackhole {
  public:
    // A constructor cannot use the fatal ASSERT macros, since they return from the function, so
    // failures here are only recorded.
    Blackhole() {
        // Port 0 lets the kernel choose a free port, and the last argument is the backlog.
        NetResult<std::unique_ptr<TcpListener>> listener =
            TcpListener::Listen(SocketAddress::Parse("127.0.0.1", 0), 0);
        EXPECT_TRUE(listener) << listener.Error().Text();
        listener_ = listener.TakeValue();
        address_ = listener_->LocalAddress();
        // Fill the queue until a connect does not complete within 200 ms.
        for (int i = 0; i < 64; ++i) {
            // A non-blocking socket makes connect return at once and leaves it to poll to show
            // whether the handshake finishes.
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            // Stored before the outcome is known, so the destructor also closes the last socket,
            // whose connect is still pending when the constructor returns.
            fillers_.push_back(fd);
            connect(fd, static_cast<const sockaddr*>(address_.Data()),
                    static_cast<socklen_t>(address_.Size()));
            pollfd waiting{fd, POLLOUT, 0};
            // poll returns 0 only when the 200 ms pass without an event. If the first filler
            // connects and the second does not, the loop ends at i = 1 after about 200 ms.
            if (poll(&waiting, 1, 200) == 0)
                return;
        }
        ADD_FAILURE() << "the listener's accept queue never filled up";
    }
    // The fillers are raw descriptors and need closing by hand; listener_ is released after this
    // body has run.
    ~Blackhole() {
        for (int fd : fillers_)
            close(fd);
    }
    const SocketAddress& Address() const { return address_; }

  private:
    std::unique_ptr<TcpListener> listener_;
    SocketAddress address_;
    std::vector<int> fillers_;
};

TEST(SocketTest, ConnectsByNameNumericAddressAndIPv6Loopback) {
    AbortToken abort;
    NetResult<std::unique_ptr<TcpListener>> v4 =
        TcpListener::Listen(SocketAddress::Parse("127.0.0.1", 0));
    ASSERT_TRUE(v4) << v4.Error().Text();
    const uint16_t port = v4.Value()->LocalAddress().Port();
    for (const char* host : {"localhost", "127.0.0.1"}) {
        NetResult<std::unique_ptr<TcpStream>> stream =
            TcpStream::Connect(host, port, LongTimeouts(), abort);
        ASSERT_TRUE(stream) << host << ": " << stream.Error().Text();
        EXPECT_EQ(stream.Value()->PeerAddress().Text(), "127.0.0.1:" + std::to_string(port));
        EXPECT_TRUE(stream.Value()->LocalAddress().IsLoopback());
        // The kernel completes the handshake from the listener's queue, so one thread can connect
        // first and accept afterwards. Both ends must then agree on the client's address and port.
        NetResult<std::unique_ptr<TcpStream>> accepted = v4.Value()->Accept(5000, abort);
        ASSERT_TRUE(accepted) << accepted.Error().Text();
        EXPECT_EQ(accepted.Value()->PeerAddress(), stream.Value()->LocalAddress());
    }

    NetResult<std::unique_ptr<TcpListener>> v6 =
        TcpListener::Listen(SocketAddress::Parse("::1", 0));
    ASSERT_TRUE(v6) << v6.Error().Text();
    const uint16_t port6 = v6.Value()->LocalAddress().Port();
    // The host may be given with or without brackets. The text form has brackets either way, which
    // separates the address from the colon before the port.
    for (const char* host : {"::1", "[::1]"}) {
        NetResult<std::unique_ptr<TcpStream>> stream =
            TcpStream::Connect(host, port6, LongTimeouts(), abort);
        ASSERT_TRUE(stream) << host << ": " << stream.Error().Text();
        EXPECT_TRUE(stream.Value()->PeerAddress().IsIPv6());
        EXPECT_EQ(stream.Value()->PeerAddress().Text(), "[::1]:" + std::to_string(port6));
        ASSERT_TRUE(v6.Value()->Accept(5000, abort));
    }
}

TEST(SocketTest, StreamsBytesBothWaysAndReadsTheOrderlyEnd) {
    AbortToken abort;
    auto listener = TcpListener::Listen(SocketAddress::Parse("127.0.0.1", 0)).TakeValue();
    auto client =
        TcpStream::Connect("127.0.0.1", listener->LocalAddress().Port(), LongTimeouts(), abort)
            .TakeValue();
    auto server = listener->Accept(5000, abort).TakeValue();
    const std::string message(3 << 20, 'm');
    // The writer needs its own thread: 3 MiB can exceed what the socket buffers hold, and WriteAll
    // would then wait for a reader that had not started.
    std::thread writer([&] {
        EXPECT_TRUE(client->WriteAll(message.data(), message.size(), abort));
        // Closing the sending side is what makes the reader's Read return 0. Without it the loop
        // would wait for more data until the receive time-out.
        client->ShutdownSend();
    });
    std::string received;
    char buffer[65536];
    for (;;) {
        NetResult<size_t> got = server->Read(buffer, sizeof buffer, abort);
        ASSERT_TRUE(got) << got.Error().Text();
        if (got.Value() == 0)
            break;
        received.append(buffer, got.Value());
    }
    // The lambda uses client, message and abort by reference, so the thread must end before they
    // go out of scope.
    writer.join();
    EXPECT_EQ(received, message);
}

TEST(SocketTest, RefusedConnectAndWriteToAClosedPeerAreReported) {
    AbortToken abort;
    uint16_t port = 0;
    {
        // Leaving this scope destroys the listener but keeps its port number, which gives a
        // loopback port where nobody listens.
        auto listener = TcpListener::Listen(SocketAddress::Parse("127.0.0.1", 0)).TakeValue();
        port = listener->LocalAddress().Port();
    }
    NetResult<std::unique_ptr<TcpStream>> refused =
        TcpStream::Connect("127.0.0.1", port, LongTimeouts(), abort);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.Kind(), NetErrorKind::ConnectionRefused) << refused.Error().Text();

    auto listener = TcpListener::Listen(SocketAddress::Parse("127.0.0.1", 0)).TakeValue();
    auto client =
        TcpStream::Connect("127.0.0.1", listener->LocalAddress().Port(), LongTimeouts(), abort)
            .TakeValue();
    // Only the accepted stream is destroyed; the listener stays open, so this tests a closed
    // connection and not a refused one.
    listener->Accept(5000, abort).TakeValue().reset(); // the peer closes at once
    // Writing into a closed connection fails (and raises no SIGPIPE) once the reset arrived.
    const std::string block(1 << 20, 'x');
    NetStatus status = NetStatus::Ok();
    // The first writes may succeed, because the data goes into the send buffer before the peer's
    // reset arrives. The loop stops at the first failure and gives up after 64 blocks of 1 MiB.
    for (int i = 0; i < 64 && status; ++i)
        status = client->WriteAll(block.data(), block.size(), abort);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.Kind(), NetErrorKind::ConnectionReset) << status.Error().Text();
}

TEST(SocketTest, ReadBlockedOnASilentServerEndsWithin100msOfAbort) {
    TestHttpServer server;
    // A silent server still takes in and counts requests, as the wait below relies on, but sends
    // no answer.
    server.SetSilent(true);
    AbortToken abort;
    auto stream = TcpStream::Connect("127.0.0.1", server.Port(), LongTimeouts(), abort).TakeValue();
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_TRUE(stream->WriteAll(request.data(), request.size(), abort));
    ASSERT_TRUE(server.WaitForRequests(1));
    // The 50 ms give Read time to block, so that the abort has to wake a wait in progress.
    DelayedAbort aborter(abort, 50);
    char buffer[100];
    NetResult<size_t> got = stream->Read(buffer, sizeof buffer, abort);
    // Taken before Join, so the time spent joining does not count as abort latency.
    const uint64_t returnedAt = TickTimer::NowMs();
    aborter.Join();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.Kind(), NetErrorKind::Aborted);
    EXPECT_LE(returnedAt - aborter.AbortedAt(), kAbortBoundMs);
}

TEST(SocketTest, ReceiveTimeOutEndsASilentRead) {
    TestHttpServer server;
    server.SetSilent(true);
    AbortToken abort;
    // Only the receive time-out is short. The other two are 5 s, so an end after about 200 ms can
    // only come from the read.
    auto stream = TcpStream::Connect("127.0.0.1", server.Port(), Timeouts{5000, 5000, 200}, abort)
                      .TakeValue();
    char buffer[100];
    // Started after the connect, so only the read is measured.
    const TickTimer timer;
    NetResult<size_t> got = stream->Read(buffer, sizeof buffer, abort);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.Kind(), NetErrorKind::TimedOut) << got.Error().Text();
    // The lower bound shows that the read really waited; 10 ms below the 200 allow for coarse
    // clocks.
    EXPECT_GE(timer.ElapsedMs(), 190u);
}

TEST(SocketTest, ConnectThatNeverCompletesEndsWithin100msOfAbort) {
    // Built before the delayed abort starts, because filling the queue alone takes 200 ms or more
    // and would use up the delay.
    Blackhole blackhole;
    AbortToken abort;
    DelayedAbort aborter(abort, 200);
    NetResult<std::unique_ptr<TcpStream>> stream =
        TcpStream::ConnectTo(blackhole.Address(), LongTimeouts(), abort);
    const uint64_t returnedAt = TickTimer::NowMs();
    aborter.Join();
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.Kind(), NetErrorKind::Aborted) << stream.Error().Text();
    // Shows that the connect did not return before the abort, and keeps the unsigned subtraction
    // on the next line from wrapping.
    EXPECT_GE(returnedAt, aborter.AbortedAt());
    EXPECT_LE(returnedAt - aborter.AbortedAt(), kAbortBoundMs);
}

TEST(SocketTest, ConnectThatNeverCompletesTimesOut) {
    Blackhole blackhole;
    AbortToken abort;
    const TickTimer timer;
    // The connect limit is 300 ms and the others are 5 s, so the lower bound of 290 ms ties the
    // failure to the connect step.
    NetResult<std::unique_ptr<TcpStream>> stream = TcpStream::Connect(
        "127.0.0.1", blackhole.Address().Port(), Timeouts{300, 5000, 5000}, abort);
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.Kind(), NetErrorKind::TimedOut) << stream.Error().Text();
    EXPECT_GE(timer.ElapsedMs(), 290u);
}

// A resolver that blocks until released, as a lookup against a dead name server does.
struct HangingResolver {
    // Guards the three flags. Both sides wait on the one condition variable, so each wait checks
    // its own flag in a predicate.
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Entered = false;
    bool Released = false;
    bool Finished = false;

    // The lambda holds its own shared_ptr, which keeps the mutex and flags alive for a lookup that
    // outlasts the connect that started it. The resolver it replaces is returned so the test can
    // put it back.
    static NameResolver Install(const std::shared_ptr<HangingResolver>& self) {
        return SetNameResolver(
            [self](const std::string&, uint16_t) -> NetResult<std::vector<SocketAddress>> {
                std::unique_lock<std::mutex> lock(self->Mutex);
                self->Entered = true;
                self->Changed.notify_all();
                // Waiting releases the mutex, which lets the test thread see Entered and later set
                // Released.
                self->Changed.wait(lock, [&] { return self->Released; });
                self->Finished = true;
                self->Changed.notify_all();
                // By now the caller has given up on the lookup, so the error serves only to end
                // it.
                return NetError(NetErrorKind::NameNotResolved, "released");
            });
    }
    // The 5 s limit turns a lookup that does not start into a failure instead of a hang. The
    // ASSERT leaves only this helper.
    void WaitEntered() {
        std::unique_lock<std::mutex> lock(Mutex);
        ASSERT_TRUE(Changed.wait_for(lock, std::chrono::seconds(5), [&] { return Entered; }));
    }
    // Lets the abandoned lookup finish and waits for it.
    void ReleaseAndWait() {
        std::unique_lock<std::mutex> lock(Mutex);
        Released = true;
        Changed.notify_all();
        EXPECT_TRUE(Changed.wait_for(lock, std::chrono::seconds(5), [&] { return Finished; }));
    }
};

TEST(SocketTest, HangingNameLookupEndsWithin100msOfAbort) {
    auto resolver = std::make_shared<HangingResolver>();
    NameResolver previous = HangingResolver::Install(resolver);
    AbortToken abort;
    // The connect must run beside the test thread, which has to see the lookup start before it
    // aborts. A deferred launch would not begin until get() and WaitEntered would run out of time.
    auto result = std::async(std::launch::async, [&] {
        NetResult<std::unique_ptr<TcpStream>> stream =
            TcpStream::Connect("files.example.test", 80, LongTimeouts(), abort);
        // The clock is read inside the task, so the delay of handing the result to get() is not
        // counted.
        return std::make_pair(stream.Kind(), TickTimer::NowMs());
    });
    resolver->WaitEntered();
    const uint64_t abortedAt = TickTimer::NowMs();
    abort.Abort();
    const auto [kind, returnedAt] = result.get();
    EXPECT_EQ(kind, NetErrorKind::Aborted);
    EXPECT_LE(returnedAt - abortedAt, kAbortBoundMs);
    // The connect has returned while its lookup is still blocked. Releasing it here lets the
    // lookup end before the test does.
    resolver->ReleaseAndWait();
    SetNameResolver(previous);
}

TEST(SocketTest, HangingNameLookupTimesOutWithTheConnectTimeOut) {
    auto resolver = std::make_shared<HangingResolver>();
    NameResolver previous = HangingResolver::Install(resolver);
    AbortToken abort;
    const TickTimer timer;
    // The connect limit of 200 ms also covers the name lookup. Nothing needs to happen during the
    // wait, so the call can run on the test thread.
    NetResult<std::unique_ptr<TcpStream>> stream =
        TcpStream::Connect("files.example.test", 80, Timeouts{200, 1000, 1000}, abort);
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.Kind(), NetErrorKind::TimedOut) << stream.Error().Text();
    EXPECT_GE(timer.ElapsedMs(), 190u);
    resolver->ReleaseAndWait();
    SetNameResolver(previous);
}

TEST(SocketTest, ResolverResultsAreTriedInTurn) {
    // The first address refuses, the second listens: the connect ends up on the second.
    uint16_t deadPort = 0;
    {
        auto listener = TcpListener::Listen(SocketAddress::Parse("127.0.0.1", 0)).TakeValue();
        deadPort = listener->LocalAddress().Port();
    }
    auto listener = TcpListener::Listen(SocketAddress::Parse("::1", 0)).TakeValue();
    const uint16_t livePort = listener->LocalAddress().Port();
    // This resolver ignores its arguments and supplies complete addresses, each with its own port.
    // It captures local variables by reference, so it must be replaced before the test returns.
    NameResolver previous =
        SetNameResolver([&](const std::string&, uint16_t) -> NetResult<std::vector<SocketAddress>> {
            return std::vector<SocketAddress>{SocketAddress::Parse("127.0.0.1", deadPort),
                                              SocketAddress::Parse("::1", livePort)};
        });
    AbortToken abort;
    NetResult<std::unique_ptr<TcpStream>> stream =
        TcpStream::Connect("two.example.test", livePort, LongTimeouts(), abort);
    // Restored before the fatal check, so a failed assertion does not leave this resolver
    // installed for later tests.
    SetNameResolver(previous);
    ASSERT_TRUE(stream) << stream.Error().Text();
    EXPECT_EQ(stream.Value()->PeerAddress().Port(), livePort);

    NameResolver failing = SetNameResolver(
        [](const std::string& host, uint16_t) -> NetResult<std::vector<SocketAddress>> {
            return NetError(NetErrorKind::NameNotResolved, "no such host " + host);
        });
    NetResult<std::unique_ptr<TcpStream>> unresolved =
        TcpStream::Connect("nowhere.example.test", 80, LongTimeouts(), abort);
    SetNameResolver(previous);
    // The resolver's own error kind must come through Connect unchanged.
    EXPECT_EQ(unresolved.Kind(), NetErrorKind::NameNotResolved);
}

TEST(SocketTest, ListenerAcceptsOnlyTheExpectedPeerAddress) {
    AbortToken abort;
    auto listener = TcpListener::Listen(SocketAddress::Parse("127.0.0.1", 0)).TakeValue();
    const SocketAddress address = listener->LocalAddress();
    // An intruder from 127.0.0.2 comes first; it is closed, and the wait goes on.
    const int intruder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const SocketAddress intruderLocal = SocketAddress::Parse("127.0.0.2", 0);
    ASSERT_EQ(bind(intruder, static_cast<const sockaddr*>(intruderLocal.Data()),
                   static_cast<socklen_t>(intruderLocal.Size())),
              0);
    // The connect completes before Accept is called, which puts the intruder first in the
    // listener's queue.
    ASSERT_EQ(connect(intruder, static_cast<const sockaddr*>(address.Data()),
                      static_cast<socklen_t>(address.Size())),
              0);
    // Accept runs on its own thread because the recv below blocks until the intruder has been
    // turned away.
    auto accepted = std::async(std::launch::async, [&] {
        // The expected address has port 0 while the real client comes from a port of the kernel's
        // choosing, so only the host can be what is compared.
        return listener->Accept(5000, abort, SocketAddress::Parse("127.0.0.1", 0));
    });
    char byte = 0;
    // A close gives 0 and a reset gives -1, and both count as turned away. Returning from here
    // also proves that the intruder was dealt with before the expected peer connects.
    EXPECT_LE(recv(intruder, &byte, 1, 0), 0); // the intruder was closed
    close(intruder);
    auto expected = TcpStream::Connect("127.0.0.1", address.Port(), LongTimeouts(), abort);
    ASSERT_TRUE(expected);
    NetResult<std::unique_ptr<TcpStream>> stream = accepted.get();
    ASSERT_TRUE(stream) << stream.Error().Text();
    EXPECT_EQ(stream.Value()->PeerAddress(), expected.Value()->LocalAddress());
}

TEST(SocketTest, AcceptTimesOutAndEndsWithin100msOfAbort) {
    auto listener = TcpListener::Listen(SocketAddress::Parse("127.0.0.1", 0)).TakeValue();
    AbortToken abort;
    const TickTimer timer;
    NetResult<std::unique_ptr<TcpStream>> timedOut = listener->Accept(200, abort);
    EXPECT_EQ(timedOut.Kind(), NetErrorKind::TimedOut);
    EXPECT_GE(timer.ElapsedMs(), 190u);

    DelayedAbort aborter(abort, 50);
    // A time-out of 0 must not expire at once: the wait has to last until the abort after 50 ms,
    // or the kind would not be Aborted.
    NetResult<std::unique_ptr<TcpStream>> aborted = listener->Accept(0, abort);
    const uint64_t returnedAt = TickTimer::NowMs();
    aborter.Join();
    EXPECT_EQ(aborted.Kind(), NetErrorKind::Aborted);
    EXPECT_LE(returnedAt - aborter.AbortedAt(), kAbortBoundMs);
}

TEST(SocketTest, AbortedTokenFailsAtOnceUntilReset) {
    AbortToken abort;
    abort.Abort();
    EXPECT_TRUE(abort.IsAborted());
    auto listener = TcpListener::Listen(SocketAddress::Parse("127.0.0.1", 0)).TakeValue();
    // The listener is live, so the connect can fail only because of the token. An abort that came
    // before the call counts as much as one during it.
    EXPECT_EQ(
        TcpStream::Connect("127.0.0.1", listener->LocalAddress().Port(), LongTimeouts(), abort)
            .Kind(),
        NetErrorKind::Aborted);
    abort.Reset();
    EXPECT_FALSE(abort.IsAborted());
    // The same connect now succeeds, though nobody accepts it, because the kernel completes the
    // handshake for the listener.
    EXPECT_TRUE(
        TcpStream::Connect("127.0.0.1", listener->LocalAddress().Port(), LongTimeouts(), abort));
}

TEST(SocketAddressTest, ParsesFormatsAndComparesAddresses) {
    const SocketAddress v4 = SocketAddress::Parse("127.0.0.1", 8080);
    EXPECT_EQ(v4.Text(), "127.0.0.1:8080");
    EXPECT_EQ(v4.HostText(), "127.0.0.1");
    EXPECT_TRUE(v4.IsLoopback());
    // Brackets are accepted on input; Text adds them for IPv6 in any case.
    const SocketAddress v6 = SocketAddress::Parse("[::1]", 21);
    EXPECT_EQ(v6.Text(), "[::1]:21");
    EXPECT_TRUE(v6.IsIPv6());
    EXPECT_TRUE(v6.IsLoopback());
    // An IPv4-mapped IPv6 address counts as the same host as its IPv4 form. The ports 1 and 8080
    // differ, so SameHost leaves them out.
    EXPECT_TRUE(SocketAddress::Parse("::ffff:127.0.0.1", 1).SameHost(v4));
    EXPECT_FALSE(SocketAddress::Parse("127.0.0.2", 8080).SameHost(v4));
    EXPECT_EQ(v4.WithPort(0).Port(), 0);
    // Parse does no name lookup. A name, or an octet above 255 as on the next line, gives an empty
    // address that callers must test for.
    EXPECT_TRUE(SocketAddress::Parse("localhost", 80).IsEmpty());
    EXPECT_TRUE(SocketAddress::Parse("256.1.1.1", 80).IsEmpty());
}

} // namespace
} // namespace torvik

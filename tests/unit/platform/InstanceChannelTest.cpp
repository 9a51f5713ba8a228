/*
 * Runs several InstanceChannel objects against one scratch folder to check the single-instance
 * lock and its control socket. An Acquire that gets the lock becomes First and passes incoming
 * messages to its callback; a later one in the same folder sends its message over the socket and
 * reports what became of it. Raw sockets and a forked process play peers that hang, send malformed
 * bytes or crash. The text form of a message is checked separately, through EncodeMessage and
 * DecodeMessage.
 */
#include "platform/InstanceChannel.h"

#include "platform/ProgramLauncher.h"
#include "unit/platform/ScratchFolder.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace torvik {
namespace {

using test::ScratchFolder;

// What the first instance's callback saw (it runs on the listener thread).
class Received {
  public:
    // The callback stores through this object from another thread, so a Received must outlive the
    // channel that holds its callback.
    InstanceChannel::MessageCallback Callback() {
        return [this](const InstanceMessage& message) {
            std::lock_guard lock(mutex_);
            messages_.push_back(message);
        };
    }
    // Returns a copy, so the test can look through it while the listener thread may still be
    // appending.
    std::vector<InstanceMessage> Messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

  private:
    std::mutex mutex_;
    std::vector<InstanceMessage> messages_;
};

// The channels are locals of the test bodies and are destroyed before these members, so the folder
// and the message store outlast them.
class InstanceChannelTest : public ::testing::Test {
  protected:
    std::string Folder() const { return scratch_.Path(); }
    ScratchFolder scratch_;
    Received received_;
};

// Connects to the socket in folder and sends bytes as they are; returns the answer.
std::string SendRaw(const std::string& folder, const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = folder + "/" + InstanceChannel::kSocketName;
    // The extra byte copies the terminating zero; folder and socket name together have to fit into
    // sun_path.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        // Differs from the listener's real answers, so a failed connection cannot pass for a
        // refusal.
        return "<no connection>";
    }
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    // Shutting down only the writing side tells the listener that the request is complete and
    // leaves the reading side open for the answer. The send result is ignored and SIGPIPE
    // suppressed because a listener may refuse and close before it has read everything.
    std::string answer;
    char buffer[64];
    ssize_t n = 0;
    // recv gives 0 once the listener closes, so an answer that arrives in pieces is collected
    // whole.
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return answer;
}

TEST_F(InstanceChannelTest, SecondStartHandsItsUrlsToTheFirst) {
    InstanceChannel first(Folder());
    ASSERT_EQ(first.Acquire({}, received_.Callback()), InstanceChannel::Outcome::First)
        << first.Problem();

    // Both channels live in this process, so the lock has to exclude a second holder within one
    // process as well as between processes.
    InstanceChannel second(Folder());
    InstanceMessage message;
    message.Raise = true;
    message.Urls = {"http://127.0.0.1/a file.zip", "ftp://127.0.0.1/pub/b.iso"};
    // No callback is needed here, because this channel does not become the first.
    EXPECT_EQ(second.Acquire(message, {}), InstanceChannel::Outcome::HandedToFirst);
    EXPECT_FALSE(second.HoldsLock());

    // The answer comes after the callback has taken the message.
    const std::vector<InstanceMessage> messages = received_.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].Raise);
    EXPECT_EQ(messages[0].Urls, message.Urls);
}

TEST_F(InstanceChannelTest, PeerOfAnotherUserIsRefused) {
    InstanceChannel first(Folder());
    // Expecting the user id after our own makes our own connection look foreign, so no second
    // account is needed. It is set before Acquire starts accepting peers.
    first.SetExpectedPeerUid(static_cast<uint32_t>(::geteuid()) + 1);
    ASSERT_EQ(first.Acquire({}, received_.Callback()), InstanceChannel::Outcome::First);

    InstanceChannel second(Folder());
    InstanceMessage message;
    message.Raise = true;
    EXPECT_EQ(second.Acquire(message, {}), InstanceChannel::Outcome::FirstRefused);
    EXPECT_TRUE(received_.Messages().empty());
}

TEST_F(InstanceChannelTest, StaleSocketOfACrashedInstanceIsReplaced) {
    // A crashed instance leaves its socket file (bound, never removed) and its lock file.
    const std::string socketPath = Folder() + "/" + InstanceChannel::kSocketName;
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // bind creates the socket file and closing the descriptor does not remove it, so a path
    // remains on which nobody listens.
    ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    // The lock file is left existing but unlocked. If open fails, close gets -1 and fails too, so
    // one check covers both calls.
    ASSERT_EQ(::close(::open((Folder() + "/" + InstanceChannel::kLockName).c_str(),
                             O_CREAT | O_WRONLY, 0600)),
              0);

    InstanceChannel first(Folder());
    ASSERT_EQ(first.Acquire({}, received_.Callback()), InstanceChannel::Outcome::First)
        << first.Problem();
    InstanceMessage message;
    message.Urls = {"http://127.0.0.1/x"};
    // SendToFirst goes straight to the socket, which proves that the stale file was replaced by
    // one with a listener behind it.
    EXPECT_EQ(InstanceChannel::SendToFirst(Folder(), message, 5000),
              InstanceChannel::SendResult::Delivered);
    ASSERT_EQ(received_.Messages().size(), 1u);
    EXPECT_FALSE(received_.Messages()[0].Raise);
}

TEST_F(InstanceChannelTest, ReleasedLockLetsTheNextStartBeFirst) {
    {
        InstanceChannel first(Folder());
        ASSERT_EQ(first.Acquire({}, received_.Callback()), InstanceChannel::Outcome::First);
        first.Release();
        first.Release(); // twice is harmless
        struct stat st {};
        EXPECT_NE(::lstat(first.SocketPath().c_str(), &st), 0) << "the socket is removed";
    }
    InstanceChannel next(Folder());
    EXPECT_EQ(next.Acquire({}, received_.Callback()), InstanceChannel::Outcome::First);
}

TEST_F(InstanceChannelTest, LockHolderThatNeverListensIsReportedAsNotAnswering) {
    InstanceChannel holder(Folder());
    ASSERT_EQ(holder.TakeLock(), InstanceChannel::LockState::Taken);
    InstanceChannel second(Folder());
    // The holder took the lock without opening a socket, so the second start can neither become
    // first nor connect. The small limit keeps the test short.
    EXPECT_EQ(second.Acquire({}, {}, 200), InstanceChannel::Outcome::FirstNotAnswering);
}

TEST_F(InstanceChannelTest, MessageThatGotNoAnswerIsNotSentAgain) {
    // A holder that listens but never answers (hung): the second start gives up after one try.
    InstanceChannel holder(Folder());
    ASSERT_EQ(holder.TakeLock(), InstanceChannel::LockState::Taken);
    // Non-blocking, so that the counting loop below ends when the queue is empty instead of
    // waiting for another connection.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, holder.SocketPath().c_str(), holder.SocketPath().size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // The kernel completes connections into this queue without an accept, so the second start can
    // connect and send although nobody serves it. A queue of 8 leaves room for repeated attempts
    // to be counted.
    ASSERT_EQ(::listen(listener, 8), 0);

    InstanceChannel second(Folder());
    EXPECT_EQ(second.Acquire({}, {}, 300), InstanceChannel::Outcome::FirstNotAnswering);
    int connections = 0;
    // Each queued connection stands for one attempt. The counter goes up after the body, so the
    // failing accept that ends the loop is not counted.
    for (int fd; (fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++connections)
        ::close(fd);
    EXPECT_EQ(connections, 1);
    ::close(listener);
    ::unlink(holder.SocketPath().c_str());
}

TEST_F(InstanceChannelTest, LockEndsWithItsProcessEvenWhenAStartedProgramLivesOn) {
    // The updater we start waits until the lock is free: it must not hold a copy of it, also
    // when the instance that started it ends without releasing anything.
    // The program outlives the instance that started it; as subreaper we collect it ourselves.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t instance = ::fork();
    ASSERT_GE(instance, 0);
    // The child uses no test assertions, since failures recorded in its copy of the process would
    // be lost. It reports through the pipe instead: -1 means that the lock or the start failed,
    // and the parent checks for that below.
    if (instance == 0) {
        InstanceChannel first(Folder());
        int pid = -1;
        if (first.TakeLock() == InstanceChannel::LockState::Taken) {
            const LaunchResult child = StartProgram("/bin/sleep", {"60"});
            pid = child.Ok ? child.Pid : -1;
        }
        (void)!::write(pipeFds[1], &pid, sizeof pid);
        ::_exit(0); // no Release, no destructor: as if the process crashed
    }
    ::close(pipeFds[1]);
    // The parent has closed its own write end, so a child that dies before starting the program
    // gives a short read here instead of blocking.
    int sleeper = -1;
    ASSERT_EQ(::read(pipeFds[0], &sleeper, sizeof sleeper), static_cast<ssize_t>(sizeof sleeper));
    ::close(pipeFds[0]);
    int status = 0;
    // The instance must be gone before the lock is tried; after that only a copy held by the
    // sleeping program could keep it taken.
    ASSERT_EQ(::waitpid(instance, &status, 0), instance);
    ASSERT_GT(sleeper, 0);

    InstanceChannel next(Folder());
    EXPECT_EQ(next.TakeLock(), InstanceChannel::LockState::Taken);
    ::kill(sleeper, SIGKILL);
    // Waiting for a grandchild works because, as subreaper, this process became its parent when
    // the instance ended.
    EXPECT_EQ(::waitpid(sleeper, &status, 0), sleeper);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST_F(InstanceChannelTest, ListenerAcceptsOnlyItsTwoCommands) {
    InstanceChannel first(Folder());
    ASSERT_EQ(first.Acquire({}, received_.Callback()), InstanceChannel::Outcome::First);
    const std::string refused = "refused\n";
    // Header and end are correct here, so the unknown command alone causes the refusal.
    EXPECT_EQ(SendRaw(Folder(), "torvik-control 1\nrun /bin/sh\nend\n"), refused);
    EXPECT_EQ(SendRaw(Folder(), "hello\n"), refused);
    EXPECT_EQ(SendRaw(Folder(), "torvik-control 1\nraise\n"), refused); // no "end"
    EXPECT_EQ(SendRaw(Folder(), std::string(InstanceChannel::kMaxMessageBytes + 10, 'x')), refused);
    EXPECT_TRUE(received_.Messages().empty());
    // The same listener still serves a valid message, so the refusals before it did not stop it.
    EXPECT_EQ(SendRaw(Folder(), "torvik-control 1\nraise\nend\n"), "ok\n");
    EXPECT_EQ(received_.Messages().size(), 1u);
}

TEST_F(InstanceChannelTest, ReleaseEndsTheListenerWhileAPeerStaysSilent) {
    InstanceChannel first(Folder());
    ASSERT_EQ(first.Acquire({}, received_.Callback()), InstanceChannel::Outcome::First);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, first.SocketPath().c_str(), first.SocketPath().size() + 1);
    // This peer connects and sends nothing, so the listener may be waiting for its bytes. fd stays
    // open until Release has returned; a Release that waited for the peer would hang the test.
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    first.Release();
    EXPECT_FALSE(first.HoldsLock());
    ::close(fd);
    EXPECT_TRUE(received_.Messages().empty());
}

TEST(InstanceMessageFormat, DecodesOnlyWellFormedMessages) {
    struct Case {
        const char* Bytes;
        bool Ok;
    };
    // A header and an end with no command between them are enough. A URL runs to the end of its
    // line and may contain spaces, and the final newline is required even after "end".
    const Case cases[] = {
        {"torvik-control 1\nend\n", true},
        {"torvik-control 1\nraise\nurl http://h/a\nurl http://h/b c\nend\n", true},
        {"torvik-control 2\nend\n", false},           // unknown version
        {"torvik-control 1\nraise\n", false},         // no end
        {"torvik-control 1\nend\nraise\n", false},    // something after the end
        {"torvik-control 1\nurl \nend\n", false},     // empty URL
        {"torvik-control 1\nurl a\tb\nend\n", false}, // control character
        {"torvik-control 1\nopen /etc/passwd\nend\n", false},
        {"torvik-control 1\nend", false},
        {"", false},
    };
    for (const Case& c : cases) {
        InstanceMessage message;
        EXPECT_EQ(InstanceChannel::DecodeMessage(c.Bytes, message), c.Ok) << c.Bytes;
    }
}

TEST(InstanceMessageFormat, EncodingLeavesOutWhatTheListenerWouldRefuse) {
    InstanceMessage message;
    message.Raise = true;
    // The URL with a newline would split into a second command line, and the empty one is refused
    // by the decoder. The 70000-character one is dropped while the short one after it is kept, so
    // the encoder has to skip an unusable URL and go on rather than stop there.
    message.Urls = {"http://h/ok", "http://h/\nraise", "", std::string(70000, 'u'), "http://h/2"};
    const std::string bytes = InstanceChannel::EncodeMessage(message);
    EXPECT_LE(bytes.size(), InstanceChannel::kMaxMessageBytes);
    InstanceMessage decoded;
    ASSERT_TRUE(InstanceChannel::DecodeMessage(bytes, decoded));
    EXPECT_TRUE(decoded.Raise);
    EXPECT_EQ(decoded.Urls, (std::vector<std::string>{"http://h/ok", "http://h/2"}));
}

} // namespace
} // namespace torvik

// The browser bridge end to end without a browser: the built torvik-native-host, fed native
// messaging frames as a browser feeds them, asks a real control socket listener (the one the
// desktop program runs) for its verdict and answers. Also what the socket refuses: anything but
// "raise" and "offer URLs", oversized messages, and peers of another user.

#include "nativehost/NativeMessaging.h"
#include "platform/InstanceChannel.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace torvik::test {
namespace {

// Upper limit, in milliseconds, for one run of a child program, so 20 seconds. Both the host and
// the desktop program are waited for with it, so a hanging child fails its test instead of
// stalling the suite.
constexpr int kHostDeadlineMs = 20000;

// Native messaging puts a 32-bit length in the machine's own byte order ahead of the body, which
// is why the integer's bytes are copied as they lie in memory. The 15 bytes of {"kind":"ping"}
// become a frame of 19 bytes, starting 0F 00 00 00 on a little-endian machine.
std::string Frame(std::string_view body) {
    const auto length = static_cast<uint32_t>(body.size());
    std::string frame(reinterpret_cast<const char*>(&length), sizeof length);
    frame.append(body);
    return frame;
}

// Collects bodies until the first result other than Ok, so end of file and a broken frame both
// just end the list. A file that can't be opened gives an empty list. Callers compare the whole
// list, which makes a missing answer show up as a mismatch.
std::vector<std::string> ReadFrames(const std::string& path) {
    std::vector<std::string> bodies;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return bodies;
    std::string body;
    while (ReadNativeFrame(f, body) == FrameResult::Ok)
        bodies.push_back(body);
    std::fclose(f);
    return bodies;
}

// Connects to the socket at path, sends bytes and returns the answer ("<no connection>" when
// the connection is refused).
std::string SendRaw(const std::string& path, const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Each single send or recv may block for at most 10 seconds. A listener that never answers
    // then yields an empty string, which matches no expected answer, rather than a hang.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "<no connection>";
    }
    for (size_t sent = 0; sent < bytes.size();) {
        // send may accept only part of the bytes, so the loop goes on from what was sent.
        // MSG_NOSIGNAL turns a connection closed by the peer into an error return; without it
        // SIGPIPE would end the test process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        // A failed send doesn't end the exchange: a listener may refuse a long message before
        // taking all of it, and its answer is still read below.
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[64];
    ssize_t n = 0;
    // Reads until the peer closes the connection (0) or a timeout or error occurs (negative), and
    // keeps whatever had arrived by then. The buffer size therefore sets no limit on the answer's
    // length.
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return answer;
}

// Gives each test its own runtime folder and lets it play both ends: Listen runs the listener in
// this process, while RunHost and SendRaw act as its peers. Listen is a separate step from SetUp
// so that a test can also run the host with nobody listening.
class BrowserBridge : public ::testing::Test {
  protected:
    void SetUp() override {
        runtime_ = root_.Path() + "/runtime";
        folder_ = runtime_ + "/torvik";
        // Mode 0700 on both levels keeps other users out. The test with a peer of another user
        // depends on this for its first half and loosens the modes for its second.
        ASSERT_EQ(::mkdir(runtime_.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
    }

    // Starts the listener; catches of URLs ending in ".zip" are taken unless lateVerdicts.
    void Listen(bool lateVerdicts = false) {
        channel_ = std::make_unique<InstanceChannel>(folder_);
        // Outcome::First is required because a channel that did not become the listener would
        // leave the test talking to nobody.
        ASSERT_EQ(channel_->Acquire({},
                                    [this, lateVerdicts](const InstanceMessage& message) {
                                        std::lock_guard lock(mutex_);
                                        // Recorded before any verdict is given, so a peer that has
                                        // received its verdict can rely on the message being in
                                        // received_.
                                        received_.push_back(message);
                                        // Raises, pings and plain offers carry no verdict slot;
                                        // there is nothing to decide for them.
                                        if (!message.Verdict)
                                            return;
                                        if (lateVerdicts) {
                                            // Sharing ownership keeps the slot alive after this
                                            // callback returns, so the test can try to give a
                                            // verdict once the listener has stopped waiting.
                                            late_.push_back(message.Verdict);
                                            return;
                                        }
                                        const std::string& url = message.Urls.front();
                                        const bool zip =
                                            url.size() > 4 &&
                                            url.compare(url.size() - 4, 4, ".zip") == 0;
                                        (void)message.Verdict->Give(zip);
                                    }),
                  InstanceChannel::Outcome::First)
            << channel_->Problem();
    }

    // Runs torvik-native-host on the frames as a browser would; its answers.
    std::vector<std::string> RunHost(const std::vector<std::string>& bodies,
                                     const std::string& extra = {}) {
        const std::string input = root_.Path() + "/host-in";
        const std::string output = root_.Path() + "/host-out";
        {
            // The inner scope closes the stream, and so flushes it, before the host is started on
            // the file. Opening it truncates what an earlier RunHost in the same test left there.
            std::ofstream in(input, std::ios::binary);
            in << extra;
            for (const std::string& body : bodies)
                in << Frame(body);
        }
        ChildLaunch launch;
        launch.Program = std::string(TORVIK_BINARY_DIR) + "/src/nativehost/torvik-native-host";
        // Chrome passes the calling extension's origin as the host's first argument, and the test
        // does the same.
        launch.Args = {"chrome-extension://ocmgnikklmmdmdchjfbcgfolldmdklbm/"};
        // XDG_RUNTIME_DIR leads the host to the socket under runtime_, so it meets this test's
        // listener and not that of a desktop session.
        launch.Environment = std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime_,
                                                      "HOME=" + root_.Path(), "PATH=/usr/bin:/bin"};
        launch.InputPath = input;
        launch.OutputPath = output;
        launch.ErrorPath = root_.Path() + "/host-err";
        ChildProcess host(launch);
        EXPECT_TRUE(host.IsStarted()) << host.Error();
        const std::optional<int> status = host.Wait(kHostDeadlineMs);
        // EXPECT is used because ASSERT needs a function returning void. The comparison holds only
        // for a host that ended in time with exit code 0.
        EXPECT_EQ(status, std::optional<int>(0));
        // Read only after the wait, when a host that has exited can add no more frames.
        return ReadFrames(output);
    }

    // Returns a copy made under the lock, so a test can inspect the messages without holding
    // mutex_ while the listener may still add to them.
    std::vector<InstanceMessage> Received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

    TempFolder root_;
    std::string runtime_;
    std::string folder_;
    std::unique_ptr<InstanceChannel> channel_;
    // Guards received_ and late_, which the listener's callback fills and the test body reads.
    std::mutex mutex_;
    std::vector<InstanceMessage> received_;
    std::vector<std::shared_ptr<CatchVerdictSlot>> late_;
};

TEST_F(BrowserBridge, HostPassesTheBrowsersReportsAndAnswersWithTheVerdict) {
    Listen();
    const std::vector<std::string> answers = RunHost({
        R"({"kind":"download","url":"http://127.0.0.1:8080/files/a.zip","referrer":"http://127.0.0.1:8080/page.html","cookies":"session=s3cret; lang=de","alt":true})",
        R"({"kind":"download","url":"http://127.0.0.1:8080/index.html"})",
        R"({"kind":"offer","url":"http://127.0.0.1:8080/index.html","referrer":"http://127.0.0.1:8080/"})",
        R"({"kind":"ping"})",
    });
    // Answers come in the order of the requests. The .zip download is taken and the .html one is
    // not, yet the offer of the same .html address counts as taken, since an offer asks for no
    // verdict.
    EXPECT_EQ(answers, (std::vector<std::string>{R"({"taken":true})", R"({"taken":false})",
                                                 R"({"taken":true})", R"({"running":true})"}));
    const std::vector<InstanceMessage> received = Received();
    // The ping reaches the listener too, hence four messages. ASSERT stops the test here because
    // the lines below index up to received[3].
    ASSERT_EQ(received.size(), 4u);
    EXPECT_TRUE(received[0].FromBrowser && received[0].Catch && received[0].AltDown);
    EXPECT_FALSE(received[0].Raise);
    EXPECT_EQ(received[0].Urls, std::vector<std::string>{"http://127.0.0.1:8080/files/a.zip"});
    EXPECT_EQ(received[0].Referrer, "http://127.0.0.1:8080/page.html");
    EXPECT_EQ(received[0].Cookies, "session=s3cret; lang=de");
    // The second request had no "alt" field, which must read as false.
    EXPECT_FALSE(received[1].AltDown);
    EXPECT_TRUE(received[2].FromBrowser);
    EXPECT_FALSE(received[2].Catch);
    EXPECT_EQ(received[2].Verdict, nullptr);
    EXPECT_FALSE(received[3].FromBrowser); // the ping offers nothing
    EXPECT_TRUE(received[3].Urls.empty());
}

TEST_F(BrowserBridge, WithoutTorvikOrWithALateVerdictTheBrowserKeepsItsDownload) {
    const std::string download = R"({"kind":"download","url":"http://127.0.0.1/a.zip"})";
    // No listener exists yet, and the host must still answer each request and exit with 0.
    EXPECT_EQ(RunHost({download, R"({"kind":"ping"})"}),
              (std::vector<std::string>{R"({"taken":false})", R"({"running":false})"}));

    Listen(/*lateVerdicts=*/true);
    EXPECT_EQ(RunHost({download}), std::vector<std::string>{R"({"taken":false})"});
    // late_ is read directly here, not through a copying accessor, so the lock is taken by hand.
    std::lock_guard lock(mutex_);
    ASSERT_EQ(late_.size(), 1u);
    // The listener has answered "declined": a verdict now must not open anything.
    EXPECT_FALSE(late_[0]->Give(true));
}

TEST_F(BrowserBridge, OversizedMessagesAreRefusedWithoutHarm) {
    Listen();
    // To the host: a frame above 1 MB is skipped and answered; the next frame still counts.
    std::string huge(kMaxNativeMessageBytes + 16, ' ');
    // Eight characters replace nine, which leaves kMaxNativeMessageBytes + 15 bytes, still over
    // the limit.
    huge.replace(0, 9, R"({"url":")");
    // The second answer also proves that the host skips exactly the oversized body. If it skipped
    // too little or too much, it would take the next length from the wrong bytes.
    const std::vector<std::string> answers =
        RunHost({huge, R"({"kind":"download","url":"http://127.0.0.1/a.zip"})"});
    EXPECT_EQ(answers,
              (std::vector<std::string>{R"({"error":"request too large"})", R"({"taken":true})"}));
    // To the socket: a 1 MB message is refused, and the listener serves the next peer.
    const std::string socket = folder_ + "/" + InstanceChannel::kSocketName;
    std::string big = "torvik-control 1\nraise\n";
    // Each added line is 226 bytes and the two lines before them 23, so the loop stops after 4640
    // lines, with 1048663 bytes. The lines are well formed, which leaves the size as the ground
    // for refusal.
    while (big.size() < 1024 * 1024)
        big += "url http://127.0.0.1/" + std::string(200, 'x') + ".zip\n";
    big += "end\n";
    EXPECT_EQ(SendRaw(socket, big), "refused\n");
    EXPECT_EQ(SendRaw(socket, "torvik-control 1\nraise\nend\n"), "ok\n");
    const std::vector<InstanceMessage> received = Received();
    // Only the host's small download and the short raise arrive; neither oversized message is
    // passed on to the callback.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_TRUE(received[1].Raise);
}

TEST_F(BrowserBridge, SocketAcceptsNothingButRaiseAndOffers) {
    Listen();
    const std::string socket = folder_ + "/" + InstanceChannel::kSocketName;
    struct Case {
        const char* Name;
        const char* Message;
        const char* Answer;
    };
    // Most refused cases differ from an accepted message in one respect, such as a missing
    // "browser" line or a second URL. The accepted forms stand last and show that the refusals
    // aren't caused by the framing.
    const Case cases[] = {
        {"other command", "torvik-control 1\nquit\nend\n", "refused\n"},
        {"command with an argument", "torvik-control 1\nopen /etc/passwd\nend\n", "refused\n"},
        {"catch not from the bridge", "torvik-control 1\ncatch\nurl http://h/a.zip\nend\n",
         "refused\n"},
        {"catch of two URLs",
         "torvik-control 1\nbrowser\ncatch\nurl http://h/a.zip\nurl http://h/b.zip\nend\n",
         "refused\n"},
        {"catch that raises", "torvik-control 1\nraise\nbrowser\ncatch\nurl http://h/a.zip\nend\n",
         "refused\n"},
        {"cookies without the bridge", "torvik-control 1\ncookies a=b\nurl http://h/a.zip\nend\n",
         "refused\n"},
        {"catch taken", "torvik-control 1\nbrowser\ncatch\nurl http://h/a.zip\nend\n", "taken\n"},
        {"catch declined", "torvik-control 1\nbrowser\ncatch\nurl http://h/a.html\nend\n",
         "declined\n"},
        {"plain offer", "torvik-control 1\nurl http://h/a.html\nend\n", "ok\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(SendRaw(socket, c.Message), c.Answer);
    }
    // Just the last three cases get through to the callback: the two catches with a verdict and
    // the plain offer. A refused message must leave no trace there.
    EXPECT_EQ(Received().size(), 3u);
}

// What a process of another user gets from the socket: 'c' no connection, 'r' refused, 'o' ok.
char TryAsOtherUser(const std::string& socket, uid_t uid) {
    // The child sends its one-letter result back through this pipe.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return '?';
    // A separate process is needed because giving up root can't be undone, and the parent still
    // needs it to change modes between two tries. The child leaves through _exit, so it doesn't
    // run the test program's exit handlers on its copy.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        char result = '?';
        // The order matters: after setuid the process may no longer change its groups. If a step
        // fails, the result stays '?' and the test can't mistake a peer still running as root for
        // another user.
        if (::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0) {
            const std::string answer = SendRaw(socket, "torvik-control 1\nraise\nend\n");
            result = answer == "<no connection>" ? 'c'
                     : answer == "refused\n"     ? 'r'
                     : answer == "ok\n"          ? 'o'
                                                 : 'x';
        }
        (void)!::write(pipeFds[1], &result, 1);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    char result = '?';
    // The parent has closed its own write end, so a child that dies without writing makes read
    // return 0 instead of blocking, and the result is '?'.
    if (::read(pipeFds[0], &result, 1) != 1)
        result = '?';
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return result;
}

TEST_F(BrowserBridge, APeerOfAnotherUserCannotReachTheSocket) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a peer as another user (the uid check itself is "
                        "covered by InstanceChannelTest.PeerOfAnotherUserIsRefused)";
    Listen();
    const std::string socket = folder_ + "/" + InstanceChannel::kSocketName;
    constexpr uid_t kNobody = 65534;
    // The private folder keeps the socket out of reach.
    EXPECT_EQ(TryAsOtherUser(socket, kNobody), 'c');
    // Opened up, the socket is reachable, and the listener refuses the peer by its user id.
    ASSERT_EQ(::chmod(root_.Path().c_str(), 0755), 0);
    // Connecting needs search permission on every folder along the path. One left at 0700 would
    // give 'c' again, and the listener's own check would never be reached.
    ASSERT_EQ(::chmod(runtime_.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
    // On Linux, connecting to a Unix socket also needs write permission on the socket file.
    ASSERT_EQ(::chmod(socket.c_str(), 0777), 0);
    EXPECT_EQ(TryAsOtherUser(socket, kNobody), 'r');
    // The refused raise must not have reached the callback.
    EXPECT_TRUE(Received().empty());
}

} // namespace
} // namespace torvik::test

namespace torvik::test {
namespace {

// "Torvik --install-browser-bridge" as a user runs it, on a home with the usual browser folders.
TEST(InstallBrowserBridge, RegistersTheHostWhereEachBrowserLooksAndASecondRunChangesNothing) {
    const std::string torvik = std::string(TORVIK_BINARY_DIR) + "/src/ui/Torvik";
    if (::access(torvik.c_str(), X_OK) != 0)
        GTEST_SKIP() << "the desktop program is not built";
    TempFolder home("torvik-home");
    // These folders stand for installed browsers. Brave exists here only as a Flatpak and Firefox
    // not as a Snap, so the program has to tell the package forms apart.
    for (const char* folder : {".config/chromium", ".config/google-chrome", ".config/vivaldi",
                               ".mozilla", "snap/chromium", ".var/app/com.brave.Browser"})
        std::filesystem::create_directories(home.Path() + "/" + folder);
    auto run = [&](const std::string& name) {
        ChildLaunch launch;
        launch.Program = torvik;
        launch.Args = {"--install-browser-bridge"};
        // HOME points at the temporary folder, so the manifests are written there.
        launch.Environment = std::vector<std::string>{"HOME=" + home.Path(), "PATH=/usr/bin:/bin"};
        launch.OutputPath = home.Path() + "/" + name;
        ChildProcess program(launch);
        EXPECT_EQ(program.Wait(kHostDeadlineMs), std::optional<int>(0));
        std::ifstream in(launch.OutputPath);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string first = run("first.out");
    // The manifest is expected to hold the absolute path with symbolic links resolved, so the
    // comparison value is resolved the same way.
    const std::string host = std::filesystem::canonical(std::string(TORVIK_BINARY_DIR) +
                                                        "/src/nativehost/torvik-native-host")
                                 .string();
    struct Expected {
        const char* Browser;
        const char* Manifest;
    };
    // The manifest folders lie deeper than the folders created above, so the program has to create
    // the missing levels itself.
    const Expected found[] = {
        {"Chromium", ".config/chromium/NativeMessagingHosts"},
        {"Google Chrome", ".config/google-chrome/NativeMessagingHosts"},
        {"Vivaldi", ".config/vivaldi/NativeMessagingHosts"},
        {"Firefox", ".mozilla/native-messaging-hosts"},
        {"Chromium (Snap)", "snap/chromium/common/chromium/NativeMessagingHosts"},
        {"Brave (Flatpak)",
         ".var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser/NativeMessagingHosts"},
    };
    std::map<std::string, std::filesystem::file_time_type> stamps;
    for (const Expected& e : found) {
        SCOPED_TRACE(e.Browser);
        const std::string path = home.Path() + "/" + e.Manifest + "/torvik_native_host.json";
        EXPECT_NE(first.find(std::string(e.Browser) + ": registered (" + path + ")\n"),
                  std::string::npos)
            << first;
        std::ifstream in(path);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(text.find("\"path\": \"" + host + "\""), std::string::npos) << text;
        // Noted between the two runs, to be compared after the second.
        stamps[path] = std::filesystem::last_write_time(path);
    }
    for (const char* missing :
         {"Brave: not found", "Microsoft Edge: not found", "Firefox (Snap): not found"})
        EXPECT_NE(first.find(missing), std::string::npos) << first;

    const std::string second = run("second.out");
    // The search can't hit ": already registered (", because there the colon and space are
    // followed by "already".
    EXPECT_EQ(second.find(": registered ("), std::string::npos) << second;
    for (const Expected& e : found)
        EXPECT_NE(second.find(std::string(e.Browser) + ": already registered ("),
                  std::string::npos);
    // The output alone could claim that nothing changed; an unchanged write time shows that the
    // manifest wasn't written again.
    for (const auto& [path, stamp] : stamps)
        EXPECT_EQ(std::filesystem::last_write_time(path), stamp) << path;
}

} // namespace
} // namespace torvik::test

// FTP files opened through ProtocolFile against the fault-injecting test server and a real
// vsftpd: data channels, restart positions, the restart probe, preliminary and final replies,
// refusals with the server's text, ASCII transfers and aborts.

#include "NetTestHelpers.h"
#include "net/FtpControl.h"
#include "net/InternetSession.h"
#include "net/ProtocolFile.h"
#include "net/UrlConnection.h"
#include "support/TestFtpServer.h"
#include "support/TestPattern.h"
#include "support/VsftpdServer.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace torvik {
namespace {

using test::MatchesPattern;
using test::TestFtpFaults;
using test::TestFtpServer;

constexpr uint64_t kFileSize = 300000;
constexpr uint64_t kHugeSize = 5ull * 1024 * 1024 * 1024;

class FtpFileTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Start());
        server_.AddPatternFile("/pub/file.bin", kFileSize);
        server_.AddPatternFile("/pub/huge.bin", kHugeSize);
        server_.AddFile("/pub/readme.txt", "line one\r\nline two\r\n");
        ASSERT_EQ(session_.Open("TorvikTest/1.0", 0), InternetResult::Ok);
        session_.SetTimeouts(10000);
    }

    InternetResult Open(ProtocolFile& file, const std::string& path, int64_t position,
                        bool passive = true) {
        file.GetFtpConnection().SetPassive(passive);
        return file.Open(InternetScheme::Ftp, "127.0.0.1", "", "", server_.Port(), path, position);
    }

    // The commands whose verb is verb, in order.
    std::vector<std::string> CommandsOf(std::string_view verb) const {
        std::vector<std::string> out;
        for (const std::string& line : server_.Commands()) {
            if (line.rfind(verb, 0) == 0)
                out.push_back(line);
        }
        return out;
    }

    TestFtpServer server_;
    InternetSession session_;
};

TEST_F(FtpFileTest, FetchesAFileOverAPassiveChannelWithTheFinalReplyChecked) {
    ProtocolFile file(&session_);
    ASSERT_EQ(Open(file, "/pub/file.bin", 0), InternetResult::Ok) << file.ErrorText();
    EXPECT_EQ(file.Size(), static_cast<int64_t>(kFileSize));
    EXPECT_TRUE(file.Resumable());
    EXPECT_FALSE(file.IsAscii());
    const ReadOutcome read = ReadToEnd(file);
    EXPECT_EQ(read.Result, InternetResult::Ok);
    ASSERT_EQ(read.Data.size(), kFileSize);
    EXPECT_TRUE(MatchesPattern(0, read.Data.data(), read.Data.size()));
    EXPECT_NE(file.CurrentFile()->ResponseText().find("226"), std::string::npos);

    // Binary type, the size, the passive channel, the restart probe, then the transfer.
    const std::vector<std::string> commands = server_.Commands();
    const std::vector<std::string> expected = {"TYPE I\r\n", "SIZE /pub/file.bin\r\n",
                                               "PASV\r\n",   "REST 100\r\n",
                                               "REST 0\r\n", "RETR /pub/file.bin\r\n"};
    auto start = std::find(commands.begin(), commands.end(), "TYPE I\r\n");
    ASSERT_NE(start, commands.end());
    EXPECT_EQ(std::vector<std::string>(start, std::min(start + 6, commands.end())), expected);
}

TEST_F(FtpFileTest, FetchesAFileOverAnActiveChannel) {
    ProtocolFile file(&session_);
    ASSERT_EQ(Open(file, "/pub/file.bin", 0, false), InternetResult::Ok) << file.ErrorText();
    const ReadOutcome read = ReadToEnd(file);
    EXPECT_EQ(read.Result, InternetResult::Ok);
    ASSERT_EQ(read.Data.size(), kFileSize);
    EXPECT_TRUE(MatchesPattern(0, read.Data.data(), read.Data.size()));
    const std::vector<std::string> ports = CommandsOf("PORT ");
    ASSERT_EQ(ports.size(), 1u);
    // The PORT address is the control connection's own local address.
    EXPECT_EQ(ports[0].rfind("PORT 127,0,0,1,", 0), 0u) << ports[0];
    EXPECT_EQ("PORT " + file.GetFtpFile().PortArgument() + "\r\n", ports[0]);
    EXPECT_TRUE(CommandsOf("PASV").empty());
}

TEST_F(FtpFileTest, IgnoresTheAddressAPassiveReplyAnnounces) {
    TestFtpFaults faults;
    faults.PasvAnnouncedHost = "10.1.2.3";
    server_.SetFaults(faults);
    ProtocolFile file(&session_);
    ASSERT_EQ(Open(file, "/pub/file.bin", 0), InternetResult::Ok) << file.ErrorText();
    const ReadOutcome read = ReadToEnd(file);
    EXPECT_EQ(read.Result, InternetResult::Ok);
    EXPECT_EQ(read.Data.size(), kFileSize);
}

TEST_F(FtpFileTest, ResumesAboveFourGibibytesWithTheExactRestartPosition) {
    ProtocolFile file(&session_);
    const int64_t position = 4500000000;
    ASSERT_EQ(Open(file, "/pub/huge.bin", position), InternetResult::Ok) << file.ErrorText();
    EXPECT_EQ(file.Size(), static_cast<int64_t>(kHugeSize));
    const ReadOutcome read = ReadToEnd(file, 200000);
    ASSERT_EQ(read.Data.size(), 200000u);
    EXPECT_TRUE(MatchesPattern(position, read.Data.data(), read.Data.size()));
    EXPECT_EQ(CommandsOf("REST "), std::vector<std::string>{"REST 4500000000\r\n"});
}

TEST_F(FtpFileTest, RefusedRestartAtAPositionIsNoResumeAndFetchesNothing) {
    TestFtpFaults faults;
    faults.RefuseRest = true;
    server_.SetFaults(faults);
    ProtocolFile file(&session_);
    EXPECT_EQ(Open(file, "/pub/file.bin", 1000), InternetResult::NoResume);
    EXPECT_FALSE(file.Resumable());
    EXPECT_TRUE(CommandsOf("RETR").empty());
    EXPECT_EQ(server_.BytesSent("/pub/file.bin"), 0u);
}

TEST_F(FtpFileTest, RefusedRestartProbeMarksTheFileNotResumable) {
    TestFtpFaults faults;
    faults.RefuseRest = true;
    server_.SetFaults(faults);
    ProtocolFile file(&session_);
    ASSERT_EQ(Open(file, "/pub/file.bin", 0), InternetResult::Ok) << file.ErrorText();
    EXPECT_FALSE(file.Resumable());
    EXPECT_TRUE(CommandsOf("REST 0").empty());
    const ReadOutcome read = ReadToEnd(file);
    ASSERT_EQ(read.Data.size(), kFileSize);
    EXPECT_TRUE(MatchesPattern(0, read.Data.data(), read.Data.size()));
}

TEST_F(FtpFileTest, ReopensWithoutTheProbeWhenRestartZeroIsRefused) {
    // The server takes "REST 100" but not "REST 0": its restart marker could still stand at
    // 100, so the file must start over on a fresh control connection without the probe.
    TestFtpFaults faults;
    faults.RefuseRestZero = true;
    server_.SetFaults(faults);
    ProtocolFile file(&session_);
    ASSERT_EQ(Open(file, "/pub/file.bin", 0), InternetResult::Ok) << file.ErrorText();
    EXPECT_TRUE(file.Resumable());
    const ReadOutcome read = ReadToEnd(file);
    EXPECT_EQ(read.Result, InternetResult::Ok);
    ASSERT_EQ(read.Data.size(), kFileSize);
    EXPECT_TRUE(MatchesPattern(0, read.Data.data(), read.Data.size()));
    EXPECT_EQ(server_.SessionCount(), 2);
    EXPECT_EQ(CommandsOf("REST "), (std::vector<std::string>{"REST 100\r\n", "REST 0\r\n"}));
    EXPECT_EQ(server_.RetrCount("/pub/file.bin"), 1);
}

TEST_F(FtpFileTest, AFinalReplyOtherThanSuccessFailsTheTransferAfterTheData) {
    TestFtpFaults faults;
    faults.TransferFinalReply = "451 Local error in processing.\r\n";
    server_.SetFaults(faults);
    ProtocolFile file(&session_);
    ASSERT_EQ(Open(file, "/pub/file.bin", 0), InternetResult::Ok) << file.ErrorText();
    const ReadOutcome read = ReadToEnd(file);
    EXPECT_EQ(read.Result, InternetResult::GeneralFailure);
    EXPECT_NE(file.CurrentFile()->ResponseText().find("451"), std::string::npos);
}

TEST_F(FtpFileTest, DroppedDataIsNoCleanEnd) {
    TestFtpFaults faults;
    faults.DropDataAfter = 5000;
    server_.SetFaults(faults);
    ProtocolFile file(&session_);
    ASSERT_EQ(Open(file, "/pub/file.bin", 0), InternetResult::Ok) << file.ErrorText();
    const ReadOutcome read = ReadToEnd(file);
    EXPECT_NE(read.Result, InternetResult::Ok);
    EXPECT_LE(read.Data.size(), 5000u);
}

TEST_F(FtpFileTest, RefusedRetrieveIsNotFoundOrAServerMessageWithTheServersText) {
    // 550 says there is no such file (or no plain file of that name); other refusals are the
    // server's own explanation.
    const struct {
        const char* Reply;
        InternetResult Expected;
    } cases[] = {{"550 No such file.\r\n", InternetResult::NotFound},
                 {"553 Not allowed.\r\n", InternetResult::ServerMessage},
                 {"450 Try later.\r\n", InternetResult::ServerMessage}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Reply);
        server_.SetReply("RETR", c.Reply);
        ProtocolFile file(&session_);
        EXPECT_EQ(Open(file, "/pub/file.bin", 0), c.Expected);
        EXPECT_EQ(file.ErrorText(), c.Reply);
    }
}

TEST_F(FtpFileTest, RefusedLoginKeepsTheWholeExplanation) {
    server_.RequireLogin("alice", "right");
    server_.SetLoginRefusal("530-Login incorrect.\r\n530 Only alice may enter.\r\n");
    ProtocolFile file(&session_);
    EXPECT_EQ(file.Open(InternetScheme::Ftp, "127.0.0.1", "alice", "wrong", server_.Port(),
                        "/pub/file.bin", 0),
              InternetResult::AccessDenied);
    EXPECT_EQ(file.ErrorText(), "530-Login incorrect.\r\n530 Only alice may enter.\r\n");

    ProtocolFile good(&session_);
    EXPECT_EQ(good.Open(InternetScheme::Ftp, "127.0.0.1", "alice", "right", server_.Port(),
                        "/pub/file.bin", 0),
              InternetResult::Ok)
        << good.ErrorText();
}

TEST_F(FtpFileTest, SizeIsUnknownWhenTheServerRefusesIt) {
    TestFtpFaults faults;
    faults.RefuseSize = true;
    server_.SetFaults(faults);
    ProtocolFile file(&session_);
    ASSERT_EQ(Open(file, "/pub/file.bin", 0), InternetResult::Ok) << file.ErrorText();
    EXPECT_EQ(file.Size(), kSizeUnknown);
    EXPECT_EQ(ReadToEnd(file).Data.size(), kFileSize);
}

TEST_F(FtpFileTest, SendsPathsDecodedAndNeverALineBreak) {
    server_.AddFile("/pub/my file.txt", "hello");
    ProtocolFile file(&session_);
    ASSERT_EQ(Open(file, "/pub/my%20file.txt", 0), InternetResult::Ok) << file.ErrorText();
    EXPECT_EQ(ReadToEnd(file).Data, "hello");
    EXPECT_EQ(CommandsOf("RETR"), std::vector<std::string>{"RETR /pub/my file.txt\r\n"});

    ProtocolFile injected(&session_);
    EXPECT_EQ(Open(injected, "/pub/a%0D%0ADELE%20x", 0), InternetResult::BadUrl);
    for (const std::string& line : server_.Commands())
        EXPECT_EQ(line.find("DELE"), std::string::npos) << line;
}

TEST_F(FtpFileTest, AsciiTransfersAreNeverProbedOrResumed) {
    ProtocolFile file(&session_);
    ASSERT_EQ(file.GetFtpFile().SetTransferType(FtpTransferType::Ascii), InternetResult::Ok);
    ASSERT_EQ(Open(file, "/pub/readme.txt", 0), InternetResult::Ok) << file.ErrorText();
    EXPECT_TRUE(file.IsAscii());
    EXPECT_FALSE(file.Resumable());
    // The length of a converted stream is unknown: SIZE is not even asked.
    EXPECT_EQ(file.Size(), kSizeUnknown);
    EXPECT_EQ(ReadToEnd(file).Data, "line one\nline two\n");
    EXPECT_EQ(CommandsOf("TYPE "), std::vector<std::string>{"TYPE A\r\n"});
    EXPECT_TRUE(CommandsOf("REST").empty());
    EXPECT_TRUE(CommandsOf("SIZE").empty());

    ProtocolFile resumed(&session_);
    ASSERT_EQ(resumed.GetFtpFile().SetTransferType(FtpTransferType::Ascii), InternetResult::Ok);
    EXPECT_EQ(Open(resumed, "/pub/readme.txt", 5), InternetResult::NoResume);
    EXPECT_TRUE(CommandsOf("REST").empty());
    EXPECT_EQ(server_.RetrCount("/pub/readme.txt"), 1);

    EXPECT_EQ(file.GetFtpFile().SetTransferType(FtpTransferType::ByExtension),
              InternetResult::BadParameter);
}

TEST_F(FtpFileTest, AsciiLineEndsArriveInTheLocalFormWhateverTheReadSizes) {
    // CR LF pairs split across reads, lone CRs and a CR at the very end.
    server_.AddFile("/pub/mixed.txt", "a\r\nb\rc\r\r\nd\r\n\r\ne\r");
    const std::string local = "a\nb\rc\r\nd\n\ne\r";
    for (const size_t bufferSize : {size_t{1}, size_t{2}, size_t{3}, size_t{64}}) {
        SCOPED_TRACE(bufferSize);
        ProtocolFile file(&session_);
        ASSERT_EQ(file.GetFtpFile().SetTransferType(FtpTransferType::Ascii), InternetResult::Ok);
        ASSERT_EQ(Open(file, "/pub/mixed.txt", 0), InternetResult::Ok) << file.ErrorText();
        std::string data;
        std::vector<char> buffer(bufferSize);
        InternetResult result = InternetResult::Ok;
        for (size_t got = 1; result == InternetResult::Ok && got != 0;) {
            result = file.Read(buffer.data(), buffer.size(), got);
            data.append(buffer.data(), got);
        }
        EXPECT_EQ(result, InternetResult::Ok);
        EXPECT_EQ(data, local);
    }
}

TEST_F(FtpFileTest, OpeningFtpLeavesTheHttpSideUntouched) {
    ProtocolFile file(&session_);
    ASSERT_EQ(Open(file, "/pub/file.bin", 0), InternetResult::Ok) << file.ErrorText();
    EXPECT_FALSE(file.GetHttpConnection().IsConnected());
    EXPECT_EQ(file.GetHttpConnection().HostName(), "");
    EXPECT_EQ(file.CurrentFile(), &file.GetFtpFile());
}

TEST_F(FtpFileTest, AbortEndsAReadBlockedOnStalledData) {
    TestFtpFaults faults;
    faults.StallDataAfter = 1000;
    server_.SetFaults(faults);
    ProtocolFile file(&session_);
    ASSERT_EQ(Open(file, "/pub/file.bin", 0), InternetResult::Ok) << file.ErrorText();
    const ReadOutcome first = ReadToEnd(file, 1000);
    ASSERT_EQ(first.Data.size(), 1000u);
    const AbortTiming timing = ReadUntilAborted(file);
    EXPECT_EQ(timing.Result, InternetResult::ConnectionAborted);
    EXPECT_GE(timing.MsBlocked, static_cast<uint64_t>(kLetItBlockMs)); // it really waited
    EXPECT_LT(timing.MsAfterAbort, kAbortBoundMs);
}

TEST_F(FtpFileTest, AbortEndsAnOpenWaitingForASilentServer) {
    TestFtpFaults faults;
    faults.Silent = true;
    server_.SetFaults(faults);
    ProtocolFile file(&session_);
    const AbortTiming timing = OpenUntilAborted(file, [&] {
        return file.Open(InternetScheme::Ftp, "127.0.0.1", "", "", server_.Port(), "/pub/file.bin",
                         0);
    });
    EXPECT_EQ(timing.Result, InternetResult::ConnectionAborted);
    EXPECT_GE(timing.MsBlocked, static_cast<uint64_t>(kLetItBlockMs)); // it really waited
    EXPECT_LT(timing.MsAfterAbort, kAbortBoundMs);
}

TEST_F(FtpFileTest, AnUnusablePassiveReplyIsASocketError) {
    const char* const replies[] = {
        "227 Entering Passive Mode (127,0,0,1,4).\r\n",     // five numbers
        "227 Entering Passive Mode (127,0,0,1,256,1).\r\n", // an octet above 255
        "227 Entering Passive Mode (127,0,0,1,0,0).\r\n",   // port 0
        "227 Nothing here.\r\n",
    };
    for (const char* reply : replies) {
        server_.SetReply("PASV", reply);
        ProtocolFile file(&session_);
        EXPECT_EQ(Open(file, "/pub/file.bin", 0), InternetResult::SocketError) << reply;
    }
    server_.SetReply("PASV", "500 Passive mode refused.\r\n");
    ProtocolFile refused(&session_);
    EXPECT_EQ(Open(refused, "/pub/file.bin", 0), InternetResult::ServerMessage);
    EXPECT_EQ(refused.ErrorText(), "500 Passive mode refused.\r\n");
}

TEST_F(FtpFileTest, AbortRacingTheOwnersReadsAndDestructionIsSafe) {
    // The owner reads and destroys while another thread aborts at some moment of it; the
    // sanitizers watch for a descriptor or a member used after its end.
    for (int round = 0; round < 20; ++round) {
        auto file = std::make_unique<ProtocolFile>(&session_);
        ASSERT_EQ(Open(*file, "/pub/file.bin", 0), InternetResult::Ok) << file->ErrorText();
        std::atomic<bool> started{false};
        std::thread aborter([&] {
            while (!started.load())
                std::this_thread::yield();
            for (int i = 0; i < round * 50; ++i)
                std::this_thread::yield();
            file->Abort();
        });
        started = true;
        const ReadOutcome read = ReadToEnd(*file);
        aborter.join();
        EXPECT_TRUE(MatchesPattern(0, read.Data.data(), read.Data.size()));
        file.reset();
    }
}

TEST_F(FtpFileTest, UrlConnectionPrefersAnExplicitLoginAndKeepsRefusals) {
    server_.RequireLogin("bob", "pw");
    server_.AddFolder("/pub/sub");
    UrlConnection connection;
    connection.SetSession(&session_);
    const std::string url =
        "ftp://alice:wrong@127.0.0.1:" + std::to_string(server_.Port()) + "/pub/";
    ASSERT_EQ(connection.Connect(url, "bob", "pw", server_.Port()), InternetResult::Ok);
    EXPECT_TRUE(connection.IsFtp());
    EXPECT_EQ(connection.GetFtpConnection().UserName(), "bob");
    EXPECT_EQ(connection.HostName(), "127.0.0.1");
    EXPECT_FALSE(connection.GetHttpConnection().IsConnected());
    EXPECT_EQ(connection.GetFtpConnection().ChangeDirectory("/pub/sub"), InternetResult::Ok);
    EXPECT_EQ(connection.GetFtpConnection().ChangeDirectory("/nowhere"),
              InternetResult::ServerMessage);
    EXPECT_EQ(connection.GetFtpConnection().LastResponse().rfind("550", 0), 0u);

    UrlConnection fromUrl;
    fromUrl.SetSession(&session_);
    EXPECT_EQ(fromUrl.Connect(url, "", "", server_.Port()), InternetResult::AccessDenied);
    EXPECT_EQ(fromUrl.Connect("gopher://127.0.0.1/", "", "", 70), InternetResult::BadUrl);
}

TEST(ChooseAsciiTransfer, FollowsTheTypeAndTheExtensionList) {
    const char* const exts = "txt htm html shtml";
    constexpr FtpTransferType kByExtension = FtpTransferType::ByExtension;
    EXPECT_TRUE(ChooseAsciiTransfer(kByExtension, "/docs/INDEX.HTML", exts));
    EXPECT_TRUE(ChooseAsciiTransfer(kByExtension, "/a.txt", exts));
    EXPECT_FALSE(ChooseAsciiTransfer(kByExtension, "/pub/file.zip", exts));
    EXPECT_FALSE(ChooseAsciiTransfer(kByExtension, "/readme", exts));
    EXPECT_FALSE(ChooseAsciiTransfer(kByExtension, ".txt", exts));
    EXPECT_FALSE(ChooseAsciiTransfer(kByExtension, "/a.htmlx", exts));
    EXPECT_TRUE(ChooseAsciiTransfer(kByExtension, "/trailing.", "txt  htm")); // an empty word
    EXPECT_TRUE(ChooseAsciiTransfer(FtpTransferType::Ascii, "/file.zip", exts));
    EXPECT_FALSE(ChooseAsciiTransfer(FtpTransferType::Binary, "/a.txt", exts));
    // A stored number no type has goes as binary.
    EXPECT_FALSE(ChooseAsciiTransfer(static_cast<FtpTransferType>(7), "/a.txt", exts));
}

class VsftpdFileTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!test::VsftpdServer::IsAvailable())
            GTEST_SKIP() << "vsftpd is not installed (scripts/install-deps.sh test installs it)";
        ASSERT_TRUE(server_.Start()) << server_.Error();
        ASSERT_TRUE(server_.WritePatternFile("data/file.bin", 2000000)) << server_.Error();
        ASSERT_EQ(session_.Open("TorvikTest/1.0", 0), InternetResult::Ok);
        session_.SetTimeouts(10000);
    }

    test::VsftpdServer server_;
    InternetSession session_;
};

TEST_F(VsftpdFileTest, FetchesAndResumesPassiveAndActive) {
    for (const bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        ProtocolFile whole(&session_);
        whole.GetFtpConnection().SetPassive(passive);
        ASSERT_EQ(whole.Open(InternetScheme::Ftp, "127.0.0.1", "", "", server_.Port(),
                             "/data/file.bin", 0),
                  InternetResult::Ok)
            << whole.ErrorText();
        EXPECT_EQ(whole.Size(), 2000000);
        EXPECT_TRUE(whole.Resumable());
        const ReadOutcome all = ReadToEnd(whole);
        EXPECT_EQ(all.Result, InternetResult::Ok);
        ASSERT_EQ(all.Data.size(), 2000000u);
        EXPECT_TRUE(MatchesPattern(0, all.Data.data(), all.Data.size()));

        ProtocolFile middle(&session_);
        middle.GetFtpConnection().SetPassive(passive);
        ASSERT_EQ(middle.Open(InternetScheme::Ftp, "127.0.0.1", "", "", server_.Port(),
                              "/data/file.bin", 1234567),
                  InternetResult::Ok)
            << middle.ErrorText();
        const ReadOutcome rest = ReadToEnd(middle);
        EXPECT_EQ(rest.Result, InternetResult::Ok);
        ASSERT_EQ(rest.Data.size(), 2000000u - 1234567u);
        EXPECT_TRUE(MatchesPattern(1234567, rest.Data.data(), rest.Data.size()));
    }
}

TEST_F(VsftpdFileTest, MissingFileIsNotFoundWithTheServersText) {
    ProtocolFile file(&session_);
    file.GetFtpConnection().SetPassive(true);
    EXPECT_EQ(
        file.Open(InternetScheme::Ftp, "127.0.0.1", "", "", server_.Port(), "/data/missing.bin", 0),
        InternetResult::NotFound);
    EXPECT_EQ(file.ErrorText().rfind("550", 0), 0u) << file.ErrorText();
}

} // namespace
} // namespace torvik

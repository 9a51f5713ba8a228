// The FTP wire layer against the fault-injecting test server: data channels, restart
// positions, reply handling, refused input, aborts and listing limits.

#include "net/FtpControl.h"

#include "common/TickTimer.h"
#include "support/TestFtpServer.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace torvik {
namespace {

using test::TestFtpFaults;
using test::TestFtpServer;

constexpr uint64_t kFourGiB = 4ull * 1024 * 1024 * 1024;
constexpr uint64_t kMiB = 1024 * 1024;

// Uses one bound for all three waits, so a test that needs a quick or a practically endless
// time-out passes a single number.
Timeouts TestTimeouts(int ms = 10000) {
    return Timeouts{ms, ms, ms};
}

// Reads a transfer to its end (or until limit bytes): the status of the last read.
FtpStatus ReadTransfer(FtpControlConnection& ftp, AbortToken& abort, std::string& data,
                       size_t limit = SIZE_MAX) {
    // One buffer of 1 MiB is reused for every read; the bytes are collected in data, which the
    // caller should hand over empty, since its size counts towards limit.
    std::vector<char> buffer(kMiB);
    while (data.size() < limit) {
        // Asking for no more than the rest up to limit makes data end exactly there. With a limit
        // of 1000 the first request is for 1000 bytes, not for the whole buffer.
        const size_t want = std::min(buffer.size(), limit - data.size());
        FtpResult<size_t> got = ftp.ReadData(buffer.data(), want, abort);
        if (!got)
            return got.Status();
        // Zero bytes mean the regular end: ReadData reports a bad final reply as a status instead,
        // so Ok here also says that the server confirmed the transfer.
        if (got.Value() == 0)
            return FtpStatus::Ok();
        data.append(buffer.data(), got.Value());
    }
    // The limit was reached. The transfer is still open and its final reply not yet taken, so the
    // caller has to abandon it or let the connection go.
    return FtpStatus::Ok();
}

// Compares whole lines as the server received them, so line has to include its CR LF.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Each test gets its own server, so command counts start at zero. abort_ is shared by all calls of
// a test and stays aborted until it is reset.
class FtpControlTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server_.Start()); }

    // Without a user name the connection logs in anonymously, as LogsInAnonymouslyWithoutAUserName
    // checks.
    FtpStatus Connect(FtpControlConnection& ftp, const Timeouts& timeouts = TestTimeouts(),
                      const std::string& user = "", const std::string& password = "") {
        return ftp.Connect("127.0.0.1", server_.Port(), user, password, timeouts, abort_);
    }

    TestFtpServer server_;
    AbortToken abort_;
};

// Every data check below relies on the generated files telling offsets apart.
TEST(TestFtpPattern, DiffersAtEveryPlausibleOffsetError) {
    // The third block starts 3 bytes below 4 GiB and runs across the border, so a generator that
    // counts in 32 bits would be found out there.
    for (uint64_t offset : {uint64_t{0}, uint64_t{65520}, kFourGiB - 3, kFourGiB + 12345}) {
        std::vector<char> block(200000);
        test::FillPattern(offset, block.data(), block.size());
        for (size_t i = 0; i < block.size(); ++i)
            ASSERT_EQ(static_cast<uint8_t>(block[i]), test::PatternByte(offset + i)) << offset + i;
        EXPECT_TRUE(test::MatchesPattern(offset, block.data(), block.size()));
        // The pattern must not repeat at any of these distances. The last is the mistake that a
        // position cut to 32 bits makes: without this check, data from 4 GiB too low could pass
        // for the right data.
        for (uint64_t error : {uint64_t{1}, uint64_t{65521}, uint64_t{1} << 20, kFourGiB})
            EXPECT_FALSE(test::MatchesPattern(offset + error, block.data(), block.size()))
                << offset << " + " << error;
    }
}

TEST_F(FtpControlTest, RetrievesTheFileBytesOverPassiveAndActiveChannels) {
    // 3 MiB + 17 bytes is 3145745, which takes several reads of ReadTransfer's 1 MiB buffer and
    // ends in an uneven rest.
    server_.AddPatternFile("/pub/pattern.bin", 3 * kMiB + 17);
    server_.AddFile("/pub/small.txt", "hello, world\r\n");
    for (bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        FtpControlConnection ftp;
        ASSERT_TRUE(Connect(ftp));
        ftp.SetDataOptions(FtpDataOptions{passive, false});
        ASSERT_TRUE(ftp.SetType(FtpTransferType::Binary, abort_));

        ASSERT_TRUE(ftp.Retrieve("/pub/pattern.bin", 0, abort_));
        std::string data;
        ASSERT_TRUE(ReadTransfer(ftp, abort_, data));
        ASSERT_EQ(data.size(), 3 * kMiB + 17);
        EXPECT_TRUE(test::MatchesPattern(0, data.data(), data.size()));
        // Reading to the end also took the server's final reply. Had it been left in the stream,
        // the next command would get it as its own answer.
        EXPECT_EQ(ftp.LastReply().Code, 226);

        // A relative name counts from the current folder, which is still the root after the login.
        // Once the folder is changed to /pub, the same name is found.
        ASSERT_TRUE(ftp.Retrieve("small.txt", 0, abort_).IsRefused()); // not in the folder
        ASSERT_TRUE(ftp.ChangeDirectory("/pub", abort_));
        ASSERT_TRUE(ftp.Retrieve("small.txt", 0, abort_));
        data.clear();
        ASSERT_TRUE(ReadTransfer(ftp, abort_, data));
        EXPECT_EQ(data, "hello, world\r\n");
        ftp.Quit(abort_);
    }
    const std::vector<std::string> commands = server_.Commands();
    EXPECT_TRUE(Contains(commands, "PASV\r\n"));
    EXPECT_TRUE(Contains(commands, "TYPE I\r\n"));
    EXPECT_TRUE(Contains(commands, "RETR /pub/pattern.bin\r\n"));
    EXPECT_EQ(server_.CommandCount("PORT"), 3u); // the refused RETR had its channel too
    // One complete retrieval in each of the two modes: nothing was fetched twice behind the
    // caller's back.
    EXPECT_EQ(server_.RetrCount("/pub/pattern.bin"), 2);
}

TEST_F(FtpControlTest, ActiveModeAnnouncesTheControlSocketsLocalAddress) {
    server_.AddFile("/a", "x");
    FtpControlConnection ftp;
    ASSERT_TRUE(Connect(ftp));
    ftp.SetDataOptions(FtpDataOptions{false, false});
    ASSERT_TRUE(ftp.Retrieve("/a", 0, abort_));
    const std::string argument = ftp.LastPortArgument();
    // A PORT argument is six numbers, four for the address and two for the port. The address is
    // known, as the control connection runs over loopback, but the port is chosen anew each time,
    // so only the beginning can be compared.
    EXPECT_EQ(argument.rfind("127,0,0,1,", 0), 0u) << argument;
    EXPECT_TRUE(Contains(server_.Commands(), "PORT " + argument + "\r\n"));
    std::string data;
    EXPECT_TRUE(ReadTransfer(ftp, abort_, data));
    EXPECT_EQ(data, "x");
}

TEST_F(FtpControlTest, RestartsAboveFourGiBWithTheWholePosition) {
    const uint64_t size = kFourGiB + 256 * kMiB; // more than any socket buffer holds
    // The position is 4294979641. Cut to 32 bits it would be 12345, and the pattern check below
    // would see the difference.
    const uint64_t position = kFourGiB + 12345;
    server_.AddPatternFile("/big.iso", size);
    FtpControlConnection ftp;
    ASSERT_TRUE(Connect(ftp));
    FtpResult<uint64_t> remoteSize = ftp.Size("/big.iso", abort_);
    ASSERT_TRUE(remoteSize);
    EXPECT_EQ(remoteSize.Value(), size);

    ASSERT_TRUE(ftp.Retrieve("/big.iso", position, abort_));
    std::string data;
    ASSERT_TRUE(ReadTransfer(ftp, abort_, data, kMiB));
    ASSERT_EQ(data.size(), kMiB);
    EXPECT_TRUE(test::MatchesPattern(position, data.data(), data.size()));
    // The position is written out in digits so that the test does not repeat the arithmetic it is
    // meant to check.
    EXPECT_TRUE(Contains(server_.Commands(), "REST 4294979641\r\n"));

    // Leaving the transfer early: the server's final reply is taken before the next command.
    ftp.AbandonTransfer();
    // An answer of "/" proves that the replies are still in step: a leftover final reply of the
    // transfer would have been read as the answer to this command.
    FtpResult<std::string> folder = ftp.CurrentDirectory(abort_);
    ASSERT_TRUE(folder) << folder.Status().Text();
    EXPECT_EQ(folder.Value(), "/");
    // Some 256 MiB were left to send, so a smaller count shows that the transfer was really cut
    // short and not read to its end in silence.
    EXPECT_LT(server_.BytesSent("/big.iso"), size - position);
}

TEST_F(FtpControlTest, ConnectsPassiveDataToTheControlPeerWhateverThePasvReplyNames) {
    server_.AddFile("/f", "data");
    TestFtpFaults faults;
    // Another address of this machine: a client that trusted the reply would be refused there.
    faults.PasvAnnouncedHost = "127.1.2.3";
    server_.SetFaults(faults);
    FtpControlConnection ftp;
    ASSERT_TRUE(Connect(ftp));
    ASSERT_TRUE(ftp.Retrieve("/f", 0, abort_));
    std::string data;
    ASSERT_TRUE(ReadTransfer(ftp, abort_, data));
    EXPECT_EQ(data, "data");
    // The address from the reply is kept for whoever asks, but the data above came from the peer
    // of the control connection.
    EXPECT_EQ(ftp.LastAnnouncedAddress(), "127.1.2.3");
}

TEST_F(FtpControlTest, RefusesPassiveRepliesThatNameNoUsableAddress) {
    // In order: an address part above 255, a port part above 255, port 0, five numbers instead of
    // six, and no numbers at all. A port is first * 256 + second, so 1,256 would give 512 if the
    // range of the parts went unchecked.
    const char* replies[] = {
        "227 Entering Passive Mode (127,0,0,256,4,4).\r\n",
        "227 Entering Passive Mode (127,0,0,1,1,256).\r\n",
        "227 Entering Passive Mode (127,0,0,1,0,0).\r\n",
        "227 Entering Passive Mode (127,0,0,1,4).\r\n",
        "227 Entering Passive Mode.\r\n",
    };
    server_.AddFile("/f", "data");
    FtpControlConnection ftp;
    ASSERT_TRUE(Connect(ftp));
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        server_.SetReply("PASV", reply);
        // The data channel is opened directly, so a failure here stems from the PASV reply and not
        // from a RETR.
        FtpStatus opened = ftp.OpenDataChannel(abort_);
        ASSERT_EQ(opened.Kind(), FtpStatusKind::NetFailure);
        EXPECT_EQ(opened.Error().Kind, NetErrorKind::ProtocolError);
        EXPECT_FALSE(ftp.IsTransferOpen());
    }
    server_.SetReply("PASV", "");
    EXPECT_TRUE(ftp.Retrieve("/f", 0, abort_)); // the connection is still good
}

TEST_F(FtpControlTest, UsesEpsvWhenPreferredAndPasvWhenEpsvIsRefused) {
    server_.AddFile("/f", "data");
    for (bool refuseEpsv : {false, true}) {
        SCOPED_TRACE(refuseEpsv ? "EPSV refused" : "EPSV answered");
        TestFtpFaults faults;
        faults.RefuseEpsv = refuseEpsv;
        server_.SetFaults(faults);
        FtpControlConnection ftp;
        ASSERT_TRUE(Connect(ftp));
        ftp.SetDataOptions(FtpDataOptions{true, true});
        // The server counts over both rounds, so the second round has to subtract what was there
        // before.
        const size_t pasvBefore = server_.CommandCount("PASV");
        ASSERT_TRUE(ftp.Retrieve("/f", 0, abort_));
        std::string data;
        ASSERT_TRUE(ReadTransfer(ftp, abort_, data));
        EXPECT_EQ(data, "data");
        // PASV comes into play only after a refused EPSV: none in the first round, one in the
        // second.
        EXPECT_EQ(server_.CommandCount("PASV") - pasvBefore, refuseEpsv ? 1u : 0u);
    }
    // One attempt per connection, two in all: a refused EPSV is not repeated.
    EXPECT_EQ(server_.CommandCount("EPSV"), 2u);
}

TEST_F(FtpControlTest, ActiveModeTakesOnlyTheServersConnection) {
    server_.AddPatternFile("/f", 100000);
    TestFtpFaults faults;
    faults.ActiveIntruderFrom = "127.0.0.2";
    server_.SetFaults(faults);
    FtpControlConnection ftp;
    ASSERT_TRUE(Connect(ftp));
    ftp.SetDataOptions(FtpDataOptions{false, false});
    FtpStatus started = ftp.Retrieve("/f", 0, abort_);
    ASSERT_TRUE(started) << started.Text();
    std::string data;
    ASSERT_TRUE(ReadTransfer(ftp, abort_, data));
    ASSERT_EQ(data.size(), 100000u);
    EXPECT_TRUE(test::MatchesPattern(0, data.data(), data.size()));
    EXPECT_TRUE(server_.IntruderWasRefused());

    // Only a stranger ever calls: the transfer fails once the connect time-out has passed.
    faults.ActiveIntruderFrom.clear();
    // Now the data connection itself comes from an address that is not the control peer's, so no
    // acceptable caller ever arrives.
    faults.ActiveConnectFrom = "127.0.0.2";
    server_.SetFaults(faults);
    FtpControlConnection other;
    // 500 ms instead of the usual 10 seconds, since this case has to sit out the whole time-out.
    ASSERT_TRUE(Connect(other, TestTimeouts(500)));
    other.SetDataOptions(FtpDataOptions{false, false});
    FtpStatus stranger = other.Retrieve("/f", 0, abort_);
    ASSERT_EQ(stranger.Kind(), FtpStatusKind::NetFailure);
    EXPECT_EQ(stranger.Error().Kind, NetErrorKind::TimedOut);
    EXPECT_FALSE(other.IsTransferOpen());
}

TEST_F(FtpControlTest, JudgesATransferByItsFinalReplyAfterTheData) {
    struct Case {
        const char* FinalReply;
        bool Succeeds;
    };
    // Only 226 and 250 confirm a transfer. "200 Whatever." is a positive reply too but not one
    // that ends a transfer, so it counts as a refusal. The last case checks that a reply of two
    // lines is judged as one.
    const Case cases[] = {
        {"226 Transfer complete.\r\n", true},
        {"250 Requested file action okay, completed.\r\n", true},
        {"451 Local error in processing.\r\n", false},
        {"426 Connection closed; transfer aborted.\r\n", false},
        {"200 Whatever.\r\n", false},
        {"226-Transfer complete.\r\n226 Two lines.\r\n", true},
    };
    server_.AddPatternFile("/f", 200000);
    FtpControlConnection ftp;
    ASSERT_TRUE(Connect(ftp));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.FinalReply);
        TestFtpFaults faults;
        faults.TransferFinalReply = c.FinalReply;
        server_.SetFaults(faults);
        ASSERT_TRUE(ftp.Retrieve("/f", 0, abort_));
        // At this point the server has only announced the data with a 1xx reply; the verdict comes
        // after the last byte.
        EXPECT_TRUE(ftp.LastReply().IsPreliminary());
        std::string data;
        FtpStatus end = ReadTransfer(ftp, abort_, data);
        EXPECT_EQ(data.size(), 200000u); // all data arrived either way
        EXPECT_EQ(end.IsOk(), c.Succeeds);
        if (!c.Succeeds) {
            ASSERT_TRUE(end.IsRefused());
            // The caller gets the server's words unchanged, CR LF included, so they can be shown
            // or logged as they came.
            EXPECT_EQ(end.Reply().Text, c.FinalReply);
        }
        EXPECT_EQ(ftp.LastReplyText(), c.FinalReply);
    }
}

TEST_F(FtpControlTest, NeverCountsADroppedDataChannelAsComplete) {
    server_.AddPatternFile("/f", 5 * kMiB);
    TestFtpFaults faults;
    // The channel closes after 1000000 of 5242880 bytes. To the receiver a closed channel looks
    // just like the end of a file, so only the final reply can tell a broken transfer from a
    // finished one.
    faults.DropDataAfter = 1000000;
    server_.SetFaults(faults);
    FtpControlConnection ftp;
    ASSERT_TRUE(Connect(ftp));
    ASSERT_TRUE(ftp.Retrieve("/f", 0, abort_));
    std::string data;
    FtpStatus end = ReadTransfer(ftp, abort_, data);
    EXPECT_EQ(data.size(), 1000000u);
    EXPECT_TRUE(test::MatchesPattern(0, data.data(), data.size()));
    // The bytes that did arrive are kept and right, but the end is reported as refused with the
    // server's 426. The control connection survives and can serve another attempt.
    ASSERT_TRUE(end.IsRefused());
    EXPECT_EQ(end.Reply().Code, 426);
    EXPECT_TRUE(ftp.IsConnected());
}

// The fault the program's REST probe must survive: "REST 100" accepted, "REST 0" refused,
// and the transfer starts at byte 100.
TEST_F(FtpControlTest, TestServerKeepsTheProbePositionWhenRestZeroIsRefused) {
    server_.AddPatternFile("/f", 1000);
    TestFtpFaults faults;
    faults.RefuseRestZero = true;
    server_.SetFaults(faults);
    FtpControlConnection ftp;
    ASSERT_TRUE(Connect(ftp));
    // The steps of a retrieval are made one by one here, because Retrieve takes a single position
    // and could not send two REST commands before the RETR.
    ASSERT_TRUE(ftp.OpenDataChannel(abort_));
    ASSERT_TRUE(ftp.Restart(100, abort_));
    FtpStatus zero = ftp.Restart(0, abort_);
    ASSERT_TRUE(zero.IsRefused());
    ASSERT_TRUE(ftp.IsTransferOpen()); // a command between PASV and RETR keeps the channel
    ASSERT_TRUE(ftp.StartTransfer("RETR /f", abort_));
    std::string data;
    ASSERT_TRUE(ReadTransfer(ftp, abort_, data));
    // 900 bytes starting at offset 100: the refused "REST 0" left the earlier position in force.
    // Code that takes a refusal to mean position 0 would store these bytes 100 too low.
    ASSERT_EQ(data.size(), 900u);
    EXPECT_TRUE(test::MatchesPattern(100, data.data(), data.size()));
}

TEST_F(FtpControlTest, FailsWithTheReplyWhenTheServerRefusesBeforeTheData) {
    const char* replies[] = {
        "425 Can't open data connection.\r\n",
        "426 Connection closed; transfer aborted.\r\n",
        "450 File unavailable.\r\n",
        "550-The file is not here.\r\n550-Ask the admin.\r\n550 End.\r\n",
    };
    server_.AddFile("/f", "data");
    FtpControlConnection ftp;
    ASSERT_TRUE(Connect(ftp));
    // Both modes are tried because a refusal leaves something different to clean up: a connected
    // channel in passive mode, a listening socket in active mode.
    for (bool passive : {true, false}) {
        ftp.SetDataOptions(FtpDataOptions{passive, false});
        for (const char* reply : replies) {
            SCOPED_TRACE(reply);
            TestFtpFaults faults;
            faults.TransferReplyBeforeData = reply;
            server_.SetFaults(faults);
            FtpStatus started = ftp.Retrieve("/f", 0, abort_);
            // The refusal comes from Retrieve itself, before any read, and the data channel is
            // closed again. The next round can therefore open its own on the same connection.
            ASSERT_TRUE(started.IsRefused());
            EXPECT_EQ(started.Reply().Text, reply);
            EXPECT_FALSE(ftp.IsTransferOpen());
        }
    }
    // Default faults make the server behave again. The retrieval that follows shows that eight
    // refusals in a row left the control connection usable.
    server_.SetFaults(TestFtpFaults{});
    FtpStatus again = ftp.Retrieve("/f", 0, abort_);
    EXPECT_TRUE(again) << again.Text();
}

TEST_F(FtpControlTest, ReportsARefusedRestartWithTheChannelClosed) {
    server_.AddFile("/f", "0123456789");
    TestFtpFaults faults;
    faults.RefuseRest = true;
    server_.SetFaults(faults);
    FtpControlConnection ftp;
    ASSERT_TRUE(Connect(ftp));
    FtpStatus started = ftp.Retrieve("/f", 5, abort_);
    ASSERT_TRUE(started.IsRefused());
    EXPECT_EQ(started.Reply().Code, 502);
    EXPECT_FALSE(ftp.IsTransferOpen());
    // After the refused REST no RETR may follow: the server would send from byte 0, and the caller
    // would take those bytes for the ones from position 5.
    EXPECT_EQ(server_.CommandCount("RETR"), 0u);

    server_.SetFaults(TestFtpFaults{});
    ASSERT_TRUE(ftp.Retrieve("/f", 5, abort_));
    std::string data;
    ASSERT_TRUE(ReadTransfer(ftp, abort_, data));
    // The file holds the digits 0 to 9, so each byte names its own offset: position 5 gives
    // "56789".
    EXPECT_EQ(data, "56789");
}

TEST_F(FtpControlTest, KeepsAMultiLineLoginRefusalWhole) {
    // A multi-line reply ends at the line that has the first line's code followed by a blank. The
    // lines with "530-" and the indented one without a code belong to the text and must not end
    // it.
    const std::string refusal = "530-Login refused.\r\n"
                                "530-This server takes only the account \"ann\".\r\n"
                                " Some servers indent continuation lines.\r\n"
                                "530 Goodbye.\r\n";
    server_.RequireLogin("ann", "secret");
    server_.SetLoginRefusal(refusal);
    FtpControlConnection ftp;
    FtpStatus refused = Connect(ftp, TestTimeouts(), "bob", "wrong");
    ASSERT_TRUE(refused.IsRefused());
    EXPECT_EQ(refused.Reply().Code, 530);
    EXPECT_EQ(refused.Reply().Text, refusal);
    EXPECT_EQ(ftp.LastReplyText(), refusal);
    // A refused login leaves no half-open connection behind, and the same object can connect again
    // with other credentials, as the next step does.
    EXPECT_FALSE(ftp.IsConnected());

    ASSERT_TRUE(Connect(ftp, TestTimeouts(), "ann", "secret"));
    EXPECT_TRUE(ftp.IsConnected());
    const std::vector<std::string> commands = server_.Commands();
    EXPECT_TRUE(Contains(commands, "USER ann\r\n"));
    EXPECT_TRUE(Contains(commands, "PASS secret\r\n"));
}

TEST_F(FtpControlTest, LogsInAnonymouslyWithoutAUserName) {
    // All three lines form one greeting. If the client took the first line alone, the other two
    // would be read as the answers to USER and PASS.
    server_.SetGreeting("220-Welcome.\r\n220-Two lines of greeting.\r\n220 Ready.\r\n");
    FtpControlConnection ftp;
    ASSERT_TRUE(Connect(ftp));
    const std::vector<std::string> commands = server_.Commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[0], "USER anonymous\r\n");
    EXPECT_EQ(commands[1], "PASS torvik@\r\n");
}

TEST_F(FtpControlTest, RefusesCrLfAndNulInArgumentsWithNothingSent) {
    server_.AddFile("/f", "data");
    FtpControlConnection ftp;
    ASSERT_TRUE(Connect(ftp));
    const size_t before = server_.Commands().size();
    // The length is given because the constructor would otherwise stop at the NUL and make the
    // harmless name "a".
    const std::string nul("a\0b", 3);
    // The first name shows what is at stake: sent as it stands, it would end the RETR line and
    // have the server run a DELE as a second command.
    const std::string names[] = {"a\r\nDELE /f", "a\nb", "a\rb", nul};
    for (const std::string& name : names) {
        EXPECT_EQ(ftp.Retrieve(name, 0, abort_).Error().Kind, NetErrorKind::InvalidArgument);
        EXPECT_EQ(ftp.Size(name, abort_).Status().Error().Kind, NetErrorKind::InvalidArgument);
        EXPECT_EQ(ftp.ChangeDirectory(name, abort_).Error().Kind, NetErrorKind::InvalidArgument);
        EXPECT_EQ(ftp.ListFolder(name, {}, abort_).Status().Error().Kind,
                  NetErrorKind::InvalidArgument);
        EXPECT_EQ(ftp.Command("NOOP " + name, abort_).Kind(), NetErrorKind::InvalidArgument);
    }
    FtpControlConnection other;
    // The user name goes into a command line as well, so it falls under the same rule.
    EXPECT_EQ(Connect(other, TestTimeouts(), "user\r\nDELE /f", "x").Error().Kind,
              NetErrorKind::InvalidArgument);
    // The next command is the first thing the server hears after the refusals.
    ASSERT_TRUE(ftp.PositiveCommand("NOOP", abort_));
    const std::vector<std::string> commands = server_.Commands();
    // One more command than before: neither the twenty refused calls nor the refused login put a
    // line on the wire, not even a part of one.
    ASSERT_EQ(commands.size(), before + 1);
    EXPECT_EQ(commands.back(), "NOOP\r\n");
    EXPECT_TRUE(ftp.IsConnected());
}

// Aborts from another thread once the owner is about to block; returns the time from the abort
// to the end of the blocked call.
template <typename Call> uint64_t MillisecondsFromAbortToReturn(AbortToken& abort, Call call) {
    // Set just before the call, so that the pause before the abort starts when the call does and
    // not when the thread happens to be up.
    std::atomic<bool> calling{false};
    std::atomic<uint64_t> abortedAt{0};
    std::thread aborter([&] {
        while (!calling.load())
            std::this_thread::yield();
        // Give the call time to block; the bound holds also when it has not blocked yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The time is taken before Abort, so the cost of waking the blocked call is part of the
        // result.
        abortedAt.store(TickTimer::NowMs());
        abort.Abort();
    });
    calling.store(true);
    call();
    // Taken before the join, so that the end of the helper thread is not measured. The join then
    // guarantees that abortedAt has been stored.
    const uint64_t returnedAt = TickTimer::NowMs();
    aborter.join();
    // The difference is unsigned: a call that came back before the abort gives an enormous number
    // instead of a negative one and fails the bound of its caller.
    return returnedAt - abortedAt.load();
}

TEST_F(FtpControlTest, AbortEndsABlockedDataReadWithin100Ms) {
    server_.AddPatternFile("/f", 10 * kMiB);
    TestFtpFaults faults;
    faults.StallDataAfter = 1000;
    server_.SetFaults(faults);
    for (bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        // The token is still aborted from the round before, and the new connection would fail at
        // once.
        abort_.Reset();
        FtpControlConnection ftp;
        // With 60 seconds as time-out, only the abort can end the read within the 100 ms allowed.
        ASSERT_TRUE(Connect(ftp, TestTimeouts(60000)));
        ftp.SetDataOptions(FtpDataOptions{passive, false});
        ASSERT_TRUE(ftp.Retrieve("/f", 0, abort_));
        std::string data;
        // Takes exactly the 1000 bytes that the server sends before it stalls, so the next read
        // finds nothing and has to block.
        ASSERT_TRUE(ReadTransfer(ftp, abort_, data, 1000));
        FtpStatus status;
        const uint64_t ms = MillisecondsFromAbortToReturn(abort_, [&] {
            std::vector<char> buffer(65536);
            FtpResult<size_t> got = ftp.ReadData(buffer.data(), buffer.size(), abort_);
            status = got ? FtpStatus::Ok() : got.Status();
        });
        EXPECT_LT(ms, 100u);
        ASSERT_EQ(status.Kind(), FtpStatusKind::NetFailure);
        EXPECT_EQ(status.Error().Kind, NetErrorKind::Aborted);
        // An aborted read closes the data channel, so no later call can go on with a transfer
        // broken off midway.
        EXPECT_FALSE(ftp.IsTransferOpen());
    }
}

TEST_F(FtpControlTest, AbortEndsAWaitForASilentServerWithin100Ms) {
    TestFtpFaults faults;
    faults.Silent = true;
    server_.SetFaults(faults);
    FtpControlConnection ftp;
    FtpStatus status;
    // The server accepts the connection but says nothing, so the call hangs in its wait for the
    // greeting.
    const uint64_t ms =
        MillisecondsFromAbortToReturn(abort_, [&] { status = Connect(ftp, TestTimeouts(60000)); });
    EXPECT_LT(ms, 100u);
    EXPECT_EQ(status.Error().Kind, NetErrorKind::Aborted);
    EXPECT_FALSE(ftp.IsConnected());

    abort_.Reset();
    // The same wait without an abort ends by its own time-out. The two errors must differ, so that
    // a caller can tell a user's stop from a dead server.
    FtpStatus timedOut = Connect(ftp, TestTimeouts(200));
    EXPECT_EQ(timedOut.Error().Kind, NetErrorKind::TimedOut);
}

TEST_F(FtpControlTest, SkipsAMegabyteListingLineAndKeepsTheRest) {
    server_.SetFeatures(""); // no MLSD: LIST
    // The name in the first line is 1 MiB long. That line is thrown away, but the reader has to
    // find its end again, or the good line after it would be lost as well.
    server_.SetListing("/", "-rw-r--r-- 1 ftp ftp 1 Jan 02  2026 " + std::string(kMiB, 'n') +
                                "\r\n-rw-r--r-- 1 ftp ftp 5368709120 Jan 02  2026 after\r\n");
    FtpControlConnection ftp;
    ASSERT_TRUE(Connect(ftp));
    FtpResult<FtpFolderListing> listing = ftp.ListFolder("", {2026, 12, 18}, abort_);
    ASSERT_TRUE(listing) << listing.Status().Text();
    EXPECT_FALSE(listing.Value().UsedMlsd);
    ASSERT_EQ(listing.Value().Entries.size(), 1u);
    EXPECT_EQ(listing.Value().Entries[0].Name, "after");
    // The size in the listing, 5368709120, is 5 GiB and would be 1 GiB if cut to 32 bits.
    EXPECT_EQ(listing.Value().Entries[0].Size, 5ull * 1024 * 1024 * 1024);
    // The skipped line is counted, so a caller can see that the listing is not complete.
    EXPECT_EQ(listing.Value().SkippedLines, 1u);
}

TEST_F(FtpControlTest, EndsAnEndlessListingWithAnErrorAtTheCap) {
    server_.SetEndlessListing(true);
    // MLSD goes first because the emptied feature list stays set on the server: the second round,
    // and the listing after the loop, then use LIST.
    for (bool mlsd : {true, false}) {
        SCOPED_TRACE(mlsd ? "MLSD" : "LIST");
        if (!mlsd)
            server_.SetFeatures("");
        FtpControlConnection ftp;
        ASSERT_TRUE(Connect(ftp));
        FtpListingLimits limits;
        limits.MaxTotalBytes = 4 * kMiB;
        // With the entry cap out of the way, only the 4 MiB of text can end the listing, so the
        // byte cap is tested on its own.
        limits.MaxEntries = SIZE_MAX;
        FtpResult<FtpFolderListing> listing = ftp.ListFolder("", {2026, 12, 18}, abort_, limits);
        ASSERT_FALSE(listing);
        EXPECT_EQ(listing.Status().Error().Kind, NetErrorKind::ResponseTooLarge);
        // The connection goes on after the abandoned listing.
        EXPECT_TRUE(ftp.PositiveCommand("NOOP", abort_));
    }
    // With the default limits the entry cap ends it.
    FtpControlConnection ftp;
    ASSERT_TRUE(Connect(ftp));
    FtpResult<FtpFolderListing> listing = ftp.ListFolder("", {2026, 12, 18}, abort_);
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.Status().Error().Kind, NetErrorKind::ResponseTooLarge);
}

TEST_F(FtpControlTest, ListsWithMlsdWhenFeatOffersItAndWithListOtherwise) {
    server_.AddPatternFile("/pub/big file.bin", 5ull * 1024 * 1024 * 1024);
    server_.AddFolder("/pub/sub");
    struct Case {
        const char* Features;  // "" = FEAT refused
        const char* MlsdReply; // "" = MLSD answered
        bool UsesMlsd;
    };
    // The last case offers MLST in its features but answers MLSD with 500. An offer alone is
    // therefore not relied on: the client falls back to LIST, and the caller still gets both
    // entries.
    const Case cases[] = {
        {"211-Features:\r\n MLST type*;size*;modify*;\r\n SIZE\r\n211 End\r\n", "", true},
        {"211-Features:\r\n SIZE\r\n EPSV\r\n211 End\r\n", "", false},
        {"", "", false},
        {"211-Features:\r\n MLST type*;size*;\r\n211 End\r\n", "500 Unknown command.\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Features);
        server_.SetFeatures(c.Features);
        server_.SetReply("MLSD", c.MlsdReply);
        // A new connection for each case, since a connection asks for the features once and then
        // remembers them.
        FtpControlConnection ftp;
        ASSERT_TRUE(Connect(ftp));
        ASSERT_TRUE(ftp.ChangeDirectory("/pub", abort_));
        FtpResult<FtpFolderListing> listing = ftp.ListFolder("", {2026, 12, 18}, abort_);
        ASSERT_TRUE(listing) << listing.Status().Text();
        EXPECT_EQ(listing.Value().UsedMlsd, c.UsesMlsd);
        const std::vector<FtpListEntry>& entries = listing.Value().Entries;
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].Name, "big file.bin");
        EXPECT_FALSE(entries[0].IsFolder);
        EXPECT_EQ(entries[0].Size, 5ull * 1024 * 1024 * 1024);
        EXPECT_EQ(entries[1].Name, "sub");
        EXPECT_TRUE(entries[1].IsFolder);
    }
    // MLSD was sent in the first and the last case. LIST was sent in the second, the third and,
    // after the refusal, again in the last.
    EXPECT_EQ(server_.CommandCount("MLSD"), 2u);
    EXPECT_EQ(server_.CommandCount("LIST"), 3u);
}

TEST_F(FtpControlTest, ReadsFeaturesSizesTimesAndFolders) {
    // The quotes in the folder name test the answer to PWD, where the path stands in quotes and a
    // quote inside it is doubled. The client has to undo that to return the name as it is.
    server_.AddPatternFile("/a \"quoted\" folder/f", 6ull * 1024 * 1024 * 1024 + 1);
    FtpControlConnection ftp;
    ASSERT_TRUE(Connect(ftp));
    FtpResult<FtpFeatures> features = ftp.QueryFeatures(abort_);
    ASSERT_TRUE(features);
    EXPECT_TRUE(features.Value().Answered);
    EXPECT_TRUE(features.Value().Mlsd);
    EXPECT_TRUE(features.Value().Epsv);
    EXPECT_TRUE(features.Value().RestStream);
    EXPECT_TRUE(features.Value().Size);
    EXPECT_TRUE(features.Value().Mdtm);
    EXPECT_TRUE(ftp.QueryFeatures(abort_)); // from memory
    // Two queries, one FEAT on the wire.
    EXPECT_EQ(server_.CommandCount("FEAT"), 1u);

    ASSERT_TRUE(ftp.ChangeDirectory("/a \"quoted\" folder", abort_));
    FtpResult<std::string> folder = ftp.CurrentDirectory(abort_);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder.Value(), "/a \"quoted\" folder");
    FtpResult<uint64_t> size = ftp.Size("f", abort_);
    ASSERT_TRUE(size);
    EXPECT_EQ(size.Value(), 6ull * 1024 * 1024 * 1024 + 1);
    FtpResult<FtpListTime> time = ftp.ModificationTime("f", abort_);
    ASSERT_TRUE(time);
    EXPECT_EQ(time.Value().Year, 2026);
    EXPECT_EQ(time.Value().Second, 5);

    FtpStatus missing = ftp.ChangeDirectory("/nowhere", abort_);
    ASSERT_TRUE(missing.IsRefused());
    EXPECT_EQ(missing.Reply().Code, 550);
    EXPECT_TRUE(ftp.Size("/nowhere", abort_).IsRefused());
    // The code 213 is right, but no number follows. This must be an error, as a size of 0 would
    // pass for an empty file.
    server_.SetReply("SIZE", "213 about a megabyte\r\n");
    EXPECT_EQ(ftp.Size("f", abort_).Status().Error().Kind, NetErrorKind::ProtocolError);
}

TEST_F(FtpControlTest, RefusesRepliesBeyondTheLimits) {
    FtpControlConnection ftp;
    ASSERT_TRUE(Connect(ftp));
    // The four characters "200 " in front of kMaxReplyLineBytes letters take the line just past
    // the limit.
    server_.SetReply("NOOP",
                     "200 " + std::string(FtpControlConnection::kMaxReplyLineBytes, 'x') + "\r\n");
    NetResult<FtpReply> longLine = ftp.Command("NOOP", abort_);
    EXPECT_EQ(longLine.Kind(), NetErrorKind::ResponseTooLarge);
    // The rest of the overlong line may still be on its way and would be read as the next reply,
    // so the connection is given up and the following steps connect again.
    EXPECT_FALSE(ftp.IsConnected());

    std::string endless = "200-Start\r\n";
    // Here each line is short and only their sum passes the limit, so the bound for the whole
    // reply is tested apart from the one for a line.
    while (endless.size() <= FtpControlConnection::kMaxReplyBytes)
        endless += "200-more and more\r\n";
    server_.SetReply("NOOP", endless + "200 End\r\n");
    ASSERT_TRUE(Connect(ftp));
    EXPECT_EQ(ftp.Command("NOOP", abort_).Kind(), NetErrorKind::ResponseTooLarge);

    server_.SetReply("NOOP", "hello there\r\n");
    ASSERT_TRUE(Connect(ftp));
    EXPECT_EQ(ftp.Command("NOOP", abort_).Kind(), NetErrorKind::ProtocolError);
}

TEST_F(FtpControlTest, ServesSeveralSectionsOfOneFileAtOnce) {
    const uint64_t size = 64 * kMiB;
    server_.AddPatternFile("/f", size);
    constexpr int kSections = 4;
    std::vector<std::thread> threads;
    // The threads only count their successes and return on failure; the one check is made on the
    // test's own thread after the join. The counter is atomic as several threads may raise it at
    // once.
    std::atomic<int> good{0};
    for (int i = 0; i < kSections; ++i) {
        threads.emplace_back([&, i] {
            // Nothing is shared between the sections but the server: each has its own connection
            // and its own abort token.
            AbortToken abort;
            FtpControlConnection ftp;
            if (!ftp.Connect("127.0.0.1", server_.Port(), "", "", TestTimeouts(), abort))
                return;
            // Each section covers 16 MiB, so the starts are 0, 16, 32 and 48 MiB.
            const uint64_t start = size / kSections * i;
            const size_t length = size / kSections;
            if (!ftp.Retrieve("/f", start, abort))
                return;
            std::string data;
            // The server knows only where to start and would send on to the end of the file. The
            // limit ends each section at its border; data from a neighbour's section would fail
            // the pattern check.
            if (ReadTransfer(ftp, abort, data, length) && data.size() == length &&
                test::MatchesPattern(start, data.data(), data.size()))
                ++good;
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(good.load(), kSections);
    // Four sessions, one for each section, as the test makes no connection of its own.
    EXPECT_EQ(server_.SessionCount(), kSections);
}

// Not a speed assertion: prints the rate of one connection for the record.
TEST_F(FtpControlTest, ReadsALargeFileThroughCallerBuffers) {
    const uint64_t size = 512 * kMiB;
    server_.AddPatternFile("/big", size);
    FtpControlConnection ftp;
    ASSERT_TRUE(Connect(ftp));
    ASSERT_TRUE(ftp.Retrieve("/big", 0, abort_));
    // The buffer is reused and nothing is collected, so memory stays at 4 MiB for a file of 512
    // MiB, and no copying into a string slows the measured rate.
    std::vector<char> buffer(4 * kMiB);
    uint64_t total = 0;
    bool firstBlockRight = false;
    const TickTimer timer;
    for (;;) {
        FtpResult<size_t> got = ftp.ReadData(buffer.data(), buffer.size(), abort_);
        ASSERT_TRUE(got) << got.Status().Text();
        if (got.Value() == 0)
            break;
        // Only the first block is compared with the pattern, since checking them all would be
        // timed along with the transfer. For the rest, the total count has to do.
        if (total == 0)
            firstBlockRight = test::MatchesPattern(0, buffer.data(), got.Value());
        total += got.Value();
    }
    // At least 1 ms, so that the rate below never divides by zero.
    const uint64_t ms = std::max<uint64_t>(timer.ElapsedMs(), 1);
    EXPECT_EQ(total, size);
    EXPECT_TRUE(firstBlockRight);
    // Megabytes of 1000000 bytes: 536870912 bytes in 500 ms give 536.87 / 0.5, about 1074 MB/s.
    const double rate = static_cast<double>(total) / 1e6 / (static_cast<double>(ms) / 1000.0);
    RecordProperty("MegabytesPerSecond", static_cast<int>(rate));
    std::printf("one FTP connection on loopback: %.0f MB/s\n", rate);
}

} // namespace
} // namespace torvik

// The FTP wire layer against a real vsftpd started on 127.0.0.1 by the test.

#include "net/FtpControl.h"
#include "support/TestFtpServer.h"
#include "support/VsftpdServer.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace torvik {
namespace {

using test::VsftpdServer;

// The size is 3,150,049 bytes, twelve times the 256 KiB read buffer plus 4,321, so the last block
// is a partial one and a lost or repeated tail shows in the length checks.
constexpr uint64_t kFileSize = 3 * 1024 * 1024 + 4321;

// Each test gets a fresh fixture and with it a server of its own. The connection is a local of the
// test body, so it is gone before server_ and abort_ are destroyed.
class FtpVsftpdTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip or a failed assertion in SetUp keeps the test body from running, so the bodies
        // can count on a started server and on both files being there.
        if (!VsftpdServer::IsAvailable())
            GTEST_SKIP() << VsftpdServer::kProgram << " is not installed";
        ASSERT_TRUE(server_.Start()) << server_.Error();
        ASSERT_TRUE(server_.WritePatternFile("pub/pattern.bin", kFileSize));
        ASSERT_TRUE(server_.WriteFile("pub/docs/read me.txt", "hello from vsftpd\n"));
    }

    FtpStatus Connect(FtpControlConnection& ftp) {
        return ftp.Connect(server_.Host(), server_.Port(), "", "", Timeouts{10000, 10000, 10000},
                           abort_);
    }

    // Reads the open transfer to its end.
    FtpStatus ReadAll(FtpControlConnection& ftp, std::string& data) {
        // Blocks are appended to data, so callers pass an empty string for each transfer. A
        // successful read of zero bytes is the end; a failed read returns its status and leaves in
        // data what arrived before it.
        std::vector<char> buffer(256 * 1024);
        for (;;) {
            FtpResult<size_t> got = ftp.ReadData(buffer.data(), buffer.size(), abort_);
            if (!got)
                return got.Status();
            if (got.Value() == 0)
                return FtpStatus::Ok();
            data.append(buffer.data(), got.Value());
        }
    }

    VsftpdServer server_;
    AbortToken abort_;
};

TEST_F(FtpVsftpdTest, RetrievesOverPassiveAndActiveChannels) {
    for (bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        // Each mode gets its own connection, so the active round cannot inherit options or a data
        // channel from the passive one.
        FtpControlConnection ftp;
        FtpStatus connected = Connect(ftp);
        ASSERT_TRUE(connected) << connected.Text();
        ftp.SetDataOptions(FtpDataOptions{passive, false});
        ASSERT_TRUE(ftp.SetType(FtpTransferType::Binary, abort_));
        FtpResult<uint64_t> size = ftp.Size("/pub/pattern.bin", abort_);
        ASSERT_TRUE(size) << size.Status().Text();
        EXPECT_EQ(size.Value(), kFileSize);
        FtpStatus started = ftp.Retrieve("/pub/pattern.bin", 0, abort_);
        ASSERT_TRUE(started) << started.Text();
        std::string data;
        FtpStatus end = ReadAll(ftp, data);
        ASSERT_TRUE(end) << end.Text();
        ASSERT_EQ(data.size(), kFileSize);
        EXPECT_TRUE(test::MatchesPattern(0, data.data(), data.size()));
        // 226 is the reply that closes a successful transfer. It comes on the control connection
        // after the data, so ReadAll must have taken it in by the time it reports the end.
        EXPECT_EQ(ftp.LastReply().Code, 226);
        ftp.Quit(abort_);
    }
}

TEST_F(FtpVsftpdTest, ResumesFromTheMiddleWithTheFilesBytes) {
    FtpControlConnection ftp;
    ASSERT_TRUE(Connect(ftp));
    ASSERT_TRUE(ftp.SetType(FtpTransferType::Binary, abort_));
    // All three transfers share one connection, so each must be read to its end before the next
    // begins. They start at 1,575,024, 3,150,048 and 1 and leave 1,575,025, one and 3,150,048
    // bytes; the step back to 1 shows that no earlier offset sticks.
    for (uint64_t position : {kFileSize / 2, kFileSize - 1, uint64_t{1}}) {
        SCOPED_TRACE(position);
        FtpStatus started = ftp.Retrieve("/pub/pattern.bin", position, abort_);
        ASSERT_TRUE(started) << started.Text();
        std::string data;
        ASSERT_TRUE(ReadAll(ftp, data));
        ASSERT_EQ(data.size(), kFileSize - position);
        EXPECT_TRUE(test::MatchesPattern(position, data.data(), data.size()));
    }
}

TEST_F(FtpVsftpdTest, ListsFoldersAndLeavesATransferEarly) {
    FtpControlConnection ftp;
    ASSERT_TRUE(Connect(ftp));
    ASSERT_TRUE(ftp.ChangeDirectory("/pub", abort_));
    FtpResult<FtpFolderListing> listing = ftp.ListFolder("", {2026, 12, 18}, abort_);
    ASSERT_TRUE(listing) << listing.Status().Text();
    std::vector<FtpListEntry> entries = listing.Value().Entries;
    // The order of a listing is up to the server, so the entries are sorted by name before they
    // are checked by index.
    std::sort(entries.begin(), entries.end(),
              [](const FtpListEntry& a, const FtpListEntry& b) { return a.Name < b.Name; });
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Name, "docs");
    EXPECT_TRUE(entries[0].IsFolder);
    EXPECT_EQ(entries[1].Name, "pattern.bin");
    EXPECT_EQ(entries[1].Size, kFileSize);
    EXPECT_TRUE(entries[1].Modified.Known);

    ASSERT_TRUE(ftp.ChangeDirectory("docs", abort_));
    FtpResult<std::string> folder = ftp.CurrentDirectory(abort_);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder.Value(), "/pub/docs");
    listing = ftp.ListFolder("", {2026, 12, 18}, abort_);
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing.Value().Entries.size(), 1u);
    EXPECT_EQ(listing.Value().Entries[0].Name, "read me.txt");

    // Leave a download after its first block; the next command still gets its own reply.
    ASSERT_TRUE(ftp.Retrieve("/pub/pattern.bin", 0, abort_));
    std::vector<char> buffer(4096);
    FtpResult<size_t> got = ftp.ReadData(buffer.data(), buffer.size(), abort_);
    ASSERT_TRUE(got);
    // At most 4,096 of the 3,150,049 bytes have been read at this point, so the transfer is left
    // with nearly all of its data outstanding.
    ftp.AbandonTransfer();
    FtpResult<uint64_t> size = ftp.Size("/pub/docs/read me.txt", abort_);
    ASSERT_TRUE(size) << size.Status().Text();
    // The greeting has 17 characters and a newline.
    EXPECT_EQ(size.Value(), 18u);

    // A refused Retrieve opens no transfer to read or abandon. Its 550 also shows that replies
    // still match their commands after the abandoned download.
    FtpStatus missing = ftp.Retrieve("/pub/none", 0, abort_);
    ASSERT_TRUE(missing.IsRefused());
    EXPECT_EQ(missing.Reply().Code, 550);
}

// Over IPv6 the data channels are EPSV and EPRT.
TEST(FtpVsftpdIPv6Test, RetrievesOverExtendedPassiveAndActiveChannels) {
    if (!VsftpdServer::IsAvailable())
        GTEST_SKIP() << VsftpdServer::kProgram << " is not installed";
    // This test has its own server because SetIPv6 comes before Start, while the fixture above
    // starts its server in SetUp.
    VsftpdServer server;
    server.SetIPv6(true);
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.WritePatternFile("v6.bin", kFileSize));
    AbortToken abort;
    for (bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        FtpControlConnection ftp;
        FtpStatus connected =
            ftp.Connect("::1", server.Port(), "", "", Timeouts{10000, 10000, 10000}, abort);
        ASSERT_TRUE(connected) << connected.Text();
        ASSERT_TRUE(ftp.PeerAddress().IsIPv6());
        ASSERT_TRUE(ftp.SetType(FtpTransferType::Binary, abort)); // vsftpd resumes only binary
        ftp.SetDataOptions(FtpDataOptions{passive, false});
        // Starting at 1,050,016 leaves 2,100,033 bytes, so a server that ignored the offset would
        // fail the length check.
        FtpStatus started = ftp.Retrieve("/v6.bin", kFileSize / 3, abort);
        ASSERT_TRUE(started) << started.Text();
        EXPECT_EQ(ftp.LastPortArgument(), ""); // EPRT, not PORT
        std::string data;
        std::vector<char> buffer(256 * 1024);
        for (;;) {
            FtpResult<size_t> got = ftp.ReadData(buffer.data(), buffer.size(), abort);
            ASSERT_TRUE(got) << got.Status().Text();
            if (got.Value() == 0)
                break;
            data.append(buffer.data(), got.Value());
        }
        ASSERT_EQ(data.size(), kFileSize - kFileSize / 3);
        EXPECT_TRUE(test::MatchesPattern(kFileSize / 3, data.data(), data.size()));
    }
}

} // namespace
} // namespace torvik

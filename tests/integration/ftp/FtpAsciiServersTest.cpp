// Text files in ASCII mode from three real FTP servers that each treat it differently:
// vsftpd converting line ends (ascii_download_enable), pyftpdlib (which refuses SIZE in ASCII
// mode) and pure-ftpd (which converts and still announces the stored size). Whatever they do,
// 200 000 lines arrive whole, with the local line ends, and the transfer ends only with the
// data channel and the server's final reply.

#include "net/InternetSession.h"
#include "net/ProtocolFile.h"
#include "support/LocalServerProcess.h"
#include "support/VsftpdServer.h"

#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace torvik {
namespace {

// Fetches one generated text file in ASCII mode through ProtocolFile, from the server named by the
// test parameter, first over passive and then over active data connections. The file is stored
// with LF and must come back equal byte for byte, so lost lines, doubled line ends and leftover
// CRs all fail the test. The fixture owns the started server until the test is over, while its
// other two pointers stay null.
constexpr int kLines = 200000;

std::string Lines(const char* lineEnd) {
    std::string text;
    text.reserve(static_cast<size_t>(kLines) * 14);
    for (int i = 0; i < kLines; ++i)
        text += "line " + std::to_string(i) + lineEnd;
    return text;
}

// How to reach the server that was started. User and Password stay empty unless it needs an
// account, which only the pure-ftpd branch fills in.
struct Server {
    uint16_t Port = 0;
    std::string User;
    std::string Password;
};

struct ServerCase {
    const char* Name; // Vsftpd, Pyftpdlib or PureFtpd, each with lines.txt (LF lines) on disk
};

// GoogleTest finds this by argument-dependent lookup and would otherwise print the raw bytes of
// the struct.
void PrintTo(const ServerCase& c, std::ostream* out) {
    *out << c.Name;
}

class FtpAsciiServersTest : public testing::TestWithParam<ServerCase> {
  protected:
    std::unique_ptr<test::VsftpdServer> vsftpd_;
    std::unique_ptr<test::PyftpdlibServer> pyftpdlib_;
    std::unique_ptr<test::PureFtpdServer> pureFtpd_;
};

TEST_P(FtpAsciiServersTest, TwoHundredThousandLinesArriveWholeWithLocalLineEnds) {
    const std::string local = Lines("\n");
    Server server;
    const std::string name = GetParam().Name;
    if (name == "Vsftpd") {
        if (!test::VsftpdServer::IsAvailable())
            GTEST_SKIP() << "vsftpd is not installed";
        vsftpd_ = std::make_unique<test::VsftpdServer>();
        vsftpd_->SetAsciiDownloads(true);
        ASSERT_TRUE(vsftpd_->Start()) << vsftpd_->Error();
        ASSERT_TRUE(vsftpd_->WriteFile("lines.txt", local));
        server.Port = vsftpd_->Port();
    } else if (name == "Pyftpdlib") {
        if (!test::PyftpdlibServer::IsAvailable())
            GTEST_SKIP() << "python3-pyftpdlib is not installed";
        pyftpdlib_ = std::make_unique<test::PyftpdlibServer>();
        ASSERT_TRUE(test::WriteTestFile(pyftpdlib_->RootFolder() + "/lines.txt", local));
        ASSERT_TRUE(pyftpdlib_->Start()) << pyftpdlib_->Error();
        server.Port = pyftpdlib_->Port();
    } else {
        if (!test::PureFtpdServer::IsAvailable())
            GTEST_SKIP() << "pure-ftpd is not unpacked (scripts/install-deps.sh test)";
        pureFtpd_ = std::make_unique<test::PureFtpdServer>();
        ASSERT_TRUE(test::WriteTestFile(pureFtpd_->RootFolder() + "/lines.txt", local));
        ASSERT_TRUE(pureFtpd_->Start()) << pureFtpd_->Error();
        server.Port = pureFtpd_->Port();
        server.User = "tu";
        server.Password = test::PureFtpdServer::Password();
    }

    InternetSession session;
    ASSERT_EQ(session.Open("TorvikTest/1.0", 0), InternetResult::Ok);
    session.SetTimeouts(20000);
    for (const bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        ProtocolFile file(&session);
        file.GetFtpConnection().SetPassive(passive);
        // Passive mode and transfer type are set before Open, because Open already starts the
        // transfer with them.
        ASSERT_EQ(file.GetFtpFile().SetTransferType(FtpTransferType::Ascii), InternetResult::Ok);
        ASSERT_EQ(file.Open(InternetScheme::Ftp, "127.0.0.1", server.User, server.Password,
                            server.Port, "/lines.txt", 0),
                  InternetResult::Ok)
            << file.ErrorText();
        EXPECT_TRUE(file.IsAscii());
        // An ASCII transfer has no usable offset or total, as the bytes on the wire are not those
        // on disk. This file has 2288890 bytes stored, but 2488890 once each of its 200000 lines
        // ends in CR LF.
        EXPECT_FALSE(file.Resumable());
        EXPECT_EQ(file.Size(), kSizeUnknown);
        std::string data;
        std::vector<char> buffer(64 * 1024 + 1); // odd reads split CR LF pairs now and then
        InternetResult result = InternetResult::Ok;
        // got starts at 1 only to enter the loop; a successful read of 0 bytes marks the end, and
        // an error stops it too.
        for (size_t got = 1; result == InternetResult::Ok && got != 0;) {
            result = file.Read(buffer.data(), buffer.size(), got);
            data.append(buffer.data(), got);
        }
        EXPECT_EQ(result, InternetResult::Ok);
        ASSERT_EQ(data.size(), local.size());
        // Compared as a bool so that a mismatch does not print two texts of over 2 MB each.
        EXPECT_TRUE(data == local);
        // The reply text may hold several lines, so 226 is accepted at its very start or at the
        // start of a later line.
        const std::string& finalReply = file.CurrentFile()->ResponseText();
        EXPECT_TRUE(finalReply.rfind("226", 0) == 0 || finalReply.rfind("250", 0) == 0 ||
                    finalReply.find("\n226") != std::string::npos)
            << finalReply;
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpAsciiServersTest,
                         testing::Values(ServerCase{"Vsftpd"}, ServerCase{"Pyftpdlib"},
                                         ServerCase{"PureFtpd"}),
                         [](const testing::TestParamInfo<ServerCase>& info) {
                             // Becomes part of the test's name, where GoogleTest allows only
                             // letters, digits and underscores, so the case names have no hyphen.
                             return std::string(info.param.Name);
                         });

} // namespace
} // namespace torvik

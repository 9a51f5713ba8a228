// HTTP and HTTPS files against a real nginx serving a temporary folder: positions and sizes
// beyond 4 GiB on a sparse file, resuming over HTTPS with the test authority, a host name
// the certificate does not name, and nginx's own redirects.

#include "NetTestHelpers.h"
#include "net/InternetSession.h"
#include "net/ProtocolFile.h"
#include "net/Socket.h"
#include "net/TlsStream.h"
#include "net/Url.h"
#include "support/NginxServer.h"
#include "support/TempFolder.h"
#include "support/TestCertificates.h"
#include "support/TestPattern.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace torvik {
namespace {

using test::NginxServer;

// This is 5368709120 bytes, more than 32 bits can hold. Cut to 32 bits it would read as
// 1073741824, so the size checks would catch a narrowed value.
constexpr int64_t kHugeSize = 5ll * 1024 * 1024 * 1024;
// Lies 205032704 bytes past 4 GiB. A position cut to 32 bits would land at 205032704, inside the
// hole, and miss the known bytes. The known block ends at 4500262144, still inside the file.
constexpr int64_t kFarPosition = 4500000000;
constexpr size_t kKnownBytes = 256 * 1024;
constexpr int64_t kGibibyte = 1024 * 1024 * 1024;

class NginxFileTest : public testing::Test {
  protected:
    void SetUp() override {
        TORVIK_SKIP_WITHOUT_NGINX();
        test::TestCertificates::TrustTestCa();
        TlsContext::ReplaceShared(nullptr);
        ASSERT_FALSE(served_.Path().empty());
        folder_ = served_.Path();
        // The far bytes are known; everything else of the 5 GiB is a hole (no disk used).
        const int fd = open((folder_ + "/huge.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, kHugeSize), 0);
        const std::string known = test::PatternBytes(kFarPosition, kKnownBytes);
        ASSERT_EQ(pwrite(fd, known.data(), known.size(), kFarPosition),
                  static_cast<ssize_t>(known.size()));
        close(fd);
        const std::string small = test::PatternBytes(0, 300000);
        const int smallFd =
            open((folder_ + "/small.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(smallFd, 0);
        ASSERT_EQ(write(smallFd, small.data(), small.size()), static_cast<ssize_t>(small.size()));
        close(smallFd);
        std::filesystem::create_directory(folder_ + "/sub");
        const int bigFd =
            open((folder_ + "/big.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(bigFd, 0);
        ASSERT_EQ(ftruncate(bigFd, kGibibyte), 0);
        close(bigFd);

        nginx_ = std::make_unique<NginxServer>(folder_);
        ASSERT_TRUE(nginx_->IsRunning()) << nginx_->Error();
        ASSERT_EQ(session_.Open("TorvikTest/1.0", 0), InternetResult::Ok);
        session_.SetTimeouts(10000);
    }

    // Lets go of the server while the session and the temporary folder it serves still exist.
    void TearDown() override { nginx_.reset(); }

    test::TempFolder served_{"torvik-nginx-files"};
    std::string folder_; // its path
    std::unique_ptr<NginxServer> nginx_;
    InternetSession session_;
};

TEST_F(NginxFileTest, ReadsTheRightBytesAtAPositionBeyondFourGibibytes) {
    for (const bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "https" : "http");
        ProtocolFile file(&session_);
        const std::string url = secure ? nginx_->TlsUrl("/huge.bin") : nginx_->Url("/huge.bin");
        ASSERT_EQ(OpenUrl(file, url, kFarPosition), InternetResult::Ok) << file.ErrorText();
        // The size is that of the whole file, not the 868709120 bytes left after the start
        // position.
        EXPECT_EQ(file.Size(), kHugeSize);
        // The second argument stops the read after the known block; what follows is more than 800
        // MB of hole.
        const ReadOutcome read = ReadToEnd(file, kKnownBytes);
        EXPECT_EQ(read.Result, InternetResult::Ok);
        ASSERT_EQ(read.Data.size(), kKnownBytes);
        EXPECT_TRUE(test::MatchesPattern(kFarPosition, read.Data.data(), read.Data.size()));
    }
    ProtocolFile whole(&session_);
    // Set before the open, since it changes how the file is asked for. The size beyond 4 GiB must
    // come out the same way.
    whole.GetHttpFile().SetUseHead(true);
    ASSERT_EQ(OpenUrl(whole, nginx_->Url("/huge.bin")), InternetResult::Ok);
    EXPECT_EQ(whole.Size(), kHugeSize);
}

TEST_F(NginxFileTest, ResumesOverHttpsVerifiedWithTheTestAuthority) {
    ProtocolFile file(&session_);
    file.GetHttpFile().SetHttpVersion(true);
    ASSERT_EQ(OpenUrl(file, nginx_->TlsUrl("/small.bin"), 123457), InternetResult::Ok)
        << file.ErrorText();
    EXPECT_EQ(file.Size(), 300000);
    const ReadOutcome read = ReadToEnd(file);
    EXPECT_EQ(read.Result, InternetResult::Ok);
    // 300000 - 123457 leaves 176543 bytes. A server or client that ignored the position would
    // deliver all 300000.
    ASSERT_EQ(read.Data.size(), 300000u - 123457u);
    EXPECT_TRUE(test::MatchesPattern(123457, read.Data.data(), read.Data.size()));
}

TEST_F(NginxFileTest, RefusesAHostTheCertificateDoesNotName) {
    // "wrong.example.test" reaches the same nginx, whose certificate names only localhost.
    const NameResolver previous = SetNameResolver(
        [](const std::string&, uint16_t port) -> NetResult<std::vector<SocketAddress>> {
            return std::vector<SocketAddress>{SocketAddress::Parse("127.0.0.1", port)};
        });
    ProtocolFile file(&session_);
    const InternetResult result = OpenUrl(file, nginx_->TlsUrl("/small.bin", "wrong.example.test"));
    static_cast<void>(SetNameResolver(previous));
    EXPECT_EQ(result, InternetResult::GeneralFailure);
    EXPECT_EQ(file.ErrorText().rfind("CertificateInvalid", 0), 0u) << file.ErrorText();
}

TEST_F(NginxFileTest, ReadsAGibibyteOverOneConnection) {
    ProtocolFile file(&session_);
    file.GetHttpFile().SetHttpVersion(true);
    ASSERT_EQ(OpenUrl(file, nginx_->Url("/big.bin")), InternetResult::Ok) << file.ErrorText();
    ASSERT_EQ(file.Size(), kGibibyte);
    std::vector<char> buffer(256 * 1024);
    int64_t total = 0;
    const TickTimer timer;
    InternetResult result = InternetResult::Ok;
    // Ends in two ways: an error, kept in result for the check below, or Ok with zero bytes, which
    // marks the end of the file.
    for (;;) {
        size_t got = 0;
        result = file.Read(buffer.data(), buffer.size(), got);
        if (result != InternetResult::Ok || got == 0)
            break;
        total += static_cast<int64_t>(got);
    }
    // At least 1, so the rate below never divides by zero. As 1 GiB is 1024 MiB, 500 ms gives 1024
    // * 1000 / 500 = 2048 MiB/s.
    const uint64_t ms = std::max<uint64_t>(timer.ElapsedMs(), 1);
    EXPECT_EQ(result, InternetResult::Ok);
    EXPECT_EQ(total, kGibibyte);
    std::printf("[   INFO   ] 1 GiB over one HTTP connection in %llu ms (%.0f MiB/s)\n",
                static_cast<unsigned long long>(ms), 1024.0 * 1000.0 / static_cast<double>(ms));
}

TEST_F(NginxFileTest, FollowsTheFolderRedirectAndReportsMissingFiles) {
    ProtocolFile folder(&session_);
    EXPECT_EQ(OpenUrl(folder, nginx_->Url("/sub")), InternetResult::Redirect);
    Url target;
    // After a Redirect result the error text holds the target address, which must parse as a full
    // URL. Its path gains the closing slash that nginx adds for a folder.
    ASSERT_EQ(target.Parse(folder.ErrorText()), InternetResult::Ok) << folder.ErrorText();
    EXPECT_EQ(target.Path(), "/sub/");

    ProtocolFile missing(&session_);
    EXPECT_EQ(OpenUrl(missing, nginx_->Url("/missing.bin")), InternetResult::NotFound);
}

} // namespace
} // namespace torvik

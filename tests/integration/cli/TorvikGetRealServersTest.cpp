// torvik-get against servers nobody here wrote: text files in ASCII mode from pure-ftpd and
// pyftpdlib, a refused FTP login whose password must never be shown, and ftp:// fetched
// through squid named by ftp_proxy.

#include "CliProcess.h"
#include "app/SettingsStore.h"
#include "support/LocalServerProcess.h"
#include "support/TestPattern.h"
#include "support/TestSettingsStore.h"
#include "support/VsftpdServer.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace torvik::test {
namespace {

constexpr int kRunTimeoutMs = 120000;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text;
}

class TorvikGetRealServersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::access(TorvikGetPath().c_str(), X_OK), 0)
            << TorvikGetPath() << " is not built (target torvik-get)";
        SettingsStore settings(home_.Path() + "/config/torvik/settings",
                               MakeTestProtector(home_.Path()));
        settings.SetMaxAttempts(2);
        settings.SetRetriesTime(100);
    }

    struct Finished {
        int Status = -1;
        std::string Out;
        std::string Err;
    };
    Finished Run(const std::string& url, std::vector<std::string> environment = {},
                 std::vector<std::string> extra = {}) {
        CliLaunch launch;
        launch.Args = {url, "-d", downloads_.Path()};
        launch.Args.insert(launch.Args.end(), extra.begin(), extra.end());
        launch.Environment = std::move(environment);
        CliProcess process(launch, home_.Path());
        EXPECT_TRUE(process.IsStarted());
        Finished finished;
        const std::optional<int> status = process.Wait(kRunTimeoutMs);
        EXPECT_TRUE(status.has_value()) << "torvik-get did not end in time";
        finished.Status = status.value_or(-1);
        finished.Out = process.Output();
        finished.Err = process.Errors();
        return finished;
    }
    std::string Path(const std::string& name) const { return downloads_ / name; }

    TempFolder home_;
    TempFolder downloads_;
};

TEST_F(TorvikGetRealServersTest, TextFilesInAsciiModeArriveWholeWithLocalLineEnds) {
    const std::string local = Lines(200000);
    int servers = 0;
    if (PureFtpdServer::IsAvailable()) {
        SCOPED_TRACE("pure-ftpd");
        ++servers;
        PureFtpdServer pure;
        ASSERT_TRUE(WriteTestFile(pure.RootFolder() + "/lines.txt", local));
        ASSERT_TRUE(pure.Start()) << pure.Error();
        // pure-ftpd announces the stored size with SIZE and sends more bytes (CR LF).
        const Finished run = Run("ftp://tu:" + std::string(PureFtpdServer::Password()) +
                                 "@127.0.0.1:" + std::to_string(pure.Port()) + "/lines.txt");
        ASSERT_EQ(run.Status, 0) << run.Err;
        EXPECT_TRUE(ReadAll(Path("lines.txt")) == local);
        EXPECT_EQ(ReadAll(Path("lines.txt")).size(), local.size());
    }
    if (PyftpdlibServer::IsAvailable()) {
        SCOPED_TRACE("pyftpdlib");
        ++servers;
        PyftpdlibServer py;
        ASSERT_TRUE(WriteTestFile(py.RootFolder() + "/other.html", local));
        ASSERT_TRUE(py.Start()) << py.Error();
        // pyftpdlib refuses SIZE in ASCII mode and sends CR LF lines.
        const Finished run = Run("ftp://127.0.0.1:" + std::to_string(py.Port()) + "/other.html");
        ASSERT_EQ(run.Status, 0) << run.Err;
        EXPECT_TRUE(ReadAll(Path("other.html")) == local);
        EXPECT_EQ(ReadAll(Path("other.html")).size(), local.size());
    }
    if (servers == 0)
        GTEST_SKIP() << "neither pure-ftpd nor pyftpdlib is here";
}

TEST_F(TorvikGetRealServersTest, SectionsWorkWithLighttpdEvenWhenHttp10IsTheUsersChoice) {
    if (!LighttpdServer::IsAvailable())
        GTEST_SKIP() << "lighttpd is not installed";
    {
        SettingsStore settings(home_.Path() + "/config/torvik/settings",
                               MakeTestProtector(home_.Path()));
        settings.SetUseHttp11(0);
    }
    constexpr uint64_t kSize = (6u << 20) + 99;
    LighttpdServer lighttpd;
    lighttpd.SetConnectionKibPerSecond(1024); // slow enough that sections are added
    ASSERT_TRUE(WriteTestFile(lighttpd.RootFolder() + "/file.bin", PatternBytes(0, kSize)));
    ASSERT_TRUE(lighttpd.Start()) << lighttpd.Error();
    const Finished run =
        Run("http://127.0.0.1:" + std::to_string(lighttpd.Port()) + "/file.bin", {}, {"-s", "4"});
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(Sha256OfFile(Path("file.bin")), Sha256OfPattern(kSize));
    // lighttpd ignores Range in HTTP/1.0 requests; the sections asked once more in HTTP/1.1.
    const std::string log = lighttpd.StopAndReadAccessLog();
    EXPECT_NE(log.find("206 GET /file.bin HTTP/1.1"), std::string::npos) << log;
}

TEST_F(TorvikGetRealServersTest, ARefusedFtpLoginNeverShowsThePassword) {
    if (!PyftpdlibServer::IsAvailable())
        GTEST_SKIP() << "python3-pyftpdlib is not installed";
    PyftpdlibServer py;
    ASSERT_TRUE(WriteTestFile(py.RootFolder() + "/file.bin", "data"));
    ASSERT_TRUE(py.Start()) << py.Error();
    const std::string secret = "Wr0ng-S3cret";
    const Finished run =
        Run("ftp://tu:" + secret + "@127.0.0.1:" + std::to_string(py.Port()) + "/file.bin");
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find("530"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("ftp://tu:***@127.0.0.1"), std::string::npos) << run.Err;
    EXPECT_EQ(run.Err.find(secret), std::string::npos) << run.Err;
    EXPECT_EQ(run.Out.find(secret), std::string::npos) << run.Out;
}

TEST_F(TorvikGetRealServersTest, FtpGoesThroughTheProxyNamedByFtpProxy) {
    if (!SquidServer::IsAvailable() || !VsftpdServer::IsAvailable())
        GTEST_SKIP() << "squid or vsftpd is not installed";
    constexpr uint64_t kSize = (5u << 20) + 321;
    VsftpdServer vsftpd;
    ASSERT_TRUE(vsftpd.Start()) << vsftpd.Error();
    ASSERT_TRUE(vsftpd.WritePatternFile("pub/file.bin", kSize));
    SquidServer squid;
    ASSERT_TRUE(squid.Start()) << squid.Error();

    const Finished run = Run(
        "ftp://127.0.0.1:" + std::to_string(vsftpd.Port()) + "/pub/file.bin",
        {"ftp_proxy=http://127.0.0.1:" + std::to_string(squid.Port()), "no_proxy=", "NO_PROXY="});
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(Sha256OfFile(Path("file.bin")), Sha256OfPattern(kSize));
    // squid fetched it: its access log names the URL.
    EXPECT_TRUE(squid.WaitForAccessLog(
        "ftp://127.0.0.1:" + std::to_string(vsftpd.Port()) + "/pub/file.bin", 20000))
        << squid.AccessLog();
}

} // namespace
} // namespace torvik::test

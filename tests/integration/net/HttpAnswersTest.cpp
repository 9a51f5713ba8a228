// HTTP answers that must not pass for what they are not: a length beside the chunked coding,
// a length beyond any file, a partial answer to a request for the whole file or for another
// range; lighttpd, which honours Range only in HTTP/1.1 requests; the file name of
// Content-Disposition; and ftp:// URLs fetched through squid from vsftpd.

#include "NetTestHelpers.h"
#include "net/HttpFile.h"
#include "net/InternetSession.h"
#include "net/ProtocolFile.h"
#include "net/Url.h"
#include "support/LocalServerProcess.h"
#include "support/TestHttpServer.h"
#include "support/TestPattern.h"
#include "support/VsftpdServer.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace torvik {
namespace {

using test::MatchesPattern;
using test::TestHttpServer;
using test::TestRoute;

std::string ChunkedBody(const std::string& data, size_t chunk) {
    std::string out;
    for (size_t at = 0; at < data.size(); at += chunk) {
        const std::string piece = data.substr(at, chunk);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out += size + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

class HttpAnswersTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(session_.Open("TorvikTest/1.0", 0), InternetResult::Ok);
        session_.SetTimeouts(10000);
    }

    InternetResult OpenUrl(ProtocolFile& file, const std::string& text, int64_t position = 0) {
        Url url;
        const InternetResult parsed = url.Parse(text);
        if (parsed != InternetResult::Ok)
            return parsed;
        return file.Open(url.Scheme(), url.HostName(), url.UserName(), url.Password(), url.Port(),
                         url.Path(), position);
    }

    TestHttpServer server_;
    InternetSession session_;
};

TEST_F(HttpAnswersTest, ChunkedFramingWinsOverAContentLengthBesideIt) {
    const std::string data = test::PatternBytes(0, 3000);
    server_.SetRoute("/both", TestRoute{.Raw = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n"
                                               "Transfer-Encoding: chunked\r\n\r\n" +
                                               ChunkedBody(data, 700)});
    ProtocolFile file(&session_);
    ASSERT_EQ(OpenUrl(file, server_.Url("/both")), InternetResult::Ok) << file.ErrorText();
    // The 10 is no size: a reader stopping there would call 10 bytes the whole file.
    EXPECT_EQ(file.Size(), kSizeUnknown);
    const ReadOutcome read = ReadToEnd(file);
    EXPECT_EQ(read.Result, InternetResult::Ok);
    EXPECT_EQ(read.Data, data);
}

TEST_F(HttpAnswersTest, ALengthBeyondTheSigned64BitRangeIsABrokenAnswer) {
    for (const char* length : {"18446744073709551615", "9223372036854775808"}) {
        SCOPED_TRACE(length);
        server_.SetRoute("/huge",
                         TestRoute{.Raw = std::string("HTTP/1.1 200 OK\r\nContent-Length: ") +
                                          length + "\r\n\r\nsome bytes"});
        ProtocolFile file(&session_);
        EXPECT_EQ(OpenUrl(file, server_.Url("/huge")), InternetResult::GeneralFailure);
        EXPECT_EQ(file.Size(), kSizeUnknown);
    }
}

TEST_F(HttpAnswersTest, APartialAnswerCountsOnlyForTheRangeAskedFromThePositionAsked) {
    const std::string tail = test::PatternBytes(400, 600);
    struct Case {
        const char* What;
        int64_t Position;
        std::string Head;
        InternetResult Result;
        int64_t Size;
    };
    const Case cases[] = {
        {"206 without a Range asked", 0, "206 Partial Content\r\nContent-Range: bytes 400-999/1000",
         InternetResult::GeneralFailure, kSizeUnknown},
        {"the range asked", 400, "206 Partial Content\r\nContent-Range: bytes 400-999/1000",
         InternetResult::Ok, 1000},
        {"another first byte", 300, "206 Partial Content\r\nContent-Range: bytes 400-999/1000",
         InternetResult::NoResume, kSizeUnknown},
        {"first after last", 400, "206 Partial Content\r\nContent-Range: bytes 400-300/1000",
         InternetResult::NoResume, kSizeUnknown},
        {"last at the total", 400, "206 Partial Content\r\nContent-Range: bytes 400-1000/1000",
         InternetResult::NoResume, kSizeUnknown},
        {"no total", 400, "206 Partial Content\r\nContent-Range: bytes 400-999/*",
         InternetResult::NoResume, kSizeUnknown},
        {"no Content-Range", 400, "206 Partial Content", InternetResult::NoResume, kSizeUnknown},
        {"the whole file instead", 400, "200 OK", InternetResult::NoResume, kSizeUnknown},
        // Another total is the caller's size change, from the bytes asked.
        {"another total", 400, "206 Partial Content\r\nContent-Range: bytes 400-999/1500",
         InternetResult::Ok, 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        server_.SetRoute("/part",
                         TestRoute{.Raw = "HTTP/1.1 " + c.Head + "\r\nContent-Length: 600" +
                                          "\r\nConnection: close\r\n\r\n" + tail});
        ProtocolFile file(&session_);
        file.GetHttpFile().SetHttpVersion(true);
        EXPECT_EQ(OpenUrl(file, server_.Url("/part"), c.Position), c.Result) << file.ErrorText();
        EXPECT_EQ(file.Size(), c.Size);
        if (c.Result == InternetResult::Ok) {
            EXPECT_EQ(ReadToEnd(file).Data, tail);
        } else {
            size_t got = 0;
            char byte = 0;
            EXPECT_NE(file.Read(&byte, 1, got), InternetResult::Ok);
            EXPECT_EQ(got, 0u);
        }
    }
}

TEST_F(HttpAnswersTest, TheFileNameOfContentDispositionIsOneSafeComponent) {
    struct Case {
        const char* Value;
        const char* Name;
    };
    const Case cases[] = {
        {"attachment; filename=\"report 2026.pdf\"", "report 2026.pdf"},
        {"attachment; filename=plain.txt; filename*=UTF-8''%E2%82%AC.txt", "\xE2\x82\xAC.txt"},
        {"attachment; filename=\"../../etc/passwd\"", "passwd"},
        {"attachment; filename=\"C:\\\\Users\\\\x\\\\evil.exe\"", "evil.exe"},
        {"attachment; filename*=UTF-8''a%0Ab%00c.txt", "a_b_c.txt"},
        {"attachment; filename=\"..\"", ""},
        {"attachment; filename=\"dir/\"", ""},
        {"attachment", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Value);
        TestRoute route = TestRoute::Text("data");
        route.Headers = {{"Content-Disposition", c.Value}};
        server_.SetRoute("/get.php", route);
        ProtocolFile file(&session_);
        ASSERT_EQ(OpenUrl(file, server_.Url("/get.php?id=7")), InternetResult::Ok)
            << file.ErrorText();
        EXPECT_EQ(file.GetHttpFile().ContentDispositionName(), c.Name);
    }
}

TEST_F(HttpAnswersTest, AServerIgnoringRangeInHttp10IsAskedOnceMoreInHttp11) {
    if (!test::LighttpdServer::IsAvailable())
        GTEST_SKIP() << "lighttpd is not installed";
    test::LighttpdServer lighttpd;
    constexpr uint64_t kSize = 200000;
    ASSERT_TRUE(
        test::WriteTestFile(lighttpd.RootFolder() + "/file.bin", test::PatternBytes(0, kSize)));
    ASSERT_TRUE(lighttpd.Start()) << lighttpd.Error();
    const std::string url = "http://127.0.0.1:" + std::to_string(lighttpd.Port()) + "/file.bin";

    for (const bool http11 : {false, true}) {
        SCOPED_TRACE(http11 ? "HTTP/1.1" : "HTTP/1.0");
        ProtocolFile file(&session_);
        file.GetHttpFile().SetHttpVersion(http11);
        ASSERT_EQ(OpenUrl(file, url, 150000), InternetResult::Ok) << file.ErrorText();
        EXPECT_EQ(file.GetHttpFile().StatusCode(), 206);
        EXPECT_EQ(file.Size(), static_cast<int64_t>(kSize));
        const ReadOutcome read = ReadToEnd(file);
        ASSERT_EQ(read.Data.size(), kSize - 150000);
        EXPECT_TRUE(MatchesPattern(150000, read.Data.data(), read.Data.size()));
        // The file keeps the version it was given for its next requests.
        EXPECT_EQ(file.GetHttpFile().VersionText(), http11 ? "HTTP/1.1" : "HTTP/1.0");
    }
}

// ftp_proxy for the test's process while it lives (the session reads it at Open).
class ScopedFtpProxy {
  public:
    explicit ScopedFtpProxy(const std::string& value) {
        for (const char* name :
             {"ftp_proxy", "FTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"}) {
            if (const char* old = std::getenv(name))
                saved_.push_back({name, old});
            ::unsetenv(name);
        }
        ::setenv("ftp_proxy", value.c_str(), 1);
    }
    ~ScopedFtpProxy() {
        ::unsetenv("ftp_proxy");
        for (const auto& [name, value] : saved_)
            ::setenv(name.c_str(), value.c_str(), 1);
    }

  private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST(FtpThroughProxyTest, SquidFetchesTheFileAndTheFolderPageFromVsftpd) {
    if (!test::SquidServer::IsAvailable() || !test::VsftpdServer::IsAvailable())
        GTEST_SKIP() << "squid or vsftpd is not installed";
    constexpr uint64_t kSize = 3 * 1024 * 1024 + 17;
    test::VsftpdServer vsftpd;
    ASSERT_TRUE(vsftpd.Start()) << vsftpd.Error();
    ASSERT_TRUE(vsftpd.WritePatternFile("pub/file.bin", kSize));
    test::SquidServer squid;
    ASSERT_TRUE(squid.Start()) << squid.Error();
    const std::string host = "127.0.0.1";

    InternetSession direct;
    ASSERT_EQ(direct.Open("TorvikTest/1.0", 1), InternetResult::Ok);
    {
        // Without a proxy for FTP nothing changes.
        ProtocolFile file(&direct);
        ASSERT_EQ(file.Open(InternetScheme::Ftp, host, "", "", vsftpd.Port(), "/pub/file.bin", 0),
                  InternetResult::Ok)
            << file.ErrorText();
        EXPECT_FALSE(file.IsThroughProxy());
        EXPECT_EQ(file.CurrentFile(), &file.GetFtpFile());
    }

    ScopedFtpProxy proxy("http://127.0.0.1:" + std::to_string(squid.Port()));
    InternetSession session;
    ASSERT_EQ(session.Open("TorvikTest/1.0", 1), InternetResult::Ok);
    session.SetTimeouts(20000);
    {
        ProtocolFile file(&session);
        ASSERT_EQ(file.Open(InternetScheme::Ftp, host, "", "", vsftpd.Port(), "/pub/file.bin", 0),
                  InternetResult::Ok)
            << file.ErrorText();
        EXPECT_TRUE(file.IsThroughProxy());
        EXPECT_EQ(file.CurrentFile(), &file.GetHttpFile());
        EXPECT_EQ(file.Size(), static_cast<int64_t>(kSize));
        const ReadOutcome read = ReadToEnd(file);
        EXPECT_EQ(read.Result, InternetResult::Ok);
        ASSERT_EQ(read.Data.size(), kSize);
        EXPECT_TRUE(MatchesPattern(0, read.Data.data(), read.Data.size()));
    }
    {
        // An FTP gateway's partial answers cannot be trusted (squid sends REST and then skips
        // as many bytes again): a nonzero position is refused, and the file is one piece.
        ProtocolFile file(&session);
        EXPECT_EQ(
            file.Open(InternetScheme::Ftp, host, "", "", vsftpd.Port(), "/pub/file.bin", 1000000),
            InternetResult::NoResume);
        EXPECT_FALSE(file.Resumable());
        EXPECT_TRUE(file.IsOnePiece());
    }
    {
        // A folder reads as the proxy's listing page.
        ProtocolFile file(&session);
        ASSERT_EQ(file.Open(InternetScheme::Ftp, host, "", "", vsftpd.Port(), "/pub/", 0),
                  InternetResult::Ok)
            << file.ErrorText();
        EXPECT_TRUE(file.IsThroughProxy());
        const ReadOutcome page = ReadToEnd(file, 1 << 20);
        EXPECT_EQ(page.Result, InternetResult::Ok);
        EXPECT_NE(page.Data.find("file.bin"), std::string::npos) << page.Data.substr(0, 2000);
        EXPECT_NE(file.GetHttpFile().ContentType().find("text/html"), std::string::npos);
    }
}

TEST(FtpThroughProxyTest, TheProxyLoginGoesWithEveryRequest) {
    if (!test::SquidServer::IsAvailable() || !test::VsftpdServer::IsAvailable())
        GTEST_SKIP() << "squid or vsftpd is not installed";
    test::VsftpdServer vsftpd;
    ASSERT_TRUE(vsftpd.Start()) << vsftpd.Error();
    ASSERT_TRUE(vsftpd.WritePatternFile("file.bin", 100000));
    test::SquidServer squid;
    // "openssl passwd -1 -salt torvikts proxy-pw"
    squid.RequireLogin("pu", "$1$torvikts$/7G.nYdkRD5cfwoV2hakY.");
    ASSERT_TRUE(squid.Start()) << squid.Error();
    ScopedFtpProxy proxy("http://127.0.0.1:" + std::to_string(squid.Port()));

    struct Case {
        const char* User;
        const char* Password;
        InternetResult Result;
    };
    const Case cases[] = {
        {"", "", InternetResult::ProxyAuthRequired},
        {"pu", "wrong", InternetResult::ProxyAuthRequired},
        {"pu", "proxy-pw", InternetResult::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.User) + ":" + c.Password);
        InternetSession session;
        ASSERT_EQ(session.Open("TorvikTest/1.0", 1), InternetResult::Ok);
        session.SetTimeouts(20000);
        session.SetProxyLogin(c.User, c.Password);
        ProtocolFile file(&session);
        EXPECT_EQ(
            file.Open(InternetScheme::Ftp, "127.0.0.1", "", "", vsftpd.Port(), "/file.bin", 0),
            c.Result)
            << file.ErrorText();
        if (c.Result == InternetResult::Ok) {
            const ReadOutcome read = ReadToEnd(file);
            ASSERT_EQ(read.Data.size(), 100000u);
            EXPECT_TRUE(MatchesPattern(0, read.Data.data(), read.Data.size()));
        }
    }
}

} // namespace
} // namespace torvik

// HTTP, HTTPS and FTP through a SOCKS 5 proxy (our test proxy on 127.0.0.1): named in the
// download's settings or in the environment, with the proxy's login, the server's name sent
// for socks5h and its address for socks5, FTP's control connection and passive data channels
// through the tunnel, and the messages of a refused login, an unreachable server and a
// proxy that never answers.

#include "NetTestHelpers.h"
#include "net/InternetSession.h"
#include "net/ProtocolFile.h"
#include "net/Socket.h"
#include "net/TlsStream.h"
#include "net/Url.h"
#include "support/TestCertificates.h"
#include "support/TestFtpServer.h"
#include "support/TestHttpServer.h"
#include "support/TestPattern.h"
#include "support/TestSocks5Server.h"
#include "support/VsftpdServer.h"

#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace torvik {
namespace {

using test::MatchesPattern;
using test::Socks5Request;
using test::TestHttpServer;
using test::TestRoute;
using test::TestSocks5Server;

constexpr unsigned char kName = 3;
constexpr unsigned char kIPv4 = 1;

// Counts the name lookups made here (socks5h must leave them to the proxy) and answers
// every name with 127.0.0.1.
class CountingResolver {
  public:
    CountingResolver()
        : previous_(SetNameResolver([count = count_](const std::string&, uint16_t port)
                                        -> NetResult<std::vector<SocketAddress>> {
              ++*count;
              return std::vector<SocketAddress>{SocketAddress::Parse("127.0.0.1", port)};
          })) {}
    ~CountingResolver() { static_cast<void>(SetNameResolver(previous_)); }
    int Count() const { return count_->load(); }

  private:
    std::shared_ptr<std::atomic<int>> count_ = std::make_shared<std::atomic<int>>(0);
    NameResolver previous_;
};

class Socks5Test : public testing::Test {
  protected:
    void Open(uint32_t accessType, const std::string& proxyName = {}) {
        ASSERT_EQ(session_.Open("TorvikTest/1.0", accessType, proxyName), InternetResult::Ok);
        session_.SetTimeouts(10000);
    }

    TestSocks5Server socks_;
    InternetSession session_;
};

TEST_F(Socks5Test, NamedSocks5hProxyCarriesHttpWithTheSessionsLoginAndGetsTheName) {
    TestHttpServer server;
    server.SetRoute("/file.bin", TestRoute::Pattern(120000));
    socks_.RequireLogin("suser", "s3cret");
    socks_.MapHost("files.example.test");
    CountingResolver resolver;
    Open(2, socks_.Url("socks5h"));
    session_.SetProxyLogin("suser", "s3cret");

    ProtocolFile file(&session_);
    const std::string url =
        "http://files.example.test:" + std::to_string(server.Port()) + "/file.bin";
    ASSERT_EQ(OpenUrl(file, url, 1000), InternetResult::Ok) << file.ErrorText();
    const ReadOutcome read = ReadToEnd(file);
    ASSERT_EQ(read.Data.size(), 119000u);
    EXPECT_TRUE(MatchesPattern(1000, read.Data.data(), read.Data.size()));

    ASSERT_EQ(socks_.Requests().size(), 1u);
    const Socks5Request seen = socks_.Requests()[0];
    EXPECT_EQ(seen.UserName, "suser");
    EXPECT_EQ(seen.AddressType, kName);
    EXPECT_EQ(seen.Host, "files.example.test");
    EXPECT_EQ(seen.Port, server.Port());
    EXPECT_EQ(resolver.Count(), 0);
    // Inside the tunnel the request is the origin's own.
    ASSERT_TRUE(server.LastRequest());
    EXPECT_EQ(server.LastRequest()->Target, "/file.bin");
    EXPECT_FALSE(server.LastRequest()->HasHeader("Proxy-Authorization"));
}

TEST_F(Socks5Test, Socks5ResolvesTheNameHereAndSendsTheAddress) {
    TestHttpServer server;
    server.SetRoute("/file.bin", TestRoute::Pattern(5000));
    CountingResolver resolver;
    Open(2, socks_.Url("socks5"));

    ProtocolFile file(&session_);
    const std::string url =
        "http://files.example.test:" + std::to_string(server.Port()) + "/file.bin";
    ASSERT_EQ(OpenUrl(file, url), InternetResult::Ok) << file.ErrorText();
    EXPECT_EQ(ReadToEnd(file).Data.size(), 5000u);

    ASSERT_EQ(socks_.Requests().size(), 1u);
    EXPECT_EQ(socks_.Requests()[0].AddressType, kIPv4);
    EXPECT_EQ(socks_.Requests()[0].Host, "127.0.0.1");
    EXPECT_EQ(socks_.Requests()[0].UserName, "");
    EXPECT_GE(resolver.Count(), 1);
}

TEST_F(Socks5Test, HttpsGoesThroughTheEnvironmentsSocksProxyWithTheServersCertificate) {
    test::TestCertificates::TrustTestCa();
    TlsContext::ReplaceShared(nullptr);
    TestHttpServer secure(TestHttpServer::Options{.Plain = false, .Tls = true});
    secure.SetRoute("/file.bin", TestRoute::Pattern(300000));
    socks_.RequireLogin("suser", "s3cret");
    // The login in the proxy URL serves when the session has none.
    ProxyEnvironment environment(
        {{"all_proxy", "socks5h://suser:s3cret@127.0.0.1:" + std::to_string(socks_.Port())}});
    Open(1);

    ProtocolFile file(&session_);
    ASSERT_EQ(OpenUrl(file, secure.TlsUrl("/file.bin"), 4096), InternetResult::Ok)
        << file.ErrorText();
    EXPECT_TRUE(file.GetHttpFile().IsSecure());
    const ReadOutcome read = ReadToEnd(file);
    ASSERT_EQ(read.Data.size(), 300000u - 4096u);
    EXPECT_TRUE(MatchesPattern(4096, read.Data.data(), read.Data.size()));
    ASSERT_EQ(socks_.Requests().size(), 1u);
    EXPECT_EQ(socks_.Requests()[0].Host, "localhost");
    EXPECT_EQ(socks_.Requests()[0].Port, secure.TlsPort());
    EXPECT_TRUE(secure.LastRequest()->Secure);
}

TEST_F(Socks5Test, FtpControlAndPassiveDataGoThroughTheTunnel) {
    if (!test::VsftpdServer::IsAvailable())
        GTEST_SKIP() << "vsftpd is not installed (scripts/install-deps.sh test installs it)";
    constexpr uint64_t kSize = 700000;
    test::VsftpdServer vsftpd;
    ASSERT_TRUE(vsftpd.Start()) << vsftpd.Error();
    ASSERT_TRUE(vsftpd.WritePatternFile("pub/file.bin", kSize));
    socks_.RequireLogin("suser", "s3cret");
    struct Case {
        const char* Scheme;
        const char* Host;
        unsigned char AddressType;
    };
    const Case cases[] = {{"socks5h", "localhost", kName}, {"socks5", "127.0.0.1", kIPv4}};
    size_t requestsBefore = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Scheme);
        ProxyEnvironment environment({{"ALL_PROXY", socks_.Url(c.Scheme)}});
        Open(1);
        session_.SetProxyLogin("suser", "s3cret");
        ProtocolFile file(&session_);
        const std::string url =
            std::string("ftp://") + c.Host + ":" + std::to_string(vsftpd.Port()) + "/pub/file.bin";
        ASSERT_EQ(OpenUrl(file, url, 5000), InternetResult::Ok) << file.ErrorText();
        EXPECT_FALSE(file.IsThroughProxy()); // FTP itself, not an HTTP gateway
        const ReadOutcome read = ReadToEnd(file);
        EXPECT_EQ(read.Result, InternetResult::Ok);
        ASSERT_EQ(read.Data.size(), kSize - 5000);
        EXPECT_TRUE(MatchesPattern(5000, read.Data.data(), read.Data.size()));

        // The control connection, then the data channel at the port the server announced.
        const std::vector<Socks5Request> seen = socks_.Requests();
        ASSERT_GE(seen.size(), requestsBefore + 2);
        EXPECT_EQ(seen[requestsBefore].Port, vsftpd.Port());
        for (size_t i = requestsBefore; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].AddressType, c.AddressType) << i;
            EXPECT_EQ(seen[i].Host, c.Host) << i;
            EXPECT_EQ(seen[i].UserName, "suser") << i;
        }
        EXPECT_NE(seen.back().Port, vsftpd.Port());
        requestsBefore = seen.size();
    }
}

TEST_F(Socks5Test, AWrongPasswordIsARefusedLoginThatNeverShowsThePassword) {
    TestHttpServer server;
    server.SetRoute("/file.bin", TestRoute::Pattern(1000));
    socks_.RequireLogin("suser", "s3cret");
    socks_.MapHost("files.example.test");
    Open(2, socks_.Url("socks5h"));
    const std::string url =
        "http://files.example.test:" + std::to_string(server.Port()) + "/file.bin";
    {
        session_.SetProxyLogin("suser", "wr0ng-pw");
        ProtocolFile file(&session_);
        EXPECT_EQ(OpenUrl(file, url), InternetResult::ProxyAuthRequired);
        EXPECT_NE(file.ErrorText().find("refused the user name and password"), std::string::npos)
            << file.ErrorText();
        EXPECT_EQ(file.ErrorText().find("wr0ng-pw"), std::string::npos) << file.ErrorText();
        EXPECT_EQ(socks_.RefusedLogins(), 1u);
    }
    {
        session_.SetProxyLogin("", "");
        ProtocolFile file(&session_);
        EXPECT_EQ(OpenUrl(file, url), InternetResult::ProxyAuthRequired);
        EXPECT_NE(file.ErrorText().find("wants a user name and password"), std::string::npos)
            << file.ErrorText();
    }
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(Socks5Test, RefusalsSayWhatTheProxyAnswered) {
    TestHttpServer server;
    server.SetRoute("/file.bin", TestRoute::Pattern(1000));
    socks_.MapHost("files.example.test");
    Open(2, socks_.Url("socks5h"));
    struct Case {
        unsigned char Code; // 0: the proxy's own answer
        const char* Host;
        InternetResult Result;
        const char* Text;
    };
    const Case cases[] = {
        {2, "files.example.test", InternetResult::GeneralFailure,
         "refused the connection to files.example.test"},
        {4, "files.example.test", InternetResult::CannotConnect, "host unreachable"},
        {5, "files.example.test", InternetResult::CannotConnect,
         "connection refused by the server"},
        // A name the proxy cannot resolve (it maps only files.example.test).
        {0, "elsewhere.example.test", InternetResult::CannotConnect, "cannot reach elsewhere"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        socks_.AnswerWith(c.Code);
        ProtocolFile file(&session_);
        const std::string url =
            std::string("http://") + c.Host + ":" + std::to_string(server.Port()) + "/file.bin";
        EXPECT_EQ(OpenUrl(file, url), c.Result);
        EXPECT_NE(file.ErrorText().find(c.Text), std::string::npos) << file.ErrorText();
        EXPECT_NE(file.ErrorText().find("SOCKS proxy 127.0.0.1:" + std::to_string(socks_.Port())),
                  std::string::npos)
            << file.ErrorText();
    }
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(Socks5Test, AbortEndsAHandshakeThatIsNeverAnswered) {
    test::TestFtpServer silent;
    test::TestFtpFaults faults;
    faults.Silent = true;
    silent.SetFaults(faults);
    ASSERT_TRUE(silent.Start());
    Open(2, "socks5h://127.0.0.1:" + std::to_string(silent.Port()));
    ProtocolFile file(&session_);
    const AbortTiming timing =
        OpenUntilAborted(file, [&] { return OpenUrl(file, "http://files.example.test/file.bin"); });
    EXPECT_EQ(timing.Result, InternetResult::ConnectionAborted);
    EXPECT_EQ(socks_.Requests().size(), 0u);
}

} // namespace
} // namespace torvik

// HTTPS with certificate checks, and the session's access types: a named proxy with its
// "<local>" bypass and proxy login, the system's proxy settings with CONNECT tunnels, and
// the session's own rules (bad access types, re-opening).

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
#include "support/TestProxy.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace torvik {
namespace {

using test::MatchesPattern;
using test::TestCertKind;
using test::TestHttpServer;
using test::TestProxy;
using test::TestRoute;

// Trusts the test CA for the whole process and drops a client context made before.
void TrustTestCa() {
    test::TestCertificates::TrustTestCa();
    // Must come after the trust is set: a context made earlier would otherwise stay in use for the
    // next connections.
    TlsContext::ReplaceShared(nullptr);
}

class SecureTest : public testing::Test {
  protected:
    void SetUp() override {
        // Comes before the session is opened, so connections made through it meet a context that
        // knows the test authority.
        TrustTestCa();
        ASSERT_EQ(session_.Open("TorvikTest/1.0", 0), InternetResult::Ok);
        session_.SetTimeouts(10000);
    }
    InternetSession session_;
};

TEST_F(SecureTest, FetchesOverHttpsVerifiedByTheTrustedAuthority) {
    // With the plain side switched off, the answer can come over TLS alone.
    TestHttpServer server(TestHttpServer::Options{.Plain = false, .Tls = true});
    server.SetRoute("/file.bin", TestRoute::Pattern(200000));
    ProtocolFile file(&session_);
    ASSERT_EQ(OpenUrl(file, server.TlsUrl("/file.bin"), 4096), InternetResult::Ok)
        << file.ErrorText();
    EXPECT_TRUE(file.GetHttpFile().IsSecure());
    EXPECT_EQ(file.Size(), 200000);
    const ReadOutcome read = ReadToEnd(file);
    EXPECT_EQ(read.Result, InternetResult::Ok);
    // 200000 - 4096 leaves 195904 bytes, and the pattern check starts at 4096, so a body sent from
    // the beginning would fail on both counts.
    ASSERT_EQ(read.Data.size(), 200000u - 4096u);
    EXPECT_TRUE(MatchesPattern(4096, read.Data.data(), read.Data.size()));
    EXPECT_TRUE(server.LastRequest()->Secure);
}

TEST_F(SecureTest, RefusesCertificatesThatDoNotVerifyWithTheReason) {
    const TestCertKind kinds[] = {TestCertKind::WrongHost, TestCertKind::Expired,
                                  TestCertKind::UnknownCa};
    for (const TestCertKind kind : kinds) {
        // A new server for each kind, since the certificate is fixed by its options. The failing
        // kind is printed as a number if the result differs.
        TestHttpServer server(
            TestHttpServer::Options{.Plain = false, .Tls = true, .Certificate = kind});
        server.SetRoute("/file.bin", TestRoute::Pattern(1000));
        ProtocolFile file(&session_);
        EXPECT_EQ(OpenUrl(file, server.TlsUrl("/file.bin")), InternetResult::GeneralFailure)
            << static_cast<int>(kind);
        // The result code alone is general, so the reason is read from the start of the error
        // text.
        EXPECT_EQ(file.ErrorText().rfind("CertificateInvalid", 0), 0u) << file.ErrorText();
        // No request arrived: the handshake failed before the path or any header was sent.
        EXPECT_EQ(server.RequestCount(), 0u);
    }
}

TEST_F(SecureTest, AbortEndsATlsHandshakeThatIsNeverAnswered) {
    // A peer that accepts and stays silent: the client's hello is never answered.
    test::TestFtpServer silent;
    // The FTP server serves here merely as a listening port. Silent keeps it from sending its
    // greeting, so the client waits for a TLS answer that does not come.
    test::TestFtpFaults faults;
    faults.Silent = true;
    silent.SetFaults(faults);
    ASSERT_TRUE(silent.Start());
    ProtocolFile file(&session_);
    const AbortTiming timing = OpenUntilAborted(file, [&] {
        return file.Open(InternetScheme::Https, "localhost", "", "", silent.Port(), "/", 0);
    });
    EXPECT_EQ(timing.Result, InternetResult::ConnectionAborted);
    // The lower bound proves that the open was really blocked when the abort came, and had not
    // failed early. The upper bound below shows that the abort ended it, rather than a time-out.
    EXPECT_GE(timing.MsBlocked, static_cast<uint64_t>(kLetItBlockMs));
    EXPECT_LT(timing.MsAfterAbort, kAbortBoundMs);
}

class ProxyTest : public testing::Test {
  protected:
    void SetUp() override {
        server_.SetRoute("/file.bin", TestRoute::Pattern(50000));
        // The name is known to the proxy, which leads it to the test server's port. A .test name
        // does not exist in public DNS, so a request that went round the proxy would not reach the
        // server.
        proxy_.MapHost("files.example.test", server_.Port());
    }

    // Access type 2 uses the proxy address given here. Time-outs are set after Open because a
    // closed session ignores them, and the result is kept so that the caller can assert on it.
    InternetResult OpenNamed(InternetSession& session) {
        const InternetResult result = session.Open("TorvikTest/1.0", 2, proxy_.Address());
        session.SetTimeouts(10000);
        return result;
    }

    TestHttpServer server_;
    TestProxy proxy_;
};

TEST_F(ProxyTest, SendsHttpRequestsThroughTheNamedProxyWithItsLogin) {
    proxy_.RequireLogin("puser", "ppass");
    InternetSession session;
    ASSERT_EQ(OpenNamed(session), InternetResult::Ok);
    session.SetProxyLogin("puser", "ppass");
    ProtocolFile file(&session);
    ASSERT_EQ(OpenUrl(file, "http://files.example.test/file.bin"), InternetResult::Ok)
        << file.ErrorText();
    const ReadOutcome read = ReadToEnd(file);
    ASSERT_EQ(read.Data.size(), 50000u);
    EXPECT_TRUE(MatchesPattern(0, read.Data.data(), read.Data.size()));
    ASSERT_TRUE(proxy_.WaitForRequests(1));
    // One request in total means the login went out with the first one. A refused request is
    // recorded too, so a first try without login would have made this 2.
    EXPECT_EQ(proxy_.RequestCount(), 1u);
    const test::ProxiedRequest seen = proxy_.Requests()[0];
    // A proxy gets the full URL in the request line, not just the path, since it has to find the
    // server from it.
    EXPECT_EQ(seen.Target, "http://files.example.test/file.bin");
    EXPECT_FALSE(seen.ProxyAuthorization.empty());
}

TEST_F(ProxyTest, WithoutAProxyLoginTheProxyRefuses) {
    proxy_.RequireLogin("puser", "ppass");
    InternetSession session;
    ASSERT_EQ(OpenNamed(session), InternetResult::Ok);
    // A password without a user name is no login: nothing is sent.
    session.SetProxyLogin("", "ppass");
    // Asks the session directly what it would apply: success with both fields empty, so the
    // password without a name is dropped, not reported as an error.
    ProxyLogin applied;
    ASSERT_EQ(session.ApplyProxyLogin(applied), InternetResult::Ok);
    EXPECT_TRUE(applied.UserName.empty());
    EXPECT_TRUE(applied.Password.empty());
    ProtocolFile file(&session);
    EXPECT_EQ(OpenUrl(file, "http://files.example.test/file.bin"),
              InternetResult::ProxyAuthRequired);
    ASSERT_TRUE(proxy_.WaitForRequests(1));
    // Refused requests are recorded as well, which lets the test see that no login header was
    // sent.
    EXPECT_TRUE(proxy_.Requests()[0].ProxyAuthorization.empty());
}

TEST_F(ProxyTest, LocalAddressesBypassTheNamedProxy) {
    LoopbackResolver resolver; // "intranet" is a name without a dot
    InternetSession session;
    ASSERT_EQ(OpenNamed(session), InternetResult::Ok);
    const std::string port = std::to_string(server_.Port());
    for (const std::string& url :
         {"http://127.0.0.1:" + port + "/file.bin", "http://intranet:" + port + "/file.bin"}) {
        ProtocolFile file(&session);
        ASSERT_EQ(OpenUrl(file, url), InternetResult::Ok) << url << ": " << file.ErrorText();
        EXPECT_EQ(ReadToEnd(file).Data.size(), 50000u);
    }
    EXPECT_EQ(proxy_.RequestCount(), 0u);
    EXPECT_EQ(server_.RequestCount("/file.bin"), 2u);
}

TEST_F(ProxyTest, TunnelsHttpsThroughTheSystemProxyWithItsLogin) {
    TrustTestCa();
    TestHttpServer secure(TestHttpServer::Options{.Plain = false, .Tls = true});
    secure.SetRoute("/file.bin", TestRoute::Pattern(70000));
    proxy_.RequireLogin("puser", "ppass");
    const std::string proxyUrl = "http://" + proxy_.Address();
    ScopedEnvironment https("https_proxy", proxyUrl.c_str());
    // The other proxy variables are removed so that the machine's own settings cannot interfere. A
    // no_proxy entry for localhost, for example, would send the request round the proxy.
    ScopedEnvironment httpsUpper("HTTPS_PROXY", nullptr);
    ScopedEnvironment all("all_proxy", nullptr);
    ScopedEnvironment noProxy("no_proxy", nullptr);
    ScopedEnvironment noProxyUpper("NO_PROXY", nullptr);

    InternetSession session;
    // Access type 1 takes the proxy from the system settings, here the environment, so no address
    // is passed. The variables have to be set by then.
    ASSERT_EQ(session.Open("TorvikTest/1.0", 1), InternetResult::Ok);
    session.SetTimeouts(10000);
    session.SetProxyLogin("puser", "ppass");
    {
        // The file lives in a block of its own so that it is gone before the wait below, which
        // needs the tunnel to have ended.
        ProtocolFile file(&session);
        ASSERT_EQ(OpenUrl(file, secure.TlsUrl("/file.bin"), 1000), InternetResult::Ok)
            << file.ErrorText();
        const ReadOutcome read = ReadToEnd(file);
        ASSERT_EQ(read.Data.size(), 69000u);
        EXPECT_TRUE(MatchesPattern(1000, read.Data.data(), read.Data.size()));
    }
    // The proxy records a tunnel when it ends.
    ASSERT_TRUE(proxy_.WaitForRequests(1));
    const test::ProxiedRequest seen = proxy_.Requests()[0];
    EXPECT_TRUE(seen.Tunnel);
    // A CONNECT request names host and port without a path, so the proxy never learns which file
    // was read inside the tunnel.
    EXPECT_EQ(seen.Target, "localhost:" + std::to_string(secure.TlsPort()));
    EXPECT_FALSE(seen.ProxyAuthorization.empty());
}

TEST(InternetSession, RefusesAnAccessTypeOutOfRangeAndLeavesTheSessionClosed) {
    InternetSession session;
    // An address is given, so the refusal can be due to the type 3 alone.
    EXPECT_EQ(session.Open("a", 3, "127.0.0.1:1"), InternetResult::BadParameter);
    EXPECT_FALSE(session.IsOpen());
    // Type 2 is valid but needs a proxy address, and an empty one is refused in the same way.
    EXPECT_EQ(session.Open("a", 2, ""), InternetResult::BadParameter);
    EXPECT_FALSE(session.IsOpen());
    ASSERT_EQ(session.Open("a", 1), InternetResult::Ok);
    EXPECT_TRUE(session.IsOpen());
    // The session is open at this point. A failed open does not leave the old state in place, so
    // callers must treat the session as closed after it.
    EXPECT_EQ(session.Open("a", 7), InternetResult::BadParameter);
    EXPECT_FALSE(session.IsOpen()); // the first handle went with the failed open
}

TEST(InternetSession, OpeningAgainEndsTheConnectionsOfTheFirstOpen) {
    TestHttpServer server;
    server.SetRoute("/x", TestRoute::Text("x"));
    InternetSession session;
    ASSERT_EQ(session.Open("a", 0), InternetResult::Ok);
    HttpConnection connection;
    static_cast<void>(connection.SetSession(&session));
    ASSERT_EQ(connection.Connect("127.0.0.1", "", "", server.Port()), InternetResult::Ok);
    EXPECT_TRUE(connection.IsConnected());
    // Opening an open session is allowed and succeeds, but it cuts the connections made through
    // the earlier open, although nobody called Close on them.
    ASSERT_EQ(session.Open("a", 0), InternetResult::Ok);
    EXPECT_FALSE(connection.IsConnected());
    // The same object connects again without a new SetSession, as the link to the session outlives
    // the reopening.
    ASSERT_EQ(connection.Connect("127.0.0.1", "", "", server.Port()), InternetResult::Ok);
    EXPECT_TRUE(connection.IsConnected());
}

TEST(InternetSession, TimeOutsApplyOnlyToAnOpenSession) {
    InternetSession session;
    session.SetTimeouts(1234);
    ASSERT_EQ(session.Open("a", 0), InternetResult::Ok);
    // 60000 is the value a fresh open sets; the 1234 given before the open left no trace.
    EXPECT_EQ(session.Settings().ReceiveTimeoutMs, 60000);
    session.SetTimeouts(1234);
    const SessionSettings settings = session.Settings();
    // The single value sets all three time-outs: receive, send and connect.
    EXPECT_EQ(settings.ReceiveTimeoutMs, 1234);
    EXPECT_EQ(settings.SendTimeoutMs, 1234);
    EXPECT_EQ(settings.ConnectTimeoutMs, 1234);
}

TEST(InternetSession, ASilentServerTimesOutAfterTheSessionsTimeOut) {
    TestHttpServer server;
    server.SetSilent(true);
    InternetSession session;
    ASSERT_EQ(session.Open("a", 0), InternetResult::Ok);
    // Set after Open, as otherwise the 60 second value would apply and the test would wait that
    // long.
    session.SetTimeouts(300);
    ProtocolFile file(&session);
    EXPECT_EQ(OpenUrl(file, server.Url("/x")), InternetResult::TimedOut);
}

TEST(InternetSession, LimitsConnectionsPerServer) {
    TestHttpServer server;
    InternetSession session;
    ASSERT_EQ(session.Open("a", 0), InternetResult::Ok);
    session.SetMaxConnectionsPerServer(1);
    HttpConnection first;
    static_cast<void>(first.SetSession(&session));
    // Takes the one slot although no request is ever sent on it: an open connection counts, idle
    // or not.
    ASSERT_EQ(first.Connect("127.0.0.1", "", "", server.Port()), InternetResult::Ok);

    // The second waits for the first's slot; an abort ends the wait.
    ProtocolFile second(&session);
    const AbortTiming timing = OpenUntilAborted(second, [&] {
        return second.Open(InternetScheme::Http, "127.0.0.1", "", "", server.Port(), "/", 0);
    });
    EXPECT_EQ(timing.Result, InternetResult::ConnectionAborted);
    // Shows that the second open really waited for the slot; a refusal at the limit would have
    // returned at once.
    EXPECT_GE(timing.MsBlocked, static_cast<uint64_t>(kLetItBlockMs));

    // Frees the slot. That the third connection then succeeds also shows that the aborted wait did
    // not keep a claim on it.
    first.Close();
    HttpConnection third;
    static_cast<void>(third.SetSession(&session));
    EXPECT_EQ(third.Connect("127.0.0.1", "", "", server.Port()), InternetResult::Ok);
}

} // namespace
} // namespace torvik

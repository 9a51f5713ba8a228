// HTTP and HTTPS through the test proxy: absolute-form requests with the proxy login, CONNECT
// tunnels with TLS to the origin, 407 handling, and the named proxy's "<local>" bypass.

#include "net/HttpClient.h"
#include "net/HttpWire.h"
#include "net/ProxyConfig.h"
#include "net/TlsStream.h"
#include "support/TestCertificates.h"
#include "support/TestHttpServer.h"
#include "support/TestProxy.h"

#include <gtest/gtest.h>

namespace torvik {
namespace {

using test::MatchesPattern;
using test::TestCertificates;
using test::TestHttpServer;
using test::TestProxy;
using test::TestRoute;

// Sends requests through the test proxy and compares what the client got with what the proxy and
// the origin server each recorded. The constructor gives the server one 500000-byte route and maps
// an invented host name to its plain port. The login is set twice, on the proxy with RequireLogin
// and on the client with SetProxyLogin, and the tests provoke refusals by leaving out or changing
// the second. Proxy settings enter a client through its options at construction, while the login
// is added afterwards and before the first Exchange.
class ProxyTest : public ::testing::Test {
  protected:
    // This runs before the first fixture is constructed, so the test CA is registered before a TLS
    // server_ exists.
    static void SetUpTestSuite() {
        TestCertificates::TrustTestCa();
        TlsContext::ReplaceShared(nullptr);
    }

    // Options() is static and can therefore be called while the members are still being
    // initialised. server_ is ready by the time the body runs, so its port can be given to the
    // proxy.
    ProxyTest() : server_(Options()) {
        server_.SetRoute("/file", TestRoute::Pattern(500000));
        proxy_.MapHost("files.example.test", server_.Port());
    }

    static TestHttpServer::Options Options() {
        TestHttpServer::Options options;
        options.Tls = true;
        return options;
    }

    // The lookup uses a fixed scheme and host whatever origin the client gets later, so https and
    // localhost origins go through the proxy too. Named gets no bypass list here, unlike in the
    // "<local>" test.
    HttpClientOptions ThroughProxy() const {
        HttpClientOptions options;
        options.Proxy =
            ProxyConfig::Named(proxy_.Address()).ProxyFor("http", "files.example.test").TakeValue();
        return options;
    }

    static HttpRequest Get(const std::string& target) {
        HttpRequest request;
        request.Target = target;
        return request;
    }

    // Reads until a 0-byte result, which ends the body. On an error, out keeps what had arrived by
    // then.
    static NetStatus ReadBody(HttpClient& client, AbortToken& abort, std::string& out) {
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            NetResult<size_t> got = client.ReadBody(buffer.data(), buffer.size(), abort);
            if (!got)
                return got.Error();
            if (got.Value() == 0)
                return NetStatus::Ok();
            out.append(buffer.data(), got.Value());
        }
    }

    // Declared before proxy_, so it is constructed first and destroyed last, and outlives the
    // proxy that forwards to it.
    TestHttpServer server_;
    TestProxy proxy_;
    AbortToken abort_;
};

TEST_F(ProxyTest, HttpGoesThroughTheProxyInAbsoluteFormWithTheLogin) {
    proxy_.RequireLogin("proxyuser", "proxy secret");
    // Nothing has to listen on 8080: the proxy maps the host name to the server's real port. The
    // number only shows up in the request target and the Host header.
    HttpClient client(HttpOrigin{"http", "files.example.test", 8080}, ThroughProxy());
    client.SetProxyLogin("proxyuser", "proxy secret");
    NetResult<HttpResponseHead> head = client.Exchange(Get("/file?x=1"), abort_);
    ASSERT_TRUE(head) << head.Error().Text();
    EXPECT_EQ(head.Value().StatusCode, 200);
    std::string body;
    ASSERT_TRUE(ReadBody(client, abort_, body));
    EXPECT_EQ(body.size(), 500000u);
    EXPECT_TRUE(MatchesPattern(0, body.data(), body.size()));

    // A fatal check, since the next statement indexes the first record.
    ASSERT_EQ(proxy_.RequestCount(), 1u);
    const test::ProxiedRequest seen = proxy_.Requests()[0];
    EXPECT_EQ(seen.Method, "GET");
    EXPECT_EQ(seen.Target, "http://files.example.test:8080/file?x=1");
    EXPECT_EQ(seen.ProxyAuthorization, BasicCredentials("proxyuser", "proxy secret"));
    // rfind with position 0 can match only at the very start, so a result of 0 means the head
    // begins with this request line.
    EXPECT_EQ(seen.RawHead.rfind("GET http://files.example.test:8080/file?x=1 HTTP/1.1\r\n", 0), 0u)
        << seen.RawHead;
    // The server gets the origin form and never the proxy login.
    ASSERT_TRUE(server_.WaitForRequests(1));
    EXPECT_EQ(server_.LastRequest()->Target, "/file?x=1");
    EXPECT_FALSE(server_.LastRequest()->HasHeader("Proxy-Authorization"));
    // The Host header keeps the port the client asked for, not the one the proxy actually
    // connected to.
    EXPECT_EQ(server_.LastRequest()->Header("Host"), "files.example.test:8080");
}

// For plain HTTP the proxy's 407 is an ordinary response: Exchange succeeds and the caller reads
// the status. On a tunnel the same refusal comes back as an error of kind ProxyAuthRequired.
TEST_F(ProxyTest, PlainRequestWithoutTheLoginGetsTheProxysAnswer) {
    proxy_.RequireLogin("proxyuser", "secret");
    HttpClient client(HttpOrigin{"http", "files.example.test", 80}, ThroughProxy());
    NetResult<HttpResponseHead> head = client.Exchange(Get("/file"), abort_);
    ASSERT_TRUE(head) << head.Error().Text();
    EXPECT_EQ(head.Value().StatusCode, 407);
    ASSERT_NE(head.Value().Headers.Find("Proxy-Authenticate"), nullptr);
    EXPECT_TRUE(OffersAuthScheme(*head.Value().Headers.Find("Proxy-Authenticate"), "Basic"));
    // A count of 0 shows that the proxy answered by itself and forwarded nothing.
    EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(ProxyTest, HttpsGoesThroughAConnectTunnelWithTlsToTheOrigin) {
    proxy_.RequireLogin("proxyuser", "secret");
    HttpClientOptions options = ThroughProxy();
    // The origin is localhost because that is the name in the server's certificate.
    HttpClient client(HttpOrigin{"https", "localhost", server_.TlsPort()}, options);
    client.SetProxyLogin("proxyuser", "secret");
    // Each pass reads the body to its end. Unread bytes would keep the second request from using
    // the same tunnel.
    for (int i = 0; i < 2; ++i) {
        NetResult<HttpResponseHead> head = client.Exchange(Get("/file"), abort_);
        ASSERT_TRUE(head) << head.Error().Text();
        std::string body;
        ASSERT_TRUE(ReadBody(client, abort_, body));
        EXPECT_TRUE(MatchesPattern(0, body.data(), body.size()));
    }
    // One tunnel carried both requests.
    ASSERT_EQ(proxy_.RequestCount(), 1u);
    const test::ProxiedRequest seen = proxy_.Requests()[0];
    EXPECT_TRUE(seen.Tunnel);
    // CONNECT names only host and port, with no scheme or path.
    EXPECT_EQ(seen.Target, "localhost:" + std::to_string(server_.TlsPort()));
    EXPECT_EQ(seen.ProxyAuthorization, BasicCredentials("proxyuser", "secret"));
    EXPECT_EQ(seen.RawHead.find("GET"), std::string::npos); // the proxy never saw the request
    ASSERT_TRUE(server_.WaitForRequests(2));
    EXPECT_TRUE(server_.LastRequest()->Secure);
    EXPECT_EQ(server_.LastRequest()->Target, "/file");
}

// Each client fails while its tunnel is being set up, before a request can reach the origin, so
// the result is an error kind and the server's count stays 0.
TEST_F(ProxyTest, TunnelRefusalsAreReported) {
    proxy_.RequireLogin("proxyuser", "secret");
    HttpClient noLogin(HttpOrigin{"https", "localhost", server_.TlsPort()}, ThroughProxy());
    EXPECT_EQ(noLogin.Exchange(Get("/file"), abort_).Kind(), NetErrorKind::ProxyAuthRequired);
    HttpClient wrongLogin(HttpOrigin{"https", "localhost", server_.TlsPort()}, ThroughProxy());
    wrongLogin.SetProxyLogin("proxyuser", "wrong");
    EXPECT_EQ(wrongLogin.Exchange(Get("/file"), abort_).Kind(), NetErrorKind::ProxyAuthRequired);
    // The proxy cannot reach the host (it never leaves loopback): 502.
    HttpClient unreachable(HttpOrigin{"https", "elsewhere.example.test", 443}, ThroughProxy());
    // The right login is needed here: without it the proxy would refuse with 407 and the test
    // would not get as far as the unreachable host.
    unreachable.SetProxyLogin("proxyuser", "secret");
    NetResult<HttpResponseHead> refused = unreachable.Exchange(Get("/file"), abort_);
    EXPECT_EQ(refused.Kind(), NetErrorKind::ProxyError) << refused.Error().Text();
    EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(ProxyTest, TunnelStillVerifiesTheOriginsCertificate) {
    HttpClient client(HttpOrigin{"https", "files.example.test", server_.TlsPort()}, ThroughProxy());
    // files.example.test is mapped to the server, whose certificate names only localhost.
    proxy_.MapHost("files.example.test", server_.TlsPort());
    NetResult<HttpResponseHead> head = client.Exchange(Get("/file"), abort_);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.Kind(), NetErrorKind::CertificateInvalid) << head.Error().Text();
}

TEST_F(ProxyTest, LocalNamesBypassTheNamedProxy) {
    const ProxyConfig config = ProxyConfig::Named(proxy_.Address(), "<local>");
    // Bypassing is a success with an empty ProxyServer, which keeps "connect directly" apart from
    // a failed lookup.
    NetResult<ProxyServer> direct = config.ProxyFor("http", "localhost");
    ASSERT_TRUE(direct);
    EXPECT_TRUE(direct.Value().IsEmpty());
    HttpClientOptions options;
    options.Proxy = direct.Value();
    // The client now goes straight to the server, so it needs the real plain port and a host name
    // that resolves without the proxy's mapping.
    HttpClient client(HttpOrigin{"http", "localhost", server_.Port()}, options);
    ASSERT_TRUE(client.Exchange(Get("/file"), abort_));
    EXPECT_EQ(proxy_.RequestCount(), 0u);
    ASSERT_TRUE(server_.WaitForRequests(1));
    EXPECT_EQ(server_.LastRequest()->Target, "/file");
}

} // namespace
} // namespace torvik

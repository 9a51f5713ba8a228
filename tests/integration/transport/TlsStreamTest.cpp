// TLS against the test server: verification with the test CA only (through SSL_CERT_FILE),
// clear refusals of a wrong host, an unknown CA and an expired certificate, abortable
// handshakes, and truncation told apart from an orderly close.

#include "net/TlsStream.h"

#include "common/TickTimer.h"
#include "net/HttpClient.h"
#include "support/TestCertificates.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>
#include <thread>

namespace torvik {
namespace {

using test::TestCertificates;
using test::TestCertKind;
using test::TestHttpServer;
using test::TestRoute;

// The 100 ms that the abort tests carry in their names, plus 50 ms of slack: a call that returns
// 150 ms after the abort passes, one that returns after 151 ms fails.
constexpr uint64_t kAbortBoundMs = 100 + 50;

class TlsStreamTest : public ::testing::Test {
  protected:
    // Runs once, before the first test of the suite. The test CA is named first and the shared
    // context replaced second, so a context set up before the CA was named does not stay in use.
    static void SetUpTestSuite() {
        TestCertificates::TrustTestCa();
        TlsContext::ReplaceShared(nullptr);
    }

    static TestHttpServer::Options Secure(TestCertKind kind = TestCertKind::Good) {
        TestHttpServer::Options options;
        options.Tls = true;
        options.Certificate = kind;
        return options;
    }

    // Handshakes with the server's TLS port, checking the certificate against hostName.
    static NetResult<std::unique_ptr<TlsStream>>
    Handshake(const TestHttpServer& server, const std::string& hostName, AbortToken& abort,
              Timeouts timeouts = Timeouts{5000, 5000, 5000}) {
        NetResult<std::unique_ptr<TcpStream>> tcp =
            TcpStream::Connect("127.0.0.1", server.TlsPort(), timeouts, abort);
        if (!tcp)
            return tcp.Error();
        // The TCP stream is moved into the handshake, so the caller is left with either a TLS
        // stream or an error and has no socket of its own to close.
        return TlsStream::Handshake(tcp.TakeValue(), hostName, abort);
    }

    // Everything the stream delivers until its end (or an error).
    static NetStatus ReadToEnd(ByteStream& stream, AbortToken& abort, std::string& out) {
        char buffer[16384];
        // A read of zero bytes is the orderly end and gives Ok; an error ends the loop too, but
        // bytes that arrived before it stay in out.
        for (;;) {
            NetResult<size_t> got = stream.Read(buffer, sizeof buffer, abort);
            if (!got)
                return got.Error();
            if (got.Value() == 0)
                return NetStatus::Ok();
            out.append(buffer, got.Value());
        }
    }
};

TEST_F(TlsStreamTest, VerifiesTheServerWithTheTestCaByNameAndByAddress) {
    TestHttpServer server(Secure());
    server.SetRoute("/hello", TestRoute::Text("hello over TLS"));
    for (const char* host : {"localhost", "127.0.0.1"}) {
        AbortToken abort;
        NetResult<std::unique_ptr<TlsStream>> tls = Handshake(server, host, abort);
        ASSERT_TRUE(tls) << host << ": " << tls.Error().Text();
        const std::string version = tls.Value()->ProtocolVersion();
        EXPECT_TRUE(version == "TLSv1.2" || version == "TLSv1.3") << version;
        // "Connection: close" asks the server to end the connection after its answer. ReadToEnd
        // depends on that end, as it does not look at a content length.
        const std::string request =
            "GET /hello HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
        ASSERT_TRUE(tls.Value()->WriteAll(request.data(), request.size(), abort));
        std::string answer;
        // The server ends with close_notify: an orderly end of the stream.
        ASSERT_TRUE(ReadToEnd(*tls.Value(), abort, answer));
        // The blank line in the searched text ties the match to the start of the body, right
        // behind the response head.
        EXPECT_NE(answer.find("\r\n\r\nhello over TLS"), std::string::npos) << answer;
        ASSERT_TRUE(server.WaitForRequests(1));
        EXPECT_TRUE(server.LastRequest()->Secure);
    }
}

TEST_F(TlsStreamTest, RefusesCertificatesThatDoNotVerifyWithTheReason) {
    struct Case {
        const char* Name;
        TestCertKind Kind;
        const char* HostName;
        const char* Reason;
    };
    // Each row spoils one thing: the certificate itself, or the name asked of a good one. The
    // reasons are OpenSSL's own verification texts, which word a wrong name and a wrong address
    // differently, so the address row expects another text than the name rows.
    const Case cases[] = {
        {"certificate for another host", TestCertKind::WrongHost, "localhost", "hostname mismatch"},
        {"good certificate, other name asked", TestCertKind::Good, "files.example.test",
         "hostname mismatch"},
        {"good certificate, other address asked", TestCertKind::Good, "127.0.0.2",
         "IP address mismatch"},
        {"unknown CA", TestCertKind::UnknownCa, "localhost",
         "unable to get local issuer certificate"},
        {"expired", TestCertKind::Expired, "localhost", "certificate has expired"},
    };
    for (const Case& c : cases) {
        // The certificate is chosen when the server is made, so each case needs its own server.
        // That also starts the request count at zero.
        TestHttpServer server(Secure(c.Kind));
        AbortToken abort;
        NetResult<std::unique_ptr<TlsStream>> tls = Handshake(server, c.HostName, abort);
        ASSERT_FALSE(tls) << c.Name;
        // All rows share one error kind; the detail text checked next is what tells them apart.
        EXPECT_EQ(tls.Kind(), NetErrorKind::CertificateInvalid)
            << c.Name << ": " << tls.Error().Text();
        EXPECT_NE(tls.Error().Detail.find(c.Reason), std::string::npos)
            << c.Name << ": " << tls.Error().Text();
        // Zero is OpenSSL's code for a successful verification, so a refusal has to carry another
        // value.
        EXPECT_NE(tls.Error().VerifyCode, 0) << c.Name;
        // Nothing was sent to a server that failed verification.
        EXPECT_EQ(server.RequestCount(), 0u) << c.Name;
    }
}

TEST_F(TlsStreamTest, HandshakeWithAServerThatNeverAnswersEndsWithin100msOfAbort) {
    TestHttpServer silent; // plain: it reads the client hello as a request head that never ends
    AbortToken abort;
    // With every limit at 30 seconds, a return inside the bound can't come from a timeout; it has
    // to come from the abort.
    auto tcp = TcpStream::Connect("127.0.0.1", silent.Port(), Timeouts{30000, 30000, 30000}, abort)
                   .TakeValue();
    std::atomic<uint64_t> abortedAt{0};
    std::thread aborter([&] {
        // EXPECT and not ASSERT: a failed ASSERT would leave the lambda before Abort(), and the
        // handshake would then block until its timeout.
        EXPECT_TRUE(silent.WaitForConnections(1));
        // Gives the handshake time to send its hello and block on the answer, so the abort meets a
        // waiting call.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Stamped before Abort(), so the measured time includes the whole abort.
        abortedAt = TickTimer::NowMs();
        abort.Abort();
    });
    NetResult<std::unique_ptr<TlsStream>> tls =
        TlsStream::Handshake(std::move(tcp), "localhost", abort);
    // Taken before the join, or the wait for the other thread would count as handshake time.
    const uint64_t returnedAt = TickTimer::NowMs();
    // Has to come before the first ASSERT: leaving the test with a joinable std::thread ends the
    // whole program through std::terminate.
    aborter.join();
    ASSERT_FALSE(tls);
    EXPECT_EQ(tls.Kind(), NetErrorKind::Aborted) << tls.Error().Text();
    // The subtraction is unsigned, so a handshake that returned before the abort fails as well:
    // 1000 - 1005 wraps to a huge number, far above the bound.
    EXPECT_LE(returnedAt - abortedAt, kAbortBoundMs);
}

TEST_F(TlsStreamTest, HandshakeTimesOutWithTheConnectTimeOut) {
    TestHttpServer silent;
    AbortToken abort;
    // Only the first limit is short. The silent server accepts the connection, so the 300 ms run
    // out during the handshake.
    auto tcp = TcpStream::Connect("127.0.0.1", silent.Port(), Timeouts{300, 30000, 30000}, abort)
                   .TakeValue();
    // Started after the TCP connection stands, so it measures the handshake alone.
    const TickTimer timer;
    NetResult<std::unique_ptr<TlsStream>> tls =
        TlsStream::Handshake(std::move(tcp), "localhost", abort);
    ASSERT_FALSE(tls);
    EXPECT_EQ(tls.Kind(), NetErrorKind::TimedOut) << tls.Error().Text();
    // A return up to 10 ms short of the 300 ms limit still passes; a handshake that fails at once
    // does not.
    EXPECT_GE(timer.ElapsedMs(), 290u);
}

TEST_F(TlsStreamTest, ReadBlockedOnASilentTlsServerEndsWithin100msOfAbort) {
    TestHttpServer server(Secure());
    // The handshake below still succeeds; what stays away is the answer to the request.
    server.SetSilent(true);
    AbortToken abort;
    NetResult<std::unique_ptr<TlsStream>> tls =
        Handshake(server, "localhost", abort, Timeouts{30000, 30000, 30000});
    ASSERT_TRUE(tls) << tls.Error().Text();
    const std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
    ASSERT_TRUE(tls.Value()->WriteAll(request.data(), request.size(), abort));
    // Once the server has the request, the read below has nothing left to wait for but an answer
    // that does not come.
    ASSERT_TRUE(server.WaitForRequests(1));
    std::atomic<uint64_t> abortedAt{0};
    // Started after the last ASSERT that could leave the test early, so the thread is joined on
    // every path.
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        abortedAt = TickTimer::NowMs();
        abort.Abort();
    });
    char buffer[100];
    NetResult<size_t> got = tls.Value()->Read(buffer, sizeof buffer, abort);
    const uint64_t returnedAt = TickTimer::NowMs();
    aborter.join();
    EXPECT_EQ(got.Kind(), NetErrorKind::Aborted);
    EXPECT_LE(returnedAt - abortedAt, kAbortBoundMs);
}

TEST_F(TlsStreamTest, ConnectionEndedWithoutCloseNotifyIsATruncation) {
    TestHttpServer server(Secure());
    // 1 << 20 is 1048576 bytes, so the cut at 300000 falls well inside the body. Without a content
    // length the client can't find the loss by counting; only the missing close_notify gives it
    // away.
    TestRoute cut = TestRoute::Pattern(1 << 20);
    cut.SendContentLength = false;   // the body runs until the close...
    cut.DropAfterBodyBytes = 300000; // ...which comes without close_notify
    server.SetRoute("/cut", cut);
    // The same body without the drop, as the counterpart: here the close is the valid end of the
    // body.
    TestRoute whole = TestRoute::Pattern(1 << 20);
    whole.SendContentLength = false;
    server.SetRoute("/whole", whole);

    HttpClient client(HttpOrigin{"https", "localhost", server.TlsPort()}, HttpClientOptions());
    AbortToken abort;
    std::vector<char> buffer(1 << 16);
    // Exchanges one request and counts the body bytes. Ok is returned only when ReadBody reports
    // zero; total is reset after the head has arrived, so a failed exchange leaves the old count.
    auto readAll = [&](const std::string& path, uint64_t& total) -> NetStatus {
        HttpRequest request;
        request.Target = path;
        NetResult<HttpResponseHead> head = client.Exchange(request, abort);
        if (!head)
            return head.Error();
        total = 0;
        for (;;) {
            NetResult<size_t> got = client.ReadBody(buffer.data(), buffer.size(), abort);
            if (!got)
                return got.Error();
            if (got.Value() == 0)
                return NetStatus::Ok();
            total += got.Value();
        }
    };
    uint64_t total = 0;
    NetStatus cutStatus = readAll("/cut", total);
    ASSERT_FALSE(cutStatus);
    EXPECT_EQ(cutStatus.Kind(), NetErrorKind::ConnectionClosed) << cutStatus.Error().Text();
    EXPECT_TRUE(cutStatus.Error().Truncated);
    EXPECT_FALSE(client.IsBodyComplete());

    // The same client goes on after the truncated answer. Its former connection has ended, so this
    // request also shows that a cut body does not spoil the next exchange.
    NetStatus wholeStatus = readAll("/whole", total);
    ASSERT_TRUE(wholeStatus) << wholeStatus.Error().Text();
    EXPECT_EQ(total, 1u << 20);
    EXPECT_TRUE(client.IsBodyComplete());
}

} // namespace
} // namespace torvik

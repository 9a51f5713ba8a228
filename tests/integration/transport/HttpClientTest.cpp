// One HTTP connection against the fault-injecting test server: exact requests, keep-alive
// reuse and its limits, chunked bodies, ranges, cut connections, hostile answers ending in
// bounded memory, aborts, cookies, and the throughput of one connection.

#include "net/HttpClient.h"

#include "common/TickTimer.h"
#include "net/CookieJar.h"
#include "net/TlsStream.h"
#include "support/TestCertificates.h"
#include "support/TestHttpServer.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <thread>

namespace torvik {
namespace {

using test::MatchesPattern;
using test::PatternBytes;
using test::TestCertificates;
using test::TestHttpServer;
using test::TestRoute;

// Each test gives the server a route, calls Exchange for the response head and, where the body
// matters, drains it with ReadBody. It then compares what the client says about its connection
// with what the server recorded. The route has to be set before the request, and an unread body
// affects whether the next Exchange can keep the connection. The server and the abort token belong
// to the fixture, while each client is local to its test. This bound, 150 ms, is the 100 ms of the
// abort test's name plus 50 ms of tolerance.
constexpr uint64_t kAbortBoundMs = 100 + 50;

// GoogleTest builds a new fixture object for each test, so routes and connection counts start
// afresh, and a token aborted by one test does not reach the next.
class HttpClientTest : public ::testing::Test {
  protected:
    // Runs once, before the first test of the suite. The test CA is trusted first and the shared
    // TLS context replaced afterwards, so that the HTTPS test does not work with a context set up
    // earlier.
    static void SetUpTestSuite() {
        TestCertificates::TrustTestCa();
        TlsContext::ReplaceShared(nullptr);
    }

    // Making a client does not connect; the first Exchange that passes its checks does. The
    // options are taken by value, so a test keeps its own copy.
    HttpClient MakeClient(HttpClientOptions options = HttpClientOptions()) {
        return HttpClient(HttpOrigin{"http", "127.0.0.1", server_.Port()}, std::move(options));
    }

    // Sets the target alone. The method and version keep their defaults, which the first test
    // shows to be GET and HTTP/1.1.
    static HttpRequest Get(const std::string& target) {
        HttpRequest request;
        request.Target = target;
        return request;
    }

    // Reads the rest of the body into out (at most limit bytes).
    static NetStatus ReadBody(HttpClient& client, AbortToken& abort, std::string& out,
                              size_t bufferSize = 64 * 1024, uint64_t limit = UINT64_MAX) {
        std::vector<char> buffer(bufferSize);
        // The limit is tested between reads, so the last read can go past it by up to bufferSize -
        // 1 bytes. With a limit of 8 MiB and a 64 KiB buffer, out may end up to 65535 bytes longer
        // than 8 MiB.
        while (out.size() < limit) {
            NetResult<size_t> got = client.ReadBody(buffer.data(), buffer.size(), abort);
            // Bytes from earlier reads stay in out when a later read fails; the tests of cut
            // bodies count them.
            if (!got)
                return got.Error();
            // Zero bytes without an error mark the end of the body.
            if (got.Value() == 0)
                break;
            out.append(buffer.data(), got.Value());
        }
        return NetStatus::Ok();
    }

    TestHttpServer server_;
    AbortToken abort_;
};

TEST_F(HttpClientTest, SendsExactlyTheRequestItWasGiven) {
    server_.SetRoute("/dir/a%20b.zip", TestRoute::Text("data"));
    HttpClient client = MakeClient();
    HttpRequest request = Get("/dir/a%20b.zip?x=1&y=%2F");
    request.Headers.Add("User-Agent", "Torvik/1.2");
    request.Headers.Add("Range", "bytes=1-");
    ASSERT_TRUE(client.Exchange(request, abort_));
    ASSERT_TRUE(server_.WaitForRequests(1));
    // The comparison is byte for byte: the escapes %20 and %2F arrive unchanged, the caller's
    // headers keep the order in which they were added, and Host follows them with its port.
    EXPECT_EQ(server_.LastRequest()->RawHead,
              "GET /dir/a%20b.zip?x=1&y=%2F HTTP/1.1\r\nUser-Agent: Torvik/1.2\r\nRange: "
              "bytes=1-\r\nHost: 127.0.0.1:" +
                  std::to_string(server_.Port()) + "\r\n\r\n");
    EXPECT_EQ(client.LastRequestHead(), server_.LastRequest()->RawHead);

    // HTTP/1.0 closes after each answer unless asked otherwise, so the client adds Connection:
    // keep-alive here, which it does not do for 1.1.
    HttpRequest old = Get("/dir/a%20b.zip");
    old.Version = "HTTP/1.0";
    ASSERT_TRUE(client.Exchange(old, abort_));
    ASSERT_TRUE(server_.WaitForRequests(2));
    EXPECT_EQ(server_.LastRequest()->RawHead,
              "GET /dir/a%20b.zip HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(server_.Port()) +
                  "\r\nConnection: keep-alive\r\n\r\n");
}

TEST_F(HttpClientTest, RefusesLineBreaksInTheRequestBeforeSendingAnything) {
    HttpClient client = MakeClient();
    HttpRequest injected = Get("/a\r\nX-Injected: 1");
    EXPECT_EQ(client.Exchange(injected, abort_).Kind(), NetErrorKind::InvalidArgument);
    HttpRequest header = Get("/a");
    header.Headers.Add("Referer", "http://x/\r\nCookie: stolen");
    EXPECT_EQ(client.Exchange(header, abort_).Kind(), NetErrorKind::InvalidArgument);
    // The explicit length of 4 keeps the NUL and the "b" after it. Built from the literal alone,
    // the string would end at "/a" and be a valid target.
    HttpRequest nul = Get(std::string("/a\0b", 4));
    EXPECT_EQ(client.Exchange(nul, abort_).Kind(), NetErrorKind::InvalidArgument);
    // No connection at all means that the request is checked before connecting, not merely before
    // sending.
    EXPECT_EQ(server_.ConnectionCount(), 0u);
}

TEST_F(HttpClientTest, ReusesOneConnectionForSuccessiveRequests) {
    server_.SetRoute("/a", TestRoute::Text("first"));
    server_.SetRoute("/b", TestRoute::Pattern(300000));
    server_.SetRoute("/empty", TestRoute::Text(""));
    HttpClient client = MakeClient();
    // Each body is read to its end before the next request, which is what leaves the connection
    // reusable. These four requests and the HEAD below make the five counted at the end.
    for (const char* path : {"/a", "/b", "/empty", "/a"}) {
        NetResult<HttpResponseHead> head = client.Exchange(Get(path), abort_);
        ASSERT_TRUE(head) << path << ": " << head.Error().Text();
        std::string body;
        ASSERT_TRUE(ReadBody(client, abort_, body));
        EXPECT_TRUE(client.IsBodyComplete());
        EXPECT_TRUE(client.CanReuse()) << path;
        if (std::string(path) == "/b") {
            EXPECT_EQ(body, PatternBytes(0, 300000));
        }
    }
    // An answer to HEAD has no body even if its headers give a length, so it must count as
    // complete right after the head. A client that waited for 300000 bytes would hang here.
    HttpRequest head = Get("/b");
    head.Method = "HEAD";
    ASSERT_TRUE(client.Exchange(head, abort_));
    EXPECT_TRUE(client.IsBodyComplete());
    EXPECT_EQ(client.ConnectionCount(), 1u);
    EXPECT_EQ(server_.ConnectionCount(), 1u);
    EXPECT_EQ(client.RequestsOnConnection(), 5u);
}

TEST_F(HttpClientTest, ReconnectsWhenTheServerDoesNotKeepConnections) {
    server_.SetKeepAlive(false);
    server_.SetRoute("/a", TestRoute::Text("first"));
    HttpClient client = MakeClient();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(client.Exchange(Get("/a"), abort_));
        std::string body;
        ASSERT_TRUE(ReadBody(client, abort_, body));
        EXPECT_EQ(body, "first");
        // The body was read completely, yet the connection can't be reused, because the server
        // does not keep it. Three requests therefore need three connections.
        EXPECT_FALSE(client.CanReuse());
    }
    EXPECT_EQ(server_.ConnectionCount(), 3u);
}

TEST_F(HttpClientTest, SendsAgainOnANewConnectionWhenTheIdleOneWasClosed) {
    TestRoute route = TestRoute::Text("again");
    route.CloseAfterResponse = true; // says keep-alive, closes anyway
    server_.SetRoute("/a", route);
    HttpClient client = MakeClient();
    // From the second round on, the client holds a connection that the server has already closed.
    // Exchange has to recover by itself, without showing the caller an error.
    for (int i = 0; i < 3; ++i) {
        NetResult<HttpResponseHead> head = client.Exchange(Get("/a"), abort_);
        ASSERT_TRUE(head) << head.Error().Text();
        std::string body;
        ASSERT_TRUE(ReadBody(client, abort_, body));
        EXPECT_EQ(body, "again");
    }
    // Three requests for three rounds: sending again did not make the server answer any of them
    // twice.
    EXPECT_EQ(server_.RequestCount("/a"), 3u);
    EXPECT_EQ(client.ConnectionCount(), 3u);
}

TEST_F(HttpClientTest, ReadsAwayASmallUnreadBodyButClosesForALargeOne) {
    server_.SetRoute("/small", TestRoute::Pattern(1000));
    server_.SetRoute("/large", TestRoute::Pattern(10 << 20));
    HttpClient client = MakeClient();
    // The bodies are left unread on purpose. The 1000 bytes of the first answer are cleared off
    // the connection so that the second request can use it.
    ASSERT_TRUE(client.Exchange(Get("/small"), abort_));
    ASSERT_TRUE(client.Exchange(Get("/small"), abort_));
    EXPECT_EQ(client.ConnectionCount(), 1u);
    ASSERT_TRUE(client.Exchange(Get("/large"), abort_));
    // The 10 MiB still outstanding are not worth reading away, so this request opens the second
    // connection.
    ASSERT_TRUE(client.Exchange(Get("/small"), abort_));
    EXPECT_EQ(client.ConnectionCount(), 2u);
    std::string body;
    // Exactly 1000 bytes shows that nothing of the large body got into this answer.
    ASSERT_TRUE(ReadBody(client, abort_, body));
    EXPECT_EQ(body, PatternBytes(0, 1000));
}

TEST_F(HttpClientTest, ReadsChunkedBodiesWhateverTheChunkAndBufferSizes) {
    struct Case {
        size_t ChunkSize;
        size_t BodySize;
    };
    // With 1-byte chunks the body takes 5000 chunks. 3000007 is a multiple of neither other size:
    // it leaves a last chunk of 7 bytes after 3000 chunks of 1000, and one of 902855 bytes after
    // two of 1 MiB.
    for (const Case c : {Case{1, 5000}, Case{1000, 3000007}, Case{size_t{1} << 20, 3000007}}) {
        TestRoute route = TestRoute::Pattern(c.BodySize);
        route.Chunked = true;
        route.ChunkSize = c.ChunkSize;
        server_.SetRoute("/chunked", route);
        // The 10-byte buffer splits a 1000-byte chunk over many reads, while the 256 KiB buffer
        // has room for many such chunks.
        for (size_t bufferSize : {size_t{10}, size_t{256} * 1024}) {
            HttpClient client = MakeClient();
            NetResult<HttpResponseHead> head = client.Exchange(Get("/chunked"), abort_);
            ASSERT_TRUE(head) << head.Error().Text();
            EXPECT_EQ(client.Framing().Framing, BodyFraming::Chunked);
            std::string body;
            ASSERT_TRUE(ReadBody(client, abort_, body, bufferSize));
            EXPECT_TRUE(client.IsBodyComplete());
            EXPECT_TRUE(client.CanReuse());
            EXPECT_EQ(body.size(), c.BodySize) << c.ChunkSize << "/" << bufferSize;
            EXPECT_TRUE(MatchesPattern(0, body.data(), body.size()))
                << c.ChunkSize << "/" << bufferSize;
        }
    }
}

TEST_F(HttpClientTest, AsksForARangeAndGetsItsContentRange) {
    server_.SetRoute("/file", TestRoute::Pattern(100000));
    HttpClient client = MakeClient();
    HttpRequest request = Get("/file");
    request.Headers.Add("Range", "bytes=40000-");
    NetResult<HttpResponseHead> head = client.Exchange(request, abort_);
    ASSERT_TRUE(head);
    EXPECT_EQ(head.Value().StatusCode, 206);
    const std::optional<ContentRange> range =
        ParseContentRange(*head.Value().Headers.Find("Content-Range"));
    ASSERT_TRUE(range);
    // The range was left open at its end, so the last position is the total minus one: 99999,
    // giving 100000 - 40000 = 60000 bytes.
    EXPECT_EQ(range->First, 40000u);
    EXPECT_EQ(range->Last, 99999u);
    EXPECT_EQ(range->Total, 100000u);
    std::string body;
    ASSERT_TRUE(ReadBody(client, abort_, body));
    EXPECT_EQ(body, PatternBytes(40000, 60000));
}

TEST_F(HttpClientTest, BodyCutShortIsAnErrorAndTheNextRequestReconnects) {
    TestRoute route = TestRoute::Pattern(1 << 20);
    // Only the first answer is cut, after 100000 bytes; with DropCount at 1 the second request
    // gets the whole file.
    route.DropAfterBodyBytes = 100000;
    route.DropCount = 1;
    server_.SetRoute("/file", route);
    HttpClient client = MakeClient();
    ASSERT_TRUE(client.Exchange(Get("/file"), abort_));
    std::string body;
    NetStatus cut = ReadBody(client, abort_, body);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.Kind(), NetErrorKind::ConnectionClosed) << cut.Error().Text();
    // What arrived before the cut is still handed over, and the error comes after it.
    EXPECT_EQ(body.size(), 100000u);
    EXPECT_FALSE(client.IsBodyComplete());
    EXPECT_FALSE(client.CanReuse());

    ASSERT_TRUE(client.Exchange(Get("/file"), abort_));
    // ReadBody appends, so the 100000 bytes of the first try must go before the size is checked
    // again.
    body.clear();
    ASSERT_TRUE(ReadBody(client, abort_, body));
    EXPECT_EQ(body.size(), 1u << 20);
    EXPECT_EQ(client.ConnectionCount(), 2u);
}

TEST_F(HttpClientTest, ABodyCutShortSaysHowMuchOfItCame) {
    // In the second case the chunk size "a" is hexadecimal for 10, and 5 bytes follow. In the
    // third the chunk is whole, but the closing chunk of size 0 never comes. Only the sized body
    // can name a total in its error text.
    const struct {
        const char* Name;
        const char* Raw;
        size_t Received;
        const char* Detail;
    } cases[] = {
        {"sized", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", 5,
         "after 5 of 10 body bytes"},
        {"inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\nhello", 5,
         "after 5 body bytes, before the end of the body"},
        {"between chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", 5,
         "after 5 body bytes, before the end of the body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TestRoute route;
        route.Raw = c.Raw;
        server_.SetRoute("/cut", route);
        HttpClient client = MakeClient();
        ASSERT_TRUE(client.Exchange(Get("/cut"), abort_));
        std::string body;
        // A 3-byte buffer spreads the five bytes over at least two reads, so the count in the
        // error must be a running sum and not the size of the last read.
        const NetStatus cut = ReadBody(client, abort_, body, 3);
        ASSERT_FALSE(cut);
        EXPECT_EQ(cut.Kind(), NetErrorKind::ConnectionClosed);
        EXPECT_NE(cut.Error().Text().find(c.Detail), std::string::npos) << cut.Error().Text();
        EXPECT_EQ(body, std::string("hello").substr(0, c.Received));
        EXPECT_FALSE(client.CanReuse());
    }
}

TEST_F(HttpClientTest, HostileAnswersEndWithAnError) {
    struct Case {
        const char* Name;
        TestRoute Route;
        NetErrorKind Kind;
        bool FailsInBody;
    };
    TestRoute endlessHeaders;
    endlessHeaders.EndlessHeaders = true;
    TestRoute hugeStatusLine;
    hugeStatusLine.StatusLineBytes = 10 << 20;
    TestRoute hugeChunkSize;
    // Leading zeros leave the value at 1, a valid chunk size. It is the length of the line that
    // must be refused, so the client can't simply go on collecting digits.
    hugeChunkSize.Raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                        std::string(1 << 20, '0') + "1\r\nx\r\n0\r\n\r\n";
    // The first chunk is valid, so the failure at "zz", which is not hexadecimal, comes while the
    // body is being read.
    TestRoute badChunkSize;
    badChunkSize.Raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\n";
    TestRoute twoLengths;
    // Two different lengths leave the end of the body undecided, so the answer is refused at the
    // head, before any of the body is delivered.
    twoLengths.Raw = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 500\r\n\r\nhello";
    TestRoute noHttp;
    noHttp.Raw = "SSH-2.0-OpenSSH_9.2\r\n";
    TestRoute nothing;
    nothing.Raw = "";
    const std::vector<Case> cases = {
        {"endless headers", endlessHeaders, NetErrorKind::ResponseTooLarge, false},
        {"10 MB status line", hugeStatusLine, NetErrorKind::ResponseTooLarge, false},
        {"1 MB chunk-size line", hugeChunkSize, NetErrorKind::ResponseTooLarge, true},
        {"bad chunk size", badChunkSize, NetErrorKind::ProtocolError, true},
        {"contradictory lengths", twoLengths, NetErrorKind::ProtocolError, false},
        {"not HTTP", noHttp, NetErrorKind::ProtocolError, false},
        {"closed without an answer", nothing, NetErrorKind::ConnectionClosed, false},
    };
    for (const Case& c : cases) {
        server_.SetRoute("/hostile", c.Route);
        HttpClient client = MakeClient();
        NetResult<HttpResponseHead> head = client.Exchange(Get("/hostile"), abort_);
        // For a failure in the head this kind is final. When the head was read and the fault lies
        // in the body, the kind from ReadBody replaces it.
        NetErrorKind kind = head.Kind();
        if (head && c.FailsInBody) {
            std::string body;
            kind = ReadBody(client, abort_, body).Kind();
        }
        // The error text is asked for only when the head failed; a head that was read has none to
        // show.
        EXPECT_EQ(kind, c.Kind) << c.Name << ": " << (head ? "head read" : head.Error().Text());
        EXPECT_FALSE(client.CanReuse()) << c.Name;
    }
}

TEST_F(HttpClientTest, AnEndlessChunkedBodyIsABodyTheCallerLimits) {
    TestRoute endless;
    endless.EndlessChunked = true;
    server_.SetRoute("/endless", endless);
    HttpClient client = MakeClient();
    ASSERT_TRUE(client.Exchange(Get("/endless"), abort_));
    std::string body;
    // The client sets no bound on a body of unknown length, so the limit comes from the caller.
    // Stopping there returns Ok although the body is not complete.
    ASSERT_TRUE(ReadBody(client, abort_, body, 64 * 1024, 8 << 20));
    EXPECT_GE(body.size(), 8u << 20);
    EXPECT_FALSE(client.IsBodyComplete());
    EXPECT_TRUE(MatchesPattern(0, body.data(), body.size()));
    client.Close();
    EXPECT_FALSE(client.IsConnected());
}

TEST_F(HttpClientTest, SlowHeadersMeetTheReceiveTimeOut) {
    TestRoute slow = TestRoute::Text("late");
    slow.SlowHeadIntervalMs = 400;
    server_.SetRoute("/slow", slow);
    HttpClientOptions options;
    // The 150 ms are shorter than the server's 400 ms interval, so the wait runs out before the
    // head is finished. The two values of 5000 are far too long to be the cause.
    options.Times = Timeouts{5000, 5000, 150};
    HttpClient client = MakeClient(options);
    NetResult<HttpResponseHead> head = client.Exchange(Get("/slow"), abort_);
    EXPECT_EQ(head.Kind(), NetErrorKind::TimedOut) << (head ? "answered" : head.Error().Text());
}

TEST_F(HttpClientTest, BodyReadOnAThrottledServerEndsWithin100msOfAbort) {
    TestRoute slow = TestRoute::Pattern(10 << 20);
    // At 20000 bytes per second 10 MiB would take almost nine minutes, so the transfer is sure to
    // be still running when the abort comes after 300 ms.
    slow.ThrottleBytesPerSecond = 20000;
    server_.SetRoute("/slow", slow);
    HttpClient client = MakeClient();
    ASSERT_TRUE(client.Exchange(Get("/slow"), abort_));
    // Atomic because the aborting thread writes it and the test's thread reads it.
    std::atomic<uint64_t> abortedAt{0};
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Taken before Abort is called, so the measured time includes the call itself.
        abortedAt = TickTimer::NowMs();
        abort_.Abort();
    });
    std::string body;
    NetStatus status = ReadBody(client, abort_, body, 1 << 20);
    const uint64_t returnedAt = TickTimer::NowMs();
    // Joined before the first assertion that can leave the test, since destroying a thread that is
    // still joinable ends the program. The time of return is taken earlier, so that the join does
    // not count towards it.
    aborter.join();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.Kind(), NetErrorKind::Aborted);
    EXPECT_LE(returnedAt - abortedAt, kAbortBoundMs);
    EXPECT_TRUE(MatchesPattern(0, body.data(), body.size()));
    EXPECT_FALSE(client.CanReuse());
}

TEST_F(HttpClientTest, SkipsInterimAnswersAndLeavesRedirectsToTheCaller) {
    TestRoute interim;
    // The two 1xx heads have no body, and Exchange reads past them to the 200. The last head says
    // Connection: close, so the next Exchange starts on a new connection.
    interim.Raw = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
                  "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    server_.SetRoute("/interim", interim);
    server_.SetRoute("/moved", TestRoute::Redirect("/elsewhere", 301));
    HttpClient client = MakeClient();
    NetResult<HttpResponseHead> head = client.Exchange(Get("/interim"), abort_);
    ASSERT_TRUE(head) << head.Error().Text();
    EXPECT_EQ(head.Value().StatusCode, 200);
    std::string body;
    ASSERT_TRUE(ReadBody(client, abort_, body));
    EXPECT_EQ(body, "ok");

    NetResult<HttpResponseHead> moved = client.Exchange(Get("/moved"), abort_);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved.Value().StatusCode, 301);
    EXPECT_EQ(*moved.Value().Headers.Find("Location"), "/elsewhere");
    // The 301 is returned as it is; no request for the new location was made.
    EXPECT_EQ(server_.RequestCount("/elsewhere"), 0u);
}

TEST_F(HttpClientTest, CookiesOfTheSessionGoBackToTheServer) {
    TestRoute login = TestRoute::Text("welcome");
    login.Headers = {{"Set-Cookie", "session=abc123; Path=/"},
                     {"Set-Cookie", "evil=1; Domain=example.org"}};
    server_.SetRoute("/login", login);
    server_.SetRoute("/file", TestRoute::Text("file"));
    HttpClientOptions options;
    // The jar is held by a shared pointer, so the client's copy of the options and the one kept
    // here refer to the same jar.
    options.Cookies = std::make_shared<CookieJar>();
    HttpClient client = MakeClient(options);
    ASSERT_TRUE(client.Exchange(Get("/login"), abort_));
    ASSERT_TRUE(client.Exchange(Get("/file"), abort_));
    ASSERT_TRUE(server_.WaitForRequests(2));
    EXPECT_EQ(server_.Requests()[0].Header("Cookie"), "");
    EXPECT_EQ(server_.Requests()[1].Header("Cookie"), "session=abc123");
    EXPECT_EQ(options.Cookies->Count(), 1u);
}

TEST_F(HttpClientTest, HttpsRequestsGoOverVerifiedTls) {
    TestHttpServer::Options secure;
    secure.Tls = true;
    TestHttpServer server(secure);
    server.SetRoute("/file", TestRoute::Pattern(2 << 20));
    // Uses a server of its own, started with TLS, and its TLS port; the fixture's plain server
    // takes no part.
    HttpClient client(HttpOrigin{"https", "localhost", server.TlsPort()}, HttpClientOptions());
    // The second round shows that a TLS connection is kept as well: the server counts one
    // connection for both.
    for (int i = 0; i < 2; ++i) {
        NetResult<HttpResponseHead> head = client.Exchange(Get("/file"), abort_);
        ASSERT_TRUE(head) << head.Error().Text();
        std::string body;
        ASSERT_TRUE(ReadBody(client, abort_, body));
        EXPECT_TRUE(MatchesPattern(0, body.data(), body.size()));
        EXPECT_EQ(body.size(), 2u << 20);
    }
    EXPECT_EQ(server.ConnectionCount(), 1u);
    EXPECT_EQ(server.LastRequest()->Header("Host"),
              "localhost:" + std::to_string(server.TlsPort()));
}

TEST_F(HttpClientTest, OneConnectionCarriesAGibibyteQuickly) {
    constexpr uint64_t kSize = 1ull << 30;
    server_.SetRoute("/big", TestRoute::Pattern(kSize));
    HttpClient client = MakeClient();
    ASSERT_TRUE(client.Exchange(Get("/big"), abort_));
    // One 1 MiB buffer is used again for each read. The fixture's ReadBody would gather the whole
    // gibibyte in memory.
    std::vector<char> buffer(1 << 20);
    uint64_t total = 0;
    bool sampleMatches = true;
    // Starts after Exchange, so connecting and waiting for the head are not part of the figure.
    const TickTimer timer;
    for (;;) {
        NetResult<size_t> got = client.ReadBody(buffer.data(), buffer.size(), abort_);
        ASSERT_TRUE(got) << got.Error().Text();
        if (got.Value() == 0)
            break;
        // Check a piece now and then: the pattern comparison would cost more than the transfer.
        if ((total >> 20) % 64 == 0)
            sampleMatches = sampleMatches && MatchesPattern(total, buffer.data(), got.Value());
        total += got.Value();
    }
    // At least 1, because the rate below divides by it.
    const uint64_t elapsedMs = std::max<uint64_t>(timer.ElapsedMs(), 1);
    EXPECT_EQ(total, kSize);
    EXPECT_TRUE(sampleMatches);
    // The rate is 1024 MiB times 1000 over the milliseconds: 2000 ms gives 512 MiB/s. It is
    // printed for the reader, and no assertion depends on it.
    std::printf("[ figures  ] 1 GiB over one loopback connection in %llu ms: %.0f MiB/s\n",
                static_cast<unsigned long long>(elapsedMs),
                1024.0 * 1000.0 / static_cast<double>(elapsedMs));
}

} // namespace
} // namespace torvik

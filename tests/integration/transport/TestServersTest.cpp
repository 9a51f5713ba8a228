// The test servers' own promises, which other tests build on: wrong ranges, drops, size
// changes, authentication, dates and counting.

#include "net/HttpClient.h"
#include "net/HttpWire.h"
#include "support/TestHttpServer.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace torvik {
namespace {

using test::MatchesPattern;
using test::RangeMode;
using test::TestHttpServer;
using test::TestRoute;

// Checks the test server through Fetch, which makes one request with a client of its own and
// collects head and body. A test sets up a route, fetches it, and compares the answer and
// sometimes the server's counters with what the route promised. Since each Fetch creates its
// client, each also opens a new connection. A failed exchange is recorded as a test failure, while
// a body that breaks off is handed back for the test to judge. Apart from server_ and abort_,
// Fetch uses only locals, which lets one test call it from many threads.
class TestServersTest : public ::testing::Test {
  protected:
    // The head and body of one GET with an optional Range and Authorization.
    struct Answer {
        HttpResponseHead Head;
        std::string Body;
        // Keeps its default, which counts as success, when the body ends normally. After a read
        // error it holds that error, and Body keeps the bytes that came before it.
        NetStatus BodyStatus;
    };
    Answer Fetch(const std::string& path, const std::string& range = "",
                 const std::string& authorization = "") {
        HttpClient client(HttpOrigin{"http", "127.0.0.1", server_.Port()}, HttpClientOptions());
        HttpRequest request;
        request.Target = path;
        if (!range.empty())
            request.Headers.Add("Range", range);
        if (!authorization.empty())
            request.Headers.Add("Authorization", authorization);
        Answer answer;
        NetResult<HttpResponseHead> head = client.Exchange(request, abort_);
        // Not a fatal ASSERT, because those cannot be used in a function that returns a value. The
        // check below leaves with an unfilled answer instead.
        EXPECT_TRUE(head) << head.Error().Text();
        if (!head)
            return answer;
        answer.Head = head.Value();
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            NetResult<size_t> got = client.ReadBody(buffer.data(), buffer.size(), abort_);
            if (!got) {
                answer.BodyStatus = got.Error();
                break;
            }
            if (got.Value() == 0)
                break;
            answer.Body.append(buffer.data(), got.Value());
        }
        return answer;
    }
    // A missing header and an empty one both give "", so the case table can write "" for "no
    // Content-Range".
    static std::string Field(const Answer& answer, const char* name) {
        const std::string* value = answer.Head.Headers.Find(name);
        return value != nullptr ? *value : std::string();
    }

    TestHttpServer server_;
    AbortToken abort_;
};

TEST_F(TestServersTest, AnswersRangesAsEachModeSays) {
    struct Case {
        RangeMode Mode;
        const char* Range;
        int Status;
        const char* ContentRange;
        uint64_t BodyStart;
        size_t BodySize;
    };
    // The file has 5000 bytes, numbered 0 to 4999. "bytes=1000-" therefore leaves 4000 bytes,
    // "bytes=-500" starts at 4500, and "bytes=5000-" starts one past the end and gets 416. Several
    // ranges at once get the whole file with 200. WrongStart moves header and body together by one
    // byte, leaving 3999, while WrongTotal changes only the total.
    const Case cases[] = {
        {RangeMode::Honour, "bytes=1000-", 206, "bytes 1000-4999/5000", 1000, 4000},
        {RangeMode::Honour, "bytes=1000-1999", 206, "bytes 1000-1999/5000", 1000, 1000},
        {RangeMode::Honour, "bytes=-500", 206, "bytes 4500-4999/5000", 4500, 500},
        {RangeMode::Honour, "bytes=5000-", 416, "bytes */5000", 0, 0},
        {RangeMode::Honour, "bytes=0-1,5-6", 200, "", 0, 5000},
        {RangeMode::Ignore, "bytes=1000-", 200, "", 0, 5000},
        {RangeMode::WrongStart, "bytes=1000-", 206, "bytes 1001-4999/5000", 1001, 3999},
        {RangeMode::WrongTotal, "bytes=1000-", 206, "bytes 1000-4999/6000", 1000, 4000},
    };
    for (const Case& c : cases) {
        TestRoute route = TestRoute::Pattern(5000);
        route.Ranges = c.Mode;
        // Setting the route again replaces the one from the previous case.
        server_.SetRoute("/file", route);
        const Answer answer = Fetch("/file", c.Range);
        EXPECT_EQ(answer.Head.StatusCode, c.Status) << c.Range;
        EXPECT_EQ(Field(answer, "Content-Range"), c.ContentRange) << c.Range;
        EXPECT_EQ(answer.Body.size(), c.BodySize) << c.Range;
        // A 416 answer carries no part of the file, so there is no pattern to check.
        if (c.Status != 416) {
            EXPECT_TRUE(MatchesPattern(c.BodyStart, answer.Body.data(), answer.Body.size()))
                << c.Range;
        }
    }
}

TEST_F(TestServersTest, DropsAsManyResponsesAsAskedAndCountsWhatItSent) {
    TestRoute route = TestRoute::Pattern(100000);
    // The first two answers stop after 30000 of 100000 bytes and the third is complete, so the
    // server sends 2 * 30000 + 100000 = 160000 body bytes.
    route.DropAfterBodyBytes = 30000;
    route.DropCount = 2;
    server_.SetRoute("/file", route);
    for (int i = 0; i < 2; ++i) {
        const Answer cut = Fetch("/file");
        // The head arrives whole, so the exchange succeeds; the early close shows only when the
        // body is read.
        EXPECT_EQ(cut.BodyStatus.Kind(), NetErrorKind::ConnectionClosed);
        EXPECT_EQ(cut.Body.size(), 30000u);
    }
    const Answer whole = Fetch("/file");
    EXPECT_TRUE(whole.BodyStatus);
    EXPECT_EQ(whole.Body.size(), 100000u);
    EXPECT_EQ(server_.RequestCount("/file"), 3u);
    // The client has everything once the server wrote it; the count follows on its thread.
    EXPECT_TRUE(server_.WaitForBodyBytes("/file", 160000u));
    EXPECT_EQ(server_.BodyBytesSent("/file"), 160000u);
}

TEST_F(TestServersTest, ChangesTheResourceBetweenRequests) {
    TestRoute route = TestRoute::Pattern(1000);
    // Seconds since 1970, which the server must send as the HTTP date checked below.
    route.LastModified = 784111777;
    server_.SetRoute("/file", route);
    const Answer before = Fetch("/file");
    EXPECT_EQ(Field(before, "Content-Length"), "1000");
    EXPECT_EQ(Field(before, "Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT");
    // Edits the stored route in place, so the next request sees the new size while the other
    // settings stay.
    server_.ModifyRoute("/file", [](TestRoute& changed) { changed.PatternSize = 2000; });
    EXPECT_EQ(Field(Fetch("/file"), "Content-Length"), "2000");
    // A path without a route gets 404 with a body of 10 bytes.
    EXPECT_EQ(Field(Fetch("/nothing-here"), "Content-Length"), "10");
    EXPECT_EQ(Fetch("/nothing-here").Head.StatusCode, 404);
}

TEST_F(TestServersTest, AsksForABasicLoginAndAcceptsOnlyTheRightOne) {
    TestRoute route = TestRoute::Text("secret file");
    route.AuthUser = "user";
    route.AuthPassword = "pass word";
    server_.SetRoute("/private", route);
    const Answer challenge = Fetch("/private");
    EXPECT_EQ(challenge.Head.StatusCode, 401);
    EXPECT_TRUE(OffersAuthScheme(Field(challenge, "WWW-Authenticate"), "Basic"));
    // A wrong password gets the same 401 as no login at all.
    EXPECT_EQ(Fetch("/private", "", BasicCredentials("user", "wrong")).Head.StatusCode, 401);
    const Answer granted = Fetch("/private", "", BasicCredentials("user", "pass word"));
    EXPECT_EQ(granted.Head.StatusCode, 200);
    EXPECT_EQ(granted.Body, "secret file");
}

TEST_F(TestServersTest, RedirectsWithTheGivenStatusAndLocation) {
    // Exchange returns the redirect itself and does not follow it; otherwise /loop, which points
    // to itself, would have no end. The Location must arrive as it was given, relative for /a and
    // absolute for /b.
    server_.SetRoute("/a", TestRoute::Redirect("/b", 302));
    server_.SetRoute("/b", TestRoute::Redirect(server_.Url("/c"), 301));
    server_.SetRoute("/loop", TestRoute::Redirect("/loop", 307));
    const Answer first = Fetch("/a");
    EXPECT_EQ(first.Head.StatusCode, 302);
    EXPECT_EQ(Field(first, "Location"), "/b");
    EXPECT_EQ(Field(Fetch("/b"), "Location"), server_.Url("/c"));
    EXPECT_EQ(Fetch("/loop").Head.StatusCode, 307);
}

TEST_F(TestServersTest, ServesManyConnectionsAtOnce) {
    constexpr int kClients = 16;
    constexpr uint64_t kPart = 1 << 20;
    TestRoute route = TestRoute::Pattern(kClients * kPart);
    // At 8 MiB per second, a part of 1 MiB takes at least about 125 ms.
    route.ThrottleBytesPerSecond = 8 << 20; // so the transfers overlap
    server_.SetRoute("/file", route);
    std::vector<std::thread> clients;
    std::atomic<int> good{0};
    for (int i = 0; i < kClients; ++i) {
        // i is captured by value because the loop changes it while threads run. The rest is
        // captured by reference and stays valid until the joins below.
        clients.emplace_back([&, i] {
            // Each client takes its own 1 MiB with an inclusive end: client 1 asks for
            // 1048576-2097151. The pattern check from first would expose bytes meant for another
            // client.
            const uint64_t first = static_cast<uint64_t>(i) * kPart;
            const Answer answer = Fetch("/file", "bytes=" + std::to_string(first) + "-" +
                                                     std::to_string(first + kPart - 1));
            if (answer.Head.StatusCode == 206 && answer.Body.size() == kPart &&
                MatchesPattern(first, answer.Body.data(), answer.Body.size()))
                ++good;
        });
    }
    // All threads must be done before the counters are read.
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(good.load(), kClients);
    // One connection per Fetch gives 16, which also shows that none was shared or opened twice.
    EXPECT_EQ(server_.ConnectionCount(), static_cast<uint64_t>(kClients));
    EXPECT_EQ(server_.BodyBytesSent("/file"), kClients * kPart);
}

} // namespace
} // namespace torvik

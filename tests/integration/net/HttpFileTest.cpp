// HTTP files opened through ProtocolFile and OpenFollowingRedirects against the
// fault-injecting test server: the request as sent, sizes, byte ranges and their checks,
// status codes, redirects, logins, cookies, keep-alive, truncated bodies and aborts.

#include "net/HttpFile.h"

#include "NetTestHelpers.h"
#include "net/InternetSession.h"
#include "net/ProtocolFile.h"
#include "net/Socket.h"
#include "net/Url.h"
#include "support/TestHttpServer.h"
#include "support/TestPattern.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>

namespace torvik {
namespace {

using test::MatchesPattern;
using test::RangeMode;
using test::TestHttpServer;
using test::TestRoute;

// Size of the body behind /file.bin. Tests derive their expectations from it: a resume at 1000
// must deliver 99000 bytes, while the reported size stays 100000.
constexpr uint64_t kFileSize = 100000;

// GoogleTest builds a new fixture for every test, so routes, recorded requests, cookies and
// remembered logins cannot leak from one test into the next. The session is declared after the
// server and is therefore destroyed before it.
class HttpFileTest : public testing::Test {
  protected:
    void SetUp() override {
        server_.SetRoute("/file.bin", TestRoute::Pattern(kFileSize));
        // A fatal failure here makes GoogleTest skip the test body, so no test runs with a session
        // that did not open.
        ASSERT_EQ(session_.Open("TorvikTest/1.0", 0), InternetResult::Ok);
        session_.SetTimeouts(10000);
    }

    // Opens a URL as a download section does: from its parsed components.
    InternetResult OpenUrl(ProtocolFile& file, const std::string& text, int64_t position = 0,
                           std::string_view user = {}, std::string_view password = {}) {
        // The login travels as separate arguments and is not taken from the URL. A parse failure
        // is returned as it is, before the file is touched, so a test that expects a particular
        // error from Open needs a URL that parses.
        Url url;
        const InternetResult parsed = url.Parse(text);
        if (parsed != InternetResult::Ok)
            return parsed;
        return file.Open(url.Scheme(), url.HostName(), user, password, url.Port(), url.Path(),
                         position);
    }

    TestHttpServer server_;
    InternetSession session_;
};

TEST_F(HttpFileTest, FetchesFromTheStartWithoutARangeHeader) {
    ProtocolFile file(&session_);
    // The header has to be set before the open, because Open is what sends the request.
    file.GetHttpFile().SetReferer("http://referer.example/page");
    ASSERT_EQ(OpenUrl(file, server_.Url("/file.bin")), InternetResult::Ok) << file.ErrorText();
    EXPECT_EQ(file.Size(), static_cast<int64_t>(kFileSize));
    EXPECT_TRUE(file.GetHttpFile().ContentTypeKnown());
    EXPECT_EQ(file.GetHttpFile().ContentType(), "application/octet-stream");
    const ReadOutcome read = ReadToEnd(file);
    EXPECT_EQ(read.Result, InternetResult::Ok);
    ASSERT_EQ(read.Data.size(), kFileSize);
    EXPECT_TRUE(MatchesPattern(0, read.Data.data(), read.Data.size()));

    // The request is copied out, so the checks below all look at the same one. No version was
    // chosen on this file, which makes HTTP/1.0 the expected default, and position 0 must produce
    // no Range header at all.
    const test::RecordedRequest request = *server_.LastRequest();
    EXPECT_EQ(request.Method, "GET");
    EXPECT_EQ(request.Target, "/file.bin");
    EXPECT_EQ(request.Version, "HTTP/1.0");
    EXPECT_FALSE(request.HasHeader("Range"));
    EXPECT_FALSE(request.HasHeader("Authorization"));
    EXPECT_EQ(request.Header("Accept"), "*/*");
    EXPECT_EQ(request.Header("User-Agent"), "TorvikTest/1.0");
    EXPECT_EQ(request.Header("Referer"), "http://referer.example/page");
    EXPECT_EQ(request.Header("Pragma"), "no-cache");
}

TEST_F(HttpFileTest, SendsTheEncodedPathAndTheChosenVersion) {
    // Both spellings of the path are served, so an unencoded request would still open
    // successfully; it is the recorded target that tells them apart. The two bytes C3 A9 must go
    // out as %C3%A9, and a space becomes %20 in the path and in the query alike.
    server_.SetRoute("/a b/\xC3\xA9.bin", TestRoute::Text("wrong"));
    server_.SetRoute("/a%20b/%C3%A9.bin", TestRoute::Text("right"));
    ProtocolFile file(&session_);
    file.GetHttpFile().SetHttpVersion(true);
    ASSERT_EQ(OpenUrl(file, server_.Url("/a b/\xC3\xA9.bin?x=1 2")), InternetResult::Ok)
        << file.ErrorText();
    const test::RecordedRequest request = *server_.LastRequest();
    EXPECT_EQ(request.Target, "/a%20b/%C3%A9.bin?x=1%202");
    EXPECT_EQ(request.Version, "HTTP/1.1");
    // A find result of 0 means the request line is the very first thing sent, with nothing in
    // front of it.
    EXPECT_EQ(request.RawHead.find("GET /a%20b/%C3%A9.bin?x=1%202 HTTP/1.1\r\n"), 0u);
}

TEST_F(HttpFileTest, SizeIsUnknownWithoutContentLengthAndTheCloseEndsTheBody) {
    TestRoute route = TestRoute::Pattern(5000);
    // With no declared length, the closing of the connection is the only mark of the end. The
    // close must therefore count as a normal end with Ok, unlike the close that comes before a
    // declared length is reached.
    route.SendContentLength = false;
    server_.SetRoute("/nolength", route);
    ProtocolFile file(&session_);
    ASSERT_EQ(OpenUrl(file, server_.Url("/nolength")), InternetResult::Ok) << file.ErrorText();
    EXPECT_EQ(file.Size(), kSizeUnknown);
    const ReadOutcome read = ReadToEnd(file);
    EXPECT_EQ(read.Result, InternetResult::Ok);
    EXPECT_EQ(read.Data.size(), 5000u);
}

TEST_F(HttpFileTest, ReadsAChunkedBody) {
    // The body arrives as 70 chunks of 1000 bytes. Matching the pattern over all 70000 bytes shows
    // that the chunk framing was removed and nothing was lost at a chunk boundary. The total is
    // not known in advance, hence the unknown size.
    TestRoute route = TestRoute::Pattern(70000);
    route.Chunked = true;
    route.ChunkSize = 1000;
    server_.SetRoute("/chunked", route);
    ProtocolFile file(&session_);
    file.GetHttpFile().SetHttpVersion(true);
    ASSERT_EQ(OpenUrl(file, server_.Url("/chunked")), InternetResult::Ok) << file.ErrorText();
    EXPECT_EQ(file.Size(), kSizeUnknown);
    const ReadOutcome read = ReadToEnd(file);
    EXPECT_EQ(read.Result, InternetResult::Ok);
    ASSERT_EQ(read.Data.size(), 70000u);
    EXPECT_TRUE(MatchesPattern(0, read.Data.data(), read.Data.size()));
}

TEST_F(HttpFileTest, ABodyCutBeforeItsLengthIsAFailureNotAnEnd) {
    TestRoute route = TestRoute::Pattern(kFileSize);
    // The server announces 100000 bytes and drops the connection after 5000. The reader must still
    // hand over those 5000 bytes and then report the failure, so that a short file is not taken
    // for a complete one.
    route.DropAfterBodyBytes = 5000;
    server_.SetRoute("/cut", route);
    ProtocolFile file(&session_);
    ASSERT_EQ(OpenUrl(file, server_.Url("/cut")), InternetResult::Ok) << file.ErrorText();
    const ReadOutcome read = ReadToEnd(file);
    EXPECT_EQ(read.Result, InternetResult::GeneralFailure);
    EXPECT_EQ(read.Data.size(), 5000u);
}

TEST_F(HttpFileTest, ResumesAtAPositionTheServerHonours) {
    ProtocolFile file(&session_);
    ASSERT_EQ(OpenUrl(file, server_.Url("/file.bin"), 1000), InternetResult::Ok)
        << file.ErrorText();
    // Size is the total of the whole file, not the 99000 bytes still to come. The pattern is
    // checked from offset 1000, which would expose a body that started again at byte 0.
    EXPECT_EQ(file.Size(), static_cast<int64_t>(kFileSize));
    EXPECT_EQ(server_.LastRequest()->Header("Range"), "bytes=1000-");
    const ReadOutcome read = ReadToEnd(file);
    ASSERT_EQ(read.Data.size(), kFileSize - 1000);
    EXPECT_TRUE(MatchesPattern(1000, read.Data.data(), read.Data.size()));
}

TEST_F(HttpFileTest, JudgesTheRangeOfAPartialAnswer) {
    struct Case {
        const char* Name;
        TestRoute Route;
        InternetResult Expected;
        int64_t Size;
    };
    // Serves the normal pattern file but changes how the server treats the Range header.
    auto withRanges = [](RangeMode mode) {
        TestRoute route = TestRoute::Pattern(kFileSize);
        route.Ranges = mode;
        return route;
    };
    // Builds a complete literal response, for heads that the normal route would not produce. The
    // 4000 body bytes fit the range 1000-4999, since 4999 - 1000 + 1 = 4000, so in the well-formed
    // case the length and the range agree.
    auto raw = [](const std::string& head) {
        TestRoute route;
        route.Raw =
            head + "Content-Length: 4000\r\nConnection: close\r\n\r\n" + std::string(4000, 'x');
        return route;
    };
    // Every case is opened at position 1000. Range ends are inclusive, so with a total of 5000 the
    // last valid byte is 4999: "1000-4999/5000" is accepted and "1000-5000/5000" is refused. An
    // accepted answer must report the total from Content-Range (5000), not the 4000 bytes of the
    // part.
    const Case cases[] = {
        {"whole file instead of the range", withRanges(RangeMode::Ignore), InternetResult::NoResume,
         0},
        {"range starting elsewhere", withRanges(RangeMode::WrongStart), InternetResult::NoResume,
         0},
        // Another total is the caller's size change, not a refusal.
        {"another total", withRanges(RangeMode::WrongTotal), InternetResult::Ok,
         static_cast<int64_t>(kFileSize + 1000)},
        {"206 without Content-Range", raw("HTTP/1.1 206 Partial Content\r\n"),
         InternetResult::NoResume, 0},
        {"last below first",
         raw("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-999/5000\r\n"),
         InternetResult::NoResume, 0},
        {"not bytes",
         raw("HTTP/1.1 206 Partial Content\r\nContent-Range: items 1000-4999/5000\r\n"),
         InternetResult::NoResume, 0},
        {"unknown total",
         raw("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-4999/*\r\n"),
         InternetResult::NoResume, 0},
        {"last at the total",
         raw("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-5000/5000\r\n"),
         InternetResult::NoResume, 0},
        {"well formed",
         raw("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-4999/5000\r\n"),
         InternetResult::Ok, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        server_.SetRoute("/range", c.Route);
        ProtocolFile file(&session_);
        EXPECT_EQ(OpenUrl(file, server_.Url("/range"), 1000), c.Expected) << file.ErrorText();
        // Size only has a meaning after a successful open; a refused one must leave a text that
        // explains it instead.
        if (c.Expected == InternetResult::Ok)
            EXPECT_EQ(file.Size(), c.Size);
        else
            EXPECT_FALSE(file.ErrorText().empty());
    }
}

TEST_F(HttpFileTest, MapsStatusesWithNothingRead) {
    // 404 and 410 share one result, as do 401 and 403 when no login is supplied. 418 represents a
    // status without a mapping of its own and falls back to the general failure.
    const std::pair<int, InternetResult> table[] = {
        {404, InternetResult::NotFound},
        {410, InternetResult::NotFound},
        {403, InternetResult::AccessDenied},
        {401, InternetResult::AccessDenied},
        {407, InternetResult::ProxyAuthRequired},
        {400, InternetResult::BadRequest},
        {500, InternetResult::ServerError},
        {503, InternetResult::ServerError},
        {505, InternetResult::HttpVersionNotSupported},
        {418, InternetResult::GeneralFailure},
    };
    for (const auto& [status, expected] : table) {
        server_.SetRoute("/status", TestRoute::WithStatus(status, "error page"));
        ProtocolFile file(&session_);
        EXPECT_EQ(OpenUrl(file, server_.Url("/status")), expected) << status;
        // The server does send an error page as the body. A read after the failed open must not
        // deliver it, or the page would end up in the caller's data as if it were the file.
        size_t got = 0;
        char buffer[100];
        EXPECT_NE(file.Read(buffer, sizeof buffer, got), InternetResult::Ok) << status;
        EXPECT_EQ(got, 0u);
    }
}

TEST_F(HttpFileTest, ReportsARedirectWithItsTargetResolved) {
    struct Case {
        int Status;
        const char* Location;
        std::string Expected;
    };
    const std::string origin = "http://127.0.0.1:" + std::to_string(server_.Port());
    // The relative targets resolve against /dir/sub/page. "../x/a.zip" drops "page" and then
    // "sub", giving /dir/x/a.zip; "?p=2" keeps the path and replaces only the query;
    // "//cdn.example.test/c.zip" takes over just the scheme. A target with another scheme, such as
    // ftp, is still reported as a redirect.
    const Case cases[] = {
        {302, "../x/a.zip", origin + "/dir/x/a.zip"},
        {301, "b.zip?v=2", origin + "/dir/sub/b.zip?v=2"},
        {303, "?p=2", origin + "/dir/sub/page?p=2"},
        {307, "//cdn.example.test/c.zip", "http://cdn.example.test/c.zip"},
        {308, "https://other.example.test:444/d.zip", "https://other.example.test:444/d.zip"},
        {302, "ftp://files.example.test/e.zip", "ftp://files.example.test/e.zip"},
    };
    for (const Case& c : cases) {
        server_.SetRoute("/dir/sub/page", TestRoute::Redirect(c.Location, c.Status));
        ProtocolFile file(&session_);
        EXPECT_EQ(OpenUrl(file, server_.Url("/dir/sub/page")), InternetResult::Redirect)
            << c.Location;
        // When the result is Redirect, the error text carries the absolute target URL instead of a
        // message.
        EXPECT_EQ(file.ErrorText(), c.Expected);
    }
}

TEST_F(HttpFileTest, ARedirectWithoutAUsableTargetIsAServerError) {
    // These cover an empty and a blank target, two schemes that cannot be opened as a download,
    // and a host name containing a space. All must end as a server error rather than as a redirect
    // the caller cannot follow.
    const char* const locations[] = {"", "   ", "javascript:alert(1)", "mailto:a@b.example",
                                     "http://bad host/"};
    for (const char* location : locations) {
        server_.SetRoute("/moved", TestRoute::Redirect(location, 302));
        ProtocolFile file(&session_);
        EXPECT_EQ(OpenUrl(file, server_.Url("/moved")), InternetResult::ServerError)
            << "'" << location << "'";
    }
    // Here the 301 is built without giving any target, as opposed to the empty one in the list
    // above.
    TestRoute noLocation = TestRoute::WithStatus(301);
    server_.SetRoute("/nolocation", noLocation);
    ProtocolFile file(&session_);
    EXPECT_EQ(OpenUrl(file, server_.Url("/nolocation")), InternetResult::ServerError);
}

TEST_F(HttpFileTest, FollowsRelativeRedirectsOnTheSameConnection) {
    // "next" resolves to /a/next, and from there "../b/file.bin?x=1" resolves to /b/file.bin?x=1.
    // The second step only works if the base moves along with each hop. The route is registered
    // without the query, which the final URL must keep.
    server_.SetRoute("/a/start", TestRoute::Redirect("next"));
    server_.SetRoute("/a/next", TestRoute::Redirect("../b/file.bin?x=1"));
    server_.SetRoute("/b/file.bin", TestRoute::Pattern(3000));
    HttpConnection connection;
    static_cast<void>(connection.SetSession(&session_));
    HttpFile file;
    // HTTP/1.1 connections persist by default, and the connection count checked at the end depends
    // on that.
    file.SetHttpVersion(true);
    std::string finalUrl;
    // Starts with the opposite of the expected value, so the check fails if the call never sets
    // it.
    bool sameServer = false;
    ASSERT_EQ(HttpFile::OpenFollowingRedirects(server_.Url("/a/start"), {}, {}, connection, file,
                                               finalUrl, sameServer),
              InternetResult::Ok);
    EXPECT_EQ(finalUrl, server_.Url("/b/file.bin?x=1"));
    EXPECT_TRUE(sameServer);
    EXPECT_EQ(file.Size(), 3000);
    EXPECT_EQ(server_.ConnectionCount(), 1u); // one persistent connection for all three
    EXPECT_EQ(server_.RequestCount(), 3u);
}

TEST_F(HttpFileTest, FollowsARedirectToAnotherServerWithoutTheLogin) {
    TestHttpServer other;
    other.SetRoute("/final.bin", TestRoute::Pattern(2000));
    // The first hop stays on this server and the second leaves it, so the change of server has to
    // be noticed in the middle of the chain.
    server_.SetRoute("/start", TestRoute::Redirect("step"));
    server_.SetRoute("/step", TestRoute::Redirect(other.Url("/final.bin")));
    HttpConnection connection;
    static_cast<void>(connection.SetSession(&session_));
    HttpFile file;
    std::string finalUrl;
    bool sameServer = true;
    ASSERT_EQ(HttpFile::OpenFollowingRedirects(server_.Url("/start"), "user", "secret", connection,
                                               file, finalUrl, sameServer),
              InternetResult::Ok);
    EXPECT_EQ(finalUrl, other.Url("/final.bin"));
    EXPECT_FALSE(sameServer);
    EXPECT_EQ(file.Size(), 2000);
    // The caller's connection object itself is moved to the other server. Its user name must be
    // empty afterwards, because the login was given for the first server and must not be offered
    // to another one.
    EXPECT_EQ(connection.Port(), other.Port());
    EXPECT_EQ(connection.UserName(), "");
}

TEST_F(HttpFileTest, EndsARedirectLoopAfterTheHopLimit) {
    server_.SetRoute("/loop", TestRoute::Redirect("/loop"));
    HttpConnection connection;
    static_cast<void>(connection.SetSession(&session_));
    HttpFile file;
    std::string finalUrl;
    bool sameServer = false;
    EXPECT_EQ(HttpFile::OpenFollowingRedirects(server_.Url("/loop"), {}, {}, connection, file,
                                               finalUrl, sameServer),
              InternetResult::ServerError);
    // The count is the first request plus one for each redirect followed, hence the limit plus
    // one. The redirect that would exceed the limit is not requested.
    EXPECT_EQ(server_.RequestCount("/loop"), static_cast<size_t>(HttpFile::kMaxRedirects + 1));
}

TEST_F(HttpFileTest, SendsTheLoginOnlyInAnswerToAChallenge) {
    TestRoute secret = TestRoute::Pattern(1000);
    secret.AuthUser = "alice";
    secret.AuthPassword = "s3cret";
    server_.SetRoute("/private/secret", secret);

    ProtocolFile first(&session_);
    ASSERT_EQ(OpenUrl(first, server_.Url("/private/secret"), 0, "alice", "s3cret"),
              InternetResult::Ok)
        << first.ErrorText();
    EXPECT_EQ(ReadToEnd(first).Data.size(), 1000u);
    // The first request goes out without the login, is answered with a challenge, and is then
    // repeated with the login. That makes two requests for a single open.
    std::vector<test::RecordedRequest> requests = server_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].HasHeader("Authorization"));
    EXPECT_TRUE(requests[1].HasHeader("Authorization"));

    // The session remembers that the server wants the login: the next section sends it at once.
    ProtocolFile second(&session_);
    ASSERT_EQ(OpenUrl(second, server_.Url("/private/secret"), 500, "alice", "s3cret"),
              InternetResult::Ok);
    // Three in total means the second open cost one request: two had been made before, and another
    // challenge round would have made it four.
    EXPECT_EQ(server_.RequestCount("/private/secret"), 3u);

    ProtocolFile wrong(&session_);
    EXPECT_EQ(OpenUrl(wrong, server_.Url("/private/secret"), 0, "alice", "nope"),
              InternetResult::AccessDenied);
    // The session's memory that this server wants a login does not let in a caller who supplies
    // none.
    ProtocolFile none(&session_);
    EXPECT_EQ(OpenUrl(none, server_.Url("/private/secret")), InternetResult::AccessDenied);

    // Where the server never asked, it never sees the login.
    ProtocolFile open(&session_);
    ASSERT_EQ(OpenUrl(open, server_.Url("/file.bin"), 0, "alice", "s3cret"), InternetResult::Ok);
    EXPECT_FALSE(server_.LastRequest()->HasHeader("Authorization"));
}

TEST_F(HttpFileTest, KeepsCookiesForTheSessionWhenAllowed) {
    TestRoute login = TestRoute::Text("ok");
    // Path=/ makes the cookie apply to /page as well, although /login set it.
    login.Headers.push_back({"Set-Cookie", "sid=abc123; Path=/"});
    server_.SetRoute("/login", login);
    server_.SetRoute("/page", TestRoute::Text("page"));
    {
        ProtocolFile file(&session_);
        ASSERT_EQ(OpenUrl(file, server_.Url("/login")), InternetResult::Ok);
    }
    {
        // The file that received the cookie is already destroyed at this point, so the cookie can
        // only have come from the session they share.
        ProtocolFile file(&session_);
        ASSERT_EQ(OpenUrl(file, server_.Url("/page")), InternetResult::Ok);
        EXPECT_EQ(server_.LastRequest()->Header("Cookie"), "sid=abc123");
    }
    {
        ProtocolFile file(&session_);
        // The jar still holds the cookie; turning cookies off for this file must keep it out of
        // the request.
        file.GetHttpFile().SetCookies(false);
        ASSERT_EQ(OpenUrl(file, server_.Url("/page")), InternetResult::Ok);
        EXPECT_FALSE(server_.LastRequest()->HasHeader("Cookie"));
    }
    // A new session starts with an empty jar.
    ASSERT_EQ(session_.Open("TorvikTest/1.0", 0), InternetResult::Ok);
    ProtocolFile file(&session_);
    ASSERT_EQ(OpenUrl(file, server_.Url("/page")), InternetResult::Ok);
    EXPECT_FALSE(server_.LastRequest()->HasHeader("Cookie"));
}

TEST_F(HttpFileTest, KeepsLastModifiedAsLocalFileTime) {
    TestRoute route = TestRoute::Text("x");
    route.LastModified = 1700000000; // 2023-11-14 22:13:20 UTC
    server_.SetRoute("/dated", route);
    ProtocolFile file(&session_);
    ASSERT_EQ(OpenUrl(file, server_.Url("/dated")), InternetResult::Ok);
    // The expected value goes through the same conversion instead of being a literal, so the test
    // does not depend on the time zone of the machine it runs on.
    EXPECT_EQ(file.GetHttpFile().LastModified(), LocalFromUnixSeconds(1700000000));
}

TEST_F(HttpFileTest, HeadRequestsGiveTheSizeWithoutABody) {
    ProtocolFile file(&session_);
    // The answer to HEAD carries the Content-Length that a GET would have, but no body follows.
    // The reader must treat this as a normal empty end and not as a body cut 100000 bytes short.
    file.GetHttpFile().SetUseHead(true);
    ASSERT_EQ(OpenUrl(file, server_.Url("/file.bin")), InternetResult::Ok);
    EXPECT_EQ(server_.LastRequest()->Method, "HEAD");
    EXPECT_EQ(file.Size(), static_cast<int64_t>(kFileSize));
    const ReadOutcome read = ReadToEnd(file);
    EXPECT_EQ(read.Result, InternetResult::Ok);
    EXPECT_TRUE(read.Data.empty());
}

TEST_F(HttpFileTest, OpeningHttpLeavesTheFtpSideUntouched) {
    ProtocolFile file(&session_);
    ASSERT_EQ(OpenUrl(file, server_.Url("/file.bin")), InternetResult::Ok);
    EXPECT_FALSE(file.GetFtpConnection().IsConnected());
    EXPECT_EQ(file.GetFtpConnection().Control(), nullptr);
    EXPECT_EQ(file.CurrentFile(), &file.GetHttpFile());
}

TEST_F(HttpFileTest, RefusesOtherSchemesAndClosedSessions) {
    ProtocolFile file(&session_);
    // The address and port belong to a running server, so the refusal comes from the scheme alone.
    // No file was opened by it, which is why the read afterwards reports NoFile.
    EXPECT_EQ(file.Open(InternetScheme::Unknown, "127.0.0.1", "", "", server_.Port(), "/", 0),
              InternetResult::BadUrl);
    size_t got = 0;
    char buffer[10];
    EXPECT_EQ(file.Read(buffer, sizeof buffer, got), InternetResult::NoFile);

    // A session that was never opened and a file with no session at all must give the same result.
    InternetSession closed;
    ProtocolFile noSession(&closed);
    EXPECT_EQ(OpenUrl(noSession, server_.Url("/file.bin")), InternetResult::NotConnected);
    ProtocolFile nothing;
    EXPECT_EQ(OpenUrl(nothing, server_.Url("/file.bin")), InternetResult::NotConnected);
}

TEST_F(HttpFileTest, ClosingTheSessionEndsItsConnections) {
    HttpConnection connection;
    static_cast<void>(connection.SetSession(&session_));
    // The order matters: the connection is made, the file is attached to it and opened, and only
    // then is the session closed. This leaves a file with an unread body on a connection that was
    // ended from above, and both reading on and opening again must report it.
    ASSERT_EQ(connection.Connect("127.0.0.1", "", "", server_.Port()), InternetResult::Ok);
    HttpFile file;
    static_cast<void>(file.SetConnection(&connection));
    ASSERT_EQ(file.Open("/file.bin", 0), InternetResult::Ok);
    session_.Close();
    EXPECT_FALSE(connection.IsConnected());
    char buffer[100];
    size_t got = 0;
    EXPECT_EQ(file.Read(buffer, sizeof buffer, got), InternetResult::NotConnected);
    EXPECT_EQ(file.Open("/file.bin", 0), InternetResult::NotConnected);
}

TEST_F(HttpFileTest, AbortEndsAReadBlockedOnASlowServer) {
    TestRoute route = TestRoute::Pattern(kFileSize);
    // At 2 bytes per second the body would take 50000 seconds, so the read cannot finish by itself
    // while the test runs.
    route.ThrottleBytesPerSecond = 2;
    server_.SetRoute("/slow", route);
    ProtocolFile file(&session_);
    ASSERT_EQ(OpenUrl(file, server_.Url("/slow")), InternetResult::Ok) << file.ErrorText();
    const AbortTiming timing = ReadUntilAborted(file);
    EXPECT_EQ(timing.Result, InternetResult::ConnectionAborted);
    // The lower bound shows that the call was really blocked when the abort came; the upper bound
    // shows that the abort ended it promptly, not some later timeout.
    EXPECT_GE(timing.MsBlocked, static_cast<uint64_t>(kLetItBlockMs));
    EXPECT_LT(timing.MsAfterAbort, kAbortBoundMs);
}

TEST_F(HttpFileTest, AbortEndsAnOpenWaitingForASilentServer) {
    // The server gives no answer, so the open is stuck waiting for the response when the abort
    // arrives.
    server_.SetSilent(true);
    ProtocolFile file(&session_);
    const AbortTiming timing =
        OpenUntilAborted(file, [&] { return OpenUrl(file, server_.Url("/file.bin")); });
    EXPECT_EQ(timing.Result, InternetResult::ConnectionAborted);
    EXPECT_GE(timing.MsBlocked, static_cast<uint64_t>(kLetItBlockMs));
    EXPECT_LT(timing.MsAfterAbort, kAbortBoundMs);
}

TEST_F(HttpFileTest, AbortEndsAConnectThatIsNeverAnswered) {
    UnansweredListener listener;
    // The listener's backlog is filled so that a further connect stays pending. Without that the
    // connect would succeed and the test would not exercise an abort during connecting, so it
    // stops here if the setup failed.
    ASSERT_TRUE(listener.IsReady()) << "could not fill a listener's backlog on loopback";
    ProtocolFile file(&session_);
    const AbortTiming timing = OpenUntilAborted(file, [&] {
        return file.Open(InternetScheme::Http, "127.0.0.1", "", "", listener.Port(), "/", 0);
    });
    EXPECT_EQ(timing.Result, InternetResult::ConnectionAborted);
    EXPECT_GE(timing.MsBlocked, static_cast<uint64_t>(kLetItBlockMs));
    EXPECT_LT(timing.MsAfterAbort, kAbortBoundMs);
}

TEST_F(HttpFileTest, AbortEndsANameLookupThatHangs) {
    // The lookup blocks until the test lets it go; an aborted lookup is abandoned and its
    // thread finishes on its own.
    struct Gate {
        std::mutex Mutex;
        std::condition_variable Changed;
        bool Open = false;
    };
    // Shared ownership is needed because the abandoned lookup thread may still be using the gate
    // after this test has returned; the resolver keeps its own copy of the pointer.
    auto gate = std::make_shared<Gate>();
    const NameResolver previous = SetNameResolver(
        [gate](const std::string& host, uint16_t port) -> NetResult<std::vector<SocketAddress>> {
            std::unique_lock lock(gate->Mutex);
            // The condition is checked under the lock, so a gate opened before the wait begins is
            // noticed too, and a spurious wakeup does not let the lookup through.
            gate->Changed.wait(lock, [&] { return gate->Open; });
            static_cast<void>(host);
            return std::vector<SocketAddress>{SocketAddress::Parse("127.0.0.1", port)};
        });
    ProtocolFile file(&session_);
    const AbortTiming timing = OpenUntilAborted(file, [&] {
        return file.Open(InternetScheme::Http, "hangs.example.test", "", "", 80, "/", 0);
    });
    {
        // The gate is opened only after the timing has been taken, so the open cannot have ended
        // because the lookup answered.
        std::lock_guard lock(gate->Mutex);
        gate->Open = true;
    }
    gate->Changed.notify_all();
    // The earlier resolver is put back before the checks, so later tests do not inherit the
    // blocking one whatever the outcome here.
    static_cast<void>(SetNameResolver(previous));
    EXPECT_EQ(timing.Result, InternetResult::ConnectionAborted);
    EXPECT_GE(timing.MsBlocked, static_cast<uint64_t>(kLetItBlockMs));
    EXPECT_LT(timing.MsAfterAbort, kAbortBoundMs);
}

TEST_F(HttpFileTest, AnAbortBeforeOpenFailsTheOpenAtOnce) {
    ProtocolFile file(&session_);
    // The abort is remembered by the file, so an open that starts afterwards fails too. The
    // request count of 0 shows that it gave up before sending anything.
    file.Abort();
    EXPECT_TRUE(file.IsAborted());
    EXPECT_EQ(OpenUrl(file, server_.Url("/file.bin")), InternetResult::ConnectionAborted);
    EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(HttpFileTest, NameThatDoesNotResolveIsNameNotResolved) {
    // The failing resolver makes the result independent of the machine's DNS. It is replaced again
    // before the checks.
    const NameResolver previous =
        SetNameResolver([](const std::string&, uint16_t) -> NetResult<std::vector<SocketAddress>> {
            return NetError(NetErrorKind::NameNotResolved, "no such host");
        });
    ProtocolFile file(&session_);
    const InternetResult result =
        file.Open(InternetScheme::Http, "nowhere.example.test", "", "", 80, "/", 0);
    static_cast<void>(SetNameResolver(previous));
    EXPECT_EQ(result, InternetResult::NameNotResolved);
    EXPECT_FALSE(file.ErrorText().empty());
}

TEST_F(HttpFileTest, RefusedConnectIsCannotConnect) {
    // Nothing listens on this port, so loopback refuses the connect. An address is given instead
    // of a name to keep this case apart from a failed lookup.
    const uint16_t closedPort = UnusedLoopbackPort();
    ProtocolFile file(&session_);
    EXPECT_EQ(file.Open(InternetScheme::Http, "127.0.0.1", "", "", closedPort, "/", 0),
              InternetResult::CannotConnect);
}

} // namespace
} // namespace torvik

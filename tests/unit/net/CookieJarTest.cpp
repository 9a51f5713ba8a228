// The session cookie jar: which cookies a server may set, and which go back with a request.

#include "net/CookieJar.h"

#include "net/HttpWire.h"

#include <gtest/gtest.h>

namespace torvik {
namespace {

// Feeds Set-Cookie text to a jar as if it came from a given host and path, then reads back the
// Cookie header the jar would send for another request. The boolean passed to both calls says
// whether the connection is HTTPS. Time goes in as an argument, so expiry is tested by adding
// seconds to kNow and no test depends on the real clock. Every test starts from an empty jar, and
// since headers are compared as whole strings, the order of the cookies counts as well.
constexpr int64_t kNow = 1700000000;

TEST(CookieJarTest, SendsHostOnlyCookiesToTheirHostAlone) {
    CookieJar jar;
    ASSERT_TRUE(jar.Store("sid=42", false, "files.example.org", "/dl/a.zip", kNow));
    // No Path was given, so the cookie takes the folder of the request that set it: "/dl/a.zip"
    // gives "/dl", which covers "/dl/b.zip" and "/dl/".
    EXPECT_EQ(jar.CookieHeaderFor(false, "files.example.org", "/dl/b.zip", kNow), "sid=42");
    EXPECT_EQ(jar.CookieHeaderFor(false, "FILES.example.org", "/dl/", kNow), "sid=42");
    EXPECT_EQ(jar.CookieHeaderFor(false, "cdn.files.example.org", "/dl/b.zip", kNow), "");
    EXPECT_EQ(jar.CookieHeaderFor(false, "example.org", "/dl/b.zip", kNow), "");
}

TEST(CookieJarTest, SendsDomainCookiesToSubdomains) {
    CookieJar jar;
    ASSERT_TRUE(jar.Store("d=1; Domain=.example.org; Path=/", false, "www.example.org", "/", kNow));
    EXPECT_EQ(jar.CookieHeaderFor(false, "example.org", "/", kNow), "d=1");
    EXPECT_EQ(jar.CookieHeaderFor(false, "a.b.example.org", "/x", kNow), "d=1");
    // The name ends in "example.org" but has no dot before it, so a plain suffix comparison would
    // wrongly match here.
    EXPECT_EQ(jar.CookieHeaderFor(false, "badexample.org", "/", kNow), "");
}

TEST(CookieJarTest, StoresNothingForForeignOrTooWideDomains) {
    struct Case {
        const char* SetCookie;
        const char* Host;
    };
    // "ample.org" is a suffix only as text, "org" is a single label, and "0.0.1" is the tail of an
    // IP address, which has no parent domains. A host may not set a cookie for its own subdomain
    // either.
    const Case cases[] = {
        {"a=1; Domain=evil.example", "www.example.org"},
        {"a=1; Domain=ample.org", "www.example.org"},
        {"a=1; Domain=org", "www.example.org"},
        {"a=1; Domain=www.example.org", "example.org"},
        {"a=1; Domain=0.0.1", "127.0.0.1"},
        {"=nameless", "example.org"},
        {"no-equals-sign", "example.org"},
    };
    for (const Case& c : cases) {
        CookieJar jar;
        EXPECT_FALSE(jar.Store(c.SetCookie, false, c.Host, "/", kNow)) << c.SetCookie;
        EXPECT_EQ(jar.Count(), 0u) << c.SetCookie;
    }
}

TEST(CookieJarTest, MatchesPathsOnSegmentBoundariesWithTheDefaultPath) {
    CookieJar jar;
    ASSERT_TRUE(jar.Store("p=1", false, "example.org", "/docs/guide/page.html?x=1", kNow));
    ASSERT_TRUE(jar.Store("root=1; Path=/", false, "example.org", "/docs/guide/page.html", kNow));
    EXPECT_EQ(jar.CookieHeaderFor(false, "example.org", "/docs/guide", kNow), "p=1; root=1");
    EXPECT_EQ(jar.CookieHeaderFor(false, "example.org", "/docs/guide/more/x", kNow), "p=1; root=1");
    // The default path is "/docs/guide", without the query. "/docs/guidebook" begins with the same
    // characters but not at a slash, so only the root cookie goes out.
    EXPECT_EQ(jar.CookieHeaderFor(false, "example.org", "/docs/guidebook", kNow), "root=1");
    EXPECT_EQ(jar.CookieHeaderFor(false, "example.org", "/", kNow), "root=1");
}

TEST(CookieJarTest, HonoursExpiryAndDeletion) {
    CookieJar jar;
    ASSERT_TRUE(jar.Store("short=1; Max-Age=60", false, "example.org", "/", kNow));
    ASSERT_TRUE(jar.Store("dated=1; Expires=Sun, 06 Nov 2050 08:49:37 GMT", false, "example.org",
                          "/", kNow));
    // Store returns true for a cookie that has already expired: the result means that the line was
    // acceptable, not that the jar will send it.
    ASSERT_TRUE(
        jar.Store("old=1; Expires=Sun, 06 Nov 1994 08:49:37 GMT", false, "example.org", "/", kNow));
    EXPECT_EQ(jar.CookieHeaderFor(false, "example.org", "/", kNow), "short=1; dated=1");
    // One second past the Max-Age of 60, so only the dated cookie is left.
    EXPECT_EQ(jar.CookieHeaderFor(false, "example.org", "/", kNow + 61), "dated=1");
    // Max-Age wins over Expires; 0 deletes.
    ASSERT_TRUE(jar.Store("dated=1; Max-Age=0; Expires=Sun, 06 Nov 2050 08:49:37 GMT", false,
                          "example.org", "/", kNow));
    EXPECT_EQ(jar.CookieHeaderFor(false, "example.org", "/", kNow), "short=1");
}

TEST(CookieJarTest, KeepsSecureCookiesToHttps) {
    CookieJar jar;
    EXPECT_FALSE(jar.Store("s=1; Secure", false, "example.org", "/", kNow));
    ASSERT_TRUE(jar.Store("s=1; Secure", true, "example.org", "/", kNow));
    EXPECT_EQ(jar.CookieHeaderFor(false, "example.org", "/", kNow), "");
    EXPECT_EQ(jar.CookieHeaderFor(true, "example.org", "/", kNow), "s=1");
}

TEST(CookieJarTest, ReplacesACookieOfTheSameNameDomainAndPath) {
    CookieJar jar;
    HttpHeaders headers;
    headers.Add("Set-Cookie", "a=1");
    headers.Add("Set-Cookie", "b=2");
    headers.Add("Set-Cookie", "a=3");
    jar.StoreFromHeaders(headers, false, "example.org", "/", kNow);
    EXPECT_EQ(jar.Count(), 2u);
    // The new value takes over the place of the old one: "a" stays ahead of "b" although a=3 came
    // last.
    EXPECT_EQ(jar.CookieHeaderFor(false, "example.org", "/", kNow), "a=3; b=2");
}

TEST(CookieJarTest, StaysBoundedAgainstACookieFlood) {
    CookieJarLimits limits;
    limits.MaxPerDomain = 20;
    limits.MaxTotal = 50;
    CookieJar jar(limits);
    EXPECT_FALSE(jar.Store("big=" + std::string(5000, 'x'), false, "example.org", "/", kNow));
    for (int i = 0; i < 1000; ++i)
        jar.Store("c" + std::to_string(i) + "=1", false, "example.org", "/", kNow);
    EXPECT_EQ(jar.Count(), 20u);
    // The newest survive.
    EXPECT_NE(jar.CookieHeaderFor(false, "example.org", "/", kNow).find("c999=1"),
              std::string::npos);
    // These hosts hold one cookie apiece, so the limit of 20 per domain does not stop them and the
    // total of 50 must. Counting them all under example.org would end at 20.
    for (int i = 0; i < 1000; ++i)
        jar.Store("c=1", false, "h" + std::to_string(i) + ".example.org", "/", kNow);
    EXPECT_EQ(jar.Count(), 50u);
}

} // namespace
} // namespace torvik

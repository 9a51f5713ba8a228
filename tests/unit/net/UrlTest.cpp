#include "net/Url.h"

#include <gtest/gtest.h>
#include <string>

namespace torvik {
namespace {

struct ParseCase {
    const char* Text;
    InternetScheme Scheme;
    const char* SchemeText;
    const char* Host;
    uint16_t Port;
    const char* User;
    const char* Password;
    const char* Path;
    const char* DecodedPath;
};

class UrlParse : public testing::TestWithParam<ParseCase> {};

TEST_P(UrlParse, SplitsIntoComponents) {
    const ParseCase& c = GetParam();
    Url url;
    ASSERT_EQ(url.Parse(c.Text), InternetResult::Ok) << c.Text;
    EXPECT_EQ(url.Scheme(), c.Scheme);
    EXPECT_EQ(url.SchemeText(), c.SchemeText);
    EXPECT_EQ(url.HostName(), c.Host);
    EXPECT_EQ(url.Port(), c.Port);
    EXPECT_EQ(url.UserName(), c.User);
    EXPECT_EQ(url.Password(), c.Password);
    EXPECT_EQ(url.Path(), c.Path);
    EXPECT_EQ(url.DecodedPath(), c.DecodedPath);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlParse,
    testing::Values(
        // FTP without a port or login: port 21, empty login.
        ParseCase{"ftp://ftp.example.org/pub/file.zip", InternetScheme::Ftp, "ftp",
                  "ftp.example.org", 21, "", "", "/pub/file.zip", "/pub/file.zip"},
        // Dot segments resolved, the query kept at the end untouched by the resolution.
        ParseCase{"http://example.org/a/b/../c/./d.zip?x=1&y=../z", InternetScheme::Http, "http",
                  "example.org", 80, "", "", "/a/c/d.zip?x=1&y=../z", "/a/c/d.zip?x=1&y=../z"},
        ParseCase{"http://example.org/a/../../../b", InternetScheme::Http, "http", "example.org",
                  80, "", "", "/b", "/b"},
        // One "@" in the password: the password keeps it, the host is the rest.
        ParseCase{"http://user:p@ss@example.org/f", InternetScheme::Http, "http", "example.org", 80,
                  "user", "p@ss", "/f", "/f"},
        ParseCase{"http://a:b@c@d@host.net/", InternetScheme::Http, "http", "host.net", 80, "a",
                  "b@c@d", "/", "/"},
        ParseCase{"http://us%40er:pa%3Ass@host.net/", InternetScheme::Http, "http", "host.net", 80,
                  "us@er", "pa:ss", "/", "/"},
        ParseCase{"http://user@host.net/", InternetScheme::Http, "http", "host.net", 80, "user", "",
                  "/", "/"},
        // Scheme in any case, explicit port, host as written.
        ParseCase{"HTTPS://Example.ORG:8443/x", InternetScheme::Https, "HTTPS", "Example.ORG", 8443,
                  "", "", "/x", "/x"},
        ParseCase{"https://example.org", InternetScheme::Https, "https", "example.org", 443, "", "",
                  "/", "/"},
        ParseCase{"http://example.org?q=1", InternetScheme::Http, "http", "example.org", 80, "", "",
                  "/?q=1", "/?q=1"},
        ParseCase{"http://example.org:/x", InternetScheme::Http, "http", "example.org", 80, "", "",
                  "/x", "/x"},
        // Unsafe characters escaped; escapes kept on the wire and decoded for display.
        ParseCase{"http://example.org/a b/\xC3\xBC.zip", InternetScheme::Http, "http",
                  "example.org", 80, "", "", "/a%20b/%C3%BC.zip", "/a b/\xC3\xBC.zip"},
        ParseCase{"http://example.org/a%20b/c%2Fd.zip", InternetScheme::Http, "http", "example.org",
                  80, "", "", "/a%20b/c%2Fd.zip", "/a b/c/d.zip"},
        ParseCase{"http://example.org/100%.zip", InternetScheme::Http, "http", "example.org", 80,
                  "", "", "/100%25.zip", "/100%.zip"},
        ParseCase{"http://example.org/q?a=\"<x>\"", InternetScheme::Http, "http", "example.org", 80,
                  "", "", "/q?a=%22%3Cx%3E%22", "/q?a=\"<x>\""},
        // Line breaks never reach the request line: escaped inside, dropped at the ends.
        ParseCase{"  http://example.org/a\r\nHost: evil\r\n", InternetScheme::Http, "http",
                  "example.org", 80, "", "", "/a%0D%0AHost:%20evil", "/a\r\nHost: evil"},
        ParseCase{"http://example.org/a%0D%0Ab", InternetScheme::Http, "http", "example.org", 80,
                  "", "", "/a%0D%0Ab", "/a\r\nb"},
        // The fragment is no part of the resource.
        ParseCase{"http://example.org/f.zip#part2", InternetScheme::Http, "http", "example.org", 80,
                  "", "", "/f.zip", "/f.zip"},
        ParseCase{"http://[::1]:8080/x", InternetScheme::Http, "http", "::1", 8080, "", "", "/x",
                  "/x"},
        ParseCase{"ftp://[2001:db8::7]/", InternetScheme::Ftp, "ftp", "2001:db8::7", 21, "", "",
                  "/", "/"},
        ParseCase{"http://127.0.0.1:65535/", InternetScheme::Http, "http", "127.0.0.1", 65535, "",
                  "", "/", "/"}));

TEST(UrlParseRefusal, RefusesWhatIsNoUsableUrl) {
    const std::string longHost = "http://" + std::string(1000, 'h') + "/";
    const std::string longPath = "http://h/" + std::string(9999, 'p');
    const std::string longUser = "ftp://" + std::string(100, 'u') + "@h/";
    const char* const texts[] = {"mailto:someone@example.org",
                                 "gopher://example.org/",
                                 "file:///etc/passwd",
                                 "http:/example.org/",
                                 "http:example.org",
                                 "example.org/file.zip",
                                 "",
                                 "http://",
                                 "http:///path",
                                 "http://:80/",
                                 "http://host:0/",
                                 "http://host:65536/",
                                 "http://host:8a/",
                                 "http://ho st/",
                                 "http://ho%20st/",
                                 "http://[::1/",
                                 "http://[zz]/",
                                 "http://user%0A@host/",
                                 "ftp://user:pa%0D%0Ass@host/",
                                 "ftp://us%00er@host/",
                                 longHost.c_str(),
                                 longPath.c_str(),
                                 longUser.c_str()};
    for (const char* text : texts) {
        Url url;
        EXPECT_EQ(url.Parse(text), InternetResult::BadUrl) << text;
    }
}

TEST(UrlParseRefusal, AcceptsComponentsJustBelowTheirCapacity) {
    Url url;
    EXPECT_EQ(url.Parse("http://" + std::string(999, 'h') + "/"), InternetResult::Ok);
    EXPECT_EQ(url.Parse("http://h/" + std::string(9998, 'p')), InternetResult::Ok);
    EXPECT_EQ(url.Path().size(), 9999u);
}

TEST(UrlParseRefusal, ParseResetsTheRecordFirst) {
    Url url;
    ASSERT_EQ(url.Parse("http://u:p@first.org:81/a"), InternetResult::Ok);
    ASSERT_EQ(url.Parse("ftp://second.org/b"), InternetResult::Ok);
    EXPECT_EQ(url.UserName(), "");
    EXPECT_EQ(url.Password(), "");
    EXPECT_EQ(url.Port(), 21);
    EXPECT_EQ(url.HostName(), "second.org");
}

struct CreateCase {
    InternetScheme Scheme;
    const char* Host;
    uint16_t Port;
    const char* User;
    const char* Password;
    const char* Path;
    const char* Expected;
};

TEST(UrlCreate, BuildsTextThatParsesBackToTheComponents) {
    const CreateCase cases[] = {
        {InternetScheme::Http, "example.org", 80, "", "", "/a b.zip",
         "http://example.org/a%20b.zip"},
        {InternetScheme::Https, "h.net", 8443, "u", "p@ss:w/d", "/x?y=1",
         "https://u:p%40ss%3Aw%2Fd@h.net:8443/x?y=1"},
        {InternetScheme::Ftp, "ftp.h.net", 21, "anon", "", "/pub/", "ftp://anon@ftp.h.net/pub/"},
        {InternetScheme::Http, "::1", 8080, "", "", "/", "http://[::1]:8080/"},
        {InternetScheme::Http, "h.net", 0, "", "", "rel.zip", "http://h.net/rel.zip"},
        {InternetScheme::Http, "h.net", 80, "", "", "/already%20encoded%2F",
         "http://h.net/already%20encoded%2F"},
    };
    for (const CreateCase& c : cases) {
        std::string text;
        ASSERT_EQ(Url::Create(c.Scheme, c.Host, c.Port, c.User, c.Password, c.Path, text),
                  InternetResult::Ok);
        EXPECT_EQ(text, c.Expected);
        Url back;
        ASSERT_EQ(back.Parse(text), InternetResult::Ok) << text;
        EXPECT_EQ(back.Scheme(), c.Scheme);
        EXPECT_EQ(back.HostName(), c.Host);
        EXPECT_EQ(back.UserName(), c.User);
        EXPECT_EQ(back.Password(), c.Password);
        EXPECT_EQ(back.Port(), c.Port == 0 ? DefaultPort(c.Scheme) : c.Port);
    }
}

TEST(UrlCreate, RefusesUnknownSchemeEmptyHostAndShortBuffer) {
    std::string text = "old";
    EXPECT_EQ(Url::Create(InternetScheme::Unknown, "h", 80, "", "", "/", text),
              InternetResult::BadUrl);
    EXPECT_EQ(Url::Create(InternetScheme::Http, "", 80, "", "", "/", text), InternetResult::BadUrl);
    // "http://h.net/abc" has 16 characters: it needs a capacity of 17 with the terminator.
    EXPECT_EQ(Url::Create(InternetScheme::Http, "h.net", 80, "", "", "/abc", text, 16),
              InternetResult::GeneralFailure);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(Url::Create(InternetScheme::Http, "h.net", 80, "", "", "/abc", text, 17),
              InternetResult::Ok);
}

TEST(UrlText, LeavesTheLoginOutWhereTextIsShown) {
    Url url;
    ASSERT_EQ(url.Parse("https://me:secret@h.net:444/f.zip"), InternetResult::Ok);
    EXPECT_EQ(url.Text(), "https://me:secret@h.net:444/f.zip");
    EXPECT_EQ(url.TextWithoutLogin(), "https://h.net:444/f.zip");
}

TEST(UrlText, SameServerNeedsSchemeHostAndPort) {
    Url a, b, c, d;
    ASSERT_EQ(a.Parse("http://Host.net/x"), InternetResult::Ok);
    ASSERT_EQ(b.Parse("http://host.NET:80/y"), InternetResult::Ok);
    ASSERT_EQ(c.Parse("https://host.net/x"), InternetResult::Ok);
    ASSERT_EQ(d.Parse("http://host.net:81/x"), InternetResult::Ok);
    EXPECT_TRUE(a.IsSameServer(b));
    EXPECT_FALSE(a.IsSameServer(c));
    EXPECT_FALSE(a.IsSameServer(d));
}

TEST(LacksKnownPrefix, KnowsTheThreeSchemesInAnyCase) {
    EXPECT_FALSE(LacksKnownPrefix("HTTPS://example.org/"));
    EXPECT_FALSE(LacksKnownPrefix("http://x"));
    EXPECT_FALSE(LacksKnownPrefix("Ftp://x"));
    EXPECT_TRUE(LacksKnownPrefix("example.org"));
    EXPECT_TRUE(LacksKnownPrefix("http:/x"));
    EXPECT_TRUE(LacksKnownPrefix("ftps://x"));
    EXPECT_TRUE(LacksKnownPrefix(""));
}

struct ResolveCase {
    const char* Reference;
    const char* Expected;
};

TEST(ResolveUrl, FollowsTheStandardExamples) {
    // The reference resolution examples of the URI standard (normal and abnormal), with the
    // fragment dropped, as it never leaves the program.
    const char* const base = "http://a/b/c/d;p?q";
    const ResolveCase cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q"},
        {"g#s", "http://a/b/c/g"},
        {"g?y#s", "http://a/b/c/g?y"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"http:g", "http:g"},
    };
    for (const ResolveCase& c : cases) {
        std::string out;
        ASSERT_EQ(ResolveUrl(base, c.Reference, out), InternetResult::Ok) << c.Reference;
        EXPECT_EQ(out, c.Expected) << c.Reference;
    }
}

TEST(ResolveUrl, ResolvesRedirectTargets) {
    const char* const base = "https://files.example.org/pub/v1/index.html?lang=en";
    const ResolveCase cases[] = {
        {"a.zip", "https://files.example.org/pub/v1/a.zip"},
        {"../x", "https://files.example.org/pub/x"},
        {"//cdn.example.net/x", "https://cdn.example.net/x"},
        {"?p=2", "https://files.example.org/pub/v1/index.html?p=2"},
        {"/root.zip", "https://files.example.org/root.zip"},
        {"http://other.net:8080/y", "http://other.net:8080/y"},
        {"  b.zip \r\n", "https://files.example.org/pub/v1/b.zip"},
    };
    for (const ResolveCase& c : cases) {
        std::string out;
        ASSERT_EQ(ResolveUrl(base, c.Reference, out), InternetResult::Ok) << c.Reference;
        EXPECT_EQ(out, c.Expected) << c.Reference;
    }
    std::string out;
    EXPECT_EQ(ResolveUrl("http://h", "x", out), InternetResult::Ok);
    EXPECT_EQ(out, "http://h/x");
    EXPECT_EQ(ResolveUrl("no-scheme/x", "y", out), InternetResult::BadUrl);
    EXPECT_EQ(ResolveUrl("http://h/", "   ", out), InternetResult::BadUrl);
}

TEST(PercentCoding, EncodesOnlyWhatTheWireRefuses) {
    EXPECT_EQ(PercentEncodeForWire("/a b/%41%zz%/~x-_.!$&'()*+,;=:@?"),
              "/a%20b/%41%25zz%25/~x-_.!$&'()*+,;=:@?");
    EXPECT_EQ(PercentEncodeForWire(std::string("\x00\x7F\xFF|\\^`{}[]#", 12)),
              "%00%7F%FF%7C%5C%5E%60%7B%7D%5B%5D%23");
    EXPECT_EQ(PercentDecode("%41%4a%4A%2"), "AJJ%2");
    EXPECT_EQ(PercentDecode("100%"), "100%");
}

TEST(UrlPathNamesFolder, AnEmptyPathOrAFinalSeparatorNamesAFolder) {
    const struct {
        const char* Path;
        bool Folder;
    } cases[] = {
        {"", true},
        {"/", true},
        {"/pub/", true},
        {"/pub\\", true},
        {"/pub%2F", true}, // escaped separators end a name as well
        {"/pub%2f", true},
        {"/pub%5C", true},
        {"/pub/a.zip", false},
        {"/get.php?id=7", false},
        {"/pub%2Fa.zip", false},
        {"/pub%2", false}, // no escape
        {"/%", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(UrlPathNamesFolder(c.Path), c.Folder);
    }
}

TEST(EncodePathSegment, EscapesWhatWouldEndOrSplitASegment) {
    EXPECT_EQ(EncodePathSegment("report 2024.pdf"), "report%202024.pdf");
    EXPECT_EQ(EncodePathSegment("a/b\\c?d#e%f"), "a%2Fb%5Cc%3Fd%23e%25f");
    EXPECT_EQ(EncodePathSegment("x;y=z"), "x%3By%3Dz");
    EXPECT_EQ(EncodePathSegment("keep-._~!$&'()*+,:@"), "keep-._~!$&'()*+,:@");
    EXPECT_EQ(EncodePathSegment("\xC3\xA9"), "%C3%A9");
}

} // namespace
} // namespace torvik

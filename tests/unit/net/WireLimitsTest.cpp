// Values from servers at and beyond the limits the program accepts: lengths and sizes above the
// signed 64-bit range, a length beside the chunked coding, the file names servers offer in
// Content-Disposition, and logins inside URLs that must never be shown.

#include "net/FtpListingParser.h"
#include "net/HttpWire.h"
#include "net/Url.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace torvik {
namespace {

HttpResponseHead HeadWith(std::initializer_list<std::pair<const char*, const char*>> fields) {
    HttpResponseHead head;
    head.StatusCode = 200;
    for (const auto& [name, value] : fields)
        head.Headers.Add(name, value);
    return head;
}

TEST(WireLimits, ALengthAboveTheSigned64BitRangeIsABrokenAnswer) {
    struct Case {
        const char* Value;
        std::optional<uint64_t> Length;
    };
    const Case cases[] = {
        {"9223372036854775807", 9223372036854775807ull},
        {"9223372036854775808", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"10, 10", 10u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Value);
        EXPECT_EQ(ParseContentLength(c.Value), c.Length);
        const NetResult<BodyFrame> frame =
            DetermineBodyFraming(HeadWith({{"Content-Length", c.Value}}), "GET");
        EXPECT_EQ(frame.IsOk(), c.Length.has_value());
        if (frame.IsOk()) {
            EXPECT_EQ(frame.Value().Length, *c.Length);
        }
    }
}

TEST(WireLimits, ChunkedFramingWinsOverAContentLengthBesideIt) {
    const NetResult<BodyFrame> frame = DetermineBodyFraming(
        HeadWith({{"Content-Length", "10"}, {"Transfer-Encoding", "chunked"}}), "GET");
    ASSERT_TRUE(frame.IsOk());
    EXPECT_EQ(frame.Value().Framing, BodyFraming::Chunked);
}

TEST(WireLimits, AListedSizeAboveTheSigned64BitRangeIsUnknown) {
    FtpListingOptions options;
    options.Now = FtpCalendarDate{2026, 12, 18};
    struct Case {
        const char* Line;
        uint64_t Size;
    };
    const Case cases[] = {
        {"-rw-r--r--   1 ftp ftp 9223372036854775807 Dec 01 10:00 max.bin", 9223372036854775807ull},
        {"-rw-r--r--   1 ftp ftp 9223372036854775808 Dec 01 10:00 over.bin", kFtpSizeUnknown},
        {"-rw-r--r--   1 ftp ftp 18446744073709551615 Dec 01 10:00 over.bin", kFtpSizeUnknown},
        {"+r,s9223372036854775808,\tover.bin", kFtpSizeUnknown},
        {"12-01-26  10:00AM   9223372036854775808 over.bin", kFtpSizeUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Line);
        FtpListEntry entry;
        ASSERT_TRUE(FtpListingParser::ParseLine(c.Line, options, entry));
        EXPECT_EQ(entry.Size, c.Size);
    }
    options.Syntax = FtpListingSyntax::Mlsd;
    const FtpListing mlsd = ParseFtpListing(
        "type=file;size=9223372036854775808;modify=20261201100000; over.bin\r\n", options);
    ASSERT_EQ(mlsd.Entries.size(), 1u);
    EXPECT_EQ(mlsd.Entries[0].Size, kFtpSizeUnknown);
}

TEST(WireLimits, ContentDispositionOffersTheExtendedNameBeforeThePlainOne) {
    struct Case {
        const char* Value;
        std::optional<std::string> Name;
    };
    const Case cases[] = {
        {"attachment; filename=report.pdf", "report.pdf"},
        {"attachment; filename=\"annual report.pdf\"", "annual report.pdf"},
        {"attachment; filename=\"a \\\"quoted\\\" name.txt\"", "a \"quoted\" name.txt"},
        {"attachment; filename=\"semi;colon.txt\"; size=3", "semi;colon.txt"},
        {"inline; FILENAME=upper.bin", "upper.bin"},
        {"attachment; filename*=UTF-8''%E2%82%AC%20rates.txt", "\xE2\x82\xAC rates.txt"},
        {"attachment; filename=\"fallback.txt\"; filename*=utf-8''na%C3%AFve.txt",
         "na\xC3\xAFve.txt"},
        {"attachment; filename*=UTF-8'en'first.txt; filename=second.txt", "first.txt"},
        {"attachment; filename*=iso-8859-1''caf%E9.txt", "caf\xC3\xA9.txt"},
        // An extended value that cannot be read leaves the plain name.
        {"attachment; filename*=KOI8-R''x.txt; filename=plain.txt", "plain.txt"},
        {"attachment; filename*=UTF-8''bad%zz.txt; filename=plain.txt", "plain.txt"},
        {"attachment", std::nullopt},
        {"attachment; filename=", std::nullopt},
        {"attachment; filename=\"\"", std::nullopt},
        {"attachment; name=\"field\"", std::nullopt},
        // Given as sent: the caller makes one safe component of it.
        {"attachment; filename=\"../../etc/passwd\"", "../../etc/passwd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Value);
        EXPECT_EQ(ParseContentDispositionFileName(c.Value), c.Name);
    }
}

TEST(WireLimits, PasswordsInUrlsAreMaskedWhereverTheyStand) {
    struct Case {
        const char* Text;
        const char* Shown;
    };
    const Case cases[] = {
        {"ftp://tu:s3cret@127.0.0.1:2121/pub/a.txt", "ftp://tu:***@127.0.0.1:2121/pub/a.txt"},
        {"torvik-get: ftp://tu:s3cret@host/a.txt: 530 Login incorrect.",
         "torvik-get: ftp://tu:***@host/a.txt: 530 Login incorrect."},
        // A password holding "@": the host follows the last one.
        {"http://bob:p@ss@example.org/x", "http://bob:***@example.org/x"},
        {"https://u:pw@h?x=1 and ftp://v:pw2@g#f", "https://u:***@h?x=1 and ftp://v:***@g#f"},
        {"http://a:b@c/ then https://d:e:f@g/", "http://a:***@c/ then https://d:***@g/"},
        {"\"http://a:b@c\"", "\"http://a:***@c\""},
        // An address typed without its scheme, at the start of the text.
        {"u:pw@host/file.zip", "u:***@host/file.zip"},
        // A second address right after the host of the first.
        {"http://u:p@h://v:q@z", "http://u:***@h://v:***@z"},
        // A backslash does not end the authority of an address in free text.
        {"http://u:p\\q@h/", "http://u:***@h/"},
        // An empty password is masked too: a reader cannot tell it from a short one.
        {"http://u:@h/", "http://u:***@h/"},
        {"http://user@host/no-password", "http://user@host/no-password"},
        {"http://user@host:8080/x", "http://user@host:8080/x"},
        {"http://host/path?mail=a:b@c", "http://host/path?mail=a:b@c"},
        {"http://host:8080/a:b@c", "http://host:8080/a:b@c"},
        {"no URL here: a:b@c", "no URL here: a:b@c"},
        {"http://[::1]:8080/x", "http://[::1]:8080/x"},
        {"Size 1024 Mb  Speed 3 Mb/s", "Size 1024 Mb  Speed 3 Mb/s"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(MaskUrlPasswords(c.Text), c.Shown);
        EXPECT_EQ(MaskUrlPasswords(c.Shown), c.Shown);
    }
}

} // namespace
} // namespace torvik

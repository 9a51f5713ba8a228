// The client against a real server: nginx started by the test on 127.0.0.1 serving a
// temporary folder over HTTP and HTTPS.

#include "net/HttpClient.h"
#include "net/TlsStream.h"
#include "support/NginxServer.h"
#include "support/TempFolder.h"
#include "support/TestCertificates.h"
#include "support/TestPattern.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace torvik {
namespace {

using test::MatchesPattern;
using test::NginxServer;
using test::TestCertificates;

// Drives one HttpClient at a time against a real nginx: Exchange delivers the response head, and
// the fixture's ReadBody then drains the payload. Tests put their files into the served folder
// first and start the server on it afterwards. Most file content is either a pattern that depends
// on the byte's position or a marker at a known offset, so a body shows where in the file it
// began. The token abort_ goes through each call but is not fired here.
class NginxTest : public ::testing::Test {
  protected:
    // gtest runs this once, before the first fixture is built. The test CA is registered before
    // the shared TLS context is replaced.
    static void SetUpTestSuite() {
        TestCertificates::TrustTestCa();
        TlsContext::ReplaceShared(nullptr);
    }

    // With an empty path, WriteFile would build "/data.bin" and write to the root folder. A fatal
    // failure in SetUp keeps the test body from running.
    void SetUp() override {
        ASSERT_FALSE(served_.Path().empty());
        folder_ = served_.Path();
    }

    // The ASSERT macros need a void function and leave only this helper, so the calling test
    // continues with the failure recorded.
    void WriteFile(const std::string& name, size_t size) {
        std::string bytes(size, '\0');
        test::FillPattern(0, bytes.data(), size);
        const int fd = open((folder_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // One write call must take the whole buffer; a short count fails the test just as -1 does.
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
    }

    // An empty range adds no Range header, which asks for the whole file.
    static HttpRequest Get(const std::string& target, const std::string& range = std::string()) {
        HttpRequest request;
        request.Target = target;
        if (!range.empty())
            request.Headers.Add("Range", range);
        return request;
    }

    // A read of 0 bytes marks the end of the body. Bytes are appended to out, and those received
    // before an error stay there. With a 256 KiB buffer, a 3 MiB body takes at least 12 reads.
    static NetStatus ReadBody(HttpClient& client, AbortToken& abort, std::string& out) {
        std::vector<char> buffer(256 * 1024);
        for (;;) {
            NetResult<size_t> got = client.ReadBody(buffer.data(), buffer.size(), abort);
            if (!got)
                return got.Error();
            if (got.Value() == 0)
                return NetStatus::Ok();
            out.append(buffer.data(), got.Value());
        }
    }

    test::TempFolder served_{"torvik-served"};
    std::string folder_; // its path
    AbortToken abort_;
};

TEST_F(NginxTest, FetchesWholeFilesAndRangesOverHttpAndHttpsOnOneConnection) {
    TORVIK_SKIP_WITHOUT_NGINX();
    WriteFile("data.bin", 3 << 20);
    NginxServer nginx(folder_);
    ASSERT_TRUE(nginx.IsRunning()) << nginx.Error();
    // Each pass builds its own client, so the connection count at the end covers one origin only.
    for (const HttpOrigin& origin : {HttpOrigin{"http", "127.0.0.1", nginx.Port()},
                                     HttpOrigin{"https", "localhost", nginx.TlsPort()}}) {
        HttpClient client(origin, HttpClientOptions());
        NetResult<HttpResponseHead> whole = client.Exchange(Get("/data.bin"), abort_);
        ASSERT_TRUE(whole) << origin.Scheme << ": " << whole.Error().Text();
        EXPECT_EQ(whole.Value().StatusCode, 200);
        // Find returns a pointer that is null for a missing header, so this check must stop the
        // test before the next line dereferences it.
        ASSERT_NE(whole.Value().Headers.Find("Last-Modified"), nullptr);
        EXPECT_TRUE(ParseHttpDate(*whole.Value().Headers.Find("Last-Modified")));
        std::string body;
        ASSERT_TRUE(ReadBody(client, abort_, body));
        EXPECT_EQ(body.size(), 3u << 20);
        EXPECT_TRUE(MatchesPattern(0, body.data(), body.size()));

        // The first body has been read to its end, which leaves the connection free for this
        // request. From offset 1000000 of 3145728, the open range leaves 2145728 bytes.
        NetResult<HttpResponseHead> part =
            client.Exchange(Get("/data.bin", "bytes=1000000-"), abort_);
        ASSERT_TRUE(part) << part.Error().Text();
        EXPECT_EQ(part.Value().StatusCode, 206);
        const std::optional<ContentRange> range =
            ParseContentRange(*part.Value().Headers.Find("Content-Range"));
        ASSERT_TRUE(range);
        EXPECT_EQ(range->First, 1000000u);
        EXPECT_EQ(range->Total, 3u << 20);
        // ReadBody appends, so the 3 MiB from the first answer must go before the pattern is
        // checked from a new offset.
        body.clear();
        ASSERT_TRUE(ReadBody(client, abort_, body));
        EXPECT_TRUE(MatchesPattern(1000000, body.data(), body.size()));
        EXPECT_EQ(client.ConnectionCount(), 1u) << origin.Scheme;
    }
}

TEST_F(NginxTest, RangesBeyondFourGibibytesOfASparseFile) {
    TORVIK_SKIP_WITHOUT_NGINX();
    // Both values need more than 32 bits. Cut to 32 bits, the offset 4500000000 would become
    // 205032704 and the size 5000000000 would become 705032704.
    constexpr uint64_t kSize = 5000000000ull;
    constexpr uint64_t kOffset = 4500000000ull;
    const std::string marker = "bytes far beyond 4 GiB";
    const int fd = open((folder_ + "/sparse.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Extending the file this way leaves a hole that reads as zeros, so the 5 GB need not be
    // written.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kSize)), 0);
    ASSERT_EQ(pwrite(fd, marker.data(), marker.size(), static_cast<off_t>(kOffset)),
              static_cast<ssize_t>(marker.size()));
    close(fd);
    NginxServer nginx(folder_);
    ASSERT_TRUE(nginx.IsRunning()) << nginx.Error();
    HttpClient client(HttpOrigin{"http", "127.0.0.1", nginx.Port()}, HttpClientOptions());
    // Both ends of a byte range are inclusive: 4500000000-4500000099 asks for 100 bytes.
    NetResult<HttpResponseHead> head = client.Exchange(
        Get("/sparse.bin", "bytes=" + std::to_string(kOffset) + "-" + std::to_string(kOffset + 99)),
        abort_);
    ASSERT_TRUE(head) << head.Error().Text();
    EXPECT_EQ(head.Value().StatusCode, 206);
    const std::optional<ContentRange> range =
        ParseContentRange(*head.Value().Headers.Find("Content-Range"));
    ASSERT_TRUE(range);
    EXPECT_EQ(range->First, kOffset);
    EXPECT_EQ(range->Last, kOffset + 99);
    EXPECT_EQ(range->Total, kSize);
    std::string body;
    ASSERT_TRUE(ReadBody(client, abort_, body));
    // A fatal check, because substr throws when its start lies past the end. The marker takes 22
    // of the 100 bytes, and the other 78 come from the hole.
    ASSERT_EQ(body.size(), 100u);
    EXPECT_EQ(body.substr(0, marker.size()), marker);
    EXPECT_EQ(body.substr(marker.size()), std::string(100 - marker.size(), '\0'));

    // HEAD yields the length of the whole file without a 5 GB transfer.
    HttpRequest sizeOnly = Get("/sparse.bin");
    sizeOnly.Method = "HEAD";
    NetResult<HttpResponseHead> whole = client.Exchange(sizeOnly, abort_);
    ASSERT_TRUE(whole);
    EXPECT_EQ(ParseContentLength(*whole.Value().Headers.Find("Content-Length")), kSize);
}

} // namespace
} // namespace torvik

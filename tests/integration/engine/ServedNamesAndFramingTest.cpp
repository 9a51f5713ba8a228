// What a download makes of answers that decide its file: the name a server offers in
// Content-Disposition (used only when the user gave no name), and a chunked body beside a
// Content-Length that must not end the file early.

#include "EngineFixture.h"
#include "support/TestHttpServer.h"

#include <fstream>
#include <iterator>

namespace torvik::test {
namespace {

// A path that cannot be opened gives an empty string, not an error, so comparing with a non-empty
// body also fails when the file is missing.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ServedNamesAndFramingTest : public EngineTest {
  protected:
    TestHttpServer server_;
};

TEST_F(ServedNamesAndFramingTest, TheServersNameGoesBeforeTheUrlsOnlyWhenTheUserGaveNone) {
    TestRoute route = TestRoute::Text("report body");
    // Two names are offered, and the extended one must win over x.bin. Its percent escapes are
    // UTF-8 bytes: each %C3%A9 becomes the two bytes C3 A9, which the expected path below spells
    // out.
    route.Headers = {{"Content-Disposition",
                      "attachment; filename=\"x.bin\"; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf"}};
    server_.SetRoute("/get.php", route);
    TestRoute hostile = TestRoute::Text("hostile body");
    // Only the last component may survive: ../../escape.txt has to end as escape.txt in the
    // ordinary download folder.
    hostile.Headers = {{"Content-Disposition", "attachment; filename=\"../../escape.txt\""}};
    server_.SetRoute("/hostile.php", hostile);

    auto served = MakeDownload(server_.Url("/get.php?id=1"));
    ASSERT_TRUE(RunToEnd(*served)) << recorder_.Dump();
    // The name is settled during the run and must be written back into the options, so that they
    // and the file on disk agree.
    EXPECT_EQ(served->GetOptions().FileName, Path("r\xC3\xA9sum\xC3\xA9.pdf"));
    EXPECT_EQ(ReadAll(Path("r\xC3\xA9sum\xC3\xA9.pdf")), "report body");

    auto escaping = MakeDownload(server_.Url("/hostile.php"));
    ASSERT_TRUE(RunToEnd(*escaping)) << recorder_.Dump();
    EXPECT_EQ(escaping->GetOptions().FileName, Path("escape.txt"));
    EXPECT_EQ(ReadAll(Path("escape.txt")), "hostile body");

    // A name the user chose stays.
    auto named = MakeDownload(server_.Url("/get.php?id=2"), [&](DownloadOptions& options) {
        // The route still sends its Content-Disposition header, so the name set here is what keeps
        // it from being applied.
        options.FileName = Path("mine.pdf");
    });
    ASSERT_TRUE(RunToEnd(*named)) << recorder_.Dump();
    EXPECT_EQ(named->GetOptions().FileName, Path("mine.pdf"));
    EXPECT_EQ(ReadAll(Path("mine.pdf")), "report body");
}

TEST_F(ServedNamesAndFramingTest, AChunkedBodyBesideAShortLengthIsSavedWhole) {
    const std::string data = PatternBytes(0, 3000);
    std::string body;
    // Each chunk is 1000 bytes, 3e8 in hexadecimal. The fixed size line is right only while the
    // data is a multiple of 1000: 3000 bytes make three full chunks.
    for (size_t at = 0; at < data.size(); at += 1000)
        body += "3e8\r\n" + data.substr(at, 1000) + "\r\n";
    // The chunk of size zero ends the body; without it the download could not tell that the body
    // is complete.
    body += "0\r\n\r\n";
    // HTTP lets Transfer-Encoding override Content-Length. A reader that obeyed the length would
    // stop after 10 bytes, still inside the first chunk.
    server_.SetRoute("/both.bin", TestRoute{.Raw = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n"
                                                   "Transfer-Encoding: chunked\r\n\r\n" +
                                                   body});
    auto download = MakeDownload(server_.Url("/both.bin"));
    ASSERT_TRUE(RunToEnd(*download)) << recorder_.Dump();
    // Comparing for equality demands that no other flag is set beside kCompleted.
    EXPECT_EQ(download->Flags(), Download::kCompleted);
    EXPECT_EQ(ReadAll(Path("both.bin")), data);
}

} // namespace
} // namespace torvik::test

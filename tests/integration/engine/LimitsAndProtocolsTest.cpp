// Speed limits, a file beyond 4 GiB from nginx, and FTP downloads from vsftpd and the FTP test
// server.

#include "EngineFixture.h"
#include "support/NginxServer.h"
#include "support/TestFtpServer.h"
#include "support/TestHttpServer.h"
#include "support/VsftpdServer.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace torvik::test {
namespace {

using Clock = std::chrono::steady_clock;

// Checks speed limits, offsets beyond 32 bits and FTP transfers by running real downloads against
// local servers. The limit tests sample the section records while the download runs and compare
// the measured rate with the set limit. The large file test serves a sparse file through nginx and
// compares source and copy block by block. The FTP tests set connection parameters before the
// start, then judge the outcome by the file, the log and the commands the server counted.
class LimitsTest : public EngineTest {
  protected:
    // Bytes the sections hold so far.
    static int64_t BytesDone(Download& download) {
        // Position is an offset in the file, not a count, so each section's start is taken off:
        // sections at 0 to 400 and 1000 to 1200 give 400 + 200 = 600.
        int64_t total = 0;
        for (const SectionRecord& r : download.GetDownloader().Sections())
            total += r.Position - r.Start;
        return total;
    }
    TestHttpServer server_;
};

TEST_F(LimitsTest, SectionUnderALimitOf8000MeasuresAbout8000) {
    // 48000 bytes at 8000 B/s take about 6 seconds, which leaves time to read the speed while the
    // section is still running.
    const uint64_t size = 48000;
    server_.SetRoute("/slow.bin", TestRoute::Pattern(size));
    auto download = MakeDownload(server_.Url("/slow.bin"), [](DownloadOptions& o) {
        o.TrafficRestriction = 8000;
        // With a single section the whole limit falls to it, so its speed can be compared with the
        // limit directly.
        o.MaxSections = 1;
    });
    const auto start = Clock::now();
    ASSERT_EQ(download->Start(), 0);
    uint64_t speed = 0;
    ASSERT_TRUE(recorder_.WaitFor(
        [&] {
            // Keeps the latest speed above zero and waits at least 2.5 seconds, so the value is
            // not taken from the first moments of the transfer.
            SectionRecord r;
            if (download->GetDownloader().SectionInfo(0, r) && r.Speed > 0)
                speed = r.Speed;
            return speed > 0 && Clock::now() - start > std::chrono::milliseconds(2500);
        },
        15000));
    ASSERT_TRUE(WaitToEnd(*download, 20000));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("[ info ] 48000 bytes under 8000 B/s: %.2f s, section speed %llu B/s\n", seconds,
                static_cast<unsigned long long>(speed));
    EXPECT_TRUE(FileMatchesPattern(Path("slow.bin"), size));
    // Allows 20 percent either way, 6400 to 9600 B/s.
    EXPECT_NEAR(static_cast<double>(speed), 8000.0, 1600.0);
    // Finishing in under 4 seconds would mean an average above 12000 B/s, well over the limit.
    EXPECT_GE(seconds, 4.0) << "the limit did not hold";
}

TEST_F(LimitsTest, DownloadLimitSpreadOverSectionsIsNeverExceededOverTenSeconds) {
    const uint32_t limit = 400000;
    // At 400000 B/s this file lasts 150 seconds, so it cannot run out during the 14 seconds of
    // lead-in and measurement.
    TestRoute route = TestRoute::Pattern(60'000'000);
    route.ThrottleBytesPerSecond = 150000; // one connection alone stays below the limit
    server_.SetRoute("/spread.bin", route);
    auto download = MakeDownload(server_.Url("/spread.bin"), [&](DownloadOptions& o) {
        o.TrafficRestriction = limit;
        o.MaxSections = 8;
    });
    ASSERT_EQ(download->Start(), 0);
    std::this_thread::sleep_for(std::chrono::seconds(4)); // the measurement's lead-in
    // Only the difference between two readings counts, so bytes fetched during the lead-in do not
    // distort the rate.
    const int64_t before = BytesDone(*download);
    const auto from = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const int64_t after = BytesDone(*download);
    const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
    const size_t sections = download->GetDownloader().SectionCount();
    download->Stop();
    ASSERT_TRUE(WaitToEnd(*download, 10000));
    const double rate = static_cast<double>(after - before) / seconds;
    std::printf("[ info ] limit %u B/s over %zu sections: %.0f B/s\n", limit, sections, rate);
    // Two connections reach only 300000 B/s and would stay below the limit by themselves; from
    // three on (450000 B/s) it is the limit that holds them back.
    EXPECT_GE(sections, 3u);
    // The sections together could fetch three times the limit: the limit holds when they stay
    // at or below it. (How close to it they come depends on the machine's load; the
    // benchmarks measure that.)
    EXPECT_LE(rate, limit * 1.10);
    // A stalled download would also pass the upper bound, so some progress is required.
    EXPECT_GT(after, before) << "nothing arrived while the limit applied";
}

TEST_F(LimitsTest, FileBeyondFourGibibytesArrivesWholeOverEightSections) {
    TORVIK_SKIP_WITHOUT_NGINX();
    // Declared before the server, so the folder is removed only after nginx has gone.
    TempFolder served;
    const std::string source = served / "huge.bin";
    // 5,368,709,120 bytes, past the 4,294,967,296 that 32 bits can count.
    const int64_t size = 5LL << 30;
    {
        // Sparse on the server: a hole everywhere but known bytes at both ends and past 4 GiB.
        const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // Sets the full length without writing data; the three writes below then fill only 3 MiB.
        ASSERT_EQ(::ftruncate(fd, size), 0);
        const std::string head = PatternBytes(0, 1 << 20);
        // An offset cut to 32 bits would turn 4,500,000,000 into 205,032,704, which lies in the
        // hole, so the comparison would show it.
        const std::string middle = PatternBytes(4'500'000'000ull, 1 << 20);
        const std::string tail = PatternBytes(static_cast<uint64_t>(size) - (1 << 20), 1 << 20);
        ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
        ASSERT_EQ(::pwrite(fd, middle.data(), middle.size(), 4'500'000'000LL),
                  static_cast<ssize_t>(middle.size()));
        ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), size - (1 << 20)),
                  static_cast<ssize_t>(tail.size()));
        ::close(fd);
    }
    // Each connection is held to 300 MB/s: eight sections then beat one however fast the
    // machine is, and the download splits (a lone connection that reads the file within a
    // few seconds would keep its pieces whole).
    NginxServer nginx(served.Path(), "limit_rate 300m;");
    ASSERT_TRUE(nginx.IsRunning()) << nginx.Error();

    auto download = MakeDownload(nginx.Url("/huge.bin"), [](DownloadOptions& o) {
        o.MaxSections = 8;
        o.SectionMinSize = 1 << 20;
    });
    const auto start = Clock::now();
    ASSERT_TRUE(RunToEnd(*download, 400000));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::string target = Path("huge.bin");
    EXPECT_EQ(FileSizeAt(target), size);
    std::string table;
    ASSERT_TRUE(download->SaveSections(table));
    std::printf("[ info ] 5 GiB over %zu sections in %.1f s\n",
                download->GetDownloader().SectionCount(), seconds);
    EXPECT_GE(download->GetDownloader().SectionCount(), 8u);
    // A saved section takes 40 bytes, so the table must hold a whole number of them.
    EXPECT_EQ(table.size() % 40, 0u);

    // Both files compared byte for byte, block by block.
    const int a = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    const int b = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    std::vector<char> x(8 << 20), y(8 << 20);
    int64_t offset = 0;
    bool same = true;
    while (same && offset < size) {
        const ssize_t n = ::pread(a, x.data(), x.size(), offset);
        const ssize_t m = ::pread(b, y.data(), y.size(), offset);
        // Both reads must return the same positive count, so an error, an early end or a shorter
        // file counts as a difference.
        same = n > 0 && n == m && std::memcmp(x.data(), y.data(), static_cast<size_t>(n)) == 0;
        // After a failed read the loop ends anyway, as same is already false. The offset has moved
        // past the differing block by then, which is why the message says "near".
        offset += n > 0 ? n : 1;
    }
    ::close(a);
    ::close(b);
    EXPECT_TRUE(same) << "the files differ near byte " << offset;
    // Frees the 5 GiB copy as soon as it has been compared.
    std::remove(target.c_str());
}

class FtpDownloadTest : public EngineTest {};

TEST_F(FtpDownloadTest, BinaryFileFromVsftpdArrivesOverSeveralSections) {
    if (!VsftpdServer::IsAvailable())
        GTEST_SKIP() << "vsftpd is not installed";
    VsftpdServer vsftpd;
    ASSERT_TRUE(vsftpd.Start()) << vsftpd.Error();
    const uint64_t size = 20'000'000;
    ASSERT_TRUE(vsftpd.WritePatternFile("pub/data.bin", size));
    auto download =
        MakeDownload("ftp://127.0.0.1:" + std::to_string(vsftpd.Port()) + "/pub/data.bin",
                     [](DownloadOptions& o) { o.MaxSections = 4; });
    // Works on a local copy: the change takes effect only once it is handed back with
    // SetConnectionParams, and that happens before the run.
    ConnectionParams params = download->GetConnectionParams();
    params.PassiveMode = 1;
    download->SetConnectionParams(params);
    ASSERT_TRUE(RunToEnd(*download, 120000));
    EXPECT_TRUE(FileMatchesPattern(Path("data.bin"), size)) << recorder_.Dump();
}

TEST_F(FtpDownloadTest, AsciiTransferIsOneSectionNeverSplit) {
    TestFtpServer ftp;
    ASSERT_TRUE(ftp.Start());
    std::string text;
    // Gives 428,890 bytes, nearly 3 seconds at the throttled 150000 B/s. With a minimum section
    // size of 1000 there is both time and room for a split, so a single section can only be due to
    // the ASCII mode.
    for (int i = 0; i < 40000; ++i)
        text += "line " + std::to_string(i) + "\n";
    ftp.AddFile("/notes.txt", text);
    TestFtpFaults faults;
    faults.ThrottleBytesPerSecond = 150000;
    ftp.SetFaults(faults);
    auto download = MakeDownload("ftp://127.0.0.1:" + std::to_string(ftp.Port()) + "/notes.txt",
                                 [](DownloadOptions& o) { o.SectionMinSize = 1000; });
    ConnectionParams params = download->GetConnectionParams();
    params.PassiveMode = 1;
    params.TransferType = FtpTransferType::Ascii;
    download->SetConnectionParams(params);
    ASSERT_TRUE(RunToEnd(*download, 60000));
    EXPECT_EQ(download->GetDownloader().SectionCount(), 1u) << recorder_.Dump();
    EXPECT_TRUE(download->GetDownloader().IsAscii());
    // REST sets the offset a transfer starts from; without it the file was read from its
    // beginning.
    EXPECT_EQ(ftp.CommandCount("REST"), 0u);
    EXPECT_EQ(download->Flags(), Download::kCompleted);
    // The exact size is not compared, because an ASCII transfer may convert line ends.
    EXPECT_GT(FileSizeAt(Path("notes.txt")), 0);
}

TEST_F(FtpDownloadTest, RefusedLoginIsAccessDeniedWithTheServersExplanationLineByLine) {
    TestFtpServer ftp;
    ASSERT_TRUE(ftp.Start());
    ftp.AddFile("/x.bin", "data");
    ftp.RequireLogin("right", "secret");
    // In a reply of several lines "530-" marks a line that is followed by more and "530 " the last
    // one. Each is expected as its own log line without the line break.
    ftp.SetLoginRefusal("530-Login incorrect.\r\n530 Try again later.\r\n");
    auto download =
        MakeDownload("ftp://wrong:pw@127.0.0.1:" + std::to_string(ftp.Port()) + "/x.bin",
                     [](DownloadOptions& o) { o.MaxAttempts = kUnlimited; });
    ASSERT_TRUE(RunToEnd(*download, 20000));
    EXPECT_EQ(download->LastResult(), InternetResult::AccessDenied);
    EXPECT_TRUE(download->HasFailed());
    EXPECT_EQ(recorder_.Count(LogType::Error, Text(157)), 1u) << recorder_.Dump();
    EXPECT_EQ(recorder_.Count(LogType::Error, "530-Login incorrect."), 1u);
    EXPECT_EQ(recorder_.Count(LogType::Error, "530 Try again later."), 1u);
    // One password sent despite unlimited attempts shows that the refusal was final.
    EXPECT_EQ(ftp.CommandCount("PASS"), 1u);
}

// 550 (no such file, or a folder where a file was named) and 530 (login refused) are final
// under the download's options; with the options set to retry, they use up the attempts.
struct FtpRefusalCase {
    const char* Name;
    const char* Path;
    // User and password as they stand in the URL before the @.
    const char* Login;
    bool Retry;
    int ResultText;
};

class FtpRefusalTest : public EngineTest, public ::testing::WithParamInterface<FtpRefusalCase> {};

TEST_P(FtpRefusalTest, RefusalsEndFailedUnlessTheOptionsRetryThem) {
    const FtpRefusalCase& c = GetParam();
    TestFtpServer ftp;
    ASSERT_TRUE(ftp.Start());
    ftp.AddFile("/pub/x.bin", "data");
    ftp.AddFolder("/pub/folder");
    ftp.RequireLogin("right", "secret");
    auto download = MakeDownload(std::string("ftp://") + c.Login +
                                     "@127.0.0.1:" + std::to_string(ftp.Port()) + c.Path,
                                 [&](DownloadOptions& o) {
                                     o.MaxAttempts = 3;
                                     o.RetriesTime = 50;
                                     o.OnAccDenied = c.Retry ? 1 : 0;
                                     o.OnNotFound = c.Retry ? 1 : 0;
                                 });
    ASSERT_TRUE(RunToEnd(*download, 20000));
    // Three is MaxAttempts; without the retry options the first refusal ends the download.
    const size_t tries = c.Retry ? 3u : 1u;
    EXPECT_EQ(recorder_.Count(LogType::Error, Text(c.ResultText)), tries) << recorder_.Dump();
    // Each attempt logs in afresh, even when the login was accepted and only the file was missing,
    // so USER counts the attempts.
    EXPECT_EQ(ftp.CommandCount("USER"), tries);
    EXPECT_TRUE(download->HasFailed());
    EXPECT_EQ(download->FailureText(), Text(c.ResultText));
}

// Each row has one cause of failure: the missing file and the folder come with the right login,
// the wrong password with a file that exists.
INSTANTIATE_TEST_SUITE_P(
    Replies, FtpRefusalTest,
    ::testing::Values(
        FtpRefusalCase{"MissingFile", "/pub/none.bin", "right:secret", false, 161},
        FtpRefusalCase{"Folder", "/pub/folder", "right:secret", false, 161},
        FtpRefusalCase{"MissingFileRetried", "/pub/none.bin", "right:secret", true, 161},
        FtpRefusalCase{"WrongPassword", "/pub/x.bin", "right:wrong", false, 157},
        FtpRefusalCase{"WrongPasswordRetried", "/pub/x.bin", "right:wrong", true, 157}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace torvik::test

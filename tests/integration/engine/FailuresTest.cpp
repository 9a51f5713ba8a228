// Attempts, final refusals, pauses, write failures and stops.

#include "EngineFixture.h"
#include "support/TestCertificates.h"
#include "support/TestHttpServer.h"

#include <cerrno>
#include <cstdlib>
#include <sys/mount.h>
#include <unistd.h>

namespace torvik::test {
namespace {

// Runs downloads that fail, are refused or are stopped, and checks how each one ends. A test sets
// a route on a local server, makes a download with the options that matter, runs it to its end,
// and then compares three views: the log kept by the recorder, the requests the server saw, and
// the download's own result and flags. Text(188) is the closing line in many tests, and its log
// type matters: it is an error after a failure and a success when the owner refused the
// connection. Tests that stop a download call Start themselves and wait for a known state first.
class FailuresTest : public EngineTest {
  protected:
    TestHttpServer server_;
};

TEST_F(FailuresTest, UnreachableServerIsTriedMaxAttemptsTimesWithPausesBetween) {
    const std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/file.bin";
    auto download = MakeDownload(url, [](DownloadOptions& o) {
        o.MaxAttempts = 3;
        o.RetriesTime = 1000;
    });
    ASSERT_TRUE(RunToEnd(*download, 30000));
    EXPECT_EQ(recorder_.Count(LogType::Begin, Text(187)), 3u) << recorder_.Dump();
    const std::string pause = PauseText(Language(), 1000);
    // RetriesTime is in milliseconds but the pause line shows seconds: 1000 fills the text with 1.
    EXPECT_EQ(pause, FillFormat(Text(178), {int64_t{1}}));
    // Three attempts have two gaps between them, so no pause is logged after the last one.
    EXPECT_EQ(recorder_.Count(LogType::Begin, pause), 2u);
    EXPECT_EQ(recorder_.Count(LogType::Error, Text(160)), 3u);
    EXPECT_EQ(recorder_.Count(LogType::Error, Text(188)), 1u);
    EXPECT_EQ(recorder_.Lines().back().Text, Text(188));
    EXPECT_EQ(download->LastResult(), InternetResult::CannotConnect);
    EXPECT_EQ(download->Flags(), 0u);
    EXPECT_TRUE(download->HasFailed());
    EXPECT_EQ(download->FailureResult(), InternetResult::CannotConnect);
}

TEST_F(FailuresTest, RefusedCertificateEndsFailedAtOnceWithTheReasonBelowTheResult) {
    // The test CA has to be trusted, so that the host name is the only thing wrong with the
    // certificate and the logged reason is the mismatch.
    TestCertificates::TrustTestCa();
    TestHttpServer secure(
        TestHttpServer::Options{.Tls = true, .Certificate = TestCertKind::WrongHost});
    secure.SetRoute("/f.bin", TestRoute::Pattern(1000));
    // A certificate that does not verify never will: even unlimited attempts end at once.
    auto download = MakeDownload(secure.TlsUrl("/f.bin"),
                                 [](DownloadOptions& o) { o.MaxAttempts = kUnlimited; });
    ASSERT_TRUE(RunToEnd(*download, 30000));
    EXPECT_TRUE(download->HasFailed());
    EXPECT_EQ(recorder_.Count(Text(187)), 1u) << recorder_.Dump();
    bool reasonLogged = false;
    // The reason stands on an error line of its own wording, so the lines are searched for a part
    // of it instead of being counted by text.
    for (const LogLine& line : recorder_.Lines())
        reasonLogged |=
            line.Type == LogType::Error && line.Text.find("hostname mismatch") != std::string::npos;
    EXPECT_TRUE(reasonLogged) << recorder_.Dump();
    // The TLS handshake fails before any HTTP is sent, so the server never gets to see a request.
    EXPECT_EQ(secure.RequestCount(), 0u);
}

TEST_F(FailuresTest, NoAttemptsAllowedMeansNoConnection) {
    server_.SetRoute("/f.bin", TestRoute::Pattern(1000));
    auto download =
        MakeDownload(server_.Url("/f.bin"), [](DownloadOptions& o) { o.MaxAttempts = 0; });
    // Zero attempts is a failure, not a hang or a silent end: the run still finishes and logs its
    // closing error.
    ASSERT_TRUE(RunToEnd(*download));
    EXPECT_EQ(server_.RequestCount(), 0u);
    EXPECT_EQ(recorder_.Count(Text(187)), 0u);
    EXPECT_EQ(recorder_.Count(LogType::Error, Text(188)), 1u);
}

TEST_F(FailuresTest, UnlimitedAttemptsGoOnUntilStopped) {
    const std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/file.bin";
    auto download = MakeDownload(url, [](DownloadOptions& o) {
        o.MaxAttempts = kUnlimited;
        o.RetriesTime = 100;
    });
    ASSERT_EQ(download->Start(), 0);
    // Conditions passed to WaitFor count with the Unlocked variants; the plain Count is for use
    // outside them. Six attempts have only five pauses of 100 ms between them, so 20 seconds
    // leaves ample room.
    ASSERT_TRUE(recorder_.WaitFor([&] { return recorder_.CountUnlocked(Text(187)) >= 6; }, 20000));
    download->Stop();
    ASSERT_TRUE(WaitToEnd(*download, 10000));
    // A stop by the user is logged as a success and replaces the closing error line, so the
    // download counts as stopped and not as failed.
    EXPECT_EQ(recorder_.Count(LogType::Success, UserStoppedText()), 1u) << recorder_.Dump();
    EXPECT_EQ(recorder_.Count(LogType::Error, Text(188)), 0u);
    EXPECT_FALSE(download->HasFailed());
    EXPECT_TRUE(download->WasStoppedByUser());
}

struct RefusalCase {
    const char* Name;
    int Status;
    bool Retry; // OnAccDenied / OnNotFound set: a refusal is retried
    int ResultText;
    // Not just the opposite of Retry: the row for status 500 has both false, because neither
    // option is set and the attempts are used up all the same.
    bool Final; // ends after the first request
};

class RefusalTest : public FailuresTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, FinalRefusalsEndFailedAtOnceOthersUseUpTheAttempts) {
    const RefusalCase& c = GetParam();
    TestRoute route = TestRoute::WithStatus(c.Status);
    // The route asks for a login here, while the download's URL carries none, so each request is
    // refused.
    if (c.Status == 401) {
        route.AuthUser = "user";
        route.AuthPassword = "secret";
    }
    server_.SetRoute("/r.bin", route);
    auto download = MakeDownload(server_.Url("/r.bin"), [&](DownloadOptions& o) {
        o.MaxAttempts = 3;
        o.RetriesTime = 50;
        // One flag drives both options, so a row need not say which of them governs its status.
        o.OnAccDenied = c.Retry ? 1 : 0;
        o.OnNotFound = c.Retry ? 1 : 0;
    });
    ASSERT_TRUE(RunToEnd(*download, 20000));
    // With MaxAttempts at 3, a final 403 gives one request and one error line, a retried 403 gives
    // three of each.
    const size_t requests = c.Final ? 1u : 3u;
    EXPECT_EQ(recorder_.Count(LogType::Error, Text(c.ResultText)), requests) << recorder_.Dump();
    EXPECT_EQ(server_.RequestCount("/r.bin"), requests);
    EXPECT_EQ(recorder_.Count(LogType::Error, Text(188)), 1u);
    EXPECT_EQ(recorder_.Count(LogType::Success, Text(188)), 0u);
    EXPECT_TRUE(download->HasFailed());
    EXPECT_EQ(download->FailureText(), Text(c.ResultText));
    EXPECT_EQ(download->FailureResult(), download->LastResult());
    EXPECT_EQ(download->Flags(), 0u);
}

// Different statuses can share a text: 401 reads like 403 (157) and 410 like 404 (161), while 407
// has its own (166).
INSTANTIATE_TEST_SUITE_P(
    Statuses, RefusalTest,
    ::testing::Values(RefusalCase{"AccessDeniedFinal", 403, false, 157, true},
                      RefusalCase{"AccessDeniedRetried", 403, true, 157, false},
                      RefusalCase{"LoginWantedFinal", 401, false, 157, true},
                      RefusalCase{"ProxyLoginWantedFinal", 407, false, 166, true},
                      RefusalCase{"ProxyLoginWantedRetried", 407, true, 166, false},
                      RefusalCase{"NotFoundFinal", 404, false, 161, true},
                      RefusalCase{"GoneFinal", 410, false, 161, true},
                      RefusalCase{"NotFoundRetried", 404, true, 161, false},
                      RefusalCase{"ServerErrorUsesTheAttempts", 500, false, 169, false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(FailuresTest, RefusedConnectionAbandonsTheStart) {
    server_.SetRoute("/f.bin", TestRoute::Pattern(1000));
    // Set before the download starts, so the very first connection is refused by the owner and
    // nothing reaches the server.
    recorder_.RefuseConnections(true);
    auto download = MakeDownload(server_.Url("/f.bin"));
    ASSERT_TRUE(RunToEnd(*download));
    EXPECT_EQ(server_.RequestCount(), 0u);
    EXPECT_EQ(download->LastResult(), InternetResult::Aborted);
    EXPECT_EQ(recorder_.Count(LogType::Success, Text(188)), 1u) << recorder_.Dump();
}

TEST_F(FailuresTest, StopEndsEverySectionBeforeTheWorkerReports) {
    // Long enough to be still running at the stop: 50 MB over four connections of 1 MB/s each
    // takes at least 12 seconds.
    TestRoute route = TestRoute::Pattern(50'000'000);
    route.ThrottleBytesPerSecond = 1'000'000;
    server_.SetRoute("/slow.bin", route);
    auto download =
        MakeDownload(server_.Url("/slow.bin"), [](DownloadOptions& o) { o.MaxSections = 4; });
    ASSERT_EQ(download->Start(), 0);
    ASSERT_TRUE(recorder_.WaitFor(
        [&] { return recorder_.CountEventUnlocked(DownloaderEvent::SectionThreadStarted) >= 3; },
        20000));
    // Starts as true so that the test also fails if WorkerEnded never arrives.
    bool runningAtEnd = true;
    recorder_.OnEvent([&](Download& d, DownloaderEvent event, uint32_t) {
        if (event == DownloaderEvent::WorkerEnded)
            runningAtEnd = d.GetDownloader().IsRunning();
    });
    download->Stop();
    ASSERT_TRUE(WaitToEnd(*download, 5000));
    EXPECT_FALSE(runningAtEnd);
    EXPECT_EQ(recorder_.Count(LogType::Success, UserStoppedText()), 1u);
    for (const SectionRecord& section : download->GetDownloader().Sections())
        EXPECT_EQ(section.State, SectionState::Stopped);
}

TEST_F(FailuresTest, SilentServerIsLeftPromptlyOnStop) {
    TestRoute route = TestRoute::Pattern(1000);
    route.Silent = true;
    server_.SetRoute("/silent", route);
    auto download = MakeDownload(server_.Url("/silent"));
    ASSERT_EQ(download->Start(), 0);
    // Stopping only after the request has arrived makes sure the download is waiting for an
    // answer, not still connecting.
    ASSERT_TRUE(server_.WaitForRequests(1, 5000));
    const auto start = std::chrono::steady_clock::now();
    download->Stop();
    ASSERT_TRUE(WaitToEnd(*download, 5000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// A tmpfs of 1 MiB mounted for the test; skipped where mounting is not permitted.
class SmallDisk {
  public:
    // The folder must already exist. Without root, or when the mount call fails, mounted_ stays
    // false and the caller has to check Mounted().
    explicit SmallDisk(const std::string& folder) : folder_(folder) {
        if (::geteuid() != 0)
            return;
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") == 0;
    }
    ~SmallDisk() {
        // Unmounts only what was mounted here. MNT_DETACH takes the mount out of the tree even
        // while a file on it is still open.
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }

  private:
    std::string folder_;
    bool mounted_ = false;
};

TEST_F(FailuresTest, FullDiskEndsTheDownloadWithTheSystemErrorsText) {
    const std::string disk = Path("disk");
    ASSERT_EQ(::mkdir(disk.c_str(), 0700), 0);
    SmallDisk small(disk);
    if (!small.Mounted())
        GTEST_SKIP() << "mounting a small tmpfs is not permitted here";
    // Without a length the size is not known before the data comes, so the disk runs full
    // while it is written (a known size too large for the disk is refused before the start).
    TestRoute route = TestRoute::Pattern(4'000'000);
    route.SendContentLength = false;
    route.Ranges = RangeMode::Ignore; // a range's answer would tell the size
    server_.SetRoute("/huge.bin", route);
    auto download = MakeDownload(server_.Url("/huge.bin"),
                                 [&](DownloadOptions& o) { o.FileName = disk + "/"; });
    ASSERT_TRUE(RunToEnd(*download, 30000));
    // The log numbers sections from 1, so this line speaks of the section that SectionInfo finds
    // at index 0.
    const std::string line = "[" + Text(179) + " 1] - " + Text(567) + " - " + Text(271);
    EXPECT_GE(recorder_.Count(LogType::Error, line), 1u) << recorder_.Dump();
    EXPECT_EQ(recorder_.CountEvent(DownloaderEvent::SectionWriteError) >= 1, true);
    EXPECT_EQ(recorder_.Count(LogType::Error, Text(188)), 1u);
    EXPECT_TRUE(download->HasFailed());
    EXPECT_EQ(download->FailureText(), Text(271));
    EXPECT_NE(download->Flags(), Download::kCompleted);
    SectionRecord section;
    ASSERT_TRUE(download->GetDownloader().SectionInfo(0, section));
    EXPECT_EQ(section.State, SectionState::WriteError);
    // For a write error the section's result holds the errno value, here ENOSPC.
    EXPECT_EQ(section.Result, static_cast<uint32_t>(ENOSPC));
    // Releases the download while the disk is still mounted; the disk is unmounted when the scope
    // ends.
    download.reset();
}

} // namespace
} // namespace torvik::test

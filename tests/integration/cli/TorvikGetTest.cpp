// torvik-get as its users run it: the built program against our fault-injecting servers and
// against nginx and vsftpd, with real files, exit statuses, signals and a pseudo terminal.

#include "CliProcess.h"
#include "app/LanguageTable.h"
#include "app/SettingsStore.h"
#include "common/AtomicFile.h"
#include "engine/DownloadLog.h"
#include "engine/SectionedDownloader.h"
#include "support/FillFileSystem.h"
#include "support/NginxServer.h"
#include "support/TestFtpServer.h"
#include "support/TestHttpServer.h"
#include "support/TestPattern.h"
#include "support/TestSettingsStore.h"
#include "support/VsftpdServer.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace torvik::test {
namespace {

constexpr int kRunTimeoutMs = 120000;
constexpr const char* kName = "file.bin";

std::set<std::string> FilesIn(const std::string& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.insert(entry.path().filename().string());
    return names;
}

// The requests a server had, without those for checksum files beside the files.
size_t FileRequestCount(const TestHttpServer& server) {
    size_t count = 0;
    for (const RecordedRequest& request : server.Requests())
        count += IsChecksumFileRequest(request) ? 0 : 1;
    return count;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

class TorvikGetTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        language_ = new LanguageTable;
        ASSERT_TRUE(language_->Discover(std::string(TORVIK_SOURCE_DIR) + "/language"));
        ASSERT_TRUE(language_->Load(language_->FindByName("English")));
    }
    static void TearDownTestSuite() {
        delete language_;
        language_ = nullptr;
    }

    void SetUp() override {
        ASSERT_EQ(::access(TorvikGetPath().c_str(), X_OK), 0)
            << TorvikGetPath() << " is not built (target torvik-get)";
    }

    static std::string Text(int number) { return language_->Text(number); }

    std::string Path(const std::string& name) const { return downloads_ / name; }
    std::string Partial(const std::string& name = kName) const { return Path(name) + ".!!!"; }
    std::string State(const std::string& name = kName) const { return Partial(name) + ".state"; }

    // The user's settings of the child (the program reads the same file).
    std::unique_ptr<SettingsStore> UserSettings() {
        return std::make_unique<SettingsStore>(home_.Path() + "/config/torvik/settings",
                                               MakeTestProtector(home_.Path()));
    }

    std::unique_ptr<CliProcess> Launch(std::vector<std::string> args,
                                       std::vector<std::string> environment = {},
                                       bool terminal = false) {
        CliLaunch launch;
        launch.Args = std::move(args);
        launch.Environment = std::move(environment);
        launch.Terminal = terminal;
        auto process = std::make_unique<CliProcess>(launch, home_.Path());
        EXPECT_TRUE(process->IsStarted());
        return process;
    }

    struct Finished {
        int Status = -1;
        std::string Out;
        std::string Err;
    };
    Finished Run(std::vector<std::string> args, std::vector<std::string> environment = {}) {
        std::unique_ptr<CliProcess> process = Launch(std::move(args), std::move(environment));
        Finished finished;
        const std::optional<int> status = process->Wait(kRunTimeoutMs);
        EXPECT_TRUE(status.has_value()) << "torvik-get did not end in time";
        finished.Status = status.value_or(-1);
        finished.Out = process->Output();
        finished.Err = process->Errors();
        return finished;
    }

    // torvik-get URL -d <downloads> plus the extra arguments.
    std::vector<std::string> Args(const std::string& url, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {url, "-d", downloads_.Path()};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    static LanguageTable* language_;
    TempFolder home_;
    TempFolder downloads_;
};

LanguageTable* TorvikGetTest::language_ = nullptr;

// ---- Complete downloads from every kind of server ------------------------------------------

enum class ServerKind { Http, Https, Nginx, NginxTls, Vsftpd };

struct ServerCase {
    const char* Name;
    ServerKind Kind;
    int Sections;
    bool Throttled; // slow enough that sections are added
};

class CompleteDownloadTest : public TorvikGetTest,
                             public ::testing::WithParamInterface<ServerCase> {};

TEST_P(CompleteDownloadTest, WritesTheServedBytesUnderTheFinalNameAndLeavesNoStateBehind) {
    const ServerCase& c = GetParam();
    const uint64_t size = c.Throttled ? (6u << 20) + 123 : (12u << 20) + 4567;
    std::unique_ptr<TestHttpServer> http;
    std::unique_ptr<NginxServer> nginx;
    VsftpdServer vsftpd;
    TempFolder served;
    std::string url;
    std::vector<std::string> environment;
    switch (c.Kind) {
    case ServerKind::Http:
    case ServerKind::Https: {
        TestHttpServer::Options options;
        options.Tls = c.Kind == ServerKind::Https;
        options.Plain = !options.Tls;
        http = std::make_unique<TestHttpServer>(options);
        TestRoute route = TestRoute::Pattern(size);
        if (c.Throttled)
            route.ThrottleBytesPerSecond = 1 << 20;
        http->SetRoute("/file.bin", route);
        url = options.Tls ? http->TlsUrl("/file.bin") : http->Url("/file.bin");
        environment = TrustTestCaEnvironment();
        break;
    }
    case ServerKind::Nginx:
    case ServerKind::NginxTls: {
        TORVIK_SKIP_WITHOUT_NGINX();
        WriteBytes(served / "file.bin", PatternBytes(0, size));
        nginx = std::make_unique<NginxServer>(served.Path());
        ASSERT_TRUE(nginx->IsRunning()) << nginx->Error();
        url = c.Kind == ServerKind::NginxTls ? nginx->TlsUrl("/file.bin") : nginx->Url("/file.bin");
        environment = TrustTestCaEnvironment();
        break;
    }
    case ServerKind::Vsftpd:
        if (!VsftpdServer::IsAvailable())
            GTEST_SKIP() << "vsftpd is not installed";
        ASSERT_TRUE(vsftpd.Start()) << vsftpd.Error();
        ASSERT_TRUE(vsftpd.WritePatternFile("file.bin", size));
        url = "ftp://127.0.0.1:" + std::to_string(vsftpd.Port()) + "/file.bin";
        break;
    }

    const Finished run = Run(Args(url, {"-s", std::to_string(c.Sections)}), environment);

    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(Sha256OfFile(Path(kName)), Sha256OfPattern(size));
    EXPECT_EQ(FilesIn(downloads_.Path()), std::set<std::string>{kName});
    EXPECT_NE(run.Out.find(Text(260) + " " + Path(kName)), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find(Text(182)), std::string::npos) << run.Out;
    // Standard output is a file here: plain lines, never a line drawn over in place.
    EXPECT_EQ(run.Out.find('\r'), std::string::npos);
    if (http && c.Throttled) {
        // The sections were really added, and no byte was fetched twice.
        EXPECT_GE(http->RequestCount("/file.bin"), 2u);
        EXPECT_LE(http->BodyBytesSent("/file.bin"), size + http->RequestCount("/file.bin") * 65536);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, CompleteDownloadTest,
    ::testing::Values(ServerCase{"TestHttpFourThrottledSections", ServerKind::Http, 4, true},
                      ServerCase{"TestHttpsOneSection", ServerKind::Https, 1, false},
                      ServerCase{"NginxTenSections", ServerKind::Nginx, 10, false},
                      ServerCase{"NginxTls", ServerKind::NginxTls, 3, false},
                      ServerCase{"Vsftpd", ServerKind::Vsftpd, 2, false}),
    [](const ::testing::TestParamInfo<ServerCase>& info) { return info.param.Name; });

// ---- Failures: exit status and the result's text -------------------------------------------

TEST_F(TorvikGetTest, FailuresExitNonZeroWithTheResultTextAndWriteNoFile) {
    TestHttpServer http;
    http.SetRoute("/missing.bin", TestRoute::WithStatus(404, "no such file"));
    TestRoute locked = TestRoute::Pattern(1000);
    locked.AuthUser = "alice";
    locked.AuthPassword = "right";
    http.SetRoute("/locked.bin", locked);
    TestFtpServer ftp;
    ASSERT_TRUE(ftp.Start());
    ftp.AddPatternFile("/pub/file.bin", 1000);
    ftp.RequireLogin("bob", "right");
    const std::string ftpBase = "ftp://bob:wrong@127.0.0.1:" + std::to_string(ftp.Port());

    struct Case {
        const char* What;
        std::string Url;
        std::vector<std::string> Texts; // what the failure message says
    };
    const Case cases[] = {
        {"HTTP 404", http.Url("/missing.bin"), {": " + Text(161)}},
        {"HTTP login refused",
         "http://alice:wrong@127.0.0.1:" + std::to_string(http.Port()) + "/locked.bin",
         {": " + Text(157)}},
        // A refused FTP login is final at once; the message is the server's explanation.
        {"FTP login refused", ftpBase + "/pub/file.bin", {": 530 Login incorrect."}},
        {"not a URL of a file",
         "http://127.0.0.1:" + std::to_string(http.Port()) + "/",
         {": " + Text(171)}},
    };
    {
        std::unique_ptr<SettingsStore> settings = UserSettings();
        settings->SetMaxAttempts(2);
        settings->SetRetriesTime(100);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const Finished run = Run(Args(c.Url, {"-q"}));
        EXPECT_EQ(run.Status, 1);
        for (const std::string& text : c.Texts)
            EXPECT_NE(run.Err.find(text), std::string::npos) << run.Err;
        EXPECT_TRUE(FilesIn(downloads_.Path()).empty());
    }
}

TEST_F(TorvikGetTest, BadCommandLinesExitWithStatusTwoAndTheUsage) {
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"http://127.0.0.1/a.bin", "--limit", "fast"},
        {"http://127.0.0.1/a.bin", "-s", "0"},
        {"http://127.0.0.1/a.bin", "--on-exists=ask"},
        {"http://127.0.0.1/a.bin", "http://127.0.0.1/b.bin", "-o", "x.bin"},
        {"http://127.0.0.1/a.bin", "--frobnicate"},
    };
    for (const std::vector<std::string>& line : lines) {
        const Finished run = Run(line);
        EXPECT_EQ(run.Status, 2) << ::testing::PrintToString(line);
        EXPECT_NE(run.Err.find("Usage: torvik-get"), std::string::npos);
    }
}

TEST_F(TorvikGetTest, OnExistsStopRefusesAnExistingFileBeforeFetchingAnything) {
    TestHttpServer http;
    http.SetRoute("/file.bin", TestRoute::Pattern(5000));
    WriteBytes(Path(kName), "mine");

    const Finished run = Run(Args(http.Url("/file.bin"), {"--on-exists=stop"}));

    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find(Text(199)), std::string::npos) << run.Err;
    EXPECT_EQ(http.RequestCount(), 0u);
    EXPECT_EQ(FilesIn(downloads_.Path()), std::set<std::string>{kName});
}

TEST_F(TorvikGetTest, SeveralAddressesAreFetchedOneAfterAnother) {
    TestHttpServer http;
    http.SetRoute("/a.bin", TestRoute::Pattern(70000));
    http.SetRoute("/b.bin", TestRoute::Pattern(90000));

    const Finished run =
        Run({http.Url("/a.bin"), http.Url("/b.bin"), "-d", downloads_.Path(), "-q"});

    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(Sha256OfFile(Path("a.bin")), Sha256OfPattern(70000));
    EXPECT_EQ(Sha256OfFile(Path("b.bin")), Sha256OfPattern(90000));
    EXPECT_TRUE(run.Out.empty()) << run.Out;
}

TEST_F(TorvikGetTest, MissingFoldersOfTheDownloadAreMade) {
    TestHttpServer http;
    http.SetRoute("/file.bin", TestRoute::Pattern(50000));
    const struct {
        std::vector<std::string> Args;
        std::string Expected;
    } cases[] = {
        {{http.Url("/file.bin"), "-d", downloads_ / "new/sub", "-q"},
         downloads_ / "new/sub/file.bin"},
        {{http.Url("/file.bin"), "-d", downloads_.Path(), "-o", "deeper/x.bin", "-q"},
         downloads_ / "deeper/x.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Expected);
        const Finished run = Run(c.Args);
        ASSERT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(Sha256OfFile(c.Expected), Sha256OfPattern(50000));
        const std::string folder = c.Expected.substr(0, c.Expected.rfind('/'));
        EXPECT_EQ(FilesIn(folder), std::set<std::string>{c.Expected.substr(folder.size() + 1)});
    }
}

// ---- Lists of addresses, several at once -------------------------------------------------

// Files of a list on one test server: /f01.bin ... under the same pattern, held at a quarter
// while the server holds (every response of a list is then open at once and none can end).
class ListTest : public TorvikGetTest {
  protected:
    // Below the size worth a checksum file's fetch: every path asked for is a job's file.
    static constexpr uint64_t kListFileSize = 1'000'000;

    void AddFiles(int count) {
        for (int i = 1; i <= count; ++i) {
            TestRoute route = TestRoute::Pattern(kListFileSize);
            route.HoldFrom = kListFileSize / 4;
            http_.SetRoute("/" + FileName(i), route);
        }
    }
    static std::string FileName(int i) {
        return (i < 10 ? "f0" : "f") + std::to_string(i) + ".bin";
    }
    // The list file's text: the addresses among comments, blank and indented lines.
    std::string ListText(int count, const std::vector<std::string>& extra = {}) const {
        std::string text = "# files of the test server\n\n";
        for (int i = 1; i <= count; ++i) {
            text += (i % 3 == 0 ? "  " : "") + http_.Url("/" + FileName(i)) +
                    (i % 4 == 0 ? " \t\r\n" : "\n");
            if (i % 5 == 0)
                text += "   # a comment among them\n   \n";
        }
        for (const std::string& url : extra)
            text += url + "\n";
        return text;
    }
    std::string WriteList(const std::string& text) {
        const std::string path = home_ / "list.txt";
        WriteBytes(path, text);
        return path;
    }
    std::set<std::string> CompleteNames(int count) const {
        std::set<std::string> names;
        for (int i = 1; i <= count; ++i)
            names.insert(FileName(i));
        return names;
    }
    void ExpectComplete(int count) {
        for (int i = 1; i <= count; ++i)
            EXPECT_EQ(Sha256OfFile(Path(FileName(i))), Sha256OfPattern(kListFileSize))
                << FileName(i);
    }

    TestHttpServer http_;
};

TEST_F(ListTest, RunsAtMostItsJobsAtOnceWithinTheTotalConnectionLimit) {
    constexpr int kFiles = 20;
    constexpr uint32_t kTotalConnections = 6;
    AddFiles(kFiles);
    {
        // The heavy mode (current) allows 6 connections in all; 4 downloads of 4 sections
        // each would want 16.
        std::unique_ptr<SettingsStore> settings = UserSettings();
        settings->SetTrafficModes({2, 2, 1000, 4, 4, 5000, kTotalConnections, 6, 0xFFFFFFFFu});
        settings->SetCurrentTUM(2);
    }
    const std::string list = WriteList(ListText(kFiles));
    std::unique_ptr<CliProcess> process =
        Launch({"-i", list, "-j", "4", "-s", "4", "-d", downloads_.Path(), "-q"});

    ASSERT_TRUE(http_.WaitForPathsAtOnce(4, 60000)) << process->Errors();
    // While nothing can end, the four downloads add the sections their shares allow.
    ASSERT_TRUE(WaitUntil([&] { return http_.MostResponsesAtOnce() >= kTotalConnections; }, 60000))
        << "most connections at once: " << http_.MostResponsesAtOnce();
    http_.SetHolding(false);

    ASSERT_EQ(process->Wait(kRunTimeoutMs), 0) << process->Errors();
    ExpectComplete(kFiles);
    EXPECT_EQ(FilesIn(downloads_.Path()), CompleteNames(kFiles));
    EXPECT_EQ(http_.MostPathsAtOnce(), 4u);
    EXPECT_LE(http_.MostResponsesAtOnce(), kTotalConnections);
    EXPECT_TRUE(process->Output().empty()) << process->Output();
}

TEST_F(ListTest, ReadsTheListFromStandardInput) {
    constexpr int kFiles = 5;
    AddFiles(kFiles);
    http_.SetHolding(false);
    CliLaunch launch;
    launch.Args = {"-i", "-", "-j", "2", "-d", downloads_.Path()};
    launch.InputPath = WriteList(ListText(kFiles));
    CliProcess process(launch, home_.Path());
    ASSERT_TRUE(process.IsStarted());

    ASSERT_EQ(process.Wait(kRunTimeoutMs), 0) << process.Errors();
    ExpectComplete(kFiles);
    EXPECT_EQ(FilesIn(downloads_.Path()), CompleteNames(kFiles));
    // Each download said it completed, and the totals closed the run.
    const std::string out = process.Output();
    size_t completeLines = 0;
    for (size_t at = out.find(Text(182)); at != std::string::npos; at = out.find(Text(182), at + 1))
        ++completeLines;
    EXPECT_EQ(completeLines, static_cast<size_t>(kFiles)) << out;
    EXPECT_NE(out.find("Total: 5 of 5 complete, 0 failed, 0 running"), std::string::npos) << out;
}

TEST_F(ListTest, EachDownloadGoesOnOverTheConnectionTheOneBeforeLeft) {
    constexpr int kFiles = 4;
    AddFiles(kFiles);
    http_.SetHolding(false);
    const Finished run = Run(
        {"-i", WriteList(ListText(kFiles)), "-j", "1", "-s", "1", "-d", downloads_.Path(), "-q"});

    ASSERT_EQ(run.Status, 0) << run.Err;
    ExpectComplete(kFiles);
    // The checksum files beside them are asked for on connections of their own.
    std::set<uint64_t> connections;
    size_t requests = 0;
    for (const RecordedRequest& request : http_.Requests()) {
        if (IsChecksumFileRequest(request))
            continue;
        connections.insert(request.ConnectionId);
        ++requests;
    }
    EXPECT_EQ(requests, static_cast<size_t>(kFiles));
    EXPECT_EQ(connections.size(), 1u);
}

TEST_F(ListTest, AFailedAddressFailsTheRunWhileTheOthersComplete) {
    constexpr int kFiles = 6;
    AddFiles(kFiles);
    http_.SetHolding(false);
    http_.SetRoute("/missing.bin", TestRoute::WithStatus(404, "no such file"));
    const std::string missing = http_.Url("/missing.bin");
    // The missing one among the others: the downloads after it still run.
    std::string text = ListText(3) + missing + "\n";
    for (int i = 4; i <= kFiles; ++i)
        text += http_.Url("/" + FileName(i)) + "\n";

    const Finished run = Run({"-i", WriteList(text), "-j", "3", "-d", downloads_.Path(), "-q"});

    EXPECT_EQ(run.Status, 1) << run.Err;
    ExpectComplete(kFiles);
    EXPECT_EQ(FilesIn(downloads_.Path()), CompleteNames(kFiles));
    EXPECT_NE(run.Err.find(missing + ": " + Text(161)), std::string::npos) << run.Err;
}

TEST_F(ListTest, AStopSignalStopsEveryDownloadKeepingEachStateAndARerunCompletes) {
    constexpr int kFiles = 8;
    constexpr int kJobs = 4;
    AddFiles(kFiles);
    const std::string list = WriteList(ListText(kFiles));
    const struct {
        int Signal;
        const char* Name;
    } signals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}};
    for (const auto& s : signals) {
        SCOPED_TRACE(s.Name);
        http_.SetHolding(true);
        std::unique_ptr<CliProcess> first = Launch(
            {"-i", list, "-j", std::to_string(kJobs), "-s", "2", "-d", downloads_.Path(), "-q"});
        // The first four have recorded everything up to the hold.
        for (int i = 1; i <= kJobs; ++i)
            ASSERT_TRUE(WaitForState(
                State(FileName(i)),
                [](const std::vector<SectionRecord>& sections) {
                    int64_t done = 0;
                    for (const SectionRecord& section : sections)
                        done += section.Position - section.Start;
                    return done >= static_cast<int64_t>(kListFileSize / 4);
                },
                60000))
                << FileName(i) << ": " << first->Errors();
        first->Signal(s.Signal);
        ASSERT_EQ(first->Wait(30000), 128 + s.Signal) << first->Errors();
        EXPECT_FALSE(first->EndedBySignal());
        for (int i = 1; i <= kJobs; ++i) {
            SCOPED_TRACE(FileName(i));
            const std::optional<DownloadState> state = ReadState(State(FileName(i)));
            ASSERT_TRUE(state.has_value());
            for (const SectionRecord& section : StateSections(*state)) {
                EXPECT_NE(section.State, SectionState::Downloading);
                EXPECT_TRUE(
                    FileMatchesPatternIn(Partial(FileName(i)), section.Start, section.Position));
            }
        }
        // The others never started.
        for (int i = kJobs + 1; i <= kFiles; ++i)
            EXPECT_FALSE(std::filesystem::exists(Partial(FileName(i)))) << FileName(i);

        http_.SetHolding(false);
        const Finished second =
            Run({"-i", list, "-j", std::to_string(kJobs), "-d", downloads_.Path()});

        ASSERT_EQ(second.Status, 0) << second.Err;
        ExpectComplete(kFiles);
        EXPECT_EQ(FilesIn(downloads_.Path()), CompleteNames(kFiles));
        size_t resumed = 0;
        for (size_t at = second.Out.find(Text(198)); at != std::string::npos;
             at = second.Out.find(Text(198), at + 1))
            ++resumed;
        EXPECT_EQ(resumed, static_cast<size_t>(kJobs)) << second.Out;
        for (int i = 1; i <= kFiles; ++i)
            std::filesystem::remove(Path(FileName(i)));
    }
}

TEST_F(ListTest, OnATerminalEachRunningDownloadHasALineRedrawnInPlaceUnderTheTotals) {
    constexpr int kFiles = 3;
    AddFiles(kFiles);
    std::unique_ptr<CliProcess> process =
        Launch({"-i", WriteList(ListText(kFiles)), "-j", "2", "-s", "1", "-d", downloads_.Path()},
               {}, true);
    // Two downloads held at a quarter: their two lines and the totals, drawn over the lines
    // before them (the cursor goes up three lines and the screen below is cleared).
    ASSERT_TRUE(process->WaitForOutput("\x1b[3A\r\x1b[J", 60000)) << process->Output();
    ASSERT_TRUE(process->WaitForOutput("Total: 0 of 3 complete, 0 failed, 2 running", 60000))
        << process->Output();
    for (int i = 1; i <= 2; ++i)
        ASSERT_TRUE(process->WaitForOutput(FileName(i) + "  25% [", 60000)) << process->Output();
    EXPECT_EQ(process->Output().find(FileName(3) + "  "), std::string::npos) << process->Output();
    http_.SetHolding(false);

    ASSERT_EQ(process->Wait(kRunTimeoutMs), 0) << process->Output();
    ExpectComplete(kFiles);
    EXPECT_NE(process->Output().find("Total: 3 of 3 complete, 0 failed, 0 running"),
              std::string::npos)
        << process->Output();
}

TEST_F(ListTest, StaleStateTemporariesOfEndedProcessesAreRemovedFromTheFolderOnce) {
    constexpr int kFiles = 3;
    AddFiles(kFiles);
    http_.SetHolding(false);
    // A process that has ended: its temporaries are stale; ours (alive) are kept.
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ASSERT_GT(ended, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(ended, &status, 0), ended);
    const std::string dead = std::to_string(ended);
    const std::string alive = std::to_string(::getpid());
    const std::vector<std::string> stale = {FileName(1) + ".!!!.state.tmp-" + dead + "-1",
                                            "other.bin.!!!.state.tmp-" + dead + "-7"};
    const std::string kept = "other.bin.!!!.state.tmp-" + alive + "-2";
    for (const std::string& name : stale)
        WriteBytes(Path(name), "x");
    WriteBytes(Path(kept), "x");

    const Finished run =
        Run({"-i", WriteList(ListText(kFiles)), "-j", "2", "-d", downloads_.Path(), "-q"});

    ASSERT_EQ(run.Status, 0) << run.Err;
    ExpectComplete(kFiles);
    std::set<std::string> expected = CompleteNames(kFiles);
    expected.insert(kept);
    EXPECT_EQ(FilesIn(downloads_.Path()), expected);
}

// ---- Interrupted downloads resume from their kept positions --------------------------------

// A download slow enough to be caught in the middle: 10 sections of 1 MiB/s each. While the
// server holds, nothing past the middle of the file is sent, so a run can never complete and a
// signal always meets a running download, however slowly a loaded machine adds the sections.
// The reruns that must complete release the hold first.
class ResumeTest : public TorvikGetTest {
  protected:
    static constexpr uint64_t kSize = 24u << 20;

    void SetUp() override {
        TorvikGetTest::SetUp();
        TestRoute route = TestRoute::Pattern(kSize);
        route.ThrottleBytesPerSecond = 1 << 20;
        route.HoldFrom = kSize / 2;
        http_.SetRoute("/file.bin", route);
    }

    static int64_t DoneBytes(const std::vector<SectionRecord>& sections) {
        int64_t done = 0;
        for (const SectionRecord& s : sections)
            done += s.Position - s.Start;
        return done;
    }

    // Runs until the kept state shows all ten sections and a quarter of the file.
    std::unique_ptr<CliProcess> StartAndWaitForTenSections() {
        std::unique_ptr<CliProcess> process =
            Launch(Args(http_.Url("/file.bin"), {"-s", "10", "-q"}));
        size_t mostSections = 0;
        int64_t mostDone = 0;
        const bool reached = WaitForState(
            State(),
            [&](const std::vector<SectionRecord>& sections) {
                mostSections = std::max(mostSections, sections.size());
                mostDone = std::max(mostDone, DoneBytes(sections));
                return sections.size() >= 10 &&
                       DoneBytes(sections) >= static_cast<int64_t>(kSize / 4);
            },
            60000);
        EXPECT_TRUE(reached) << "no state with ten sections and a quarter of the file; the most "
                             << "seen: " << mostSections << " sections, " << mostDone
                             << " bytes; stderr: " << process->Errors();
        return process;
    }

    // The sections of the state file, checked against the partial file.
    std::vector<SectionRecord> KeptSections() {
        const std::optional<DownloadState> state = ReadState(State());
        EXPECT_TRUE(state.has_value()) << "no readable state file";
        if (!state)
            return {};
        std::vector<SectionRecord> sections = StateSections(*state);
        for (const SectionRecord& s : sections)
            EXPECT_TRUE(FileMatchesPatternIn(Partial(), s.Start, s.Position))
                << "section " << s.Index << " claims bytes that are not in the partial file";
        return sections;
    }

    // The rerun that completes: the server sends everything again.
    Finished RunToTheEnd(std::vector<std::string> extra) {
        http_.SetHolding(false);
        return Run(Args(http_.Url("/file.bin"), std::move(extra)));
    }

    TestHttpServer http_;
};

TEST_F(ResumeTest, KilledInTheMiddleResumesFromTheKeptPositionsAndFetchesNothingTwice) {
    std::unique_ptr<CliProcess> first = StartAndWaitForTenSections();
    first->Signal(SIGKILL);
    ASSERT_EQ(first->Wait(30000), 128 + SIGKILL);
    const std::vector<SectionRecord> kept = KeptSections();
    ASSERT_GE(kept.size(), 10u);
    int64_t missing = 0;
    for (const SectionRecord& s : kept)
        missing += s.End - s.Position;
    const size_t requestsBefore = FileRequestCount(http_);
    const uint64_t bytesBefore = http_.BodyBytesSent("/file.bin");

    const Finished second = RunToTheEnd({"-s", "10"});

    ASSERT_EQ(second.Status, 0) << second.Err;
    EXPECT_EQ(Sha256OfFile(Path(kName)), Sha256OfPattern(kSize));
    EXPECT_EQ(FilesIn(downloads_.Path()), std::set<std::string>{kName});
    EXPECT_NE(second.Out.find(Text(198)), std::string::npos) << second.Out;
    // No request of the second run asked for a byte below a kept position.
    std::vector<RecordedRequest> requests = http_.Requests();
    std::erase_if(requests, IsChecksumFileRequest);
    ASSERT_GT(requests.size(), requestsBefore);
    for (size_t i = requestsBefore; i < requests.size(); ++i) {
        const int64_t from = RangeStart(requests[i].Header("Range"));
        for (const SectionRecord& s : kept)
            EXPECT_FALSE(from >= s.Start && from < s.Position)
                << "request for byte " << from << " inside the kept bytes of section " << s.Index;
    }
    // And the server sent about what was missing: every byte once, plus what was in flight
    // when connections ended at their sections' ends.
    const uint64_t sent = http_.BodyBytesSent("/file.bin") - bytesBefore;
    EXPECT_GE(sent, static_cast<uint64_t>(missing));
    EXPECT_LE(sent, static_cast<uint64_t>(missing) + (requests.size() - requestsBefore) * 262144);
}

TEST_F(ResumeTest, StopSignalsKeepTheStateAndARerunCompletes) {
    const struct {
        int Signal;
        const char* Name;
    } signals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}};
    for (const auto& s : signals) {
        SCOPED_TRACE(s.Name);
        http_.SetHolding(true);
        std::unique_ptr<CliProcess> first = StartAndWaitForTenSections();
        first->Signal(s.Signal);
        ASSERT_EQ(first->Wait(30000), 128 + s.Signal) << first->Errors();
        // The program stopped the download itself: it said so and ended on its own.
        EXPECT_FALSE(first->EndedBySignal());
        EXPECT_NE(first->Errors().find(Text(188)), std::string::npos) << first->Errors();
        // The state written at the stop holds every section where it stopped.
        const std::vector<SectionRecord> kept = KeptSections();
        ASSERT_GE(kept.size(), 10u);
        for (const SectionRecord& section : kept)
            EXPECT_NE(section.State, SectionState::Downloading);

        const Finished second = RunToTheEnd({"-q"});

        ASSERT_EQ(second.Status, 0) << second.Err;
        EXPECT_EQ(Sha256OfFile(Path(kName)), Sha256OfPattern(kSize));
        EXPECT_EQ(FilesIn(downloads_.Path()), std::set<std::string>{kName});
        std::filesystem::remove(Path(kName));
    }
}

// A stop at any moment of a resuming run's start (before the program could take signals, while
// it reads the state, once its requests are out) never loses the state of the run before: the
// next run still resumes, and only from bytes that are really in the partial file.
TEST_F(ResumeTest, AStopSignalEarlyInARerunKeepsTheStateOfTheRunBefore) {
    std::unique_ptr<CliProcess> first = Launch(Args(http_.Url("/file.bin"), {"-s", "4", "-q"}));
    ASSERT_TRUE(WaitForState(
        State(), [](const std::vector<SectionRecord>& s) { return DoneBytes(s) >= (1 << 20); },
        60000))
        << first->Errors();
    first->Signal(SIGINT);
    ASSERT_EQ(first->Wait(30000), 128 + SIGINT) << first->Errors();
    int64_t done = DoneBytes(KeptSections());

    enum class Moment { AtOnce, AfterItsFirstRequest };
    const struct {
        Moment When;
        int Signal;
        const char* Name;
    } stops[] = {
        {Moment::AtOnce, SIGINT, "SIGINT at once"},
        {Moment::AtOnce, SIGTERM, "SIGTERM at once"},
        {Moment::AfterItsFirstRequest, SIGINT, "SIGINT after the first request"},
        {Moment::AfterItsFirstRequest, SIGTERM, "SIGTERM after the first request"},
    };
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.Name);
        const size_t requestsBefore = http_.RequestCount();
        std::unique_ptr<CliProcess> rerun = Launch(Args(http_.Url("/file.bin"), {"-s", "4", "-q"}));
        if (stop.When == Moment::AfterItsFirstRequest) {
            ASSERT_TRUE(http_.WaitForRequests(requestsBefore + 1, 60000)) << rerun->Errors();
        }
        rerun->Signal(stop.Signal);
        // Ended by the signal before the program ran, or stopped by the program: either way
        // with the signal's status.
        ASSERT_EQ(rerun->Wait(30000), 128 + stop.Signal) << rerun->Errors();
        const std::vector<SectionRecord> kept = KeptSections();
        ASSERT_FALSE(kept.empty());
        EXPECT_GE(DoneBytes(kept), done);
        done = DoneBytes(kept);
    }

    const Finished last = RunToTheEnd({"-q"});
    ASSERT_EQ(last.Status, 0) << last.Err;
    EXPECT_EQ(Sha256OfFile(Path(kName)), Sha256OfPattern(kSize));
    EXPECT_EQ(FilesIn(downloads_.Path()), std::set<std::string>{kName});
}

TEST_F(ResumeTest, TheStateRecordsTheCommandLineOptions) {
    std::unique_ptr<CliProcess> process =
        Launch(Args(http_.Url("/file.bin"), {"-s", "3", "--limit", "1.5M", "-q"}));
    ASSERT_TRUE(WaitForState(
        State(), [](const std::vector<SectionRecord>& s) { return !s.empty(); }, 60000))
        << process->Errors();
    process->Signal(SIGINT);
    ASSERT_EQ(process->Wait(30000), 128 + SIGINT);

    const std::optional<DownloadState> state = ReadState(State());
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->Options.MaxSections, 3u);
    EXPECT_EQ(state->Options.TrafficRestriction, 1572864u);
    EXPECT_EQ(state->Options.IgnoreRestrictions, 0u);
    EXPECT_EQ(state->Options.FileName, Partial());
    EXPECT_EQ(state->SourceUrl, http_.Url("/file.bin"));
}

// A stop signal that comes just after the last download completed finds nothing left to stop:
// the run ends with its own status and its own last lines, never through the signal's default
// action (which would say "interrupted" after a complete file, without a word).
TEST_F(TorvikGetTest, AStopSignalJustAfterTheDownloadCompletedEndsNothing) {
    constexpr uint64_t kFileSize = 3u << 20;
    TestHttpServer http;
    TestRoute route = TestRoute::Pattern(kFileSize);
    route.HoldFrom = kFileSize - 1;
    http.SetRoute("/file.bin", route);

    for (const int stop : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(stop == SIGINT ? "SIGINT" : "SIGTERM");
        http.SetHolding(true);
        // Standard output is a FIFO that the test fills up: the program's lines at the end of
        // the download wait there until the test reads them, after the signal.
        const std::string fifo = home_ / ("stdout-" + std::to_string(stop));
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        CliLaunch launch;
        launch.Args = Args(http.Url("/file.bin"), {"-s", "1"});
        launch.OutputPath = fifo;
        CliProcess process(launch, home_.Path());
        ASSERT_TRUE(process.IsStarted());

        // All but the last byte are there and recorded.
        ASSERT_TRUE(WaitForState(
            State(), [](const std::vector<SectionRecord>& s) { return !s.empty(); }, 60000))
            << process.Errors();
        const int filler = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(filler, 0);
        const std::string block(4096, 'x');
        while (::write(filler, block.data(), block.size()) > 0) {
        }
        while (::write(filler, "x", 1) > 0) {
        }
        http.SetHolding(false);
        // Complete under its final name, and past the end of its loop: the state is gone.
        ASSERT_TRUE(WaitUntil([&] { return ::access(Path(kName).c_str(), F_OK) == 0; }, 60000))
            << process.Errors();
        // If it is still in its loop, it is writing a progress line there, and the loop takes
        // the signal once the test reads: the outcome is the same.
        (void)WaitUntil([&] { return ::access(State().c_str(), F_OK) != 0; }, 10000);
        process.Signal(stop);

        ::close(filler);
        std::string output;
        char buffer[65536];
        const bool ended = WaitUntil(
            [&] {
                const ssize_t n = ::read(reader, buffer, sizeof buffer);
                if (n > 0)
                    output.append(buffer, static_cast<size_t>(n));
                return n == 0; // every writer has closed: the program has ended
            },
            kRunTimeoutMs);
        ::close(reader);
        ASSERT_TRUE(ended);
        EXPECT_EQ(process.Wait(kRunTimeoutMs), 0) << process.Errors();
        EXPECT_FALSE(process.EndedBySignal());
        EXPECT_NE(output.find(Text(182)), std::string::npos);
        EXPECT_EQ(Sha256OfFile(Path(kName)), Sha256OfPattern(kFileSize));
        EXPECT_EQ(FilesIn(downloads_.Path()), std::set<std::string>{kName});
        std::filesystem::remove(Path(kName));
    }
}

// ---- The terminal --------------------------------------------------------------------------

TEST_F(TorvikGetTest, OnATerminalTheProgressLineIsRedrawnInPlaceAtMostFourTimesASecond) {
    TestHttpServer http;
    TestRoute route = TestRoute::Pattern(3u << 20);
    route.ThrottleBytesPerSecond = 1 << 20;
    http.SetRoute("/file.bin", route);

    const auto started = std::chrono::steady_clock::now();
    std::unique_ptr<CliProcess> process =
        Launch(Args(http.Url("/file.bin"), {"-s", "1"}), {}, true);
    ASSERT_EQ(process->Wait(kRunTimeoutMs), 0) << process->Output();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    const std::string out = process->Output();
    const size_t redraws = static_cast<size_t>(std::count(out.begin(), out.end(), '\r'));
    // The terminal turns each line end into "\r\n"; only the other returns are redraws.
    size_t lineEnds = 0;
    for (size_t at = out.find("\r\n"); at != std::string::npos; at = out.find("\r\n", at + 2))
        ++lineEnds;
    const size_t inPlace = redraws - lineEnds;
    EXPECT_GE(inPlace, 2u) << out;
    EXPECT_LE(static_cast<double>(inPlace), 4 * seconds + 2) << out;
    EXPECT_NE(out.find(Text(146) + " 1/1"), std::string::npos) << out;
    EXPECT_NE(out.find("100% ["), std::string::npos) << out;
    EXPECT_EQ(Sha256OfFile(Path(kName)), Sha256OfPattern(3u << 20));
}

TEST_F(TorvikGetTest, AnExistingPartialFileIsAskedAboutOnATerminalAndRenamedElsewhere) {
    TestHttpServer http;
    http.SetRoute("/file.bin", TestRoute::Pattern(50000));
    ASSERT_TRUE(UserSettings()->SetInt("Settings\\Network", "OnAlreadyExist", 0));

    // Without a terminal nobody can answer: the existing file stays, the download goes beside.
    WriteBytes(Partial(), "not the download");
    const Finished elsewhere = Run(Args(http.Url("/file.bin"), {"-q"}));
    ASSERT_EQ(elsewhere.Status, 0) << elsewhere.Err;
    EXPECT_EQ(Sha256OfFile(Path("file (1).bin")), Sha256OfPattern(50000));
    EXPECT_EQ(FilesIn(downloads_.Path()), (std::set<std::string>{"file.bin.!!!", "file (1).bin"}));

    // On a terminal the user chooses: rewrite it, and ask again next time.
    std::unique_ptr<CliProcess> asked = Launch(Args(http.Url("/file.bin")), {}, true);
    const std::string question = "The file \"" + Partial() + "\" already exists.";
    ASSERT_TRUE(asked->WaitForOutput(question, 60000)) << asked->Output();
    ASSERT_TRUE(asked->WaitForOutput("4 Stop", 10000)) << asked->Output();
    asked->Type("1\n");
    ASSERT_TRUE(asked->WaitForOutput(Text(566), 10000)) << asked->Output();
    asked->Type("2\n");
    ASSERT_EQ(asked->Wait(kRunTimeoutMs), 0) << asked->Output();
    EXPECT_EQ(Sha256OfFile(Path(kName)), Sha256OfPattern(50000));
    EXPECT_EQ(FilesIn(downloads_.Path()), (std::set<std::string>{"file.bin", "file (1).bin"}));
    EXPECT_EQ(UserSettings()->OnAlreadyExist(), 0);
}

// ---- Attempts, pauses and final failures --------------------------------------------------

// The named texts as the English language file has them.
std::string RetryLine(const std::string& seconds, unsigned attempt, unsigned of) {
    return "Retrying in " + seconds + " s (attempt " + std::to_string(attempt) + " of " +
           std::to_string(of) + ")";
}
TEST_F(TorvikGetTest, ARedirectLoopIsFinalAndTheLastLineNamesTheLoop) {
    TestHttpServer http;
    http.SetRoute("/loop.bin", TestRoute::Redirect("/loop.bin"));
    // However many attempts are allowed, one chain past the hop limit ends the download.
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, std::vector<std::string>{"--max-attempts", "3"}}) {
        SCOPED_TRACE(extra.empty() ? "stored defaults" : "three attempts");
        const size_t before = http.RequestCount("/loop.bin");
        const Finished run = Run(Args(http.Url("/loop.bin"), extra));
        EXPECT_EQ(run.Status, 1) << run.Err;
        EXPECT_EQ(http.RequestCount("/loop.bin") - before, kMaxSectionRedirects + 1u);
        EXPECT_EQ(run.Err.find("Retrying"), std::string::npos) << run.Err;
        const size_t last = run.Err.rfind("torvik-get: " + http.Url("/loop.bin") + ": ");
        ASSERT_NE(last, std::string::npos) << run.Err;
        EXPECT_NE(run.Err.find("redirect loop", last), std::string::npos) << run.Err;
        EXPECT_TRUE(FilesIn(downloads_.Path()).empty());
    }
}

TEST_F(TorvikGetTest, ServerErrorsUseUpTheirAttemptsAnnouncingEachRetry) {
    TestHttpServer http;
    http.SetRoute("/broken.bin", TestRoute::WithStatus(500, "oops"));
    struct Case {
        const char* What;
        std::vector<std::string> Extra;
        int SettingAttempts; // 0: the stored default (no limit)
        unsigned Attempts;
        std::string FirstRetry; // "" when no retry is announced
    };
    const Case cases[] = {
        {"five attempts when the settings set no limit",
         {"--retry-wait", "0.2"},
         0,
         5,
         RetryLine("0.2", 2, 5)},
        {"--max-attempts over the settings",
         {"--max-attempts", "2", "--retry-wait=0.1"},
         7,
         2,
         RetryLine("0.1", 2, 2)},
        {"the setting when the command line says nothing",
         {"--retry-wait", "0.1"},
         3,
         3,
         RetryLine("0.1", 2, 3)},
        {"no pause",
         {"--retry-wait", "0", "--max-attempts", "2"},
         0,
         2,
         "Retrying (attempt 2 of 2)"},
        {"one attempt", {"--max-attempts", "1"}, 0, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        UserSettings()->SetMaxAttempts(c.SettingAttempts != 0 ? c.SettingAttempts : -1);
        const size_t before = http.RequestCount("/broken.bin");

        const Finished run = Run(Args(http.Url("/broken.bin"), c.Extra));

        EXPECT_EQ(run.Status, 1) << run.Err;
        EXPECT_EQ(http.RequestCount("/broken.bin") - before, c.Attempts);
        if (!c.FirstRetry.empty()) {
            EXPECT_NE(run.Err.find(c.FirstRetry), std::string::npos) << run.Err;
        }
        EXPECT_EQ(run.Err.find("(attempt " + std::to_string(c.Attempts + 1)), std::string::npos)
            << run.Err;
        EXPECT_TRUE(FilesIn(downloads_.Path()).empty());
    }
}

TEST_F(TorvikGetTest, RefusalsEndAtOnceAndServerErrorsAfterTheirAttempts) {
    TestHttpServer http;
    http.SetRoute("/missing.bin", TestRoute::WithStatus(404, "no such file"));
    http.SetRoute("/forbidden.bin", TestRoute::WithStatus(403, "go away"));
    http.SetRoute("/broken.bin", TestRoute::WithStatus(500, "oops"));
    const struct {
        const char* Path;
        std::vector<std::string> Extra;
        size_t Requests;
        int Text;
    } cases[] = {
        // With the stored defaults: the refusals are final whatever the attempts.
        {"/missing.bin", {}, 1, 161},
        {"/forbidden.bin", {}, 1, 157},
        {"/broken.bin", {"--max-attempts", "3", "--retry-wait", "0.1"}, 3, 169},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        const Finished run = Run(Args(http.Url(c.Path), c.Extra));
        EXPECT_EQ(run.Status, 1) << run.Err;
        EXPECT_EQ(http.RequestCount(c.Path), c.Requests);
        EXPECT_NE(run.Err.find(http.Url(c.Path) + ": " + Text(c.Text)), std::string::npos)
            << run.Err;
        EXPECT_TRUE(FilesIn(downloads_.Path()).empty());
    }
}

// A connection lost in the middle: its section's reconnects and their pauses are announced,
// and once they and the download's own attempts are used up the run ends.
TEST_F(TorvikGetTest, ALostConnectionsReconnectsAreAnnouncedAndEndWithTheAttempts) {
    constexpr uint64_t kSize = 4u << 20;
    auto http = std::make_unique<TestHttpServer>();
    TestRoute route = TestRoute::Pattern(kSize);
    route.HoldFrom = kSize / 2;
    http->SetRoute("/file.bin", route);
    const std::string url = http->Url("/file.bin");

    std::unique_ptr<CliProcess> process =
        Launch(Args(url, {"-s", "1", "--max-attempts", "2", "--retry-wait", "0.1"}));
    ASSERT_TRUE(WaitForState(
        State(), [](const std::vector<SectionRecord>& s) { return !s.empty(); }, 60000))
        << process->Errors();
    http.reset(); // every connection ends, and the port refuses the reconnects

    ASSERT_EQ(process->Wait(kRunTimeoutMs), 1) << process->Errors();
    const std::string errors = process->Errors();
    EXPECT_NE(errors.find("[" + Text(179) + " 1] - " + RetryLine("0.1", 2, 2)), std::string::npos)
        << errors;
    // The download's own round of attempts after the section gave up counts from 1 again.
    EXPECT_NE(errors.find("\n" + RetryLine("0.1", 2, 2)), std::string::npos) << errors;
    EXPECT_EQ(errors.find("attempt 3"), std::string::npos) << errors;
    // The partial file and its state stay for a later run.
    EXPECT_TRUE(ReadState(State()).has_value());
}

// A server that cannot resume and drops every connection after the same few bytes: the rounds
// of fresh starts that bring nothing new count as attempts, so the run ends.
TEST_F(TorvikGetTest, RoundsWithoutProgressUseUpTheAttempts) {
    TestHttpServer http;
    TestRoute route = TestRoute::Pattern(1u << 20);
    route.Ranges = RangeMode::Ignore;
    route.DropAfterBodyBytes = 20000;
    http.SetRoute("/file.bin", route);

    const Finished run =
        Run(Args(http.Url("/file.bin"), {"-s", "1", "--max-attempts", "2", "--retry-wait", "0.1"}));

    EXPECT_EQ(run.Status, 1) << run.Err;
    // Each round is a resume the server refuses, a fresh start and its two reconnects; two
    // rounds after the first that brought nothing new end it.
    EXPECT_LE(http.RequestCount("/file.bin"), 4u * 4) << run.Err;
}

TEST_F(TorvikGetTest, RetriesAreAnnouncedInGerman) {
    TestHttpServer http;
    http.SetRoute("/broken.bin", TestRoute::WithStatus(500, "oops"));
    UserSettings()->SetLanguage("Deutsch");

    const Finished run =
        Run(Args(http.Url("/broken.bin"), {"--max-attempts", "2", "--retry-wait", "0.1"}));

    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find("Neuer Versuch in 0.1 s (Versuch 2 von 2)"), std::string::npos)
        << run.Err;
}

// ---- Resuming an existing file -------------------------------------------------------------

TEST_F(TorvikGetTest, OnExistsResumeContinuesTheExistingFileFromItsLengthWithTheFirstRequest) {
    constexpr uint64_t kSize = 900000;
    TestHttpServer http;
    http.SetRoute("/file.bin", TestRoute::Pattern(kSize));
    const struct {
        const char* What;
        std::string Existing;
        uint64_t Have;
    } cases[] = {
        {"the complete-named file (as wget -c)", Path(kName), 300000},
        {"a partial file without a state", Partial(), 300000},
        {"a file that is complete already", Path(kName), kSize},
        {"an empty file", Path(kName), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        WriteBytes(c.Existing, PatternBytes(0, c.Have));
        const size_t before = FileRequestCount(http);
        const uint64_t sentBefore = http.BodyBytesSent();

        const Finished run = Run(Args(http.Url("/file.bin"), {"--on-exists=resume", "-s", "1"}));

        ASSERT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(FilesIn(downloads_.Path()), std::set<std::string>{kName});
        EXPECT_EQ(Sha256OfFile(Path(kName)), Sha256OfPattern(kSize));
        EXPECT_NE(run.Out.find(Text(198)), std::string::npos) << run.Out;
        // One request, asking at once from the file's last byte (which even a complete file
        // can be answered with); only the rest was sent.
        const uint64_t from = c.Have > 0 ? c.Have - 1 : 0;
        std::vector<RecordedRequest> requests = http.Requests();
        std::erase_if(requests, IsChecksumFileRequest);
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests[before].Header("Range"),
                  from > 0 ? "bytes=" + std::to_string(from) + "-" : std::string());
        EXPECT_EQ(http.BodyBytesSent() - sentBefore, kSize - from);
        std::filesystem::remove(Path(kName));
    }
}

// ---- The state file ------------------------------------------------------------------------

// A rerun keeps the state of the run before on disk until its own next state replaces it: a
// kill while its connections wait for their first byte loses nothing.
TEST_F(ResumeTest, ARerunKeepsTheStateUntilItsOwnNextStateReplacesIt) {
    std::unique_ptr<CliProcess> first = StartAndWaitForTenSections();
    first->Signal(SIGINT);
    ASSERT_EQ(first->Wait(30000), 128 + SIGINT) << first->Errors();
    const std::vector<SectionRecord> kept = KeptSections();
    ASSERT_GE(kept.size(), 10u);

    // From now on no byte reaches the rerun: its sections wait for data, so it writes no state.
    http_.ModifyRoute("/file.bin", [](TestRoute& route) { route.HoldFrom = 0; });
    const size_t before = http_.RequestCount();
    std::unique_ptr<CliProcess> rerun = Launch(Args(http_.Url("/file.bin"), {"-s", "10", "-q"}));
    bool alwaysReadable = true;
    ASSERT_TRUE(WaitUntil(
        [&] {
            alwaysReadable = alwaysReadable && ReadState(State()).has_value();
            return http_.RequestCount() >= before + 2;
        },
        60000))
        << rerun->Errors();
    rerun->Signal(SIGKILL);
    ASSERT_EQ(rerun->Wait(30000), 128 + SIGKILL);
    EXPECT_TRUE(alwaysReadable) << "the state file was missing or unreadable during the rerun";

    const std::vector<SectionRecord> after = KeptSections();
    ASSERT_EQ(after.size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(after[i].Position, kept[i].Position) << "section " << i;

    http_.ModifyRoute("/file.bin", [](TestRoute& route) { route.HoldFrom = kSize / 2; });
    const size_t requestsBefore = FileRequestCount(http_);
    const Finished last = RunToTheEnd({"-s", "10", "-q"});
    ASSERT_EQ(last.Status, 0) << last.Err;
    EXPECT_EQ(Sha256OfFile(Path(kName)), Sha256OfPattern(kSize));
    EXPECT_EQ(FilesIn(downloads_.Path()), std::set<std::string>{kName});
    std::vector<RecordedRequest> requests = http_.Requests();
    std::erase_if(requests, IsChecksumFileRequest);
    for (size_t i = requestsBefore; i < requests.size(); ++i) {
        const int64_t from = RangeStart(requests[i].Header("Range"));
        for (const SectionRecord& s : kept)
            EXPECT_FALSE(from >= s.Start && from < s.Position)
                << "request for byte " << from << " inside the kept bytes of section " << s.Index;
    }
}

// A folder on a small file system of its own (tmpfs in a private mount namespace, reached
// from the test through the holder process's root), filled up to the last byte, so that a
// download meets a full disk. Skips where user and mount namespaces are not allowed.
class FullDisk {
  public:
    // work: a folder for the holder's own files.
    FullDisk(const std::string& folder, const std::string& work) : folder_(folder) {
        ChildLaunch launch;
        launch.Program = "/usr/bin/unshare";
        const std::string ready = work + "/tmpfs.ready";
        launch.Args = {
            "--user",  "--map-root-user",
            "--mount", "/bin/sh",
            "-c",      "mount -t tmpfs -o size=2m tmpfs \"$0\" && : > \"$1\" && exec sleep 600",
            folder,    ready};
        launch.ErrorPath = work + "/tmpfs.log";
        if (!holder_.Start(launch))
            return;
        ready_ = WaitUntil([&] { return ::access(ready.c_str(), F_OK) == 0; }, 30000);
        if (!ready_)
            return;
        // Where a program cannot join the namespace, nothing can run on this disk.
        ChildLaunch probe;
        std::vector<std::string> runner = Runner();
        probe.Program = runner[0];
        probe.Args.assign(runner.begin() + 1, runner.end());
        probe.Args.insert(probe.Args.end(), {"/bin/sh", "-c", "test -w \"$0\"", folder});
        ChildProcess check;
        ready_ = check.Start(probe) && check.Wait(30000) == 0;
    }

    bool IsReady() const { return ready_; }
    // The folder as the test sees it.
    std::string Outside(const std::string& name = {}) const {
        return "/proc/" + std::to_string(holder_.Pid()) + "/root" + folder_ +
               (name.empty() ? "" : "/" + name);
    }
    // Runs a program inside the namespace.
    std::vector<std::string> Runner() const {
        return {"/usr/bin/nsenter",
                "--target",
                std::to_string(holder_.Pid()),
                "--user",
                "--mount",
                "--preserve-credentials",
                "--"};
    }
    // Fills the file system, then frees `room` bytes again.
    bool FillLeaving(size_t room) { return FillFileSystemLeaving(Outside("filler"), room); }
    void Free() { ::unlink(Outside("filler").c_str()); }

  private:
    std::string folder_;
    ChildProcess holder_;
    bool ready_ = false;
};

// After a disk-full failure early in the first run (before it could record any progress), the
// rerun takes over its own partial file: the download completes under its name, nothing is
// left beside it.
TEST_F(TorvikGetTest, ARerunAfterAFullDiskTakesOverItsOwnPartialFile) {
    constexpr uint64_t kSize = 1500000;
    TestHttpServer http;
    http.SetRoute("/big.bin", TestRoute::Pattern(kSize));
    const struct {
        const char* What;
        size_t Room;
    } cases[] = {
        {"no room at all", 0},
        {"room for the first blocks only", 96 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TempFolder mountPoint("torvik-full");
        TempFolder work("torvik-full-work");
        FullDisk disk(mountPoint.Path(), work.Path());
        if (!disk.IsReady())
            GTEST_SKIP() << "no private tmpfs (user and mount namespaces are not allowed here)";
        ASSERT_TRUE(disk.FillLeaving(c.Room));

        CliLaunch launch;
        launch.Args = {http.Url("/big.bin"), "-d", mountPoint.Path(), "-s", "1"};
        launch.Runner = disk.Runner();
        {
            CliProcess first(launch, home_.Path());
            ASSERT_TRUE(first.IsStarted());
            EXPECT_EQ(first.Wait(kRunTimeoutMs), 1) << first.Errors();
            // Without any room the state beside the file cannot be written; with a little,
            // the size known from the first answer stops the download before its data comes.
            EXPECT_TRUE(first.Errors().find(Text(271)) != std::string::npos ||
                        first.Errors().find("Not enough free space in ") != std::string::npos)
                << first.Errors();
        }
        disk.Free();
        {
            CliProcess rerun(launch, home_.Path());
            ASSERT_TRUE(rerun.IsStarted());
            ASSERT_EQ(rerun.Wait(kRunTimeoutMs), 0) << rerun.Errors();
        }
        EXPECT_EQ(FilesIn(disk.Outside()), std::set<std::string>{"big.bin"});
        EXPECT_EQ(Sha256OfFile(disk.Outside("big.bin")), Sha256OfPattern(kSize));
    }
}

// ---- Logins ----------------------------------------------------------------------------------

TEST_F(TorvikGetTest, APasswordInTheAddressLeavesTheArgumentListAndEveryPrintedLine) {
    constexpr uint64_t kSize = 2u << 20;
    TestHttpServer http;
    TestRoute route = TestRoute::Pattern(kSize);
    route.AuthUser = "alice";
    route.AuthPassword = "s3cret-pw";
    route.HoldFrom = kSize / 2;
    http.SetRoute("/locked.bin", route);
    const std::string url =
        "http://alice:s3cret-pw@127.0.0.1:" + std::to_string(http.Port()) + "/locked.bin";

    std::unique_ptr<CliProcess> process = Launch(Args(url, {"-s", "1"}));
    ASSERT_TRUE(WaitForState(
        State("locked.bin"), [](const std::vector<SectionRecord>& s) { return !s.empty(); }, 60000))
        << process->Errors();
    const FileReadResult cmdline =
        ReadWholeFile("/proc/" + std::to_string(process->Pid()) + "/cmdline");
    ASSERT_TRUE(cmdline.Ok);
    EXPECT_EQ(cmdline.Data.find("s3cret-pw"), std::string::npos) << cmdline.Data;
    EXPECT_NE(cmdline.Data.find("http://alice:*********@127.0.0.1"), std::string::npos);
    process->Signal(SIGINT);
    ASSERT_EQ(process->Wait(30000), 128 + SIGINT);
    EXPECT_EQ(process->Output().find("s3cret-pw"), std::string::npos) << process->Output();
    EXPECT_EQ(process->Errors().find("s3cret-pw"), std::string::npos) << process->Errors();

    // A failure's message names the address without its password.
    http.SetRoute("/missing.bin", TestRoute::WithStatus(404));
    const std::string missing =
        "http://alice:s3cret-pw@127.0.0.1:" + std::to_string(http.Port()) + "/missing.bin";
    const Finished failed = Run(Args(missing));
    EXPECT_EQ(failed.Status, 1);
    EXPECT_EQ(failed.Err.find("s3cret-pw"), std::string::npos) << failed.Err;
    EXPECT_NE(failed.Err.find("http://alice:***@127.0.0.1"), std::string::npos) << failed.Err;
}

TEST_F(TorvikGetTest, ThePasswordComesFromNetrcTheEnvironmentOrTheTerminal) {
    constexpr uint64_t kSize = 70000;
    TestHttpServer http;
    TestRoute route = TestRoute::Pattern(kSize);
    route.AuthUser = "alice";
    route.AuthPassword = "right pw";
    http.SetRoute("/locked.bin", route);
    TestFtpServer ftp;
    ASSERT_TRUE(ftp.Start());
    ftp.AddPatternFile("/pub/locked.bin", kSize);
    ftp.RequireLogin("bob", "ftp-pw");
    const std::string httpHost = "127.0.0.1:" + std::to_string(http.Port());
    const std::string ftpHost = "127.0.0.1:" + std::to_string(ftp.Port());

    enum class Source { Netrc, Environment, Terminal };
    const struct {
        const char* What;
        Source From;
        std::string Url;
        std::string Netrc;
    } cases[] = {
        {"HTTP login from .netrc", Source::Netrc, "http://" + httpHost + "/locked.bin",
         "machine 127.0.0.1 login alice password \"right pw\"\n"},
        {"FTP login from .netrc, the address naming the user", Source::Netrc,
         "ftp://bob@" + ftpHost + "/pub/locked.bin",
         "machine 127.0.0.1 login carol password nope\nmachine 127.0.0.1 login bob password "
         "ftp-pw\n"},
        {"password from TORVIK_PASSWORD", Source::Environment,
         "http://alice@" + httpHost + "/locked.bin", ""},
        {"password typed on the terminal", Source::Terminal,
         "http://alice@" + httpHost + "/locked.bin", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string netrc = home_ / ".netrc";
        if (c.Netrc.empty())
            std::filesystem::remove(netrc);
        else
            WriteBytes(netrc, c.Netrc);
        std::vector<std::string> environment;
        if (c.From == Source::Environment)
            environment.push_back("TORVIK_PASSWORD=right pw");
        std::vector<std::string> extra = {"-q"};
        if (c.From == Source::Terminal)
            extra.push_back("--ask-password");
        std::unique_ptr<CliProcess> process =
            Launch(Args(c.Url, extra), environment, c.From == Source::Terminal);
        if (c.From == Source::Terminal) {
            ASSERT_TRUE(process->WaitForOutput("Password for alice@127.0.0.1: ", 60000))
                << process->Output();
            process->Type("right pw\n");
        }
        ASSERT_EQ(process->Wait(kRunTimeoutMs), 0) << process->Errors() << process->Output();
        EXPECT_EQ(Sha256OfFile(Path("locked.bin")), Sha256OfPattern(kSize));
        // Typed without an echo.
        EXPECT_EQ(process->Output().find("right pw"), std::string::npos) << process->Output();
        std::filesystem::remove(Path("locked.bin"));
    }

    // Without a terminal nobody can type it: the download does not start.
    const size_t requestsBefore = http.RequestCount();
    const Finished noTerminal =
        Run(Args("http://alice@" + httpHost + "/locked.bin", {"--ask-password"}));
    EXPECT_EQ(noTerminal.Status, 1);
    EXPECT_NE(noTerminal.Err.find("No password was given on the terminal"), std::string::npos)
        << noTerminal.Err;
    EXPECT_EQ(http.RequestCount(), requestsBefore);
}

// ---- Checksums -------------------------------------------------------------------------------

namespace checks {

std::string Named(const LanguageTable& language, const NamedText& text) {
    return language.Named(text.Key, text.English);
}

} // namespace checks

TEST_F(TorvikGetTest, ATypedChecksumIsCheckedAndTheLastLineSaysWhichCheckRan) {
    constexpr uint64_t kSize = 400000;
    TestHttpServer http;
    http.SetRoute("/file.bin", TestRoute::Pattern(kSize));
    const std::string hex = Sha256OfPattern(kSize);
    const std::string check = FillFormat(
        checks::Named(*language_, lognamed::kChecksumFromSource),
        {std::string("SHA-256"), checks::Named(*language_, lognamed::kChecksumSourceTyped)});

    const Finished good = Run(Args(http.Url("/file.bin"), {"--checksum", "sha256=" + hex}));
    EXPECT_EQ(good.Status, 0) << good.Err;
    EXPECT_EQ(Sha256OfFile(Path(kName)), hex);
    const std::string matches =
        FillFormat(checks::Named(*language_, lognamed::kChecksumMatches), {check});
    EXPECT_NE(good.Out.find(Text(182) + ": " + Path(kName) + " (" + matches + ")"),
              std::string::npos)
        << good.Out;

    std::string wrong = hex;
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    const Finished bad =
        Run(Args(http.Url("/file.bin"), {"--checksum=sha256=" + wrong, "-o", "other.bin", "-q"}));
    EXPECT_EQ(bad.Status, 1);
    const std::string mismatch =
        FillFormat(checks::Named(*language_, lognamed::kChecksumMismatch), {check});
    EXPECT_EQ(bad.Err, "torvik-get: " + http.Url("/file.bin") + ": " + mismatch + "\n");
    EXPECT_FALSE(std::filesystem::exists(Path("other.bin")));
    EXPECT_EQ(Sha256OfFile(Partial("other.bin")), hex) << "the data stays";

    const Finished refused =
        Run({http.Url("/file.bin"), http.Url("/file.bin"), "--checksum", "sha256=" + hex});
    EXPECT_EQ(refused.Status, 2);
    const Finished malformed = Run(Args(http.Url("/file.bin"), {"--checksum", "md5=" + hex}));
    EXPECT_EQ(malformed.Status, 2);
}

TEST_F(TorvikGetTest, AChecksumFileBesideTheFileOnNginxIsChecked) {
    TORVIK_SKIP_WITHOUT_NGINX();
    constexpr uint64_t kSize = 1'500'000; // big enough to ask for its checksum file
    TempFolder served;
    WriteBytes(served / "good.bin", PatternBytes(0, kSize));
    WriteBytes(served / "good.bin.sha256", Sha256OfPattern(kSize) + "  good.bin\n");
    WriteBytes(served / "bad.bin", PatternBytes(0, kSize));
    WriteBytes(served / "bad.bin.sha256", Sha256OfPattern(kSize - 1) + "  bad.bin\n");
    NginxServer nginx(served.Path());
    ASSERT_TRUE(nginx.IsRunning()) << nginx.Error();

    const Finished good = Run(Args(nginx.Url("/good.bin")));
    EXPECT_EQ(good.Status, 0) << good.Err;
    const std::string goodCheck =
        FillFormat(checks::Named(*language_, lognamed::kChecksumFromSource),
                   {std::string("SHA-256"),
                    FillFormat(checks::Named(*language_, lognamed::kChecksumSourceFile),
                               {nginx.Url("/good.bin.sha256")})});
    EXPECT_NE(good.Out.find(
                  FillFormat(checks::Named(*language_, lognamed::kChecksumMatches), {goodCheck})),
              std::string::npos)
        << good.Out;

    const Finished bad = Run(Args(nginx.Url("/bad.bin")));
    EXPECT_EQ(bad.Status, 1);
    EXPECT_NE(bad.Err.find(nginx.Url("/bad.bin.sha256")), std::string::npos) << bad.Err;
    EXPECT_FALSE(std::filesystem::exists(Path("bad.bin")));
    EXPECT_TRUE(std::filesystem::exists(Partial("bad.bin")));
}

} // namespace
} // namespace torvik::test

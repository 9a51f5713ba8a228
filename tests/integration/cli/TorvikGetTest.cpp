// torvik-get as its users run it: the built program against our fault-injecting servers and
// against nginx and vsftpd, with real files, exit statuses, signals and a pseudo terminal.

#include "CliProcess.h"

#include "app/LanguageTable.h"
#include "app/SettingsStore.h"
#include "support/NginxServer.h"
#include "support/TestSettingsStore.h"
#include "support/TestFtpServer.h"
#include "support/TestHttpServer.h"
#include "support/TestPattern.h"
#include "support/VsftpdServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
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
        {"not a URL of a file", "http://127.0.0.1:" + std::to_string(http.Port()) + "/",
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
        std::unique_ptr<CliProcess> process = Launch(Args(http_.Url("/file.bin"), {"-s", "10", "-q"}));
        size_t mostSections = 0;
        int64_t mostDone = 0;
        const bool reached = WaitForState(
            State(),
            [&](const std::vector<SectionRecord>& sections) {
                mostSections = std::max(mostSections, sections.size());
                mostDone = std::max(mostDone, DoneBytes(sections));
                return sections.size() >= 10 && DoneBytes(sections) >= static_cast<int64_t>(kSize / 4);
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
    const size_t requestsBefore = http_.RequestCount();
    const uint64_t bytesBefore = http_.BodyBytesSent("/file.bin");

    const Finished second = RunToTheEnd({"-s", "10"});

    ASSERT_EQ(second.Status, 0) << second.Err;
    EXPECT_EQ(Sha256OfFile(Path(kName)), Sha256OfPattern(kSize));
    EXPECT_EQ(FilesIn(downloads_.Path()), std::set<std::string>{kName});
    EXPECT_NE(second.Out.find(Text(198)), std::string::npos) << second.Out;
    // No request of the second run asked for a byte below a kept position.
    const std::vector<RecordedRequest> requests = http_.Requests();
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
    std::unique_ptr<CliProcess> process = Launch(Args(http.Url("/file.bin"), {"-s", "1"}), {}, true);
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
    EXPECT_EQ(FilesIn(downloads_.Path()),
              (std::set<std::string>{"file.bin.!!!", "file (1).bin"}));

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

} // namespace
} // namespace torvik::test

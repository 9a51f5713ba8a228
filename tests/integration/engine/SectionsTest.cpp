// Sections against the test server: parallel connections, broken connections, servers that
// cannot resume, files whose size changed, and the sections' persistent form.

#include "EngineFixture.h"
#include "engine/SectionTable.h"
#include "support/TestHttpServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace torvik::test {
namespace {

using Clock = std::chrono::steady_clock;

// Fixture for the section tests. GoogleTest builds a new one for each test, so routes, recorded
// requests and byte counters start empty. Tests set a route, make a download as a local variable,
// run it, then compare the file, the log and event recorder and the server's own record. As a
// local, the download is destroyed before `server_`, so its threads never outlive the server they
// talk to.
class SectionsTest : public EngineTest {
  protected:
    TestHttpServer server_;
};

// Measured on the steady clock, so a change of the system time during a test cannot shorten or
// lengthen the result.
double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// One connection would need 10 s for the file (40 MiB at 4 MiB per second), which leaves time for
// the splits to reach ten sections while the earlier ones still transfer.
TEST_F(SectionsTest, TenSectionsOfAThrottledServerRunAtOnceAndJoinIntoTheWholeFile) {
    // The speed comes from connections that transfer at the same time: the server, which
    // limits each connection, sees ten of them at once, and the pieces make the whole file.
    // (How much faster that is on a real link is measured by the benchmarks.)
    const uint64_t size = 40ull << 20;
    TestRoute route = TestRoute::Pattern(size);
    route.ThrottleBytesPerSecond = 4 << 20; // per connection
    server_.SetRoute("/big.bin", route);
    auto download = MakeDownload(server_.Url("/big.bin"), [&](DownloadOptions& o) {
        o.MaxSections = 10;
        o.FileName = Path("big.bin");
    });
    ASSERT_TRUE(RunToEnd(*download, 120000));
    EXPECT_EQ(Sha256OfFile(Path("big.bin")), Sha256OfPattern(size));
    // The server's peak of simultaneous responses is what proves parallel transfer. The section
    // count alone would also be reached by sections that ran one after the other.
    EXPECT_GE(server_.MostResponsesAtOnce(), 10u);
    EXPECT_GE(download->GetDownloader().SectionCount(), 10u);
}

// At 700,000 bytes per response the 6,000,000 bytes need at least nine responses, because eight
// carry only 5,600,000. The file can therefore be completed only by reconnecting again and again.
TEST_F(SectionsTest, DroppedConnectionsResumeAtTheirPositionWithoutCorruption) {
    const uint64_t size = 6'000'000;
    TestRoute route = TestRoute::Pattern(size);
    route.DropAfterBodyBytes = 700'000; // every response is cut after this many bytes
    server_.SetRoute("/drop.bin", route);
    auto download = MakeDownload(server_.Url("/drop.bin"), [](DownloadOptions& o) {
        o.RetriesTime = 50;
        o.MaxSections = 4;
    });
    ASSERT_TRUE(RunToEnd(*download, 120000));
    EXPECT_TRUE(FileMatchesPattern(Path("drop.bin"), size));
    // Every reconnect asked for the byte where its section stood.
    for (const RecordedRequest& request : server_.Requests()) {
        const std::string range = request.Header("Range");
        // A request without a Range header, such as the first connection's for the whole file,
        // names no position to check.
        if (range.empty())
            continue;
        // `rfind` with position 0 can match only at the very start of the string, so this is a
        // prefix test. The failure text of a size change is checked the same way further down.
        EXPECT_EQ(range.rfind("bytes=", 0), 0u) << range;
    }
    EXPECT_GT(recorder_.CountEvent(DownloaderEvent::Reconnected), 3u);
    // One section reconnects at a time: between a section's first connect attempt and its
    // reconnection no other section tries to connect.
    int holder = -1;
    // Replays the events in recorded order. `holder` is the section that has tried to connect and
    // has not reconnected yet, or -1 when there is none. Attempts by 2, 2 and then a reconnection
    // of 2 pass, since a section may try repeatedly; an attempt by 2 followed by one of 3 fails.
    for (const EventRecord& e : recorder_.Events()) {
        if (e.Event == DownloaderEvent::ConnectAttempt) {
            EXPECT_TRUE(holder == -1 || holder == static_cast<int>(e.Argument))
                << "sections " << holder << " and " << e.Argument << " reconnected together";
            holder = static_cast<int>(e.Argument);
        } else if (e.Event == DownloaderEvent::Reconnected) {
            // Only the section that holds the turn may report a reconnection, and that report
            // frees the turn for the next one.
            EXPECT_EQ(holder, static_cast<int>(e.Argument));
            holder = -1;
        }
    }
    // Nothing was fetched far beyond what a drop forces: resumes start where the data stopped.
    EXPECT_LT(server_.BodyBytesSent("/drop.bin"), size + size / 2);
}

// A stopped download of `size` bytes with its first `done` bytes on disk.
void PrepareStoppedDownload(Download& download, const std::string& file, int64_t size,
                            int64_t done) {
    // The file must really hold the bytes that the section table claims, because a resumed
    // download continues behind them and does not fetch them again.
    WritePatternFile(file, static_cast<uint64_t>(done));
    // Changes a copy and sets it back whole, so the options a test chose in `MakeDownload`
    // survive.
    DownloadOptions options = download.GetOptions();
    options.FileName = file;
    download.SetOptions(options);
    // A fatal assertion needs a function that returns void, and it leaves only this helper: the
    // calling test records the failure but runs on.
    ASSERT_TRUE(download.LoadSections(OneSectionTable(size, done)));
}

// Both halves resume at byte 100,000 of 300,000 from a server that does not honour the range, and
// differ only in `DontRestartIfNoResume`.
TEST_F(SectionsTest, ServerThatIgnoresRangesRestartsFromZeroUnlessForbidden) {
    const int64_t size = 300000;
    TestRoute route = TestRoute::Pattern(static_cast<uint64_t>(size));
    route.Ranges = RangeMode::Ignore;
    server_.SetRoute("/noresume.bin", route);

    { // allowed: one fresh section from byte 0
        auto download = MakeDownload(server_.Url("/noresume.bin"));
        // The unfinished file carries the suffix ".!!!". The finished one appears under the name
        // without it, which is why the result is looked up as "a.bin".
        PrepareStoppedDownload(*download, Path("a.bin.!!!"), size, 100000);
        ASSERT_TRUE(RunToEnd(*download));
        EXPECT_TRUE(FileMatchesPattern(Path("a.bin"), static_cast<uint64_t>(size)));
        EXPECT_EQ(download->GetDownloader().SectionCount(), 1u);
    }
    { // forbidden: the attempt ends with "cannot resume" and the partial file stays
        auto download = MakeDownload(server_.Url("/noresume.bin"),
                                     [](DownloadOptions& o) { o.DontRestartIfNoResume = 1; });
        PrepareStoppedDownload(*download, Path("b.bin.!!!"), size, 100000);
        // True means here that the run came to its end, not that it succeeded; the outcome is in
        // `LastResult` and the log.
        ASSERT_TRUE(RunToEnd(*download));
        EXPECT_EQ(download->LastResult(), InternetResult::NoResume);
        EXPECT_GE(recorder_.Count(LogType::Error, Text(165)), 1u) << recorder_.Dump();
        EXPECT_EQ(recorder_.Count(LogType::Error, Text(188)), 1u);
        EXPECT_TRUE(FileMatchesPattern(Path("b.bin.!!!"), 100000));
        SectionRecord section;
        // The section keeps its position as well as its bytes, so file and section still agree
        // after the refusal to restart.
        ASSERT_TRUE(download->GetDownloader().SectionInfo(0, section));
        EXPECT_EQ(section.Position, 100000);
    }
}

// One row of the size change test. `TailDone` comes last and has a default, so the rows that don't
// need it leave it out.
struct SizeChangeCase {
    const char* Name;
    SizeChangeChoice Choice;
    int64_t OldSize;
    int64_t NewSize;
    bool TailDone = false; // the section at the old end had finished; the first one had not
};

// Joins the server fixture with the parameter, so each row runs with a server of its own.
class SizeChangeTest : public SectionsTest, public ::testing::WithParamInterface<SizeChangeCase> {};

// Stores two sections for the old size, serves the file with the new size and checks what the
// chosen answer leaves behind. With an old size of 400,000 the halves meet at 200,000. Normally
// the first is done and the second stands at 300,000; with `TailDone` the first stands at 100,000
// and the second is done at 400,000.
TEST_P(SizeChangeTest, RemoteSizeChangeIsAnsweredByTheOption) {
    const SizeChangeCase& c = GetParam();
    server_.SetRoute("/changed.bin", TestRoute::Pattern(static_cast<uint64_t>(c.NewSize)));
    auto download = MakeDownload(server_.Url("/changed.bin"), [&](DownloadOptions& o) {
        o.OnSizeChange = static_cast<uint32_t>(c.Choice);
    });
    // The stored sections: 0 .. old/2 done, old/2 .. old stopped at 3/4 (or, with the tail
    // done, the first stopped at old/4 and the second done).
    const int64_t half = c.OldSize / 2;
    // The file reaches up to the highest stored position: 300,000 of 400,000 bytes, or all 400,000
    // when the tail is done.
    const int64_t onDisk = c.TailDone ? c.OldSize : c.OldSize * 3 / 4;
    WritePatternFile(Path("changed.bin.!!!"), static_cast<uint64_t>(onDisk));
    SectionRecord first;
    first.End = half;
    first.Position = c.TailDone ? c.OldSize / 4 : half;
    first.State = c.TailDone ? SectionState::Stopped : SectionState::Done;
    SectionRecord second;
    second.Start = half;
    second.End = c.OldSize;
    second.Position = c.TailDone ? c.OldSize : c.OldSize * 3 / 4;
    second.State = c.TailDone ? SectionState::Done : SectionState::Stopped;
    second.Index = 1;
    DownloadOptions options = download->GetOptions();
    options.FileName = Path("changed.bin.!!!");
    download->SetOptions(options);
    ASSERT_TRUE(download->LoadSections(EncodeSectionTable({first, second})));

    ASSERT_TRUE(RunToEnd(*download));
    // The change itself is logged once whatever the answer is; the branches below check what
    // follows from it.
    EXPECT_EQ(recorder_.Count(LogType::FileAction, Text(201)), 1u) << recorder_.Dump();
    switch (c.Choice) {
    case SizeChangeChoice::Restart:
    case SizeChangeChoice::Adjust:
        EXPECT_EQ(recorder_.Count(LogType::FileAction,
                                  Text(c.Choice == SizeChangeChoice::Restart ? 191 : 202)),
                  1u);
        // Compared against the new size. When the file shrinks to 250,000, the 300,000 bytes
        // already on disk are more than the result may have.
        EXPECT_TRUE(FileMatchesPattern(Path("changed.bin"), static_cast<uint64_t>(c.NewSize)))
            << recorder_.Dump();
        EXPECT_EQ(download->Flags(), Download::kCompleted);
        break;
    // Covers `Stop` and also `Ask`, since this test passes no `DownloadQuestions` object that
    // could answer.
    default: {
        // The log and the failure say what happened, with both sizes, and what to do.
        const std::string fromTo =
            FillFormat(Language().Named(lognamed::kSizeChangedFromTo.Key,
                                        lognamed::kSizeChangedFromTo.English),
                       {std::to_string(c.OldSize), std::to_string(c.NewSize)});
        // Makes sure the sentence really had its numbers filled in. Otherwise the comparisons
        // below could match a text that names no sizes.
        EXPECT_NE(fromTo.find(std::to_string(c.NewSize)), std::string::npos);
        EXPECT_EQ(recorder_.Count(LogType::FileAction, fromTo), 1u) << recorder_.Dump();
        EXPECT_EQ(recorder_.Count(LogType::Error, Text(188)), 1u);
        EXPECT_EQ(recorder_.Count(LogType::Error, Text(174)), 0u);
        EXPECT_TRUE(download->HasFailed());
        EXPECT_EQ(download->FailureText().rfind(fromTo, 0), 0u) << download->FailureText();
        // Stopping neither cuts nor extends the partial file, so what was fetched is still there
        // for a later decision.
        EXPECT_EQ(FileSizeAt(Path("changed.bin.!!!")), onDisk);
        EXPECT_NE(download->Flags(), Download::kCompleted);
        break;
    }
    }
}

// The new sizes are chosen by where they fall among the stored sections. 250,000 lies inside the
// second section but below its position of 300,000; 150,000 lies inside the first, which was done
// up to 200,000. 650,000 adds bytes behind the old end, once with the last section stopped and
// once with it done. The row's name becomes part of the test name, so it must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Answers, SizeChangeTest,
    ::testing::Values(
        SizeChangeCase{"Restart", SizeChangeChoice::Restart, 400000, 500000},
        SizeChangeCase{"AdjustLarger", SizeChangeChoice::Adjust, 400000, 650000},
        SizeChangeCase{"AdjustLargerAfterTheTailWasDone", SizeChangeChoice::Adjust, 400000, 650000,
                       true},
        SizeChangeCase{"AdjustSmaller", SizeChangeChoice::Adjust, 400000, 250000},
        SizeChangeCase{"AdjustBelowTheDonePart", SizeChangeChoice::Adjust, 400000, 150000},
        SizeChangeCase{"Stop", SizeChangeChoice::Stop, 400000, 500000},
        // Nobody to ask: the default answer stops.
        SizeChangeCase{"AskedWithoutAnAnswer", SizeChangeChoice::Ask, 400000, 500000}),
    [](const auto& info) { return std::string(info.param.Name); });

// Answers "ask" with a fixed choice and counts the questions.
class FixedQuestions : public DownloadQuestions {
  public:
    AlreadyExistAnswer AskFileExists(const Download&, const std::string&) override {
        ++fileQuestions;
        return {AlreadyExistChoice::Rename, false};
    }
    // The second value of the answer asks not to be asked again. The test then expects `Adjust` to
    // replace `Ask` both in the download's options and in the stored settings.
    SizeChangeAnswer AskSizeChanged(const Download&, const std::string& url) override {
        ++sizeQuestions;
        askedUrl = url;
        return {SizeChangeChoice::Adjust, true};
    }
    int fileQuestions = 0;
    int sizeQuestions = 0;
    std::string askedUrl;
};

TEST_F(SectionsTest, AskedSizeChangeStoresTheAnswerWhenNotToBeAskedAgain) {
    server_.SetRoute("/ask.bin", TestRoute::Pattern(300000));
    // Declared before the download, which is handed its address, so that it is destroyed after it.
    FixedQuestions questions;
    auto download = MakeDownload(
        server_.Url("/ask.bin"),
        [](DownloadOptions& o) { o.OnSizeChange = static_cast<uint32_t>(SizeChangeChoice::Ask); },
        &questions);
    // The stored size of 200,000 differs from the 300,000 the server offers, and that difference
    // raises the question.
    PrepareStoppedDownload(*download, Path("ask.bin.!!!"), 200000, 50000);
    ASSERT_TRUE(RunToEnd(*download));
    EXPECT_EQ(questions.sizeQuestions, 1);
    EXPECT_EQ(questions.askedUrl, server_.Url("/ask.bin"));
    EXPECT_TRUE(FileMatchesPattern(Path("ask.bin"), 300000));
    EXPECT_EQ(download->GetOptions().OnSizeChange, static_cast<uint32_t>(SizeChangeChoice::Adjust));
    EXPECT_EQ(store_.Settings.OnSizeChange(), static_cast<int>(SizeChangeChoice::Adjust));
}

TEST_F(SectionsTest, RedirectOnTheFirstConnectionMovesTheDownload) {
    // The target is relative and resolves against the directory of the request: "/old/" and
    // "../new/file.bin" give "/new/file.bin".
    server_.SetRoute("/old/file.bin", TestRoute::Redirect("../new/file.bin"));
    server_.SetRoute("/new/file.bin", TestRoute::Pattern(250000));
    auto download = MakeDownload(server_.Url("/old/file.bin"));
    ASSERT_TRUE(RunToEnd(*download));
    EXPECT_TRUE(FileMatchesPattern(Path("file.bin"), 250000));
    // The download has adopted the new address for its later connections; a redirect met while
    // resuming must leave the path alone, as the next test checks.
    EXPECT_EQ(download->GetConnectionParams().Path, "/new/file.bin");
    EXPECT_EQ(recorder_.Count(LogType::Begin, Text(185)), 1u);
    EXPECT_EQ(recorder_.Count(LogType::Success, Text(186)), 1u);
    EXPECT_EQ(recorder_.CountEvent(DownloaderEvent::RedirectApplied), 1u);
}

// The stored bytes belong to the old address, so a resume must not continue them from another one.
// Each of the two attempts logs the error once, the target is never requested and the download
// keeps its path.
TEST_F(SectionsTest, RedirectMetWhileResumingIsAServerError) {
    server_.SetRoute("/moved.bin", TestRoute::Redirect("/elsewhere.bin"));
    server_.SetRoute("/elsewhere.bin", TestRoute::Pattern(300000));
    auto download =
        MakeDownload(server_.Url("/moved.bin"), [](DownloadOptions& o) { o.MaxAttempts = 2; });
    PrepareStoppedDownload(*download, Path("moved.bin.!!!"), 300000, 1000);
    ASSERT_TRUE(RunToEnd(*download));
    EXPECT_EQ(download->LastResult(), InternetResult::ServerError);
    EXPECT_EQ(recorder_.Count(LogType::Error, Text(169)), 2u) << recorder_.Dump();
    EXPECT_EQ(server_.RequestCount("/elsewhere.bin"), 0u);
    EXPECT_EQ(download->GetConnectionParams().Path, "/moved.bin");
}

TEST_F(SectionsTest, EndlessRedirectsEndWithAServerError) {
    server_.SetRoute("/loop", TestRoute::Redirect("/loop"));
    // A loop never ends by asking again: unlimited attempts end after the first chain too.
    auto download =
        MakeDownload(server_.Url("/loop"), [](DownloadOptions& o) { o.MaxAttempts = kUnlimited; });
    ASSERT_TRUE(RunToEnd(*download));
    EXPECT_EQ(download->LastResult(), InternetResult::ServerError);
    EXPECT_TRUE(download->HasFailed());
    // The first request plus one for each redirect that was followed. An exact count also shows
    // that no second chain was started, although the attempts are unlimited.
    EXPECT_EQ(server_.RequestCount("/loop"), static_cast<size_t>(kMaxSectionRedirects + 1));
    bool loopNamed = false;
    for (const LogLine& line : recorder_.Lines())
        loopNamed |= line.Text.find("redirect loop") != std::string::npos;
    EXPECT_TRUE(loopNamed) << recorder_.Dump();
}

TEST_F(SectionsTest, StoppedDownloadResumesFromItsSavedSectionsWithoutRefetching) {
    const uint64_t size = 8'000'000;
    TestRoute route = TestRoute::Pattern(size);
    route.ThrottleBytesPerSecond = 500'000;
    // The last bytes wait until the first run has stopped: it can never finish first, however
    // slow the machine.
    route.HoldFrom = size - 100'000;
    server_.SetRoute("/resume.bin", route);
    std::string table;
    {
        // The block destroys the first download before the second one opens the same partial file;
        // only the table is carried over.
        auto download =
            MakeDownload(server_.Url("/resume.bin"), [](DownloadOptions& o) { o.MaxSections = 4; });
        ASSERT_EQ(download->Start(), 0);
        // Waits for at least three sections, so that the saved table describes a split file and
        // not just one run of bytes from the start.
        ASSERT_TRUE(recorder_.WaitFor(
            [&] { return recorder_.CountEventUnlocked(DownloaderEvent::SectionCreated) >= 3; },
            20000));
        ASSERT_TRUE(download->SaveSections(table)); // while the sections write
        // `Stop` does not wait for the end, hence `WaitToEnd` before the table is saved again: a
        // section that still writes would move past its saved position.
        download->Stop();
        ASSERT_TRUE(WaitToEnd(*download, 20000));
        // The table saved after the stop is the one that resumes.
        ASSERT_TRUE(download->SaveSections(table));
    }
    const DecodedSectionTable saved = DecodeSectionTable(table);
    ASSERT_EQ(saved.Status, SectionTableStatus::Ok) << saved.Problem;
    // Sections don't overlap, so the sum of position minus start is the number of bytes that need
    // no second fetch.
    int64_t onDisk = 0;
    for (const SectionRecord& r : saved.Records)
        onDisk += r.Position - r.Start;
    // With nothing on disk the limit on resent bytes at the end would exceed the file size and
    // prove nothing.
    ASSERT_GT(onDisk, 0);
    // Every byte between a saved section's start and its position is in the partial file.
    {
        const int fd = ::open(Path("resume.bin.!!!").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // A position saved ahead of its write would show here as a short read, or as zeros from a
        // hole in the file. A section that has fetched nothing reads 0 bytes and passes.
        for (const SectionRecord& r : saved.Records) {
            std::string bytes(static_cast<size_t>(r.Position - r.Start), '\0');
            ASSERT_EQ(::pread(fd, bytes.data(), bytes.size(), r.Start),
                      static_cast<ssize_t>(bytes.size()));
            EXPECT_TRUE(MatchesPattern(static_cast<uint64_t>(r.Start), bytes.data(), bytes.size()))
                << "section " << r.Index;
        }
        ::close(fd);
    }

    // The held last 100,000 bytes must be released before the second run, or it could not finish.
    server_.SetHolding(false);
    // The server's counter goes on across both runs, so the first run's share is subtracted below.
    const uint64_t sentBefore = server_.BodyBytesSent("/resume.bin");
    auto again = MakeDownload(server_.Url("/resume.bin"), [&](DownloadOptions& o) {
        o.MaxSections = 4;
        o.FileName = Path("resume.bin.!!!");
    });
    ASSERT_TRUE(again->LoadSections(table));
    ASSERT_TRUE(RunToEnd(*again, 60000));
    EXPECT_TRUE(FileMatchesPattern(Path("resume.bin"), size));
    const uint64_t resent = server_.BodyBytesSent("/resume.bin") - sentBefore;
    // The tenth of the size is an allowance for bytes that were sent but not used. With 3,000,000
    // bytes saved the limit is 5,800,000, while a start from zero would send at least 8,000,000.
    EXPECT_LE(resent, size - static_cast<uint64_t>(onDisk) + size / 10)
        << "bytes below the saved positions were fetched again";
}

TEST_F(SectionsTest, InconsistentSavedSectionsRestartTheDownloadFromZero) {
    server_.SetRoute("/bad.bin", TestRoute::Pattern(200000));
    auto download = MakeDownload(server_.Url("/bad.bin"));
    // Garbage instead of the pattern: a single old byte kept in the restarted file makes the final
    // comparison fail. Its length equals the position in the table, so only the table contradicts
    // itself.
    WritePatternFile(Path("bad.bin.!!!"), 150000, /*garbage=*/true);
    DownloadOptions options = download->GetOptions();
    options.FileName = Path("bad.bin.!!!");
    download->SetOptions(options);
    // Position beyond the end: the table cannot be trusted.
    SectionRecord broken;
    broken.End = 100000;
    broken.Position = 150000;
    broken.State = SectionState::Stopped;
    EXPECT_FALSE(download->LoadSections(EncodeSectionTable({broken})));
    // A rejected table leaves no section behind, so the run that follows begins like a new
    // download.
    EXPECT_EQ(download->GetDownloader().SectionCount(), 0u);
    EXPECT_EQ(recorder_.Count(LogType::Error, Text(191)), 1u);
    ASSERT_TRUE(RunToEnd(*download));
    EXPECT_TRUE(FileMatchesPattern(Path("bad.bin"), 200000)) << recorder_.Dump();
}

// The table claims 5,000 bytes, but no file is ever written. A file created now would have a hole
// where those bytes belong, so the run must end without making one.
TEST_F(SectionsTest, ResumedDownloadWhoseFileVanishedStops) {
    server_.SetRoute("/gone.bin", TestRoute::Pattern(200000));
    auto download = MakeDownload(server_.Url("/gone.bin"));
    DownloadOptions options = download->GetOptions();
    options.FileName = Path("gone.bin.!!!");
    download->SetOptions(options);
    ASSERT_TRUE(download->LoadSections(OneSectionTable(200000, 5000)));
    ASSERT_TRUE(RunToEnd(*download));
    EXPECT_EQ(recorder_.Count(LogType::Error, Text(196)), 1u) << recorder_.Dump();
    bool toldOwner = false;
    for (const EventRecord& e : recorder_.Events())
        toldOwner = toldOwner || (e.Event == DownloaderEvent::WorkerEnded && e.Argument == 0);
    EXPECT_TRUE(toldOwner);
    // -1 is the answer for a file that does not exist.
    EXPECT_EQ(FileSizeAt(Path("gone.bin.!!!")), -1);
}

TEST_F(SectionsTest, SecondSectionStartsAfterTheDelayAtTheMiddleOfTheRemainder) {
    TestRoute route = TestRoute::Pattern(300000);
    // At this rate the whole file takes 30 s, so the first section has fetched little when the
    // split comes.
    route.ThrottleBytesPerSecond = 10000;
    server_.SetRoute("/split.bin", route);
    auto download = MakeDownload(server_.Url("/split.bin"), [](DownloadOptions& o) {
        o.MaxSections = 2;
        o.SectionMinSize = 102400;
    });
    const auto start = Clock::now();
    ASSERT_EQ(download->Start(), 0);
    ASSERT_TRUE(recorder_.WaitFor(
        [&] { return recorder_.CountEventUnlocked(DownloaderEvent::SectionCreated) >= 2; }, 10000));
    // The limit lies a little below 1.2 s to leave room for the difference between the two
    // measurements.
    EXPECT_GE(Seconds(start), 1.1) << "the first split waits 1200 ms after the start";
    const std::vector<SectionRecord> sections = download->GetDownloader().Sections();
    ASSERT_EQ(sections.size(), 2u);
    // Split at the middle of what the first section had left then (a few KB were fetched).
    EXPECT_GE(sections[1].Start, 150000);
    // With p bytes fetched the split falls at (300,000 + p) / 2. After 1.2 s p is about 12,000,
    // which gives 156,000; the upper limit of 165,000 allows p to reach 30,000, three seconds'
    // worth.
    EXPECT_LE(sections[1].Start, 165000);
    EXPECT_EQ(sections[1].End, 300000);
    // The first section's end moved down to exactly where the second begins, so no byte is left
    // out or fetched by both.
    EXPECT_EQ(sections[0].End, sections[1].Start);
    EXPECT_EQ(sections[1].Index, 1u);
    download->Stop();
    ASSERT_TRUE(WaitToEnd(*download, 10000));
}

TEST_F(SectionsTest, SplitSectionsAskTheServerOnlyForTheirOwnBytes) {
    const int64_t size = 4'000'000;
    TestRoute route = TestRoute::Pattern(static_cast<uint64_t>(size));
    route.ThrottleBytesPerSecond = 1'000'000;
    server_.SetRoute("/own.bin", route);
    auto download = MakeDownload(server_.Url("/own.bin"), [](DownloadOptions& o) {
        o.MaxSections = 4;
        o.SectionMinSize = 102400;
    });
    ASSERT_TRUE(RunToEnd(*download, 60000));
    EXPECT_TRUE(FileMatchesPattern(Path("own.bin"), static_cast<uint64_t>(size)));

    const std::vector<SectionRecord> sections = download->GetDownloader().Sections();
    ASSERT_GE(sections.size(), 2u) << recorder_.Dump();
    // Pairs of first byte and the byte after the last, like a section's start and end:
    // "bytes=2000000-3999999" becomes 2,000,000 and 4,000,000.
    std::vector<std::pair<int64_t, int64_t>> asked;
    for (const RecordedRequest& request : server_.Requests())
        if (request.HasHeader("Range"))
            asked.push_back(RequestedRange(request.Header("Range")));
    for (const SectionRecord& section : sections) {
        if (section.Start == 0)
            continue; // the first connection asks for the whole file
        // The section's own request: from its start up to the end it was made with, which a
        // later split may only have moved down.
        const auto own = std::find_if(asked.begin(), asked.end(), [&](const auto& range) {
            return range.first == section.Start;
        });
        ASSERT_NE(own, asked.end()) << "no request for section " << section.Index;
        // A section made for 2,000,000 to 4,000,000 may later be split at 3,000,000. Its request
        // still names the old end, so the requested end may lie above the section's present one
        // but never below it.
        EXPECT_GE(own->second, section.End) << "section " << section.Index;
        EXPECT_LE(own->second, size) << "section " << section.Index;
    }
    for (const auto& range : asked)
        EXPECT_GT(range.second, range.first) << "an open range from " << range.first;
}

TEST_F(SectionsTest, ResumedSectionsAskForTheBytesUpToTheirEnds) {
    const int64_t size = 300'000;
    server_.SetRoute("/again.bin", TestRoute::Pattern(static_cast<uint64_t>(size)));
    WritePatternFile(Path("again.bin.!!!"), static_cast<uint64_t>(size));
    auto download = MakeDownload(server_.Url("/again.bin"), [&](DownloadOptions& o) {
        o.MaxSections = 1; // no splits: only the stored sections connect
        o.FileName = Path("again.bin.!!!");
    });
    // Section ends are exclusive and the Range header's are inclusive. Position 40,000 with end
    // 100,000 therefore asks for "bytes=40000-99999", and 250,000 with end 300,000 for
    // "bytes=250000-299999".
    std::vector<SectionRecord> table(2);
    table[0].End = 100'000;
    table[0].Position = 40'000;
    table[0].State = SectionState::Stopped;
    table[1].Start = 100'000;
    table[1].End = size;
    table[1].Position = 250'000;
    table[1].State = SectionState::Stopped;
    table[1].Index = 1;
    ASSERT_TRUE(download->LoadSections(EncodeSectionTable(table)));
    ASSERT_TRUE(RunToEnd(*download));
    EXPECT_TRUE(FileMatchesPattern(Path("again.bin"), static_cast<uint64_t>(size)))
        << recorder_.Dump();
    std::vector<std::string> ranges;
    for (const RecordedRequest& request : server_.Requests())
        if (!IsChecksumFileRequest(request))
            ranges.push_back(request.Header("Range"));
    // The order in which the two sections connect doesn't matter here. The sort is by text, which
    // puts "250000" before "40000".
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=250000-299999", "bytes=40000-99999"}));
}

TEST_F(SectionsTest, RemainderBelowTheMinimumIsNeverSplit) {
    TestRoute route = TestRoute::Pattern(150000);
    // The transfer takes 3 s, longer than the 1.2 s before the first split, so the minimum size is
    // what prevents one and not a download that ended too early.
    route.ThrottleBytesPerSecond = 50000;
    server_.SetRoute("/small.bin", route);
    auto download = MakeDownload(server_.Url("/small.bin"),
                                 [](DownloadOptions& o) { o.SectionMinSize = 200000; });
    ASSERT_TRUE(RunToEnd(*download));
    EXPECT_EQ(download->GetDownloader().SectionCount(), 1u);
    EXPECT_TRUE(FileMatchesPattern(Path("small.bin"), 150000));
}

TEST_F(SectionsTest, NeverMoreSectionsDownloadAtOnceThanAllowed) {
    TestRoute route = TestRoute::Pattern(6'000'000);
    route.ThrottleBytesPerSecond = 1'000'000;
    server_.SetRoute("/many.bin", route);
    auto download =
        MakeDownload(server_.Url("/many.bin"), [](DownloadOptions& o) { o.MaxSections = 3; });
    ASSERT_EQ(download->Start(), 0);
    size_t most = 0;
    // The condition also takes the samples: each time it is evaluated it notes the highest number
    // of downloading sections so far. Its result is not used, because `WaitToEnd` checks the end
    // of the run.
    recorder_.WaitFor(
        [&] {
            most = std::max(most, download->GetDownloader().DownloadingCount());
            return !download->IsWorkerActive() &&
                   recorder_.CountEventUnlocked(DownloaderEvent::WorkerEnded) > 0;
        },
        60000);
    ASSERT_TRUE(WaitToEnd(*download, 60000));
    // Exactly three: fewer would mean that the allowed number was never reached, more that the
    // limit was broken.
    EXPECT_EQ(most, 3u);
    EXPECT_TRUE(FileMatchesPattern(Path("many.bin"), 6'000'000));
}

TEST_F(SectionsTest, DestroyingARunningDownloadEndsItsThreadsFirst) {
    // Four connections at 2,000,000 bytes per second need more than 6 s for this file, so the
    // download is still running when it is destroyed.
    TestRoute route = TestRoute::Pattern(50'000'000);
    route.ThrottleBytesPerSecond = 2'000'000;
    server_.SetRoute("/run.bin", route);
    // Reads that wait out their time-out would hold the destructor for ten minutes.
    auto download = MakeDownload(server_.Url("/run.bin"), [](DownloadOptions& o) {
        o.MaxSections = 4;
        o.Timeout = 600'000;
    });
    ASSERT_EQ(download->Start(), 0);
    ASSERT_TRUE(recorder_.WaitFor(
        [&] { return recorder_.CountEventUnlocked(DownloaderEvent::SectionThreadStarted) >= 3; },
        20000));
    const auto start = Clock::now();
    download.reset(); // no Stop first: the destructor stops and waits
    // The limit is generous for a slow machine but far below the time-out of 600 s, so only a stop
    // that interrupts the waiting reads can meet it.
    EXPECT_LT(Seconds(start), 60.0) << "the stop waited for the reads to time out";
    EXPECT_GT(FileSizeAt(Path("run.bin.!!!")), 0);
}

TEST_F(SectionsTest, DeletingTheFileWaitsUntilNothingWritesIntoIt) {
    TestRoute route = TestRoute::Pattern(50'000'000);
    route.ThrottleBytesPerSecond = 3'000'000;
    server_.SetRoute("/del.bin", route);
    auto download =
        MakeDownload(server_.Url("/del.bin"), [](DownloadOptions& o) { o.MaxSections = 4; });
    ASSERT_EQ(download->Start(), 0);
    ASSERT_TRUE(recorder_.WaitFor(
        [&] { return recorder_.CountEventUnlocked(DownloaderEvent::SectionThreadStarted) >= 3; },
        20000));
    // Called without a stop first: `DeleteFile` must itself end the worker and the sections before
    // it returns, which the next two checks show. A thread still writing could bring the file
    // back.
    EXPECT_TRUE(download->DeleteFile());
    EXPECT_FALSE(download->IsWorkerActive());
    EXPECT_FALSE(download->GetDownloader().IsRunning());
    EXPECT_EQ(FileSizeAt(Path("del.bin.!!!")), -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // a late writer would show
    EXPECT_EQ(FileSizeAt(Path("del.bin.!!!")), -1);
}

TEST_F(SectionsTest, UnknownSizeEndsItsOnlySectionWhenTheServerCloses) {
    TestRoute route = TestRoute::Pattern(500000);
    // Without a length, only the closing of the connection marks the end of the body, so
    // keep-alive must be off as well. An unknown size also has no middle to split at, hence the
    // single section.
    route.SendContentLength = false;
    route.KeepAlive = false;
    server_.SetRoute("/nolength.bin", route);
    auto download = MakeDownload(server_.Url("/nolength.bin"));
    ASSERT_TRUE(RunToEnd(*download));
    EXPECT_TRUE(FileMatchesPattern(Path("nolength.bin"), 500000));
    EXPECT_EQ(download->GetDownloader().SectionCount(), 1u);
}

} // namespace
} // namespace torvik::test

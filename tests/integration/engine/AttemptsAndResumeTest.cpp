// Every reconnect counts against the attempts, resumes that never leave holes or mix two
// versions of a file, the section limit of a resumed download, and what the log says at a stop
// and at the end.

#include "EngineFixture.h"
#include "engine/SectionTable.h"
#include "support/TestHttpServer.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace torvik::test {
namespace {

// A stored section record.
SectionRecord Stored(uint32_t index, int64_t start, int64_t end, int64_t position,
                     SectionState state = SectionState::Stopped) {
    // Start, End and Position are offsets in the whole file, with End one past the last byte: in a
    // file of 300000 bytes, sections 0-150000 and 150000-300000 meet without a gap. Position equal
    // to End means the section claims all its bytes.
    SectionRecord r;
    r.Index = index;
    r.Start = start;
    r.End = end;
    r.Position = position;
    r.State = state;
    return r;
}

// The parameterized suites below derive from this fixture too, so they share its helpers.
// googletest builds a new object for each test, so routes and recorded requests do not carry over
// from one test to the next, but they do add up over several runs inside one test.
class AttemptsAndResumeTest : public EngineTest {
  protected:
    // Stored sections for a partial file of the download.
    void PrepareStored(Download& download, const std::string& file,
                       const std::vector<SectionRecord>& sections) {
        // The options are copied and set again as a whole, so what the test chose in MakeDownload,
        // such as MaxSections, is kept.
        DownloadOptions options = download.GetOptions();
        options.FileName = file;
        download.SetOptions(options);
        // The records go through the encoded table, the same way in as for a saved download. A
        // failed ASSERT here leaves only this helper: the test is marked as failed, but its caller
        // goes on.
        ASSERT_TRUE(download.LoadSections(EncodeSectionTable(sections)));
    }
    static std::string ReadWhole(const std::string& path) {
        // A file that cannot be opened reads as an empty string, so a comparison with the expected
        // content fails.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    TestHttpServer server_;
};

// Answers whose head is good and whose body breaks before its first byte.
struct BrokenBodyCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must differ between the cases.
    const char* Name;
    std::string Answer;
};

// Ends with the blank line that closes the head, so whatever a case appends is read as the first
// chunk-size line.
std::string ChunkedHead() {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
           "Transfer-Encoding: chunked\r\n\r\n";
}

// WithParamInterface adds only the parameter; the test base class already comes in through the
// fixture.
class BrokenBodyTest : public AttemptsAndResumeTest,
                       public ::testing::WithParamInterface<BrokenBodyCase> {};

TEST_P(BrokenBodyTest, EveryReconnectCountsAndWaitsThePause) {
    server_.SetRoute("/broken.bin", TestRoute{.Raw = GetParam().Answer});
    for (const uint32_t attempts : {1u, 3u}) {
        SCOPED_TRACE(attempts);
        // The server and the recorder live through both rounds, so each round is judged by the
        // difference from these two counts.
        const size_t before = server_.RequestCount("/broken.bin");
        const size_t pausesBefore = recorder_.CountEvent(DownloaderEvent::Pausing);
        auto download = MakeDownload(server_.Url("/broken.bin"), [&](DownloadOptions& o) {
            o.MaxAttempts = attempts;
            o.RetriesTime = 20;
            o.MaxSections = 1;
            o.FileName = Path("broken" + std::to_string(attempts) + ".bin");
        });
        ASSERT_TRUE(RunToEnd(*download, 20000));
        // The first request, then one per attempt; a pause before every attempt but the first.
        EXPECT_EQ(server_.RequestCount("/broken.bin") - before, 1u + attempts) << recorder_.Dump();
        // With one attempt that is 2 requests and no pause, with three it is 4 requests and 2
        // pauses. The list holds no 0, for which the unsigned subtraction would wrap.
        EXPECT_EQ(recorder_.CountEvent(DownloaderEvent::Pausing) - pausesBefore, attempts - 1);
        EXPECT_TRUE(download->HasFailed());
        EXPECT_NE(download->Flags(), Download::kCompleted);
    }
}

// Eighteen hexadecimal digits exceed the sixteen that fit in 64 bits. The second answer never ends
// its chunk-size line, so no data follows. The third delivers a chunk of three bytes and the
// closing zero chunk, then sticks in a trailer line without an end.
INSTANTIATE_TEST_SUITE_P(
    Answers, BrokenBodyTest,
    ::testing::Values(
        BrokenBodyCase{"ChunkSizeOfEighteenDigits", ChunkedHead() + "FFFFFFFFFFFFFFFFFF\r\nabc"},
        BrokenBodyCase{"EndlessChunkExtension",
                       ChunkedHead() + "10;ext=" + std::string(300000, 'x')},
        BrokenBodyCase{"EndlessTrailer",
                       ChunkedHead() + "3\r\nabc\r\n0\r\nX-Trailer: " + std::string(300000, 'y')}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(AttemptsAndResumeTest, ServerWithoutRangesThatDropsOnceRestartsFromZeroInsteadOfAsking) {
    const uint64_t size = 300000;
    TestRoute route = TestRoute::Pattern(size);
    route.Ranges = RangeMode::Ignore;
    // Only the first answer is cut, at byte 100000 of 300000; the later ones can deliver the whole
    // file.
    route.DropAfterBodyBytes = 100000;
    route.DropCount = 1;
    server_.SetRoute("/norange.bin", route);
    auto download = MakeDownload(server_.Url("/norange.bin"), [](DownloadOptions& o) {
        // Without a limit on the attempts, running out of them cannot be what ends this run.
        o.MaxAttempts = kUnlimited;
        o.MaxSections = 1;
    });
    ASSERT_TRUE(RunToEnd(*download, 30000));
    EXPECT_TRUE(FileMatchesPattern(Path("norange.bin"), size)) << recorder_.Dump();
    // The cut answer, the one that showed the server cannot resume, the fresh one.
    EXPECT_EQ(server_.RequestCount("/norange.bin"), 3u) << recorder_.Dump();
    EXPECT_EQ(download->Flags(), Download::kCompleted);
}

// No answer gets past byte 100000, so the file can never be completed. If a restart from zero gave
// back the attempts already used, the download would go round until the wait in RunToEnd ran out.
TEST_F(AttemptsAndResumeTest, RestartsFromZeroOfAServerThatAlwaysDropsCountAcrossTheRestarts) {
    TestRoute route = TestRoute::Pattern(300000);
    route.Ranges = RangeMode::Ignore;
    route.DropAfterBodyBytes = 100000; // every answer
    server_.SetRoute("/norange.bin", route);
    auto download = MakeDownload(server_.Url("/norange.bin"), [](DownloadOptions& o) {
        o.MaxAttempts = 2;
        o.RetriesTime = 20;
        o.MaxSections = 1;
    });
    ASSERT_TRUE(RunToEnd(*download, 30000));
    EXPECT_TRUE(download->HasFailed()) << recorder_.Dump();
    // Bounded: the bytes up to the cut are no progress the second time they come.
    EXPECT_LE(server_.RequestCount("/norange.bin"), 8u) << recorder_.Dump();
}

// A partial file shorter than its sections say: what is missing is fetched again, no hole of
// zeros is left.
struct ShortFileCase {
    const char* Name;
    // Length of the partial file the test writes. It is less than the furthest Position among the
    // sections, which is the mismatch under test.
    uint64_t OnDisk;
    std::vector<SectionRecord> Sections;
    int64_t AskedFrom; // the first byte the cut-short section asks for again
};

class ShortFileTest : public AttemptsAndResumeTest,
                      public ::testing::WithParamInterface<ShortFileCase> {};

TEST_P(ShortFileTest, SectionsBeyondTheFilesLengthStartAgainAtIt) {
    const ShortFileCase& c = GetParam();
    const uint64_t size = 300000;
    server_.SetRoute("/cut.bin", TestRoute::Pattern(size));
    auto download =
        MakeDownload(server_.Url("/cut.bin"), [](DownloadOptions& o) { o.MaxSections = 4; });
    // The bytes on disk are the true pattern, so what is kept of them is valid in the finished
    // file. That file is then looked for under the name without the suffix.
    WritePatternFile(Path("cut.bin.!!!"), c.OnDisk);
    PrepareStored(*download, Path("cut.bin.!!!"), c.Sections);
    ASSERT_TRUE(RunToEnd(*download, 30000));
    EXPECT_TRUE(FileMatchesPattern(Path("cut.bin"), size)) << recorder_.Dump();
    // Correct content alone would also come from a download that dropped the partial file and
    // began at 0, so the requests must show where it resumed. The dash after the number keeps
    // 100000 from matching 1000000.
    bool askedFromTheLength = false;
    for (const RecordedRequest& request : server_.Requests())
        askedFromTheLength |=
            request.Header("Range").rfind("bytes=" + std::to_string(c.AskedFrom) + "-", 0) == 0;
    EXPECT_TRUE(askedFromTheLength);
}

// In the first case the position falls back from 200000 to the file's length, 120000. In the
// second, 130000 bytes cover section 0 up to its position, while section 1 begins past the end of
// the file and so goes back to its own start, 150000, not to 130000. In the third, a section
// marked Done is opened again at 100000.
INSTANTIATE_TEST_SUITE_P(
    Files, ShortFileTest,
    ::testing::Values(ShortFileCase{"OneSection", 120000, {Stored(0, 0, 300000, 200000)}, 120000},
                      ShortFileCase{
                          "SecondSectionBeyond",
                          130000,
                          {Stored(0, 0, 150000, 120000), Stored(1, 150000, 300000, 200000)},
                          150000},
                      ShortFileCase{"DoneSectionCutShort",
                                    100000,
                                    {Stored(0, 0, 150000, 150000, SectionState::Done),
                                     Stored(1, 150000, 300000, 250000)},
                                    100000}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(AttemptsAndResumeTest, ResumeWithFewerSectionsAllowedOpensNoMoreConnections) {
    const uint64_t size = 400000;
    TestRoute route = TestRoute::Pattern(size);
    route.ThrottleBytesPerSecond = 400000; // each connection takes a while
    server_.SetRoute("/four.bin", route);
    auto download =
        MakeDownload(server_.Url("/four.bin"), [](DownloadOptions& o) { o.MaxSections = 2; });
    // At full length the file covers every stored position, so none is moved back as in the
    // short-file cases. Each section has 90000 bytes left; section 1, for example, goes on from
    // 110000 to 200000.
    WritePatternFile(Path("four.bin.!!!"), size);
    std::vector<SectionRecord> stored;
    for (uint32_t i = 0; i < 4; ++i)
        stored.push_back(Stored(i, i * 100000, (i + 1) * 100000, i * 100000 + 10000));
    PrepareStored(*download, Path("four.bin.!!!"), stored);
    // Keeps the highest count seen even if events arrive on several threads. A failed exchange
    // loads the current value into seen, and the loop ends once that is no lower than this
    // thread's count.
    std::atomic<int> mostRunning{0};
    recorder_.OnEvent([&](Download& d, DownloaderEvent event, uint32_t) {
        if (event == DownloaderEvent::SectionThreadStarted) {
            const int running = d.GetDownloader().RunningCount();
            int seen = mostRunning.load();
            while (running > seen && !mostRunning.compare_exchange_weak(seen, running)) {
            }
        }
    });
    ASSERT_TRUE(RunToEnd(*download, 30000));
    // The callback refers to mostRunning, a local that is destroyed before the download and the
    // recorder, so it is removed while that local still exists.
    recorder_.OnEvent({});
    EXPECT_TRUE(FileMatchesPattern(Path("four.bin"), size)) << recorder_.Dump();
    EXPECT_LE(mostRunning.load(), 2);
    // With two allowed at a time, four starts mean that waiting sections got their turn when
    // others ended.
    EXPECT_GE(recorder_.CountEvent(DownloaderEvent::SectionThreadStarted), 4u);
}

// With equal sizes the length cannot tell the versions apart. Each version is filled with one
// letter, so a single byte left over from the first shows in the final comparison.
TEST_F(AttemptsAndResumeTest, FileChangedOnTheServerAtTheSameSizeStartsAgainInsteadOfMixing) {
    const size_t size = 300000;
    TestRoute first = TestRoute::Text(std::string(size, 'a'), "application/octet-stream");
    first.ETag = "\"v1\"";
    first.ThrottleBytesPerSecond = 100000; // the section's position moves once a second
    first.HoldFrom = 150000;
    server_.SetRoute("/v.bin", first);

    // The first run stops with some bytes on disk and the file's version kept.
    std::string table;
    {
        auto download = MakeDownload(server_.Url("/v.bin"), [&](DownloadOptions& o) {
            o.MaxSections = 1;
            o.FileName = Path("v.bin");
        });
        ASSERT_EQ(download->Start(), 0);
        ASSERT_TRUE(recorder_.WaitFor(
            [&] {
                // Some bytes must have arrived before the stop, or the second run would have
                // nothing to resume and no reason to send a range.
                SectionRecord r;
                return download->GetDownloader().SectionInfo(0, r) && r.Position > 0;
            },
            20000));
        download->Stop();
        ASSERT_TRUE(WaitToEnd(*download, 20000));
        // Saved only after the download has ended, when its position no longer moves.
        ASSERT_TRUE(download->SaveSections(table));
        EXPECT_EQ(download->GetDownloader().Validator(), "\"v1\"");
        EXPECT_EQ(table.size() % kClassicSectionRecordSize, 0u);
    }

    // The file changes on the server, at the same size; the download is loaded anew.
    TestRoute second = TestRoute::Text(std::string(size, 'b'), "application/octet-stream");
    second.ETag = "\"v2\"";
    server_.SetRoute("/v.bin", second);
    auto download = MakeDownload(server_.Url("/v.bin"), [&](DownloadOptions& o) {
        o.MaxSections = 1;
        // The new download object is pointed at the partial file by that file's own name; besides
        // the table, this file is all the test carries over from the first run.
        o.FileName = Path("v.bin.!!!");
    });
    ASSERT_TRUE(download->LoadSections(table));
    ASSERT_TRUE(RunToEnd(*download, 30000));
    EXPECT_EQ(ReadWhole(Path("v.bin")), std::string(size, 'b')) << recorder_.Dump();
    bool checked = false;
    // If-Range asks for the range only if the version still matches, and otherwise for the whole
    // new file, so the resuming request itself finds the change.
    for (const RecordedRequest& request : server_.Requests())
        checked |= request.Header("If-Range") == "\"v1\"" && request.HasHeader("Range");
    EXPECT_TRUE(checked);
    EXPECT_EQ(download->GetDownloader().Validator(), "\"v2\"");
}

TEST_F(AttemptsAndResumeTest, UsersStopWritesOneLineAndNoSectionErrors) {
    TestRoute route = TestRoute::Pattern(50'000'000);
    // Even six connections at this rate need over eight seconds for 50 MB, so the stop falls in
    // the middle of the transfer.
    route.ThrottleBytesPerSecond = 1'000'000;
    server_.SetRoute("/slow.bin", route);
    auto download =
        MakeDownload(server_.Url("/slow.bin"), [](DownloadOptions& o) { o.MaxSections = 6; });
    ASSERT_EQ(download->Start(), 0);
    ASSERT_TRUE(recorder_.WaitFor(
        [&] { return recorder_.CountEventUnlocked(DownloaderEvent::SectionThreadStarted) >= 4; },
        20000));
    // Counted before Stop, so that every line the stop causes is examined.
    const size_t before = recorder_.Lines().size();
    download->Stop();
    ASSERT_TRUE(WaitToEnd(*download, 20000));
    const std::vector<LogLine> lines = recorder_.Lines();
    // Also guards lines.back() below, which needs a line to exist.
    ASSERT_GT(lines.size(), before);
    std::string after;
    size_t errors = 0;
    for (size_t i = before; i < lines.size(); ++i) {
        after += lines[i].Text + "\n";
        errors += lines[i].Type == LogType::Error ? 1 : 0;
    }
    EXPECT_EQ(errors, 0u) << after;
    EXPECT_EQ(lines.back().Text, UserStoppedText()) << after;
    EXPECT_EQ(recorder_.Count(UserStoppedText()), 1u);
    EXPECT_FALSE(download->HasFailed());
}

TEST_F(AttemptsAndResumeTest, CompletionIsLoggedOnceAndNoSectionLineFollowsIt) {
    const uint64_t size = 16ull << 20;
    TestRoute route = TestRoute::Pattern(size);
    route.ThrottleBytesPerSecond = 4 << 20; // per connection: the splits come in time
    server_.SetRoute("/many.bin", route);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // The recorder keeps the lines of both runs; starting here leaves the first run's
        // completion line out of the second run's count.
        const size_t from = recorder_.Lines().size();
        auto download = MakeDownload(server_.Url("/many.bin"), [&](DownloadOptions& o) {
            o.MaxSections = 16;
            o.SectionMinSize = 100000;
            o.FileName = Path("many" + std::to_string(run) + ".bin");
        });
        ASSERT_TRUE(RunToEnd(*download, 60000));
        const std::vector<LogLine> lines = recorder_.Lines();
        size_t complete = 0;
        bool sectionLineAfter = false;
        for (size_t i = from; i < lines.size(); ++i) {
            // The lines are read in logged order, so a section line counts against the run only
            // once the completion line has been passed; those before it are normal.
            if (lines[i].Text == Text(182))
                ++complete;
            else if (complete > 0 && lines[i].Text.rfind("[" + Text(179), 0) == 0)
                sectionLineAfter = true;
        }
        EXPECT_EQ(complete, 1u) << recorder_.Dump();
        EXPECT_FALSE(sectionLineAfter) << recorder_.Dump();
        EXPECT_EQ(download->Flags(), Download::kCompleted);
    }
}

} // namespace
} // namespace torvik::test

// A download from start to its final file name: naming, the temporary extension, files that
// exist already, and the log and event sequences of these steps.

#include "EngineFixture.h"
#include "support/TestHttpServer.h"

#include <fcntl.h>
#include <fstream>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace torvik::test {
namespace {

// A file that cannot be opened reads as an empty string, so comparing with a non-empty text also
// proves that the file exists.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The unnamed stream is destroyed at the end of the statement, which flushes and closes it, so the
// text is in the file before the function returns. An existing file is replaced.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The server is a member of the derived class, so it is destroyed after the downloads local to a
// test body and before the fixture's recorder and folder.
class DownloadFileTest : public EngineTest {
  protected:
    TestHttpServer server_;
};

TEST_F(DownloadFileTest, WritesUnderTheTemporaryNameAndRenamesOnCompletion) {
    const uint64_t size = 3'000'000;
    server_.SetRoute("/pub/a.zip", TestRoute::Pattern(size));
    bool sawTemporaryFile = false;
    // The hook runs on the download's threads while RunToEnd waits. The flag latches, so a later
    // section start cannot clear it, and a size of 0 counts as seen because a missing file gives
    // -1.
    recorder_.OnEvent([&](Download&, DownloaderEvent event, uint32_t) {
        if (event == DownloaderEvent::SectionThreadStarted)
            sawTemporaryFile = sawTemporaryFile || FileSizeAt(Path("a.zip.!!!")) >= 0;
    });
    // The query must stay out of the local name: /pub/a.zip?x=1 is saved as a.zip.
    auto download = MakeDownload(server_.Url("/pub/a.zip?x=1"));
    ASSERT_TRUE(RunToEnd(*download));

    EXPECT_TRUE(sawTemporaryFile);
    EXPECT_TRUE(FileMatchesPattern(Path("a.zip"), size));
    EXPECT_EQ(FileSizeAt(Path("a.zip.!!!")), -1);
    // FileName began as the folder with a trailing slash; after the run the options hold the full
    // final path.
    EXPECT_EQ(download->GetOptions().FileName, Path("a.zip"));
    // Comparing the whole value also shows that no other flag is left beside kCompleted.
    EXPECT_EQ(download->Flags(), Download::kCompleted);
    EXPECT_TRUE(download->IsComplete());
    EXPECT_EQ(download->Start(), 1) << "a completed download refuses to start";

    // The steps in order: attempt, file prepared and ready, section started and done, complete.
    const std::vector<LogLine> lines = recorder_.Lines();
    // This has to be an ASSERT, because the fixed indexes below would read past the end of a
    // shorter log.
    ASSERT_GE(lines.size(), 6u) << recorder_.Dump();
    EXPECT_EQ(lines[0].Text, Text(187));
    EXPECT_EQ(lines[0].Type, LogType::Begin);
    EXPECT_EQ(lines[1].Text, Text(192));
    EXPECT_EQ(lines[2].Text, Text(159));
    EXPECT_EQ(lines[2].Type, LogType::Success);
    EXPECT_EQ(lines[3].Text, "[" + Text(179) + " 1] - " + Text(180));
    EXPECT_EQ(recorder_.Count(LogType::Done, Text(182)), 1u);
    EXPECT_EQ(lines.back().Text, Text(182));
    EXPECT_EQ(recorder_.CountEvent(DownloaderEvent::SectionCreated), 1u);
    const std::vector<EventRecord> events = recorder_.Events();
    ASSERT_FALSE(events.empty());
    // WorkerEnded with argument 1 is the report that the recorder counts and RunToEnd waits for;
    // here it must also be the last event.
    EXPECT_EQ(events.back().Event, DownloaderEvent::WorkerEnded);
    EXPECT_EQ(events.back().Argument, 1u);
}

TEST_F(DownloadFileTest, WithoutATemporaryExtensionWritesTheFinalNameDirectly) {
    server_.SetRoute("/b.bin", TestRoute::Pattern(100000));
    auto download =
        MakeDownload(server_.Url("/b.bin"), [](DownloadOptions& o) { o.AddExt.clear(); });
    ASSERT_TRUE(RunToEnd(*download));
    EXPECT_TRUE(FileMatchesPattern(Path("b.bin"), 100000));
    EXPECT_EQ(download->GetOptions().FileName, Path("b.bin"));
}

TEST_F(DownloadFileTest, EmptyRemoteFileCompletes) {
    server_.SetRoute("/empty", TestRoute::Text(""));
    auto download = MakeDownload(server_.Url("/empty"));
    ASSERT_TRUE(RunToEnd(*download));
    // Size 0 differs from -1 for a missing file, so the file must have been created although no
    // byte arrived.
    EXPECT_EQ(FileSizeAt(Path("empty")), 0);
    EXPECT_EQ(download->Flags(), Download::kCompleted);
}

// a.zip and a (1).zip are both taken, so the search has to go on to 2. The number goes before the
// extension, and both older files keep their contents.
TEST_F(DownloadFileTest, ExistingFilesGetTheNextFreeNumberWhenRenaming) {
    server_.SetRoute("/a.zip", TestRoute::Pattern(50000));
    WriteText(Path("a.zip"), "mine");
    WriteText(Path("a (1).zip"), "mine too");
    auto download = MakeDownload(server_.Url("/a.zip"), [&](DownloadOptions& o) {
        o.AddExt.clear();
        o.OnAlreadyExist = static_cast<uint32_t>(AlreadyExistChoice::Rename);
    });
    ASSERT_TRUE(RunToEnd(*download));
    EXPECT_EQ(ReadAll(Path("a.zip")), "mine");
    EXPECT_EQ(ReadAll(Path("a (1).zip")), "mine too");
    EXPECT_TRUE(FileMatchesPattern(Path("a (2).zip"), 50000));
    // The log line quotes the new name without its folder.
    EXPECT_EQ(recorder_.Count(LogType::FileAction, Text(194) + " \"a (2).zip\""), 1u)
        << recorder_.Dump();
}

// MakeDownload passes no DownloadQuestions object here, so there is nobody to ask; the result is
// the same as with Rename, q (1).bin beside the untouched q.bin.
TEST_F(DownloadFileTest, AskingWithoutADesktopRenamesAnExistingFile) {
    server_.SetRoute("/q.bin", TestRoute::Pattern(1000));
    WriteText(Path("q.bin"), "mine");
    store_.Settings.SetOnAlreadyExist(static_cast<int>(AlreadyExistChoice::Ask));
    auto download = MakeDownload(server_.Url("/q.bin"), [](DownloadOptions& o) {
        o.AddExt.clear();
        o.OnAlreadyExist = static_cast<uint32_t>(AlreadyExistChoice::Ask);
    });
    ASSERT_TRUE(RunToEnd(*download));
    EXPECT_EQ(ReadAll(Path("q.bin")), "mine");
    EXPECT_TRUE(FileMatchesPattern(Path("q (1).bin"), 1000));
}

// The three blocks share one server and one recorder, so log lines and requests add up across
// them. Each block prepares f.bin itself and checks a text of its own, which keeps its count at 1.
// RunToEnd adds one to the worker ends recorded so far, so the second block waits for the second
// end.
TEST_F(DownloadFileTest, ExistingFileIsRewrittenResumedOrStopsTheDownload) {
    const uint64_t size = 200000;
    server_.SetRoute("/f.bin", TestRoute::Pattern(size));

    { // rewrite: a longer local file is cut and written anew
        // The old file is twice as long and holds other bytes: the size check catches a missing
        // cut, and the pattern check catches old bytes left in place.
        WritePatternFile(Path("f.bin"), 400000, /*garbage=*/true);
        auto download = MakeDownload(server_.Url("/f.bin"), [](DownloadOptions& o) {
            o.AddExt.clear();
            o.OnAlreadyExist = static_cast<uint32_t>(AlreadyExistChoice::Rewrite);
        });
        ASSERT_TRUE(RunToEnd(*download));
        EXPECT_TRUE(FileMatchesPattern(Path("f.bin"), size));
        EXPECT_EQ(recorder_.Count(LogType::FileAction, Text(197)), 1u);
    }
    { // resume: the download continues after the 5000 bytes already there
        WritePatternFile(Path("f.bin"), 5000);
        // Requests of the rewrite block are already recorded, so the search below starts at this
        // index.
        const size_t before = server_.RequestCount();
        auto download = MakeDownload(server_.Url("/f.bin"), [](DownloadOptions& o) {
            o.AddExt.clear();
            o.OnAlreadyExist = static_cast<uint32_t>(AlreadyExistChoice::Resume);
        });
        ASSERT_TRUE(RunToEnd(*download, 60000));
        EXPECT_TRUE(FileMatchesPattern(Path("f.bin"), size));
        EXPECT_EQ(download->StartPosition(), 5000);
        EXPECT_EQ(recorder_.Count(LogType::FileAction, Text(198)), 1u);
        bool resumedAt5000 = false;
        const auto requests = server_.Requests();
        // Bytes 0 to 4999 are on disk, so the first one wanted is 5000. One matching request is
        // enough; its place among the new requests does not matter.
        for (size_t i = before; i < requests.size(); ++i)
            resumedAt5000 = resumedAt5000 || requests[i].Header("Range") == "bytes=5000-";
        EXPECT_TRUE(resumedAt5000);
    }
    { // stop: nothing is written and the download ends
        WriteText(Path("f.bin"), "keep me");
        auto download = MakeDownload(server_.Url("/f.bin"), [](DownloadOptions& o) {
            o.AddExt.clear();
            o.OnAlreadyExist = static_cast<uint32_t>(AlreadyExistChoice::Stop);
        });
        // RunToEnd reports that the worker ended, not that the file was completed, so it succeeds
        // for a stopped download too.
        ASSERT_TRUE(RunToEnd(*download));
        EXPECT_EQ(ReadAll(Path("f.bin")), "keep me");
        EXPECT_EQ(recorder_.Count(LogType::Error, Text(199)), 1u);
        EXPECT_NE(download->Flags(), Download::kCompleted);
    }
}

TEST_F(DownloadFileTest, CompletionNeverReplacesAFileThatAppearedMeanwhile) {
    const uint64_t size = 400000;
    TestRoute route = TestRoute::Pattern(size);
    // 400000 bytes at this rate take about a second, which leaves time for the other file to
    // appear before the final rename.
    route.ThrottleBytesPerSecond = 400000;
    server_.SetRoute("/late.iso", route);
    // Another program creates the final name while the download runs.
    recorder_.OnEvent([&](Download&, DownloaderEvent event, uint32_t) {
        if (event == DownloaderEvent::SectionThreadStarted)
            WriteText(Path("late.iso"), "someone else's");
    });
    auto download = MakeDownload(server_.Url("/late.iso"), [](DownloadOptions& o) {
        // With Stop chosen, the number in late (1).iso cannot come from the Rename choice: the
        // clash arises after the start, and the finished data still gets a free name.
        o.OnAlreadyExist = static_cast<uint32_t>(AlreadyExistChoice::Stop);
        o.MaxSections = 1;
    });
    ASSERT_TRUE(RunToEnd(*download));
    EXPECT_EQ(ReadAll(Path("late.iso")), "someone else's");
    EXPECT_TRUE(FileMatchesPattern(Path("late (1).iso"), size));
    EXPECT_EQ(download->GetOptions().FileName, Path("late (1).iso"));
}

// Makes a folder immutable (no entry can be added, removed or renamed, even by root) while it
// lives; Set() is false where the file system or the rights do not allow it.
class ImmutableFolder {
  public:
    explicit ImmutableFolder(const std::string& path) : path_(path) {}
    // Removes the flag before the fixture's temporary folder is destroyed, since entries of an
    // immutable folder cannot be deleted.
    ~ImmutableFolder() {
        if (set_)
            Change(false);
    }
    // Remembers whether the flag was set here, so that the destructor and Clear() undo nothing
    // this object did not do.
    bool Set() { return set_ = Change(true); }
    void Clear() {
        if (set_)
            set_ = !Change(false);
    }

  private:
    bool Change(bool on) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        // The kernel transfers an int for both requests, although their macros are declared with
        // long.
        int attributes = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &attributes) == 0;
        if (ok) {
            // Changes one bit of the value just read, so the folder's other attributes survive:
            // 0x80000 becomes 0x80010 and later 0x80000 again.
            attributes = on ? (attributes | FS_IMMUTABLE_FL) : (attributes & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &attributes) == 0;
        }
        ::close(fd);
        return ok;
    }
    std::string path_;
    bool set_ = false;
};

TEST_F(DownloadFileTest, FailedFinalRenameKeepsTheTemporaryNameAndIsNotComplete) {
    const std::string folder = Path("locked");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    TestRoute route = TestRoute::Pattern(300000);
    route.ThrottleBytesPerSecond = 300000;
    server_.SetRoute("/r.bin", route);
    ImmutableFolder immutable(folder);
    bool locked = false;
    recorder_.OnEvent([&](Download&, DownloaderEvent event, uint32_t) {
        // By this event the temporary file exists, so its entry is already in the folder. The flag
        // then blocks the rename but not writes into that file.
        if (event == DownloaderEvent::SectionThreadStarted && !locked)
            locked = immutable.Set();
    });
    auto download = MakeDownload(server_.Url("/r.bin"), [&](DownloadOptions& o) {
        // The trailing slash marks a folder; the file name still comes from the URL.
        o.FileName = folder + "/";
        o.MaxSections = 1;
    });
    ASSERT_TRUE(RunToEnd(*download));
    // The lock is tried during the run, so the skip can be decided only here. Without the lock the
    // rename succeeds and the expectations below do not apply.
    if (!locked)
        GTEST_SKIP() << "this file system cannot make a folder immutable here";
    EXPECT_EQ(recorder_.Count(LogType::Error, Text(205)), 1u) << recorder_.Dump();
    EXPECT_EQ(recorder_.Count(LogType::Error, Text(269)), 1u);
    EXPECT_EQ(download->GetOptions().FileName, folder + "/r.bin.!!!");
    EXPECT_NE(download->Flags(), Download::kCompleted);
    EXPECT_TRUE(FileMatchesPattern(folder + "/r.bin.!!!", 300000));

    // Started again once the folder can change, it only gives the file its name.
    immutable.Clear();
    // An unchanged count after the second run proves that no data was requested again.
    const size_t requests = server_.RequestCount("/r.bin");
    ASSERT_TRUE(RunToEnd(*download));
    EXPECT_EQ(download->Flags(), Download::kCompleted);
    EXPECT_TRUE(FileMatchesPattern(folder + "/r.bin", 300000));
    EXPECT_EQ(server_.RequestCount("/r.bin"), requests);
}

TEST_F(DownloadFileTest, NameWithoutTheProgramsExtensionIsNeverCutOnCompletion) {
    // The user named the file; the program appended nothing, so it strips nothing either.
    server_.SetRoute("/data", TestRoute::Pattern(1000));
    // This file has the name that cutting ".pdf" from report.pdf would give, so a wrong cut would
    // collide with it.
    WriteText(Path("report"), "unrelated");
    auto download = MakeDownload(server_.Url("/data"), [&](DownloadOptions& o) {
        o.FileName = Path("report.pdf");
        o.AddExt = "pdf";
    });
    ASSERT_TRUE(RunToEnd(*download));
    EXPECT_EQ(ReadAll(Path("report")), "unrelated");
    EXPECT_TRUE(FileMatchesPattern(Path("report.pdf"), 1000));
    EXPECT_EQ(download->GetOptions().FileName, Path("report.pdf"));
}

TEST_F(DownloadFileTest, UrlWithoutAFileNameIsRefused) {
    // Built directly because MakeDownload expects SetUrl to accept the URL.
    Download download(Context());
    EXPECT_EQ(download.SetUrl(server_.Url("/dir/")), InternetResult::BadUrl);
    EXPECT_EQ(download.SetUrl(server_.Url("/")), InternetResult::BadUrl);
    EXPECT_EQ(download.SetUrl(server_.Url("/dir/file")), InternetResult::Ok);
}

TEST_F(DownloadFileTest, ReservesTheWholeSizeBeforeData) {
    const uint64_t size = 10'000'000;
    TestRoute route = TestRoute::Pattern(size);
    // At this rate the data needs about five seconds, so a full-size file at the first section
    // start can come only from the reservation.
    route.ThrottleBytesPerSecond = 2'000'000;
    server_.SetRoute("/big.bin", route);
    int64_t sizeAtStart = -1;
    recorder_.OnEvent([&](Download&, DownloaderEvent event, uint32_t) {
        if (event == DownloaderEvent::SectionThreadStarted && sizeAtStart < 0)
            sizeAtStart = FileSizeAt(Path("big.bin.!!!"));
    });
    auto download = MakeDownload(server_.Url("/big.bin"), [](DownloadOptions& o) {
        o.ReserveDiskSpace = 1;
        o.MaxSections = 1;
    });
    ASSERT_EQ(download->Start(), 0);
    ASSERT_TRUE(recorder_.WaitFor(
        [&] { return recorder_.CountEventUnlocked(DownloaderEvent::SectionThreadStarted) > 0; },
        10000));
    download->Stop();
    // The recorder stores an event before it calls the hook, so the wait above can return before
    // sizeAtStart is set. It is read after the worker has been joined.
    ASSERT_TRUE(WaitToEnd(*download, 20000));
    EXPECT_EQ(sizeAtStart, static_cast<int64_t>(size));
}

TEST_F(DownloadFileTest, NoNameFromTheUrlStopsWithItsLine) {
    server_.SetRoute("/dir/?q=1", TestRoute::Pattern(10));
    // Unlike /dir/, this URL passes SetUrl because of its query, so the missing name shows up
    // during the run.
    auto download = MakeDownload(server_.Url("/dir/?q=1"));
    ASSERT_TRUE(RunToEnd(*download));
    EXPECT_EQ(recorder_.Count(LogType::Error, Text(193)), 1u) << recorder_.Dump();
    EXPECT_EQ(recorder_.Count(LogType::Error, Text(188)), 1u);
    EXPECT_TRUE(download->HasFailed());
    // Two error lines are logged, but the failure text is the one that names the cause, 193.
    EXPECT_EQ(download->FailureText(), Text(193));
}

} // namespace
} // namespace torvik::test

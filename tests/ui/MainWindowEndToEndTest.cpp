// The whole road of one download in the main window, driven as a user drives the program: a URL
// typed into "Create download" (opened from the toolbar) becomes a row that follows the
// transfer; Exit in the middle runs the close sequence, which stops the download and saves the
// list; the next start on the same desktop resumes it from the bytes on disk (the server is
// asked only for what was missing) and completes it into the group's folder without the
// temporary extension; a third start finds the list, the log and the completed state as they
// were and fetches nothing. The server is nginx, started by the test and throttled: hard until
// Exit, so that Exit always lands in the middle of the download, and less after it.
//
// Runs with the other window tests (offscreen) and, registered on its own, on a virtual X
// server with the xcb platform.

#include "ThrottledNginx.h"
#include "UiTestSupport.h"
#include "engine/Section.h"
#include "manager/DownloadManager.h"
#include "manager/GroupList.h"
#include "platform/Paths.h"
#include "support/NginxServer.h"
#include "support/TestSettingsStore.h"
#include "ui/CommandIds.h"
#include "ui/CreateDownloadDialog.h"
#include "ui/SectionsMapWidget.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <openssl/evp.h>
#include <optional>
#include <random>

namespace torvik::test {
namespace {

constexpr uint64_t kFileSize = 10 * 1024 * 1024;
constexpr int kSections = 3;
// Until Exit the server is slow: the remaining 9 MiB take more than 20 s over three sections,
// whatever the machine's load does to the close sequence. After the restart it is faster.
constexpr uint64_t kSlowRatePerConnection = 128 * 1024;
constexpr uint64_t kFastRatePerConnection = 1024 * 1024;
// Exit comes once this much is on disk.
constexpr uint64_t kDoneBeforeExit = 1024 * 1024;
constexpr int kLongWaitMs = 60000;

std::string RandomBytes(size_t size, uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i += sizeof(uint64_t)) {
        const uint64_t value = random();
        std::memcpy(bytes.data() + i, &value, std::min(sizeof value, size - i));
    }
    return bytes;
}

std::string Sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Joined(const std::vector<std::string>& cells) {
    std::string text;
    for (const std::string& cell : cells)
        text += (text.empty() ? "" : " | ") + cell;
    return text;
}

// Size, progress below 100 %, time left, working sections and a speed: a row that runs.
bool ShowsRunningTransfer(const std::vector<std::string>& cells) {
    if (cells.size() != static_cast<size_t>(kRowColumnCount))
        return false;
    const std::string& done = cells[static_cast<size_t>(RowColumn::Done)];
    const size_t percent = done.find('%');
    if (percent == std::string::npos || percent == 0)
        return false;
    const int value = std::atoi(done.substr(0, percent).c_str());
    const std::string& sections = cells[static_cast<size_t>(RowColumn::Sections)];
    const std::string& speed = cells[static_cast<size_t>(RowColumn::Speed)];
    return cells[static_cast<size_t>(RowColumn::Size)] == "10 Mb" && value > 0 && value < 100 &&
           cells[static_cast<size_t>(RowColumn::TimeLeft)].size() == 8 && !sections.empty() &&
           sections.front() >= '1' && speed.size() > 2 && speed != "0b/s" &&
           cells[static_cast<size_t>(RowColumn::Status)] == "Downloading";
}

uint64_t BytesOnDisk(const std::vector<SectionRecord>& sections) {
    uint64_t bytes = 0;
    for (const SectionRecord& section : sections)
        bytes += static_cast<uint64_t>(section.Position - section.Start);
    return bytes;
}

std::vector<ThrottledNginx::Access> ArrivedSince(const ThrottledNginx& nginx,
                                                 std::chrono::system_clock::time_point since) {
    std::vector<ThrottledNginx::Access> accesses;
    // The file's own requests: a finished download also looks for a checksum file beside it.
    const auto isChecksumFile = [](const std::string& path) {
        return path.ends_with(".sha256") || path.ends_with(".sha512");
    };
    for (ThrottledNginx::Access& access : nginx.Accesses())
        if (access.Arrived >= since && !isChecksumFile(access.Path))
            accesses.push_back(std::move(access));
    return accesses;
}

// Ends a program the way the user does: Exit, then the process goes.
void Quit(std::unique_ptr<TestProgram>& program) {
    program->Frame().RunCommand(kCmdExit);
    EXPECT_TRUE(QTest::qWaitFor([&] { return program->Frame().IsProgramClosed(); }, kLongWaitMs));
    program.reset();
}

TEST(MainWindowEndToEnd, ATypedUrlRunsResumesAfterExitAndCompletesIntoItsGroupsFolder) {
    TORVIK_SKIP_WITHOUT_NGINX();
    const auto began = std::chrono::steady_clock::now();
    TempFolder site;
    const std::string content = RandomBytes(kFileSize, 20240607);
    std::ofstream(site / "movie.avi", std::ios::binary) << content;
    ThrottledNginx nginx(site.Path(), kSlowRatePerConnection, kFastRatePerConnection);
    ASSERT_TRUE(nginx.IsRunning()) << nginx.Error();
    const std::string url = nginx.Url("/movie.avi");

    // ---- First start: type the URL, watch the row, Exit in the middle ----
    auto first = std::make_unique<TestProgram>();
    ASSERT_EQ(first->Result().Outcome, StartupOutcome::Run);
    const std::shared_ptr<TestDesktopFolders> desktop = first->SharedFolders();
    // After the first start, which filled in the connection presets.
    first->Settings().SetMaxSections(kSections);
    CMainFrame& frame = first->Frame();
    DownloadsView& view = first->Downloads();

    DialogDriver dialogs;
    QString groupShown;
    dialogs.OnDialog([&](QDialog& dialog) {
        auto* create = qobject_cast<CreateDownloadDialog*>(&dialog);
        if (!create)
            return false;
        QLineEdit* edit = create->UrlBox()->lineEdit();
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromStdString(url));
        groupShown = create->GroupBox()->currentText();
        Control<QAbstractButton>(create, CreateDownloadDialog::kOkButton)->click();
        return true;
    });
    QAction* createButton = ToolBarAction(frame, kCmdViewCreate);
    ASSERT_NE(createButton, nullptr);
    ASSERT_TRUE(createButton->isEnabled());
    createButton->trigger();
    ASSERT_TRUE(dialogs.Messages().empty()) << dialogs.Messages()[0].Text.toStdString();
    ASSERT_EQ(view.RowCount(), 1);
    EXPECT_EQ(groupShown, "Video");
    EntryRef entry = view.RowEntry(0);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->Group(), "Video");
    const int video = view.Core().Groups().FindByName("Video");
    ASSERT_GE(video, 0);
    const std::string folder = view.Core().Groups().Get(static_cast<size_t>(video))->Folder;
    EXPECT_EQ(folder.rfind(desktop->Root() + "/", 0), 0u) << folder;
    const std::string target = JoinPath(folder, "movie.avi");
    const std::string partial = target + ".!!!";
    view.SelectRows({0});

    // While it runs the row shows size, progress, time left, working sections and speed, and
    // the map knows the size.
    std::vector<std::string> cells;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            cells = view.RowCells(0);
            return ShowsRunningTransfer(cells) &&
                   view.Map()->TotalSize() == static_cast<int64_t>(kFileSize);
        },
        kLongWaitMs))
        << Joined(cells);
    EXPECT_EQ(view.RowImageOf(0), static_cast<int>(RowImage::Transferring));
    EXPECT_FALSE(view.Map()->Sections().empty());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return static_cast<uint64_t>(entry->GetDownload().GetDownloader().BytesLeft()) <=
                   kFileSize - kDoneBeforeExit;
        },
        kLongWaitMs));

    // Exit: the close sequence stops the download before the program ends.
    const size_t logLinesAtExit = entry->LogCount();
    frame.RunCommand(kCmdExit);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame.IsProgramClosed(); }, kLongWaitMs));
    EXPECT_FALSE(entry->GetDownload().IsWorkerActive());
    const std::vector<SectionRecord> saved = entry->GetDownload().GetDownloader().Sections();
    const uint64_t kept = BytesOnDisk(saved);
    EXPECT_GE(kept, kDoneBeforeExit);
    EXPECT_LT(kept, kFileSize);
    ASSERT_TRUE(std::filesystem::exists(partial));
    EXPECT_FALSE(std::filesystem::exists(target));
    {
        // What the sections count as done is on disk, byte for byte.
        const std::string onDisk = ReadFile(partial);
        for (const SectionRecord& section : saved) {
            const auto start = static_cast<size_t>(section.Start);
            const auto length = static_cast<size_t>(section.Position - section.Start);
            ASSERT_GE(onDisk.size(), start + length);
            EXPECT_TRUE(onDisk.compare(start, length, content, start, length) == 0)
                << "section " << section.Index;
        }
    }
    EXPECT_TRUE(std::filesystem::exists(first->App().WorkingFile("downloads.sav")));
    // The entry must not outlive its program.
    entry.Reset();
    first.reset();
    nginx.UseFastRate(true);
    const auto secondStart = std::chrono::system_clock::now();

    // ---- Second start on the same desktop: the download goes on where it stopped ----
    auto second = std::make_unique<TestProgram>(desktop);
    ASSERT_EQ(second->Result().Outcome, StartupOutcome::Run);
    DownloadsView& again = second->Downloads();
    ASSERT_EQ(again.RowCount(), 1);
    entry = again.RowEntry(0);
    EXPECT_GE(entry->LogCount(), logLinesAtExit);
    ASSERT_TRUE(QTest::qWaitFor([&] { return IsCompleted(entry->GetDownload()); }, kLongWaitMs));
    EXPECT_EQ(entry->GetDownload().GetOptions().FileName, target);
    EXPECT_FALSE(std::filesystem::exists(partial));
    EXPECT_EQ(Sha256(ReadFile(target)), Sha256(content));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return again.RowImageOf(0) == static_cast<int>(RowImage::Complete); }, kLongWaitMs));
    EXPECT_EQ(again.RowCells(0)[static_cast<size_t>(RowColumn::Done)], "100% [10Mb]");

    // What nginx was asked after the restart: every unfinished section from where it stopped,
    // and never a byte that was on disk already.
    std::vector<ThrottledNginx::Access> resumed;
    const auto eachSectionResumed = [&] {
        resumed = ArrivedSince(nginx, secondStart);
        for (const SectionRecord& section : saved) {
            if (section.Position >= section.End)
                continue;
            const bool asked = std::any_of(
                resumed.begin(), resumed.end(), [&](const ThrottledNginx::Access& access) {
                    return access.RangeStart() == static_cast<uint64_t>(section.Position);
                });
            if (!asked)
                return false;
        }
        return true;
    };
    EXPECT_TRUE(QTest::qWaitFor(eachSectionResumed, kLongWaitMs));
    // Each range begins in the part a saved section still lacked (and a bounded one ends
    // there too), so no byte that was on disk at Exit was asked for again.
    uint64_t fetchedAfterRestart = 0;
    for (const ThrottledNginx::Access& access : resumed) {
        SCOPED_TRACE(access.Range);
        EXPECT_EQ(access.Status, 206);
        const uint64_t start = access.RangeStart();
        const std::optional<uint64_t> last = access.RangeLast();
        const auto missing =
            std::find_if(saved.begin(), saved.end(), [start](const SectionRecord& section) {
                return start >= static_cast<uint64_t>(section.Position) &&
                       start < static_cast<uint64_t>(section.End);
            });
        ASSERT_NE(missing, saved.end()) << "the range starts in bytes that were on disk";
        // An open range ("bytes=n-") ends where the section closes its connection.
        if (last) {
            EXPECT_LT(*last, static_cast<uint64_t>(missing->End));
        }
        fetchedAfterRestart += access.BodyBytes;
    }
    const std::vector<LogRecord> completedLog = entry->Log();
    entry.Reset();
    Quit(second);

    // ---- Third start: the list, the log and the completed state are as they were ----
    const auto thirdStart = std::chrono::system_clock::now();
    auto third = std::make_unique<TestProgram>(desktop);
    ASSERT_EQ(third->Result().Outcome, StartupOutcome::Run);
    DownloadsView& last = third->Downloads();
    ASSERT_EQ(last.RowCount(), 1);
    entry = last.RowEntry(0);
    EXPECT_TRUE(IsCompleted(entry->GetDownload()));
    // Loading ran the scheduling pass already: a complete download is not started again.
    EXPECT_FALSE(entry->GetDownload().IsWorkerActive());
    EXPECT_EQ(last.RowImageOf(0), static_cast<int>(RowImage::Complete));
    EXPECT_EQ(last.RowCells(0)[static_cast<size_t>(RowColumn::Name)], "movie.avi");
    EXPECT_EQ(last.RowCells(0)[static_cast<size_t>(RowColumn::Done)], "100% [10Mb]");
    EXPECT_EQ(last.RowCells(0)[static_cast<size_t>(RowColumn::Status)], "Complete");
    const std::vector<LogRecord> log = entry->Log();
    ASSERT_EQ(log.size(), completedLog.size());
    for (size_t i = 0; i < log.size(); ++i)
        EXPECT_EQ(log[i].Text, completedLog[i].Text) << i;
    EXPECT_TRUE(last.SelectTreeItem(TreeItemKind::Completed));
    EXPECT_EQ(last.RowCount(), 1);
    EXPECT_TRUE(ArrivedSince(nginx, thirdStart).empty());
    EXPECT_EQ(Sha256(ReadFile(target)), Sha256(content));
    entry.Reset();
    Quit(third);

    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // nginx may send a little more than a section takes: a range that a later split shortened
    // runs on until the section closes its connection.
    std::printf("[ figures  ] %llu of %llu bytes kept on disk at Exit and not asked for again; "
                "%llu body bytes sent by nginx after the restart; %.1f s in all (%s)\n",
                static_cast<unsigned long long>(kept), static_cast<unsigned long long>(kFileSize),
                static_cast<unsigned long long>(fetchedAfterRestart), seconds,
                QGuiApplication::platformName().toUtf8().constData());
    RecordProperty("KeptBytes", std::to_string(kept));
    RecordProperty("FetchedAfterRestart", std::to_string(fetchedAfterRestart));
}

} // namespace
} // namespace torvik::test

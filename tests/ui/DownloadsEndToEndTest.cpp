// Whole downloads through the Downloads view: a URL typed into "Create download" becomes a row
// that follows the transfer and ends as a complete file in its group's folder; quitting in the
// middle and starting again resumes it; the list, the logs and the completed state survive.
// Servers: nginx started by the test, and our throttled test server on 127.0.0.1.

#include "DownloadsViewHarness.h"
#include "UiTestSupport.h"
#include "support/NginxServer.h"
#include "support/TestHttpServer.h"
#include "support/TestPattern.h"
#include "ui/CreateDownloadDialog.h"
#include "ui/LogList.h"
#include "ui/SectionsMapWidget.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <filesystem>
#include <fstream>

namespace torvik {
namespace {

using test::DialogDriver;
using test::DownloadsViewHarness;

constexpr int kLongWaitMs = 60000;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Types url into "Create download" as a user would and confirms it.
void TypeIntoCreateDownload(DownloadsView& view, const std::string& url) {
    DialogDriver driver;
    driver.OnDialog([&url](QDialog& dialog) {
        auto* create = qobject_cast<CreateDownloadDialog*>(&dialog);
        if (!create)
            return false;
        QLineEdit* edit = create->UrlBox()->lineEdit();
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromStdString(url));
        create->accept();
        return true;
    });
    ASSERT_TRUE(view.OnCommand(kCmdDownloadsCreate));
    ASSERT_TRUE(driver.Messages().empty()) << driver.Messages()[0].Text.toStdString();
}

bool IsPercentOfKnownSize(const std::string& done) {
    const size_t percent = done.find('%');
    if (percent == std::string::npos || percent == 0)
        return false;
    const int value = std::stoi(done.substr(0, percent));
    return value > 0 && value < 100;
}

TEST(DownloadsEndToEndTest, ATypedUrlCompletesIntoItsGroupsFolderWithoutTheTemporaryExtension) {
    TORVIK_SKIP_WITHOUT_NGINX();
    test::TempFolder site;
    const std::string content = test::PatternBytes(0, 3 * 1024 * 1024);
    std::ofstream(site / "movie.avi", std::ios::binary) << content;
    test::NginxServer nginx(site.Path());
    ASSERT_TRUE(nginx.IsRunning()) << nginx.Error();

    DownloadsViewHarness harness;
    harness.SetRefreshMs(50);
    DownloadsView& view = harness.Open();
    TypeIntoCreateDownload(view, nginx.Url("/movie.avi"));
    ASSERT_EQ(harness.Manager().Count(), 1u);
    const EntryRef entry = harness.Manager().EntryAt(0);
    EXPECT_EQ(entry->Group(), "Video");

    ASSERT_TRUE(QTest::qWaitFor([&] { return IsCompleted(entry->GetDownload()); }, kLongWaitMs));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return view.RowImageOf(0) == static_cast<int>(RowImage::Complete); }, kLongWaitMs));
    const std::string target = harness.DownloadFolder() + "/Video/movie.avi";
    EXPECT_EQ(entry->GetDownload().GetOptions().FileName, target);
    EXPECT_FALSE(std::filesystem::exists(target + ".!!!"));
    EXPECT_TRUE(ReadFile(target) == content);

    // The row's image follows the completion event at once; its texts follow at the next refresh.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.RowCells(0)[0] == "movie.avi"; }, kLongWaitMs));
    const std::vector<std::string> cells = view.RowCells(0);
    EXPECT_EQ(cells[1], "3072 Kb");
    EXPECT_EQ(cells[2], "100% [3072Kb]");
    EXPECT_EQ(cells[3], "");
    EXPECT_EQ(cells[4].substr(0, 2), "0/");
    // The log tells the story of the download.
    view.SelectRows({0});
    EXPECT_GT(view.Log()->Model().RowCount(), 2);
    harness.Close();
}

TEST(DownloadsEndToEndTest, ARunningRowFollowsTheTransferAndAQuitInTheMiddleResumes) {
    test::TestHttpServer server;
    test::TestRoute route = test::TestRoute::Pattern(3 * 1024 * 1024);
    // Slow until the quit, so that the quit always lands in the middle however loaded the
    // machine is (the rest takes more than ten seconds); fast for the resumed run.
    route.ThrottleBytesPerSecond = 64 * 1024;
    server.SetRoute("/big.bin", route);

    DownloadsViewHarness harness;
    harness.SetRefreshMs(50);
    DownloadsView& view = harness.Open();
    // After the first start, which fills in the connection presets.
    harness.Settings().SetMaxSections(3);
    TypeIntoCreateDownload(view, server.Url("/big.bin"));
    ASSERT_EQ(view.RowCount(), 1);
    view.SelectRows({0});

    // While it runs the row shows size, progress, speed, time left and working sections.
    std::vector<std::string> cells;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            cells = view.RowCells(0);
            return cells[1] == "3072 Kb" && IsPercentOfKnownSize(cells[2]) && cells[5].size() > 2 &&
                   cells[5] != "0b/s" && cells[3].size() == 8 && cells[4].front() >= '1' &&
                   view.Map()->TotalSize() == 3 * 1024 * 1024;
        },
        kLongWaitMs))
        << cells[1] << " | " << cells[2] << " | " << cells[3] << " | " << cells[4] << " | "
        << cells[5];
    EXPECT_EQ(view.RowImageOf(0), static_cast<int>(RowImage::Transferring));
    EXPECT_FALSE(view.Map()->Sections().empty());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return harness.Manager().EntryAt(0)->GetDownload().GetDownloader().BytesLeft() <
                   3 * 1024 * 1024 - 384 * 1024;
        },
        kLongWaitMs));

    // Quit in the middle.
    const size_t logLines = harness.Manager().EntryAt(0)->LogCount();
    harness.Close();
    server.ModifyRoute("/big.bin",
                       [](test::TestRoute& big) { big.ThrottleBytesPerSecond = 1024 * 1024; });
    const std::string partial = harness.DownloadFolder() + "/big.bin.!!!";
    ASSERT_TRUE(std::filesystem::exists(partial));
    const size_t requestsBefore = server.RequestCount("/big.bin");

    // Start again: the download is in the list with its log and goes on where it stopped.
    DownloadsView& again = harness.Open();
    ASSERT_EQ(harness.Manager().Count(), 1u);
    const EntryRef entry = harness.Manager().EntryAt(0);
    EXPECT_GE(entry->LogCount(), logLines);
    ASSERT_TRUE(QTest::qWaitFor([&] { return IsCompleted(entry->GetDownload()); }, kLongWaitMs));
    bool resumed = false;
    const std::vector<test::RecordedRequest> requests = server.Requests();
    for (size_t i = requestsBefore; i < requests.size(); ++i) {
        const std::string range = requests[i].Header("Range");
        if (!range.empty() && range != "bytes=0-")
            resumed = true;
    }
    EXPECT_TRUE(resumed);
    const std::string target = harness.DownloadFolder() + "/big.bin";
    const std::string data = ReadFile(target);
    ASSERT_EQ(data.size(), 3u * 1024 * 1024);
    EXPECT_TRUE(test::MatchesPattern(0, data.data(), data.size()));
    EXPECT_FALSE(std::filesystem::exists(partial));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return again.RowImageOf(0) == static_cast<int>(RowImage::Complete); }, kLongWaitMs));
    const size_t completedLog = entry->LogCount();

    // Once more: the completed download stays completed and is not fetched again.
    harness.Close();
    const size_t requestsDone = server.RequestCount("/big.bin");
    DownloadsView& third = harness.Open();
    ASSERT_EQ(harness.Manager().Count(), 1u);
    EXPECT_TRUE(IsCompleted(harness.Manager().EntryAt(0)->GetDownload()));
    EXPECT_EQ(third.RowImageOf(0), static_cast<int>(RowImage::Complete));
    EXPECT_EQ(third.RowCells(0)[2], "100% [3072Kb]");
    EXPECT_EQ(harness.Manager().EntryAt(0)->LogCount(), completedLog);
    // Loading ran the scheduling pass already: a complete download refuses to start.
    EXPECT_FALSE(harness.Manager().EntryAt(0)->GetDownload().IsWorkerActive());
    EXPECT_EQ(server.RequestCount("/big.bin"), requestsDone);
    EXPECT_TRUE(third.SelectTreeItem(TreeItemKind::Completed));
    EXPECT_EQ(third.RowCount(), 1);
    harness.Close();
}

} // namespace
} // namespace torvik

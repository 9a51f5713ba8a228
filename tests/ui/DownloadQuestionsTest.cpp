// The questions a running download asks (the local file exists, the size changed) are shown on
// the UI thread while the download's thread waits; "Don't ask me again" is kept in the download
// and in the settings, and stopping the download closes its open question.

#include "DownloadsViewHarness.h"
#include "UiTestSupport.h"
#include "support/TestHttpServer.h"
#include "support/TestPattern.h"
#include "ui/AskUserDialog.h"
#include "ui/DesktopDownloadQuestions.h"

#include <QCheckBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace torvik {
namespace {

using test::DialogDriver;
using test::DownloadsViewHarness;

// Upper bound for waits on a download's thread; a wait ends as soon as its condition holds.
constexpr int kLongWaitMs = 60000;

// A file that cannot be opened reads as an empty string, so a missing file fails the content
// checks instead of stopping the test.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets up a collision: the server offers 64 KiB as exists.bin, the download folder already holds
// an exists.bin with the text "old", and the setting says to ask. StartDownload then adds a
// download that is to end under that same name.
class DownloadQuestionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        route_ = test::TestRoute::Pattern(64 * 1024);
        server_.SetRoute("/exists.bin", route_);
        harness_.Settings().SetOnAlreadyExist(0); // ask
        harness_.Open();
        std::ofstream(Existing()) << "old";
    }

    std::string Existing() const { return harness_.DownloadFolder() + "/exists.bin"; }

    EntryRef StartDownload() {
        EntryTemplate entry;
        entry.DownloadObject = std::make_unique<Download>(harness_.View().Core().Context());
        EXPECT_EQ(entry.DownloadObject->SetUrl(server_.Url("/exists.bin")), InternetResult::Ok);
        DownloadOptions options = entry.DownloadObject->GetOptions();
        // The trailing slash gives only the folder; the file name is then taken from the URL.
        options.FileName = harness_.DownloadFolder() + "/";
        entry.DownloadObject->SetOptions(options);
        // Makes the manager start the download when it is added, so no separate start call
        // follows.
        entry.StartFlag = 1;
        std::vector<EntryTemplate> templates;
        templates.push_back(std::move(entry));
        const std::vector<uint32_t> ids =
            harness_.Manager().AddDownloads(std::move(templates), std::nullopt);
        EXPECT_EQ(ids.size(), 1u);
        return ids.empty() ? EntryRef() : harness_.Manager().FindDownload(ids.front());
    }

    test::TestHttpServer server_;
    test::TestRoute route_;
    // Declared last and therefore destroyed first, so the server is still there while the harness
    // and its downloads go away.
    DownloadsViewHarness harness_;
};

// Answers the question with Rename and "Don't ask me again". The old file must stay as it was, the
// data must land in "exists (1).bin", and the choice must be stored twice: in the download's own
// options and, as 2, in the settings.
TEST_F(DownloadQuestionsTest, AnExistingFileIsAskedAboutAndDontAskAgainIsKept) {
    DialogDriver driver;
    bool onUiThread = false;
    int dialogId = 0;
    driver.OnDialog([&](QDialog& dialog) {
        auto* ask = qobject_cast<AskUserDialog*>(&dialog);
        if (!ask)
            return false;
        onUiThread = QThread::currentThread() == qApp->thread();
        dialogId = ask->DialogId();
        // Asked as the finished file takes its name: only rewriting or another name remain.
        EXPECT_FALSE(ask->ButtonFor(3)->isEnabled());
        EXPECT_FALSE(ask->ButtonFor(4)->isEnabled());
        // The box has to be ticked before the button is clicked, because the click answers the
        // question.
        ask->DontAskBox()->setChecked(true);
        ask->ButtonFor(2)->click(); // Rename
        return true;
    });
    const EntryRef entry = StartDownload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return IsCompleted(entry->GetDownload()); }, kLongWaitMs));
    EXPECT_TRUE(onUiThread);
    EXPECT_EQ(dialogId, kAskFileExistsDialog);
    EXPECT_EQ(ReadFile(Existing()), "old");
    const std::string renamed = harness_.DownloadFolder() + "/exists (1).bin";
    const std::string data = ReadFile(renamed);
    EXPECT_EQ(data.size(), 64u * 1024);
    EXPECT_TRUE(test::MatchesPattern(0, data.data(), data.size()));
    EXPECT_EQ(entry->GetDownload().GetOptions().OnAlreadyExist,
              static_cast<uint32_t>(AlreadyExistChoice::Rename));
    EXPECT_EQ(harness_.Settings().OnAlreadyExist(), 2);
}

TEST_F(DownloadQuestionsTest, StoppingADownloadClosesItsOpenQuestion) {
    // A partial file of that name: the question comes while the download prepares its file.
    const std::string partial = Existing() + ".!!!";
    std::ofstream(partial) << "someone's partial file";
    DialogDriver driver;
    bool resumeOffered = false;
    bool asked = false;
    // Becomes null by itself when the dialog is destroyed, which is how the wait below sees that
    // the question was closed.
    QPointer<QDialog> open;
    // The handler captures this by reference, because it gets its value only after the handler has
    // been registered.
    EntryRef entry;
    driver.OnDialog([&](QDialog& dialog) {
        auto* ask = qobject_cast<AskUserDialog*>(&dialog);
        if (!ask)
            return false;
        open = ask;
        asked = true;
        resumeOffered = ask->ButtonFor(3)->isEnabled();
        // Leave the question unanswered and stop the download instead.
        QTimer::singleShot(0, [&] { harness_.Manager().StopDownloads({entry}, true); });
        return true;
    });
    entry = StartDownload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked; }, kLongWaitMs));
    // Waits for the dialog to go and for the worker to end; before that the download could still
    // touch the files checked below.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return open.isNull() && !entry->GetDownload().IsWorkerActive(); }, kLongWaitMs));
    EXPECT_TRUE(resumeOffered);
    EXPECT_EQ(ReadFile(partial), "someone's partial file");
    EXPECT_EQ(ReadFile(Existing()), "old");
    EXPECT_FALSE(std::filesystem::exists(harness_.DownloadFolder() + "/exists (1).bin"));
    EXPECT_FALSE(IsCompleted(entry->GetDownload()));
    EXPECT_EQ(harness_.View().Core().Questions().OpenQuestionCount(), 0u);
    // The settings still say "ask".
    EXPECT_EQ(harness_.Settings().OnAlreadyExist(), 0);
}

TEST_F(DownloadQuestionsTest, ASizeChangeIsAnsweredFromAnotherThreadWithoutBlockingTheUi) {
    Download download(harness_.View().Core().Context());
    ASSERT_EQ(download.SetUrl("http://127.0.0.1:9/file.bin"), InternetResult::Ok);
    DialogDriver driver;
    QString title;
    driver.OnDialog([&](QDialog& dialog) {
        auto* ask = qobject_cast<AskUserDialog*>(&dialog);
        if (!ask || ask->DialogId() != kAskSizeChangedDialog)
            return false;
        title = ask->windowTitle();
        ask->ButtonFor(2)->click(); // Adjust
        return true;
    });
    std::atomic<bool> answered{false};
    SizeChangeAnswer answer;
    std::thread asker([&] {
        answer = harness_.View().Core().Questions().AskSizeChanged(download,
                                                                   "http://127.0.0.1:9/file.bin");
        answered = true;
    });
    const bool done = QTest::qWaitFor([&] { return answered.load(); }, kLongWaitMs);
    asker.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(answer.Choice, SizeChangeChoice::Adjust);
    EXPECT_FALSE(answer.DontAskAgain);
    EXPECT_EQ(title, QStringLiteral("Please choose"));
}

} // namespace
} // namespace torvik

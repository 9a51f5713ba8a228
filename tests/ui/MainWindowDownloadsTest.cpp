// The Downloads view inside the main window, as the program runs it: the first start makes the
// groups, "Save all" and the manager's autosave write the downloads list, and the window's
// toolbar, keys and routed commands reach the view (create, start, stop, properties, delete, the
// defaults editor), while "Schedule download" waits for the scheduler. The downloads here talk
// to a test server that never answers; whole transfers are in MainWindowEndToEndTest.cpp.

#include "UiTestSupport.h"
#include "manager/DownloadManager.h"
#include "manager/GroupList.h"
#include "support/TestHttpServer.h"
#include "ui/AskUserDialog.h"
#include "ui/CDownloadPropertiesSheet.h"
#include "ui/CommandIds.h"
#include "ui/CreateDownloadDialog.h"
#include "ui/DownloadPropertiesPages.h"
#include "ui/UiText.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace torvik::test {
namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Answers "Create download" with url and the start mode, and confirms it with OK.
DialogDriver::Handler FillCreateDownload(const std::string& url, StartMode mode) {
    return [url, mode](QDialog& dialog) {
        auto* create = qobject_cast<CreateDownloadDialog*>(&dialog);
        if (!create)
            return false;
        QLineEdit* edit = create->UrlBox()->lineEdit();
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromStdString(url));
        create->StartButton(mode)->click();
        Control<QAbstractButton>(create, CreateDownloadDialog::kOkButton)->click();
        return true;
    };
}

// Notes the class of the dialog that came up; the driver cancels it.
DialogDriver::Handler NoteDialog(std::vector<std::string>& seen) {
    return [&seen](QDialog& dialog) {
        seen.emplace_back(dialog.metaObject()->className());
        return false;
    };
}

TEST(MainWindowDownloads, TheFirstStartMakesTheGroupsAndSaveAllWritesTheDownloadsList) {
    TestProgram program;
    ASSERT_EQ(program.Result().Outcome, StartupOutcome::Run);
    DownloadsView& view = program.Downloads();
    ASSERT_TRUE(view.IsOpen());
    // The default groups are in the settings from the first start on, with folders below the
    // user's download folder.
    EXPECT_TRUE(program.Settings().SectionExists(kGroupsSection));
    const int video = view.Core().Groups().FindByName("Video");
    ASSERT_GE(video, 0);
    const std::string home = program.Folders().Root() + "/home/";
    EXPECT_EQ(view.Core().Groups().Get(static_cast<size_t>(video))->Folder.rfind(home, 0), 0u);

    DialogDriver dialogs;
    dialogs.OnDialog(
        FillCreateDownload("http://127.0.0.1:9/saved-by-save-all.zip", StartMode::Manually));
    program.Frame().RunCommand(kCmdCreateDownload);
    ASSERT_EQ(view.Core().Manager().Count(), 1u);

    const std::string list = program.App().WorkingFile("downloads.sav");
    std::error_code ignored;
    std::filesystem::remove(list, ignored);
    program.Frame().RunCommand(kCmdSaveAll);
    EXPECT_NE(ReadFile(list).find("saved-by-save-all.zip"), std::string::npos);
}

TEST(MainWindowDownloads, TheManagersAutosaveRunsSaveAllOfTheWholeWindow) {
    TestProgram program({}, [](SettingsStore& settings) { settings.SetAutosave(1000); });
    ASSERT_EQ(program.Result().Outcome, StartupOutcome::Run);
    const std::string list = program.App().WorkingFile("downloads.sav");
    std::error_code ignored;
    std::filesystem::remove(list, ignored);
    ASSERT_FALSE(program.Settings().RestoreWindowPlacement("MainFrm").has_value());
    // Only "Save all" stores the window's placement: the manager posted it after its own save.
    QTRY_VERIFY_WITH_TIMEOUT(program.Settings().RestoreWindowPlacement("MainFrm").has_value(),
                             20000);
    EXPECT_TRUE(std::filesystem::exists(list));
}

TEST(MainWindowDownloads, TheWindowsToolbarKeysAndCommandsReachTheDownloadsView) {
    TestHttpServer server;
    TestRoute silent;
    silent.Silent = true;
    server.SetRoute("/never.zip", silent);
    TestProgram program;
    ASSERT_EQ(program.Result().Outcome, StartupOutcome::Run);
    CMainFrame& frame = program.Frame();
    DownloadsView& view = program.Downloads();
    const LanguageTable& language = program.App().Language();
    ASSERT_TRUE(program.Activate());

    // The view's buttons on the window's toolbar, with the view's tips.
    const struct {
        int Command;
        int Tip;
        bool Enabled;
    } buttons[] = {{kCmdViewCreate, 44, true},
                   {kCmdViewStart, 45, false},
                   {kCmdViewStop, 46, false},
                   {kCmdViewSchedule, 47, false}};
    for (const auto& button : buttons) {
        SCOPED_TRACE(button.Command);
        QAction* action = ToolBarAction(frame, button.Command);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->toolTip(), PlainText(language, button.Tip));
        EXPECT_EQ(action->isEnabled(), button.Enabled);
    }

    DialogDriver dialogs;
    std::vector<std::string> seen;
    // Insert is the window's "Create new download"; the toolbar button opens the same dialog.
    dialogs.OnDialog(FillCreateDownload(server.Url("/never.zip"), StartMode::Manually));
    QTest::keyClick(&frame, Qt::Key_Insert);
    ASSERT_EQ(view.RowCount(), 1);
    const EntryRef entry = view.RowEntry(0);
    EXPECT_EQ(entry->StartFlag(), 0u);
    EXPECT_FALSE(entry->GetDownload().IsWorkerActive());
    dialogs.OnDialog(NoteDialog(seen));
    ToolBarAction(frame, kCmdViewCreate)->trigger();
    EXPECT_EQ(seen, std::vector<std::string>{"torvik::CreateDownloadDialog"});
    EXPECT_EQ(view.RowCount(), 1);

    // Start and stop from the toolbar, for the selected row.
    view.SelectRows({0});
    frame.UpdateCommandStates();
    EXPECT_TRUE(ToolBarAction(frame, kCmdViewStart)->isEnabled());
    EXPECT_FALSE(ToolBarAction(frame, kCmdViewStop)->isEnabled());
    // The Scheduler view takes "schedule download" for the selection.
    EXPECT_TRUE(ToolBarAction(frame, kCmdViewSchedule)->isEnabled());
    ToolBarAction(frame, kCmdViewStart)->trigger();
    QTRY_VERIFY(entry->GetDownload().IsWorkerActive());
    EXPECT_TRUE(server.WaitForRequests(1, 10000));
    frame.UpdateCommandStates();
    EXPECT_FALSE(ToolBarAction(frame, kCmdViewStart)->isEnabled());
    ASSERT_TRUE(ToolBarAction(frame, kCmdViewStop)->isEnabled());
    ToolBarAction(frame, kCmdViewStop)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!entry->GetDownload().IsWorkerActive(), 10000);

    // The list's commands as the window routes them, and Ctrl+E, the defaults editor.
    seen.clear();
    dialogs.OnDialog(NoteDialog(seen));
    frame.RunCommand(kCmdDownloadsProperties);
    QString defaultsTitle;
    dialogs.OnDialog([&defaultsTitle](QDialog& dialog) {
        auto* sheet = qobject_cast<CDownloadPropertiesSheet*>(&dialog);
        if (!sheet)
            return false;
        defaultsTitle = sheet->windowTitle();
        auto* sections = Control<QLineEdit>(sheet->Page(PropertyPage::Connection),
                                            connection_page::kMaxSectionsBox);
        sections->clear();
        QTest::keyClicks(sections, QStringLiteral("4"));
        sheet->accept();
        return true;
    });
    // Back to the window after the sheet, so that the shortcut reaches it.
    ASSERT_TRUE(program.Activate());
    QTest::keyClick(&frame, Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(seen, std::vector<std::string>{"torvik::CDownloadPropertiesSheet"});
    EXPECT_EQ(defaultsTitle, QStringLiteral("Default settings for download"));
    EXPECT_EQ(program.Settings().MaxSections(), 4);

    dialogs.OnDialog([](QDialog& dialog) {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        if (!box || !box->button(QMessageBox::Yes))
            return false;
        box->button(QMessageBox::Yes)->click();
        return true;
    });
    dialogs.OnDialog([](QDialog& dialog) {
        auto* ask = qobject_cast<AskUserDialog*>(&dialog);
        if (!ask || !ask->ButtonFor(1))
            return false;
        ask->ButtonFor(1)->click(); // keep the file
        return true;
    });
    frame.RunCommand(kCmdDownloadsDelete);
    EXPECT_EQ(view.RowCount(), 0);
    EXPECT_EQ(view.Core().Manager().Count(), 0u);
}

} // namespace
} // namespace torvik::test

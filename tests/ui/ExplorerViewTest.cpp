// The site explorer view in the main window: an address typed and Go lists a real FTP server,
// a folder opens with a double click and ".." goes back, and a selected folder tree goes
// through "Please wait" into "Create downloads", whose downloads complete below the folder.

#include "ui/ExplorerView.h"

#include "UiTestSupport.h"
#include "support/TestFtpServer.h"
#include "support/VsftpdServer.h"
#include "ui/ColouredList.h"
#include "ui/CreateDownloadsDialog.h"
#include "ui/LogList.h"
#include "ui/WaitDialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>

namespace torvik::test {
namespace {

// Drives the site explorer view through its widgets against FTP servers on the loopback address.
// Each test starts its server first, then the program, brings the explorer view to the front and
// enters the server's address. Listings and downloads finish while the event loop runs, so the
// tests poll with qWaitFor, at most kWaitMs for each wait, until RowOf finds a name or ReadAll
// finds a content. Dialog handlers are registered with the DialogDriver before the action that
// opens the dialog, and they leave their findings in locals that are checked afterwards.
constexpr int kWaitMs = 30000;

// Compares the first cell exactly and returns the first match, or -1 when the name is not listed,
// which is what the waits poll for. A row number holds only until the list is filled again.
int RowOf(ColouredList& list, const QString& name) {
    for (int row = 0; row < list.Model().RowCount(); ++row)
        if (list.Model().Row(row).Cells.at(0) == name)
            return row;
    return -1;
}

// A file that is missing or cannot be opened reads as an empty string, so a wait can call this
// before the download has created the file.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ExplorerView, ListsOpensAndCollectsATreeIntoDownloads) {
    if (!VsftpdServer::IsAvailable())
        GTEST_SKIP() << "vsftpd is not installed";
    VsftpdServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.WriteFile("tree/a.txt", "alpha"));
    ASSERT_TRUE(server.WriteFile("tree/sub/b.txt", "bravo"));
    ASSERT_TRUE(server.WriteFile("readme.txt", "top"));
    const std::string base = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/";

    TestProgram program({}, [](SettingsStore& settings) { settings.SetHFEFPM(1); });
    ASSERT_EQ(program.Result().Outcome, StartupOutcome::Run);
    CMainFrame& frame = program.Frame();
    frame.SetActiveView(kSiteExplorerView);
    // The cast to a reference throws if the view has another type, so the test fails here and not
    // at a later use.
    auto& view = dynamic_cast<ExplorerView&>(frame.View(kSiteExplorerView));
    ColouredList& files = *view.FileList();

    // ---- Type the address (without the trailing "/"), Go ----
    QLineEdit* address = view.AddressBox()->lineEdit();
    // Typing replaces the selection, so nothing that already stood in the box stays in front of
    // the address.
    address->selectAll();
    QTest::keyClicks(address, QString::fromStdString(base.substr(0, base.size() - 1)));
    QTest::mouseClick(view.AddressBox()->parentWidget()->findChild<QToolButton*>("explorerGo"),
                      Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return RowOf(files, "tree") >= 0; }, kWaitMs));
    EXPECT_EQ(RowOf(files, "tree"), 0); // folders first, no ".." at the root
    // By name alone "readme.txt" would stand before "tree", so these two rows show that folders
    // are sorted ahead of files.
    EXPECT_EQ(RowOf(files, "readme.txt"), 1);
    EXPECT_GT(view.Log()->Model().RowCount(), 0);
    // The address was typed without its last "/", so equality with base shows that the history
    // keeps the completed form.
    EXPECT_EQ(program.App().Histories().ExplorerAddressHistory.Item(0), base);

    // ---- Double click the folder, then ".." ----
    QWidget* top = files.window();
    // The clicks go to the top-level window's handle, so the centre of the cell is mapped from
    // viewport to window coordinates. Qt then finds the widget under the point, as it does for a
    // real mouse.
    const QPoint cell =
        files.viewport()->mapTo(top, files.visualRect(files.Model().index(0, 0)).center());
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(top->windowHandle(), Qt::LeftButton, {}, cell);
    // "a.txt" exists only inside the folder, so finding it proves that the new listing has
    // replaced the root's.
    ASSERT_TRUE(QTest::qWaitFor([&] { return RowOf(files, "a.txt") >= 0; }, kWaitMs));
    EXPECT_EQ(RowOf(files, ".."), 0);
    EXPECT_EQ(RowOf(files, "sub"), 1);
    // Row 0 was just checked to be "..", so this goes up through the command, where the step down
    // used the mouse.
    view.SelectRows({0});
    ASSERT_TRUE(view.OnCommand(ExplorerView::kCmdOpen));
    ASSERT_TRUE(QTest::qWaitFor([&] { return RowOf(files, "readme.txt") >= 0; }, kWaitMs));

    // ---- Select the tree, Download: "Please wait", then "Create downloads" ----
    const std::string folder = program.Folders().Root() + "/collected";
    DialogDriver dialogs;
    int waitDialogs = 0;
    dialogs.OnDialog([&](QDialog& dialog) {
        if (qobject_cast<WaitDialog*>(&dialog) == nullptr)
            return false;
        // The handler only counts and does not close the dialog.
        ++waitDialogs; // it closes by itself when the collection is done
        return true;
    });
    dialogs.OnDialog([&](QDialog& dialog) {
        auto* create = qobject_cast<CreateDownloadsDialog*>(&dialog);
        if (create == nullptr)
            return false;
        create->FolderBox()->setEditText(QString::fromStdString(folder));
        create->accept();
        return true;
    });
    // The row is looked up again because the list has been refilled since "tree" was last seen.
    view.SelectRows({RowOf(files, "tree")});
    ASSERT_TRUE(view.OnCommand(ExplorerView::kCmdDownload));
    // Compared as soon as the command returns, so the collection must have run inside OnCommand.
    EXPECT_EQ(waitDialogs, 1);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Comparing contents keeps the wait going while a file is absent or only partly
            // written.
            return ReadAll(folder + "/tree/a.txt") == "alpha" &&
                   ReadAll(folder + "/tree/sub/b.txt") == "bravo";
        },
        kWaitMs))
        << "the collected downloads did not complete";
    // "readme.txt" lies beside the selected folder, so it must not have been collected.
    EXPECT_FALSE(std::filesystem::exists(folder + "/readme.txt"));
    // The list shows the folder the selection was made in again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return RowOf(files, "readme.txt") >= 0; }, kWaitMs));
}

// The typed address carries no user name, so the server's refusal has to bring up the dialog.
// "inside.txt" can be listed only after the login given there is accepted.
TEST(ExplorerView, ARefusedLoginAsksWithTheLoginDialog) {
    TestFtpServer server;
    ASSERT_TRUE(server.Start());
    server.RequireLogin("carol", "pw");
    server.AddFile("/inside.txt", "in");
    TestProgram program;
    ASSERT_EQ(program.Result().Outcome, StartupOutcome::Run);
    CMainFrame& frame = program.Frame();
    frame.SetActiveView(kSiteExplorerView);
    auto& view = dynamic_cast<ExplorerView&>(frame.View(kSiteExplorerView));
    DialogDriver dialogs;
    QString title;
    dialogs.OnDialog([&](QDialog& dialog) {
        if (dialog.objectName() != "explorerLogin")
            return false;
        // Copied out because the title is checked after the dialog has been answered.
        title = dialog.windowTitle();
        auto* user = dialog.findChild<QLineEdit*>("loginUser");
        auto* password = dialog.findChild<QLineEdit*>("loginPassword");
        QTest::keyClicks(user, "carol");
        QTest::keyClicks(password, "pw");
        // Return in the password field has to accept the dialog, with no click on a button.
        QTest::keyClick(password, Qt::Key_Return);
        return true;
    });
    QLineEdit* address = view.AddressBox()->lineEdit();
    address->selectAll();
    QTest::keyClicks(address, QString("ftp://127.0.0.1:%1/").arg(server.Port()));
    // This test starts the listing with Return in the address box, where the first one clicks Go.
    QTest::keyClick(address, Qt::Key_Return);
    ColouredList& files = *view.FileList();
    ASSERT_TRUE(QTest::qWaitFor([&] { return RowOf(files, "inside.txt") >= 0; }, kWaitMs));
    EXPECT_TRUE(title.contains(QString("127.0.0.1:%1").arg(server.Port()))) << title.toStdString();
    EXPECT_EQ(view.Engine().LoginInUse().UserName, "carol");
    // The login never reaches the address box or its history.
    EXPECT_FALSE(view.AddressBox()->currentText().contains("pw"));
}

} // namespace
} // namespace torvik::test

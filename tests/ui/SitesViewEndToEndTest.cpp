// The Sites view in the real main window, driven by keys and clicks as a user does: Ctrl+I and
// a full FTP URL make a site of only its host with the URL's login; renaming a site onto
// another one (other letter case, "www.") is refused with 559; a site marked temporary from
// the view's menu is shown as such and left out of "sites.sav".

#include "UiTestSupport.h"
#include "connectivity/SiteManager.h"
#include "ui/CSitesSheet.h"
#include "ui/ColouredList.h"
#include "ui/CommandIds.h"
#include "ui/SitesView.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <fstream>

namespace torvik::test {
namespace {

constexpr int kWaitMs = 20000;

CSitesPage* SitePageOf(QDialog& dialog) {
    return dialog.findChild<CSitesPage*>();
}

int RowOf(ColouredList& list, const QString& name) {
    for (int row = 0; row < list.Model().RowCount(); ++row)
        if (list.Model().Row(row).Cells.at(0) == name)
            return row;
    return -1;
}

void ClickRow(ColouredList& list, int row, Qt::MouseButton button = Qt::LeftButton) {
    // Through the window, as the window system delivers it (a right click then also makes the
    // context menu event).
    const QRect cell = list.visualRect(list.Model().index(row, 0));
    QWidget* top = list.window();
    QTest::mouseClick(top->windowHandle(), button, {}, list.viewport()->mapTo(top, cell.center()));
}

TEST(SitesViewEndToEnd, AddRenameAndTemporarySitesByKeysAndClicks) {
    TestProgram program;
    ASSERT_EQ(program.Result().Outcome, StartupOutcome::Run);
    CMainFrame& frame = program.Frame();
    SiteManager& sites = program.Downloads().Core().Sites();
    SiteRecord mirror;
    mirror.Name = "mirror.example.org";
    sites.AddSite(mirror);
    frame.SetActiveView(kSitesView);
    auto& view = dynamic_cast<SitesView&>(frame.View(kSitesView));
    ColouredList& list = *view.List();
    ASSERT_TRUE(program.Activate());
    ASSERT_TRUE(QTest::qWaitFor([&] { return RowOf(list, "mirror.example.org") >= 0; }, kWaitMs));

    DialogDriver dialogs;
    // ---- Ctrl+I, a full FTP URL as the name, Enter ----
    dialogs.OnDialog([](QDialog& dialog) {
        CSitesPage* page = SitePageOf(dialog);
        if (page == nullptr)
            return false;
        page->NameBox()->lineEdit()->selectAll();
        QTest::keyClicks(page->NameBox()->lineEdit(),
                         "ftp://anna:s3cret@files.example.net:2121/pub/dir/file.zip");
        QTest::keyClick(page->NameBox()->lineEdit(), Qt::Key_Return);
        return true;
    });
    QTest::keyClick(list.window(), Qt::Key_I, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return RowOf(list, "files.example.net") >= 0; }, kWaitMs));
    const std::optional<SiteRecord> added = sites.FindSite("files.example.net");
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(added->Name, "files.example.net");
    EXPECT_EQ(added->UserName, "anna");
    EXPECT_EQ(added->Password, "s3cret");
    EXPECT_EQ(list.Model().Row(RowOf(list, "files.example.net")).Cells.at(2), "anna");

    // ---- Enter on the new site, rename it onto the other site: refused with 559 ----
    bool refusedShown = false;
    for (const char* other : {"MIRROR.Example.ORG", "www.mirror.example.org"}) {
        SCOPED_TRACE(other);
        const size_t messagesBefore = dialogs.Messages().size();
        dialogs.OnDialog([&, other](QDialog& dialog) {
            CSitesPage* page = SitePageOf(dialog);
            if (page == nullptr)
                return false;
            page->NameBox()->lineEdit()->selectAll();
            QTest::keyClicks(page->NameBox()->lineEdit(), other);
            QTest::keyClick(page->NameBox()->lineEdit(), Qt::Key_Return); // the refusal shows
            refusedShown = dialog.isVisible();
            dialog.reject();
            return true;
        });
        ClickRow(list, RowOf(list, "files.example.net"));
        QTest::keyClick(&list, Qt::Key_Return);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return dialogs.Messages().size() > messagesBefore; }, kWaitMs))
            << "dialogs " << dialogs.DialogCount() << " selected "
            << list.selectionModel()->selectedRows().size() << " focus "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                            : "none");
        EXPECT_EQ(dialogs.Messages().back().Text.toStdString(),
                  program.App().Language().Text(kSiteNameTakenString));
        EXPECT_TRUE(refusedShown);
        EXPECT_TRUE(sites.FindSite("files.example.net").has_value());
    }

    // ---- The view's menu: Temporary, then Save all leaves it out of sites.sav ----
    const int row = RowOf(list, "files.example.net");
    ClickRow(list, row);
    ClickRow(list, row, Qt::RightButton);
    QMenu* menu = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; },
        kWaitMs));
    QAction* temporary = nullptr;
    for (QAction* action : menu->actions())
        if (action->data().toInt() == SitesView::kCmdTemporary)
            temporary = action;
    ASSERT_NE(temporary, nullptr);
    EXPECT_FALSE(temporary->isChecked());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(temporary).center());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return list.Model().Row(RowOf(list, "files.example.net")).Image == 1; }, kWaitMs));
    EXPECT_EQ(sites.FindSite("files.example.net")->Temporary, 1u);

    frame.RunCommand(kCmdSaveAll);
    std::ifstream saved(sites.FilePath(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 1u); // only the mirror
    EXPECT_NE(bytes.find("mirror.example.org"), std::string::npos);
    EXPECT_EQ(bytes.find("files.example.net"), std::string::npos);
}

} // namespace
} // namespace torvik::test

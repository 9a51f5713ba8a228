// The way a user adds downloads, once on a real X server with a window manager (openbox):
// with a URL on the clipboard (put there by xclip, as another program would), Ctrl+V in the
// download list opens "Create download" with it; OK adds the download, which completes against
// nginx and raises exactly one notice on the notification service (dbusmock on a private
// session bus). A link dropped on the window opens "Create download" too; Escape closes it
// without adding anything. And a 404 pasted the same way ends "Failed: File not found" and is
// asked for once however many beats follow; an .mp3 from a host used before lands in Music.
// Keys and clicks go to the real window (QTest on the xcb platform).
//
// Registered to run under xvfb-run with QT_QPA_PLATFORM=xcb; on any other platform it skips.

#include "UiTestSupport.h"
#include "manager/DownloadManager.h"
#include "manager/DownloadRowText.h"
#include "support/ChildProcess.h"
#include "support/NginxServer.h"
#include "support/NotificationsMockBus.h"
#include "support/TempFolder.h"
#include "support/TestHttpServer.h"
#include "ui/ColouredList.h"
#include "ui/CreateDownloadDialog.h"
#include "ui/DownloadsCore.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QComboBox>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <fstream>
#include <unistd.h>

namespace torvik::test {
namespace {

constexpr int kLongWaitMs = 60000;

TEST(DesktopEndToEnd, PasteAndDropOpenCreateDownloadAndACompletedDownloadRaisesOneNotice) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "runs on a real X server (ui.xvfb_desktop_end_to_end)";
    TORVIK_SKIP_WITHOUT_NGINX();
    TORVIK_SKIP_WITHOUT_DBUSMOCK();
    if (::access("/usr/bin/openbox", X_OK) != 0 || ::access("/usr/bin/xclip", X_OK) != 0)
        GTEST_SKIP() << "openbox and xclip are needed (scripts/install-deps.sh test)";

    ChildLaunch wm;
    wm.Program = "/usr/bin/openbox";
    wm.Args = {"--sm-disable"};
    ChildProcess openbox(wm);
    ASSERT_TRUE(openbox.IsStarted()) << openbox.Error();

    NotificationsMockBus bus;
    ASSERT_TRUE(bus.IsRunning()) << bus.Error();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
    TempFolder site;
    std::ofstream(site / "report.pdf", std::ios::binary) << std::string(300000, 'r');
    NginxServer nginx(site.Path());
    ASSERT_TRUE(nginx.IsRunning()) << nginx.Error();
    const QString url = QString::fromStdString(nginx.Url("/report.pdf"));

    TestProgram program;
    ASSERT_EQ(program.Result().Outcome, StartupOutcome::Run);
    CMainFrame& frame = program.Frame();
    DownloadsView& view = program.Downloads();
    // The window manager has framed the window and given it the focus.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            frame.RaiseWindow();
            return frame.frameGeometry() != frame.geometry() && frame.isActiveWindow();
        },
        kLongWaitMs));

    // Another program owns the clipboard with the URL.
    TempFolder clip;
    std::ofstream(clip / "url.txt") << url.toStdString();
    ChildLaunch copy;
    copy.Program = "/usr/bin/xclip";
    copy.Args = {"-selection", "clipboard", "-loops", "3"};
    copy.InputPath = clip / "url.txt";
    ChildProcess xclip(copy);
    ASSERT_TRUE(xclip.IsStarted()) << xclip.Error();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QGuiApplication::clipboard()->text() == url; }, kLongWaitMs));

    DialogDriver dialogs;
    QString pasted;
    dialogs.OnDialog([&](QDialog& dialog) {
        auto* create = qobject_cast<CreateDownloadDialog*>(&dialog);
        if (!create)
            return false;
        pasted = create->UrlBox()->currentText();
        auto* ok = Control<QAbstractButton>(create, CreateDownloadDialog::kOkButton);
        QTest::mouseClick(ok, Qt::LeftButton, Qt::NoModifier, ok->rect().center());
        return true;
    });
    // A click into the list, then Ctrl+V there.
    QWidget* viewport = view.List()->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, viewport->rect().center());
    QTest::keyClick(view.List(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(pasted, url);
    ASSERT_EQ(view.RowCount(), 1);
    const EntryRef entry = view.RowEntry(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return entry->GetDownload().IsComplete(); }, kLongWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bus.NotifyCalls().size() >= 1; }, kLongWaitMs));

    // A link dropped on the window: "Create download" with it; Escape adds nothing.
    QString dropped;
    dialogs.OnDialog([&](QDialog& dialog) {
        auto* create = qobject_cast<CreateDownloadDialog*>(&dialog);
        if (!create)
            return false;
        dropped = create->UrlBox()->currentText();
        QTest::keyClick(create, Qt::Key_Escape);
        return true;
    });
    QMimeData data;
    data.setUrls({QUrl(QStringLiteral("http://127.0.0.1:9/dropped.iso"))});
    const QPoint at = view.List()->mapTo(&frame, view.List()->rect().center());
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&frame, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&frame, &drop);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dropped.isEmpty(); }, kLongWaitMs));
    EXPECT_EQ(dropped, QStringLiteral("http://127.0.0.1:9/dropped.iso"));
    EXPECT_EQ(view.RowCount(), 1);

    // One download completed, one notice: the service has seen no other call.
    const std::vector<std::string> calls = bus.NotifyCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find("report.pdf"), std::string::npos) << calls[0];
    EXPECT_TRUE(dialogs.Messages().empty());
    xclip.Kill();
    openbox.Signal(SIGTERM);
    (void)openbox.Wait(10000);
}

// Pastes url into the list with Ctrl+V (another program, xclip, owns the clipboard) and
// confirms "Create download" with a click on OK; the new row's entry.
EntryRef PasteAndConfirm(DownloadsView& view, const std::string& url) {
    TempFolder clip;
    std::ofstream(clip / "url.txt") << url;
    ChildLaunch copy;
    copy.Program = "/usr/bin/xclip";
    copy.Args = {"-selection", "clipboard", "-loops", "3"};
    copy.InputPath = clip / "url.txt";
    ChildProcess xclip(copy);
    EXPECT_TRUE(xclip.IsStarted()) << xclip.Error();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return QGuiApplication::clipboard()->text() == QString::fromStdString(url); },
        kLongWaitMs));
    DialogDriver dialogs;
    dialogs.OnDialog([&](QDialog& dialog) {
        auto* create = qobject_cast<CreateDownloadDialog*>(&dialog);
        if (!create)
            return false;
        auto* ok = Control<QAbstractButton>(create, CreateDownloadDialog::kOkButton);
        QTest::mouseClick(ok, Qt::LeftButton, Qt::NoModifier, ok->rect().center());
        return true;
    });
    const int before = view.RowCount();
    QWidget* viewport = view.List()->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, viewport->rect().center());
    QTest::keyClick(view.List(), Qt::Key_V, Qt::ControlModifier);
    xclip.Kill();
    if (view.RowCount() != before + 1)
        return {};
    for (int row = 0; row < view.RowCount(); ++row)
        if (view.RowEntry(row)->GetDownload().DisplayUrl() == url)
            return view.RowEntry(row);
    return {};
}

TEST(DesktopEndToEnd, A404EndsFailedWithOneRequestAndAnMp3FromAHostUsedBeforeLandsInMusic) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "runs on a real X server (ui.xvfb_desktop_end_to_end)";
    if (::access("/usr/bin/openbox", X_OK) != 0 || ::access("/usr/bin/xclip", X_OK) != 0)
        GTEST_SKIP() << "openbox and xclip are needed (scripts/install-deps.sh test)";
    ChildLaunch wm;
    wm.Program = "/usr/bin/openbox";
    wm.Args = {"--sm-disable"};
    ChildProcess openbox(wm);
    ASSERT_TRUE(openbox.IsStarted()) << openbox.Error();

    TestHttpServer server;
    server.SetRoute("/missing.zip", TestRoute::WithStatus(404, "no such file"));
    server.SetRoute("/first.zip", TestRoute::Pattern(20000));
    server.SetRoute("/song.mp3", TestRoute::Pattern(30000));
    // A download that runs throughout, so that the manager's beats leave speed samples.
    TestRoute slow = TestRoute::Pattern(50'000'000);
    slow.ThrottleBytesPerSecond = 20'000;
    server.SetRoute("/slow.iso", slow);

    // "File not found" ends the download (the setting's default), and the beats come often.
    TestProgram program({}, [](SettingsStore& settings) { settings.SetOnNotFound(0); });
    ASSERT_EQ(program.Result().Outcome, StartupOutcome::Run);
    CMainFrame& frame = program.Frame();
    DownloadsView& view = program.Downloads();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            frame.RaiseWindow();
            return frame.frameGeometry() != frame.geometry() && frame.isActiveWindow();
        },
        kLongWaitMs));

    const EntryRef missing = PasteAndConfirm(view, server.Url("/missing.zip"));
    ASSERT_TRUE(missing);
    const auto statusOf = [&](const EntryRef& entry) {
        for (int row = 0; row < view.RowCount(); ++row)
            if (view.RowEntry(row).Get() == entry.Get())
                return view.RowCells(row)[static_cast<size_t>(RowColumn::Status)];
        return std::string();
    };
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return statusOf(missing) == "Failed: File not found"; }, kLongWaitMs))
        << statusOf(missing);

    // A host downloaded from before still groups by extension: the .zip first, then the .mp3.
    const EntryRef first = PasteAndConfirm(view, server.Url("/first.zip"));
    ASSERT_TRUE(first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->GetDownload().IsComplete(); }, kLongWaitMs));
    const EntryRef song = PasteAndConfirm(view, server.Url("/song.mp3"));
    ASSERT_TRUE(song);
    EXPECT_EQ(song->Group(), "Music");
    ASSERT_TRUE(QTest::qWaitFor([&] { return song->GetDownload().IsComplete(); }, kLongWaitMs));

    // Beats of the manager later (two speed samples, each after five of its beats) the failed
    // download was still asked for once only: no pass started it again.
    ASSERT_TRUE(PasteAndConfirm(view, server.Url("/slow.iso")));
    DownloadManager& manager = view.Core().Manager();
    const size_t samples = manager.HistoryCount();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return manager.HistoryCount() >= samples + 2; }, kLongWaitMs));
    EXPECT_EQ(statusOf(missing), "Failed: File not found");
    EXPECT_EQ(server.RequestCount("/missing.zip"), 1u);
    manager.StopAllDownloads();
    openbox.Signal(SIGTERM);
    (void)openbox.Wait(10000);
}

} // namespace
} // namespace torvik::test

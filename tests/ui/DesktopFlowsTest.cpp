// The desktop flows around the download list: desktop notices of finished downloads on a real
// notification service (dbusmock on a private session bus), the transfers in the status bar,
// URLs pasted into the list and dropped on the window, the question before a URL is added a
// second time, the URL box that never completes what is typed, and the message when xdg-open
// cannot open something. Offscreen, against nginx started by the test.

#include "UiTestSupport.h"
#include "manager/DownloadManager.h"
#include "support/NginxServer.h"
#include "support/NotificationsMockBus.h"
#include "support/TempFolder.h"
#include "ui/ColouredList.h"
#include "ui/CommandIds.h"
#include "ui/CreateDownloadDialog.h"
#include "ui/CreateDownloadsDialog.h"
#include "ui/DownloadNotifications.h"
#include "ui/DroppedUrls.h"
#include "ui/Shell.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QComboBox>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace torvik::test {
namespace {

// Upper bound for the slow waits, in milliseconds. QTest::qWaitFor returns as soon as its
// condition holds, so the full minute is spent when something never happens, not in a passing run.
constexpr int kLongWaitMs = 60000;

// Presses OK in "Create download" for whatever URL it shows; notes the URL.
DialogDriver::Handler ConfirmCreateDownload(QString* shownUrl = nullptr) {
    // The pointer is captured, not the string, so the caller's QString has to live until the
    // dialog has been handled. With the default null pointer the URL is not noted.
    return [shownUrl](QDialog& dialog) {
        auto* create = qobject_cast<CreateDownloadDialog*>(&dialog);
        // Any other dialog is declined with false before anything is pressed, so an unexpected
        // window makes the test's own checks fail instead of being confirmed by accident.
        if (!create)
            return false;
        if (shownUrl)
            *shownUrl = create->UrlBox()->currentText();
        Control<QAbstractButton>(create, CreateDownloadDialog::kOkButton)->click();
        return true;
    };
}

// Builds a handler that replaces whatever "Create download" shows in its URL box with url and
// presses OK.
DialogDriver::Handler TypeAndConfirm(const std::string& url) {
    // The URL is captured by value because the handler runs later, when the dialog opens. Callers
    // pass temporaries such as nginx.Url("/a.bin"), which are gone by then.
    return [url](QDialog& dialog) {
        auto* create = qobject_cast<CreateDownloadDialog*>(&dialog);
        if (!create)
            return false;
        QLineEdit* edit = create->UrlBox()->lineEdit();
        // Selecting everything first makes the typed text replace a URL the box may already hold,
        // for instance one passed to AddUrls. Without it the keys would be inserted into the old
        // text.
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromStdString(url));
        Control<QAbstractButton>(create, CreateDownloadDialog::kOkButton)->click();
        return true;
    };
}

// Answers the next message box with button.
DialogDriver::Handler Answer(QMessageBox::StandardButton button) {
    return [button](QDialog& dialog) {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        // A message box that lacks the wanted button is declined too, which also keeps the click
        // below from going through a null pointer.
        if (!box || !box->button(button))
            return false;
        box->button(button)->click();
        return true;
    };
}

// Points DBUS_SESSION_BUS_ADDRESS at a given bus for the length of a scope and puts the old value
// back afterwards. The tests declare it before TestProgram, so the program starts with the new
// address and, as locals are destroyed in reverse order, is gone before the old one returns.
class PrivateSessionBus {
  public:
    explicit PrivateSessionBus(const NotificationsMockBus& bus)
        : PrivateSessionBus(bus.Address()) {}
    // Takes a bare address as well, so that a test can name a bus that does not exist and have
    // every connection attempt fail.
    explicit PrivateSessionBus(const std::string& address) {
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            old_ = old;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    ~PrivateSessionBus() {
        // An empty old_ stands for a variable that was not set. It is removed again instead of
        // being left behind as an empty string, which is a different state for code that calls
        // getenv.
        if (old_.empty())
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            ::setenv("DBUS_SESSION_BUS_ADDRESS", old_.c_str(), 1);
    }

  private:
    // The address found at construction; empty if there was none.
    std::string old_;
};

// Runs the watcher through short histories of one download, without a program or a bus. The rule
// under test is that a notice is used up once given: after a failure, a retry that fails again
// stays silent until Rearm, while a user stop cancels the failure that a logged error would have
// caused.
TEST(FinishWatcher, AnnouncesACompletionOnceAndAFailureOnceUntilTheUserStartsAgain) {
    using N = std::optional<FinishNotice>;
    // An empty optional means that Observe has nothing to announce.
    const N none;
    const N completed = FinishNotice::Completed;
    const N failed = FinishNotice::Failed;
    // Steps: 'e' error logged, 's' user stop, 'r' user start, 'a' seen running, 'i' seen
    // ended without the file, 'c' seen complete; each seen state yields the notice noted.
    const struct {
        const char* what;
        // Whether the file was already complete when the watcher first learned of the download.
        // Such a completion is old news and must not be announced.
        bool seededComplete;
        // Played in order against one watcher, so each expected notice depends on all the steps
        // before it.
        std::vector<std::pair<char, N>> steps;
    } cases[] = {
        {"a completion", false, {{'a', none}, {'c', completed}, {'c', none}}},
        {"a download complete at the start", true, {{'c', none}}},
        {"a failure, retried and failing again",
         false,
         {{'e', none}, {'i', failed}, {'a', none}, {'e', none}, {'i', none}}},
        {"a failure after the user started it again",
         false,
         {{'e', none}, {'i', failed}, {'r', none}, {'e', none}, {'i', failed}}},
        {"a stop by the user after an error", false, {{'e', none}, {'s', none}, {'i', none}}},
        {"an end without an error (a stop to make room)", false, {{'a', none}, {'i', none}}},
        {"errors while it still runs", false, {{'e', none}, {'a', none}, {'c', completed}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FinishWatcher watcher;
        // Its address alone identifies the download to the watcher. The value is never used, and
        // both objects are new for each case, so nothing carries over from the previous one.
        int entry = 0;
        watcher.Seed(&entry, {c.seededComplete, false});
        for (const auto& [step, expected] : c.steps) {
            switch (step) {
            case 'e':
                watcher.NoteError(&entry);
                // The three event steps return no notice, so they skip the check below. The "none"
                // beside them in the table is a filler.
                continue;
            case 's':
                watcher.NoteUserStop(&entry);
                continue;
            case 'r':
                watcher.Rearm(&entry);
                continue;
            default:
                break;
            }
            // The facts are "complete" and "running", in that order. Step 'i' sets neither, which
            // is how an ended download without its file looks: {'e', 'i'} gives Failed, while
            // {'a', 'i'} with no error logged gives nothing.
            const FinishFacts facts{step == 'c', step == 'a'};
            EXPECT_EQ(watcher.Observe(&entry, facts), expected) << step;
        }
    }
}

// Checks UrlsInText on plain strings. Schemes match in any letter case and keep their spelling,
// and a repeated address is returned at its first place only.
TEST(DroppedUrls, TakesTheAddressesOutOfTextInOrderEachOnce) {
    const struct {
        const char* text;
        std::vector<std::string> urls;
    } cases[] = {
        {"", {}},
        {"no address here", {}},
        {"http://a/1.zip", {"http://a/1.zip"}},
        {" HTTPS://a/2.iso\tftp://b/3.deb\r\nhttp://a/2.iso http://a/1.zip http://a/1.zip",
         {"HTTPS://a/2.iso", "ftp://b/3.deb", "http://a/2.iso", "http://a/1.zip"}},
        {"file:///etc/passwd /home/x.zip http:// mailto:x@y", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(UrlsInText(c.text), c.urls);
    }
}

TEST(DesktopNotifications, ACompletedAndAFailedDownloadEachRaiseOneNotice) {
    TORVIK_SKIP_WITHOUT_NGINX();
    TORVIK_SKIP_WITHOUT_DBUSMOCK();
    NotificationsMockBus bus;
    ASSERT_TRUE(bus.IsRunning()) << bus.Error();
    // Has to come before TestProgram, so that the program's notices go to the mock service and not
    // to the desktop of whoever runs the test.
    const PrivateSessionBus session(bus);
    TempFolder site;
    std::ofstream(site / "small.bin", std::ios::binary) << std::string(50000, 'x');
    NginxServer nginx(site.Path());
    ASSERT_TRUE(nginx.IsRunning()) << nginx.Error();

    TestProgram program;
    ASSERT_EQ(program.Result().Outcome, StartupOutcome::Run);
    DownloadsView& view = program.Downloads();
    DialogDriver dialogs;

    // The handler is registered before the command runs because the dialog is opened and answered
    // inside RunCommand. The row is expected as soon as that call returns, without a wait.
    dialogs.OnDialog(TypeAndConfirm(nginx.Url("/small.bin")));
    program.Frame().RunCommand(kCmdCreateDownload);
    ASSERT_EQ(view.RowCount(), 1);
    const EntryRef done = view.RowEntry(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done->GetDownload().IsComplete(); }, kLongWaitMs));
    // The notice reaches the service through another process, so it can arrive after the download
    // is already complete and needs a wait of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bus.NotifyCalls().size() >= 1; }, kLongWaitMs));

    // The next notice is the failure's: nothing came in between for the completed download.
    dialogs.OnDialog(TypeAndConfirm(nginx.Url("/missing.bin")));
    // The site folder holds no missing.bin, so nginx answers with 404 and the download fails.
    program.Frame().RunCommand(kCmdCreateDownload);
    ASSERT_EQ(view.RowCount(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bus.NotifyCalls().size() >= 2; }, kLongWaitMs));
    const std::vector<std::string> calls = bus.NotifyCalls();
    // Stops the test before calls[0] and calls[1] are read from a list that is too short.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_NE(calls[0].find("\"Download complete\""), std::string::npos) << calls[0];
    EXPECT_NE(calls[0].find("small.bin"), std::string::npos) << calls[0];
    EXPECT_NE(calls[1].find("\"Download failed\""), std::string::npos) << calls[1];
    EXPECT_NE(calls[1].find("missing.bin"), std::string::npos) << calls[1];
    EXPECT_TRUE(dialogs.Messages().empty());
}

// Downloads one file with notices off and a second with them on, against the same service. The
// silence about the first is proved by the second: its notice has to be the first and sole call
// recorded.
TEST(DesktopNotifications, TheSettingSwitchesThemOffAndTheStatusBarCountsTheTransfers) {
    TORVIK_SKIP_WITHOUT_NGINX();
    TORVIK_SKIP_WITHOUT_DBUSMOCK();
    NotificationsMockBus bus;
    ASSERT_TRUE(bus.IsRunning()) << bus.Error();
    const PrivateSessionBus session(bus);
    TempFolder site;
    std::ofstream(site / "a.bin", std::ios::binary) << std::string(20000, 'a');
    std::ofstream(site / "b.bin", std::ios::binary) << std::string(20000, 'b');
    NginxServer nginx(site.Path());
    ASSERT_TRUE(nginx.IsRunning()) << nginx.Error();

    TestProgram program({}, [](SettingsStore& settings) { settings.SetNotifications(0); });
    ASSERT_EQ(program.Result().Outcome, StartupOutcome::Run);
    DownloadsView& view = program.Downloads();
    // The label is looked up by its object name, so renaming it in the window makes this lookup
    // return null and ends the test at the next check.
    auto* summary = program.Frame().statusBar()->findChild<QLabel*>("TransferSummary");
    ASSERT_NE(summary, nullptr);
    DialogDriver dialogs;
    dialogs.OnDialog(TypeAndConfirm(nginx.Url("/a.bin")));
    program.Frame().RunCommand(kCmdCreateDownload);
    ASSERT_EQ(view.RowCount(), 1);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return view.RowEntry(0)->GetDownload().IsComplete(); }, kLongWaitMs));
    // Nothing runs any more: the status bar says so after the next refresh.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return summary->text().startsWith(QStringLiteral("Running: 0, 0 b/s")); },
        kLongWaitMs))
        << summary->text().toStdString();

    // Switched on again: the next completion is announced, and it is the only call.
    program.Settings().SetNotifications(1);
    dialogs.OnDialog(TypeAndConfirm(nginx.Url("/b.bin")));
    program.Frame().RunCommand(kCmdCreateDownload);
    ASSERT_EQ(view.RowCount(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bus.NotifyCalls().size() >= 1; }, kLongWaitMs));
    const std::vector<std::string> calls = bus.NotifyCalls();
    // Had a.bin been announced despite the setting, there would be two calls here, or the one call
    // would name a.bin instead of b.bin.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find("b.bin"), std::string::npos) << calls[0];
}

TEST(DesktopNotifications, WithoutANotificationServiceTheTrayBalloonShowsTheNotice) {
    // A desktop whose notifier finds no service (and no session bus for the tray icon to try);
    // the window reports what it shows.
    const PrivateSessionBus noBus(std::string("unix:path=/nonexistent/torvik-no-bus"));
    // A notifier that records each summary and reports at once that the notice could not be
    // delivered, which is what sends the window to its tray balloon.
    struct NoService : DesktopNotifier {
        void Notify(DesktopNotice notice, Done done) override {
            summaries.push_back(notice.Summary);
            // The answer is given before Notify returns, so the window's callback must cope with
            // being run from inside its own call.
            done(false);
        }
        std::vector<std::string> summaries;
    };
    // Not an owner: the factory below hands the object to the program and keeps this pointer for
    // looking at it. It is valid only while the program lives.
    NoService* notifier = nullptr;
    MainFrameOptions options;
    // Claims a system tray whatever the platform offers, so that the window creates its tray icon
    // in an offscreen run too.
    options.TrayAvailable = [] { return true; };
    // Makes the window write what it shows to standard output. The captured text is how the test
    // sees a balloon.
    options.ReportEvents = true;
    options.MakeNotifier = [&notifier] {
        auto made = std::make_unique<NoService>();
        notifier = made.get();
        return made;
    };
    TestProgram program(options);
    ASSERT_EQ(program.Result().Outcome, StartupOutcome::Run);
    ASSERT_NE(notifier, nullptr);
    ASSERT_NE(program.Frame().TrayIcon(), nullptr);

    ::testing::internal::CaptureStdout();
    program.Frame().NotifyUser(QStringLiteral("Download complete"), QStringLiteral("a.bin"));
    // The answer came at once; the balloon follows from the event queue.
    QCoreApplication::processEvents();
    program.Settings().SetNotifications(0);
    // With the setting off this notice must stop before the notifier: its summary is missing from
    // the notifier's list as well as from the captured output.
    program.Frame().NotifyUser(QStringLiteral("Download failed"), QStringLiteral("b.bin"));
    QCoreApplication::processEvents();
    const std::string shown = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(notifier->summaries, std::vector<std::string>{"Download complete"});
    EXPECT_NE(shown.find("Torvik: balloon: Download complete"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Download failed"), std::string::npos) << shown;

    // The tray's tip says what runs, as the status bar does.
    program.Frame().SetTransferSummary(2, 20480);
    // 20480 bytes a second divided by 1024 gives the 20 Kb/s shown.
    EXPECT_EQ(program.Frame().TrayIcon()->toolTip(), QStringLiteral("Torvik\nRunning: 2, 20 Kb/s"));
}

// Feeds the same kinds of text through the clipboard and through drag and drop, and checks which
// dialog opens: "Create download" for one address, the list dialog for several. No case confirms
// its dialog, so the download list has to stay empty throughout.
TEST(AddingUrls, PastedAndDroppedUrlsOpenTheDialogForOneOrSeveral) {
    TestProgram program;
    ASSERT_EQ(program.Result().Outcome, StartupOutcome::Run);
    CMainFrame& frame = program.Frame();
    DownloadsView& view = program.Downloads();
    // The list can take the keyboard focus only in an active window, and the paste cases depend on
    // that focus.
    ASSERT_TRUE(program.Activate());

    const struct {
        const char* how;
        bool drop;
        // Matters for drops alone: true puts a URL list into the mime data, as a dragged link
        // does, and false puts in plain text that has to be searched for addresses.
        bool asLinks;
        QString text;
        QStringList expected;
    } cases[] = {
        {"Ctrl+V of one URL",
         false,
         false,
         "  http://127.0.0.1:9/one.zip \n",
         {"http://127.0.0.1:9/one.zip"}},
        {"Ctrl+V of two URLs among words",
         false,
         false,
         "see http://127.0.0.1:9/a.zip and FTP://127.0.0.1:9/b.iso",
         {"http://127.0.0.1:9/a.zip", "FTP://127.0.0.1:9/b.iso"}},
        {"a dropped link",
         true,
         true,
         "http://127.0.0.1:9/dropped.mp3",
         {"http://127.0.0.1:9/dropped.mp3"}},
        {"dropped text with two URLs",
         true,
         false,
         "http://127.0.0.1:9/x.bin\nhttps://127.0.0.1:9/y.bin",
         {"http://127.0.0.1:9/x.bin", "https://127.0.0.1:9/y.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        DialogDriver dialogs;
        QStringList shown;
        QString kind;
        dialogs.OnDialog([&](QDialog& dialog) {
            // The meta-object gives the class name with its namespace, which is why the names
            // compared below are written in full.
            kind = dialog.metaObject()->className();
            if (auto* one = qobject_cast<CreateDownloadDialog*>(&dialog))
                shown << one->UrlBox()->currentText();
            if (auto* several = qobject_cast<CreateDownloadsDialog*>(&dialog))
                for (int i = 0; i < several->Tree()->topLevelItemCount(); ++i)
                    shown << several->Tree()->topLevelItem(i)->text(0);
            // The handler reads the dialog and presses nothing, so no download is added.
            return false;
        });
        if (c.drop) {
            QMimeData data;
            if (c.asLinks)
                data.setUrls({QUrl(c.text)});
            else
                data.setText(c.text);
            const QPoint at = frame.rect().center();
            // A drop is normally preceded by an accepted drag enter. Events sent by hand skip that
            // rule, so the test sends both and checks the acceptance itself.
            QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&frame, &enter);
            EXPECT_TRUE(enter.isAccepted());
            QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&frame, &drop);
            // The dialog may open after the drop event has returned, hence the wait. The paste
            // branch needs none, as its dialog has come and gone when keyClick returns.
            ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.DialogCount() > 0; }, 10000));
        } else {
            // The test itself owns the clipboard here, so the text is available at once and no
            // waiting for another program is needed.
            QGuiApplication::clipboard()->setText(c.text);
            view.List()->setFocus();
            QTest::keyClick(view.List(), Qt::Key_V, Qt::ControlModifier);
        }
        EXPECT_EQ(dialogs.DialogCount(), 1);
        EXPECT_EQ(kind, c.expected.size() == 1 ? "torvik::CreateDownloadDialog"
                                               : "torvik::CreateDownloadsDialog");
        EXPECT_EQ(shown, c.expected);
        EXPECT_EQ(view.RowCount(), 0);
    }
    // Text without an address opens nothing.
    DialogDriver dialogs;
    QGuiApplication::clipboard()->setText(QStringLiteral("just words"));
    QTest::keyClick(view.List(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(dialogs.DialogCount(), 0);
}

// Adds the same URL three times to one program and follows the manager's count. None of the
// downloads has to succeed, because the entries alone are counted.
TEST(AddingUrls, AUrlAlreadyInTheListIsAddedAgainOnlyWhenTheUserSaysSo) {
    TestProgram program({}, [](SettingsStore& settings) { settings.SetMaxSections(1); });
    ASSERT_EQ(program.Result().Outcome, StartupOutcome::Run);
    DownloadsView& view = program.Downloads();
    const std::string url = "http://127.0.0.1:9/twice.zip";
    DialogDriver dialogs;
    dialogs.OnDialog(TypeAndConfirm(url));
    EXPECT_TRUE(view.AddUrls({url}));
    ASSERT_EQ(view.Core().Manager().Count(), 1u);

    // The order matters, since both cases act on the same list: "No" leaves the one download from
    // above, then "Yes" makes it two.
    const struct {
        QMessageBox::StandardButton answer;
        size_t count;
    } cases[] = {{QMessageBox::No, 1}, {QMessageBox::Yes, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer == QMessageBox::Yes ? "yes" : "no");
        // The driver keeps its messages from case to case, so the new question is recognised by
        // the count growing by one.
        const size_t messages = dialogs.Messages().size();
        // Two handlers for two windows: OK in "Create download", then the answer to the question
        // that OK brings up. Each declines a dialog of the other's type.
        dialogs.OnDialog(ConfirmCreateDownload());
        dialogs.OnDialog(Answer(c.answer));
        (void)view.AddUrls({url});
        ASSERT_EQ(dialogs.Messages().size(), messages + 1);
        EXPECT_NE(dialogs.Messages().back().Text.indexOf(QString::fromStdString(url)), -1);
        EXPECT_EQ(view.Core().Manager().Count(), c.count);
    }
}

TEST(AddingUrls, TheUrlBoxKeepsWhatIsTypedAndOffersTheHistoryAsItsList) {
    TestProgram program;
    ASSERT_EQ(program.Result().Outcome, StartupOutcome::Run);
    // Added before the dialog opens, and chosen so that the text typed later is the beginning of
    // it. A box that completed its input would turn "arc" into "archive-2024.zip".
    program.App().Histories().UrlHistory.Add("http://127.0.0.1:9/archive-2024.zip");
    DialogDriver dialogs;
    QString typed;
    QStringList listed;
    // Starts as true so that the test fails if the handler never runs.
    bool completes = true;
    dialogs.OnDialog([&](QDialog& dialog) {
        auto* create = qobject_cast<CreateDownloadDialog*>(&dialog);
        if (!create)
            return false;
        QComboBox* box = create->UrlBox();
        completes = box->completer() != nullptr;
        for (int i = 0; i < box->count(); ++i)
            listed << box->itemText(i);
        box->lineEdit()->selectAll();
        // Real key events are used because completion reacts to typing; setting the text directly
        // would not show whether it is on.
        QTest::keyClicks(box->lineEdit(), QStringLiteral("http://127.0.0.1:9/arc"));
        typed = box->currentText();
        return false;
    });
    program.Frame().RunCommand(kCmdCreateDownload);
    EXPECT_FALSE(completes);
    EXPECT_EQ(typed, QStringLiteral("http://127.0.0.1:9/arc"));
    EXPECT_TRUE(listed.contains(QStringLiteral("http://127.0.0.1:9/archive-2024.zip")));
}

// A stand-in xdg-open first on the PATH that ends with a given status.
class FakeOpener {
  public:
    // Writes a shell script that appends its first argument to the file "opened" and exits with
    // status, then puts its folder in front of the PATH. The rest of the PATH stays usable behind
    // it.
    explicit FakeOpener(int status) {
        const std::string script = folder_ / "xdg-open";
        // The stream is a temporary, so the script is flushed and closed at the end of this
        // statement. A file still open for writing could not be executed.
        std::ofstream(script) << "#!/bin/sh\necho \"$1\" >> \"" << (folder_ / "opened")
                              << "\"\nexit " << status << "\n";
        ::chmod(script.c_str(), 0755);
        if (const char* path = std::getenv("PATH"))
            old_ = path;
        ::setenv("PATH", (folder_.Path() + ":" + old_).c_str(), 1);
    }
    // The PATH is restored before the members are destroyed, so it never names a folder that has
    // already been removed.
    ~FakeOpener() { ::setenv("PATH", old_.c_str(), 1); }
    // Gives an empty string while the script has not run yet, because the file does not exist
    // then. That lets a test poll it.
    std::string Opened() const {
        std::ifstream in(folder_ / "opened");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    TempFolder folder_;
    std::string old_;
};

// Separates starting the opener from its result: ShellOpen returns true for every status, and a
// failure shows up later as a message box.
TEST(ShellHelpers, AnOpenerThatFailsIsReportedWithoutWaitingForIt) {
    const struct {
        int status;
        bool reported;
    } cases[] = {{0, false}, {2, true}, {4, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // A new folder for each case, so the file of opened paths starts out empty and a match
        // below comes from this case's launch.
        FakeOpener opener(c.status);
        // No handler is registered; the driver is here to record the message boxes that appear.
        DialogDriver dialogs;
        ASSERT_TRUE(ShellOpen(QStringLiteral("/tmp/torvik-no-such-file.bin")));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return opener.Opened().find("torvik-no-such-file") != std::string::npos; },
            10000));
        if (c.reported) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.Messages().empty(); }, 10000));
            EXPECT_EQ(dialogs.Messages()[0].Text,
                      QStringLiteral("Could not open \"/tmp/torvik-no-such-file.bin\"."));
        } else {
            // The child's end was seen (its watch is gone) and nothing was said.
            ASSERT_TRUE(QTest::qWaitFor(
                [] {
                    // While the opener is being watched, an object of this name hangs directly
                    // below the application. Checking for messages before it has gone would prove
                    // nothing, as the exit status might not have been handled yet.
                    return QCoreApplication::instance()
                        ->findChildren<QObject*>(QStringLiteral("OpenerWatch"),
                                                 Qt::FindDirectChildrenOnly)
                        .isEmpty();
                },
                10000));
            EXPECT_TRUE(dialogs.Messages().empty());
        }
    }
}

} // namespace
} // namespace torvik::test

// The clipboard and browser monitors in the main window: the "Monitor" page of the downloader
// options, the commands 32845 and 32846 of the main window and the tray, the browser bridge's
// catches as they arrive from the control socket, and (on a real X server) texts that another
// program puts on the clipboard.

#include "UiTestSupport.h"
#include "WindowManager.h"
#include "manager/DownloadManager.h"
#include "monitor/BrowserBridgeInstaller.h"
#include "platform/InstanceChannel.h"
#include "support/ChildProcess.h"
#include "ui/ClipboardWatcher.h"
#include "ui/CommandIds.h"
#include "ui/CreateDownloadDialog.h"
#include "ui/DownloaderOptionsSheet.h"
#include "ui/MonitorHub.h"
#include "ui/MonitorPage.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <filesystem>
#include <fstream>

namespace torvik::test {
namespace {

// Upper limit for each wait below. The waits return as soon as their condition holds, so a large
// value costs time only when a test fails.
constexpr int kDeadlineMs = 20000;

// Notes the URL of each "Create download" and confirms it (OK) or cancels it.
DialogDriver::Handler AnswerCreateDownload(std::vector<std::string>& urls, bool confirm) {
    // The handler keeps a reference to urls and a copy of confirm, so the caller's vector must
    // stay alive while dialogs can still appear. It returns true only after it has clicked OK
    // itself. False means that it did not close the dialog, either because it is of another type
    // or because confirm is off.
    return [&urls, confirm](QDialog& dialog) {
        auto* create = qobject_cast<CreateDownloadDialog*>(&dialog);
        if (!create)
            return false;
        // The URL is read before the click on OK, which may close the dialog. It is noted in the
        // cancelling case too, so both uses can count the dialogs that opened.
        urls.push_back(create->UrlBox()->currentText().toStdString());
        if (!confirm)
            return false;
        Control<QAbstractButton>(create, CreateDownloadDialog::kOkButton)->click();
        return true;
    };
}

// Builds a catch as the control socket would deliver it, with a loopback URL as the only entry.
// The referrer is the same for each catch, so a test can look for it later in the download that
// was created.
InstanceMessage BrowserCatch(const std::string& url, bool alt = false) {
    InstanceMessage message;
    message.FromBrowser = true;
    message.Catch = true;
    message.AltDown = alt;
    message.Urls = {url};
    message.Referrer = "http://127.0.0.1:9/page.html";
    message.Cookies = "session=1";
    // Each message gets a slot of its own. The slot is shared through the pointer, so the test can
    // read the verdict from its own message after the frame has handled it. One slot used for
    // several messages would mix their answers.
    message.Verdict = std::make_shared<CatchVerdictSlot>();
    return message;
}

TEST(Monitor, BrowserCatchesAreTakenByTheRuleAndOpenCreateDownloadWithTheReferrer) {
    TestProgram program;
    ASSERT_EQ(program.Result().Outcome, StartupOutcome::Run);
    DialogDriver dialogs;
    std::vector<std::string> opened;
    // OK is really clicked here, because the referrer can only be checked on a download that
    // exists.
    dialogs.OnDialog(AnswerCreateDownload(opened, true));

    struct Case {
        const char* Url;
        bool Alt;
        bool Taken;
    };
    // Each declined case differs from the first in one respect: the extension, the ALT key, or a
    // query after the name. The last URL contains .zip but does not end with it, and that is
    // enough for the catch to be declined.
    const Case cases[] = {
        {"http://127.0.0.1:9/files/a.zip", false, true},
        {"http://127.0.0.1:9/index.html", false, false},
        {"http://127.0.0.1:9/files/b.zip", true, false}, // ALT held: the browser keeps it
        {"http://127.0.0.1:9/files/c.zip?x=1", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Url);
        const InstanceMessage message = BrowserCatch(c.Url, c.Alt);
        program.Frame().HandleInstanceMessage(message);
        // Waiting zero milliseconds demands that the verdict is already in the slot when
        // HandleInstanceMessage returns. The comparison is with a filled optional, so a declined
        // catch has to be answered with false; a slot left without an answer fails the test as
        // well.
        EXPECT_EQ(message.Verdict->Wait(0), std::optional<bool>(c.Taken));
    }
    // The verdict comes first and the dialog may follow later from the event loop, so the test
    // keeps events running until the handler has noted a URL.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.empty(); }, kDeadlineMs));
    EXPECT_EQ(opened, std::vector<std::string>{"http://127.0.0.1:9/files/a.zip"});
    const std::vector<EntryRef> entries = program.Downloads().Core().Manager().Entries();
    // One entry for four catches: the three declined ones left nothing in the manager.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->GetDownload().GetConnectionParams().Referer,
              "http://127.0.0.1:9/page.html");
    // Handling the catches also records the time of contact, which the bridge state text then
    // reports in place of saying that no browser was heard.
    EXPECT_TRUE(program.Frame().LastBrowserContact().has_value());
    EXPECT_NE(program.Downloads().Monitors()->BridgeState().toStdString().find(
                  "Last heard from a browser: "),
              std::string::npos);

    // Monitoring off (command 32845): every catch is declined and nothing opens.
    ASSERT_TRUE(program.Frame().IsCommandChecked(kCmdMonitorBrowser));
    // The command toggles. The check before it makes sure that this run switches monitoring off
    // and not on.
    program.Frame().RunCommand(kCmdMonitorBrowser);
    EXPECT_FALSE(program.Frame().IsCommandChecked(kCmdMonitorBrowser));
    EXPECT_EQ(program.Settings().IE(), 0);
    const InstanceMessage off = BrowserCatch("http://127.0.0.1:9/files/d.zip");
    program.Frame().HandleInstanceMessage(off);
    // A catch that arrives while monitoring is off still gets its answer, so the sender is told to
    // keep the link instead of waiting for a verdict.
    EXPECT_EQ(off.Verdict->Wait(0), std::optional<bool>(false));
    // The declined URL must not sit in the queue either, where it could open a dialog later, after
    // this test has stopped looking.
    EXPECT_EQ(program.Downloads().WaitingOfferedUrls(), 0u);
}

TEST(Monitor, TheMonitorPageRefusesAnEmptyListAndAppliesTheRest) {
    TestProgram program;
    ASSERT_EQ(program.Result().Outcome, StartupOutcome::Run);
    MonitorHub* hub = program.Downloads().Monitors();
    ASSERT_NE(hub, nullptr);
    EXPECT_TRUE(program.Frame().IsCommandEnabled(kCmdMonitorBrowser));
    EXPECT_TRUE(program.Frame().IsCommandEnabled(kCmdMonitorClipboard));
    EXPECT_FALSE(program.Frame().IsCommandChecked(kCmdMonitorClipboard));

    DialogDriver dialogs;
    // The expectations about the page sit inside the handler and would be skipped without a trace
    // if the page never appeared. This flag turns that into a failure.
    bool sawPage = false;
    dialogs.OnDialog([&](QDialog& dialog) {
        auto* sheet = qobject_cast<DownloaderOptionsSheet*>(&dialog);
        if (!sheet)
            return false;
        // Traffic usage, All downloads, then Monitor.
        EXPECT_EQ(sheet->PageCount(), 3);
        auto* page = qobject_cast<MonitorPage*>(sheet->PageAt(2));
        if (!page)
            return false;
        sawPage = true;
        EXPECT_NE(Control<QLabel>(page, MonitorPage::kBridgeStateControl)
                      ->text()
                      .toStdString()
                      .find("not registered"),
                  std::string::npos);
        auto* extensions = Control<QLineEdit>(page, MonitorPage::kExtensionsControl);
        extensions->clear();
        // With the list empty, ApplyAll reports failure and the sheet remains usable, so the same
        // handler can go on to type a valid list. The message shown for the refusal is checked
        // after the command.
        EXPECT_FALSE(sheet->ApplyAll());
        extensions->setText(QStringLiteral("zip rar"));
        // The four controls are set away from the state a fresh program starts with where the test
        // can tell: clipboard monitoring was off and browser monitoring was on. After OK they
        // appear as IgnoreExtensions 0, ALTShouldPressed 1, Clipboard 1 and IE 0.
        Control<QRadioButton>(page, MonitorPage::kMonitorListedControl)->setChecked(true);
        Control<QRadioButton>(page, MonitorPage::kAltDownControl)->setChecked(true);
        Control<QCheckBox>(page, MonitorPage::kClipboardControl)->setChecked(true);
        Control<QCheckBox>(page, MonitorPage::kBrowserControl)->setChecked(false);
        sheet->OkButton()->click();
        return true;
    });
    // The results are checked right after this call with no further wait, so the sheet has to be
    // opened, answered and closed before RunCommand returns.
    program.Frame().RunCommand(kCmdDownloaderOptions);
    ASSERT_TRUE(sawPage);
    ASSERT_FALSE(dialogs.Messages().empty());
    EXPECT_EQ(dialogs.Messages()[0].Text.toStdString(), "Please enter at least one extension.");
    EXPECT_EQ(program.Settings().Extensions(), "zip rar");
    EXPECT_EQ(program.Settings().IgnoreExtensions(), 0);
    EXPECT_EQ(program.Settings().ALTShouldPressed(), 1);
    EXPECT_EQ(program.Settings().Clipboard(), 1);
    EXPECT_EQ(program.Settings().IE(), 0);
    // OK must reach the running monitors as well as the stored settings: the watcher joins and the
    // browser monitor stops without a restart.
    EXPECT_TRUE(hub->Clipboard().IsInChain());
    EXPECT_FALSE(hub->IsBrowserMonitorRunning());
    EXPECT_TRUE(program.Frame().IsCommandChecked(kCmdMonitorClipboard));
    // The reloaded rule: only zip and rar, and only with ALT held.
    EXPECT_EQ(hub->Monitor().Judge("http://h/a.zip", true), CatchVerdict::Take);
    // The two refusals are told apart. A listed extension without ALT gives AltState, while a.exe
    // is turned down for its extension even with ALT held, giving Ignored.
    EXPECT_EQ(hub->Monitor().Judge("http://h/a.zip", false), CatchVerdict::AltState);
    EXPECT_EQ(hub->Monitor().Judge("http://h/a.exe", true), CatchVerdict::Ignored);
}

TEST(Monitor, SwitchingClipboardMonitoringOnTwiceJoinsOnce) {
    TestProgram program;
    ASSERT_EQ(program.Result().Outcome, StartupOutcome::Run);
    ClipboardWatcher& watcher = program.Downloads().Monitors()->Clipboard();
    EXPECT_FALSE(watcher.IsInChain());
    // Switching off a watcher that is already off must change nothing; above all it must not count
    // as a join.
    watcher.Enable(false);
    EXPECT_EQ(watcher.JoinCount(), 0);
    program.Frame().RunCommand(kCmdMonitorClipboard);
    EXPECT_TRUE(watcher.IsInChain());
    // The watcher is already in the chain through the command, so this second request is absorbed
    // and JoinCount stays at 1. A second join would mean two notices for each change.
    watcher.Enable(true);
    EXPECT_EQ(watcher.JoinCount(), 1);
    EXPECT_EQ(program.Settings().Clipboard(), 1);
    // One switch-off is enough although monitoring was requested twice. The requests are not
    // counted against each other.
    program.Frame().RunCommand(kCmdMonitorClipboard);
    EXPECT_FALSE(watcher.IsInChain());
    EXPECT_EQ(program.Settings().Clipboard(), 0);
}

TEST(Monitor, TheMonitorPageRegistersTheBridgeForTheBrowsersOfTheUser) {
    // The prepared home gets a .mozilla folder and nothing for Chromium. That difference is what
    // the report must show: Firefox is registered and Chromium is not found.
    TestProgram program({}, {}, [](const TestDesktopFolders& folders) {
        std::filesystem::create_directories(folders.Root() + "/home/.mozilla");
    });
    ASSERT_EQ(program.Result().Outcome, StartupOutcome::Run);
    MonitorHub* hub = program.Downloads().Monitors();
    // Registration needs the host program on disk. Without it the test is skipped, since the
    // report could not name a registered host.
    if (BridgeHostPath().empty())
        GTEST_SKIP() << "torvik-native-host is not built beside the tests";
    const std::string report = hub->InstallBridge().toStdString();
    EXPECT_NE(report.find("Firefox: registered ("), std::string::npos) << report;
    EXPECT_NE(report.find("Chromium: not found"), std::string::npos) << report;
    EXPECT_NE(hub->BridgeState().toStdString().find("registered for Firefox."), std::string::npos);
    // A second installation finds the entry of the first and reports it as already registered, so
    // repeating the step is harmless to the outcome.
    EXPECT_NE(hub->InstallBridge().toStdString().find("Firefox: already registered ("),
              std::string::npos);
}

// On a real X server: another program (xclip) puts texts on the clipboard.
TEST(MonitorOnX11, ACopiedZipUrlOpensCreateDownloadOnceAndOtherTextsNothing) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server (registered to run under xvfb-run)";
    if (!std::filesystem::exists("/usr/bin/xclip"))
        GTEST_SKIP() << "xclip is not installed (scripts/install-deps.sh test)";
    // Declared before the program so that it is there when the main window appears and, by the
    // order of destruction, outlives it.
    WindowManager windowManager;
    // Clipboard monitoring comes from the settings here, not from a command, so the watcher must
    // have joined the chain by the end of startup.
    TestProgram program({}, [](SettingsStore& settings) { settings.SetClipboard(1); });
    ASSERT_EQ(program.Result().Outcome, StartupOutcome::Run);
    ClipboardWatcher& watcher = program.Downloads().Monitors()->Clipboard();
    ASSERT_TRUE(watcher.IsInChain());
    // Switched on once more, as the Monitor page does: still one notice per change.
    watcher.Enable(true);
    DialogDriver dialogs;
    std::vector<std::string> opened;
    // Each dialog is cancelled after its URL is noted: this test counts dialogs and needs no
    // download.
    dialogs.OnDialog(AnswerCreateDownload(opened, false));

    const std::string folder = program.Folders().Root();
    // Puts a text on the clipboard and returns once Qt sees it, which keeps the copies in order.
    // The caller owns the process because xclip must stay alive to serve its text. The lambda
    // returns nothing, as ASSERT_TRUE leaves it with a plain return.
    auto copy = [&](ChildProcess& xclip, const std::string& text) {
        const std::string path = folder + "/clip.txt";
        // The temporary stream is closed at the end of this statement, so the text is completely
        // in the file before xclip is started to read it.
        std::ofstream(path, std::ios::binary) << text;
        ChildLaunch launch;
        launch.Program = "/usr/bin/xclip";
        // -quiet: stays in the foreground and serves the selection until another owner takes it.
        launch.Args = {"-quiet", "-selection", "clipboard", "-i", path};
        launch.ErrorPath = folder + "/xclip.err";
        ASSERT_TRUE(xclip.Start(launch)) << xclip.Error();
        const QString expected = QString::fromStdString(text);
        // The wait also runs the event loop, which Qt needs to learn that the selection has a new
        // owner.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return QGuiApplication::clipboard()->text() == expected; }, kDeadlineMs));
    };

    ChildProcess first;
    // A link inside a sentence does not count: the test expects a dialog only for a text that is a
    // URL as a whole.
    copy(first, "see http://127.0.0.1:9/not-this.zip please");
    ChildProcess second;
    copy(second, "http://127.0.0.1:9/files/archive.zip");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.empty(); }, kDeadlineMs));
    // A third text after it proves that the notices of the first two have all been handled.
    ChildProcess third;
    copy(third, "just words");
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.LastText() == "just words"; }, kDeadlineMs));
    // LastText shows that the watcher has seen the third text. One more round of events lets a
    // dialog queued until then open before the count is taken.
    QCoreApplication::processEvents();
    // Comparing the whole vector checks both sides at once: the link opened one dialog, not two,
    // and the other texts opened none.
    EXPECT_EQ(opened, std::vector<std::string>{"http://127.0.0.1:9/files/archive.zip"});

    // With ALT held on the keyboard, a copied link is left alone (the default rule).
    if (!std::filesystem::exists("/usr/bin/xdotool"))
        return;
    // Presses or releases the left ALT key through the X server. The key stays down after xdotool
    // has ended, so each keydown needs its keyup. Waiting for exit code 0 makes sure that the
    // event was sent.
    auto key = [&](const char* action) {
        ChildLaunch launch;
        launch.Program = "/usr/bin/xdotool";
        launch.Args = {action, "Alt_L"};
        ChildProcess xdotool(launch);
        ASSERT_EQ(xdotool.Wait(kDeadlineMs), std::optional<int>(0));
    };
    key("keydown");
    // queryKeyboardModifiers asks for the present state of the keyboard, whereas keyboardModifiers
    // only knows the events this program has received. The test therefore works without focus on
    // one of its windows.
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return (QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier) != 0; },
        kDeadlineMs));
    ChildProcess fourth;
    copy(fourth, "http://127.0.0.1:9/files/held.zip");
    // First make sure that the watcher has seen the link. Otherwise a missing dialog could simply
    // mean that the notice had not arrived yet.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return watcher.LastText() == "http://127.0.0.1:9/files/held.zip"; }, kDeadlineMs));
    QCoreApplication::processEvents();
    // ALT is released only after the pending events have run. Released earlier, the link could be
    // judged without ALT and taken.
    key("keyup");
    EXPECT_EQ(opened.size(), 1u);
}

} // namespace
} // namespace torvik::test

/*
 * Starts a whole program through TestProgram and drives its main window with commands, key
 * presses, close requests and messages from another start, then checks the window, its views and
 * the settings. What has to be in place before the window exists goes into the TestProgram
 * constructor: options such as the tray answer or a view factory, then a callback that edits the
 * settings, then one that adds files. After that a test works on the frame it gets from the
 * program. A DialogDriver has to exist before the command that opens a dialog, because it answers
 * dialogs while that command is still running. Results that may arrive through the event loop are
 * awaited with QTRY macros or processEvents.
 */
#include "app/LanguageTable.h"
#include "app/SettingsStore.h"
#include "manager/DownloadManager.h"
#include "manager/TrafficModes.h"
#include "ui/CommandIds.h"
#include "ui/CreateDownloadDialog.h"
#include "ui/PlaceholderView.h"
#include "ui/UiTestSupport.h"
#include "ui/UiText.h"
#include "ui/ViewHost.h"
#include "ui/ViewsBar.h"

#include <QAction>
#include <QComboBox>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>

namespace torvik::test {
namespace {

// Fixes the answer to the tray query, so a test does not depend on the desktop it runs on. The
// lambda copies the flag because the options outlive this call.
MainFrameOptions WithTray(bool available) {
    MainFrameOptions options;
    options.TrayAvailable = [available] { return available; };
    return options;
}

// Titles come in menu bar order with their ampersands, so comparing them also checks the order and
// the access keys.
QStringList MenuTitles(CMainFrame& frame) {
    QStringList titles;
    for (QAction* menu : frame.menuBar()->actions())
        titles << menu->text();
    return titles;
}

TEST(MainFrame, StartsWithTheFourViewsInTheirOrderAndTheFirstActive) {
    TestProgram program;
    ASSERT_EQ(program.Result().Outcome, StartupOutcome::Run);
    CMainFrame& frame = program.Frame();
    ASSERT_EQ(frame.ViewCount(), 4u);
    EXPECT_EQ(frame.ActiveView(), kDownloadsView);
    EXPECT_EQ(frame.Host().Title(), "Downloads");
    EXPECT_EQ(frame.windowTitle(), "Torvik");
    EXPECT_EQ(MenuTitles(frame), QStringList({"&File", "&Edit", "&View", "&Options", "&Help"}));
    // The explorer's name and title differ.
    frame.SetActiveView(kSiteExplorerView);
    EXPECT_EQ(frame.Host().Title(), "HTTP/FTP site explorer");
    // Cut, Copy and Paste have no window that takes them.
    for (const int command : {kCmdCut, kCmdCopy, kCmdPaste})
        EXPECT_FALSE(frame.Action(command)->isEnabled()) << command;
}

TEST(MainFrame, AltTwoMakesTheSchedulerActiveAndAltBeyondTheViewsDoesNothing) {
    TestProgram program;
    CMainFrame& frame = program.Frame();
    // Qt delivers window shortcuts only to the active window; without this the key clicks below
    // would do nothing.
    ASSERT_TRUE(program.Activate());

    QTest::keyClick(&frame, Qt::Key_2, Qt::AltModifier);
    EXPECT_EQ(frame.ActiveView(), kSchedulerView);
    EXPECT_EQ(frame.Host().Title(), "Scheduler");
    // The active view shows in several places at once: the host's title, the views bar and the
    // checked switch command. They have to agree after a change made by key.
    EXPECT_EQ(frame.Bar().Active(), kSchedulerView);
    // The switch commands are numbered by view index, so the first command plus the index gives
    // the action of a view.
    EXPECT_TRUE(frame.Action(kCmdSwitchToFirst + kSchedulerView)->isChecked());
    EXPECT_FALSE(frame.Action(kCmdSwitchToFirst + kDownloadsView)->isChecked());

    // With four views, Alt+5 is the first key past the end and Alt+9 the last digit. The scheduler
    // is not the starting view, so a fall back to the first view would show here too.
    for (const Qt::Key key : {Qt::Key_5, Qt::Key_9}) {
        QTest::keyClick(&frame, key, Qt::AltModifier);
        EXPECT_EQ(frame.ActiveView(), kSchedulerView);
    }
    // Offsets count from zero: 4 belongs to the fifth view, the one Alt+5 would choose.
    EXPECT_FALSE(frame.Action(kCmdActivateViewFirst + 4)->isEnabled());
    // Alt+4 is the last key with a view behind it, and it still works after the ignored keys.
    QTest::keyClick(&frame, Qt::Key_4, Qt::AltModifier);
    EXPECT_EQ(frame.ActiveView(), kSitesView);
}

TEST(MainFrame, CtrlOneToThreeSwitchTheTrafficModeWithARadioCheckAndStoreIt) {
    TestProgram program;
    CMainFrame& frame = program.Frame();
    ASSERT_TRUE(program.Activate());
    QSignalSpy changed(&frame, &CMainFrame::TrafficModeChanged);

    // The last case goes from heavy back to medium, so a mode that was left can be chosen again.
    const struct {
        Qt::Key Key;
        int Mode;
    } cases[] = {{Qt::Key_1, kLightMode},
                 {Qt::Key_2, kMediumMode},
                 {Qt::Key_3, kHeavyMode},
                 {Qt::Key_2, kMediumMode}};
    // Indexed by mode below, so the position of a command has to equal the value of its mode.
    const int commands[] = {kCmdTrafficLight, kCmdTrafficMedium, kCmdTrafficHeavy};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Mode);
        QTest::keyClick(&frame, c.Key, Qt::ControlModifier);
        EXPECT_EQ(program.Settings().CurrentTUM(), c.Mode);
        EXPECT_EQ(frame.Modes().Mode(), c.Mode);
        // Going through all the modes shows that the new one is checked and also that the previous
        // one lost its check.
        for (int m = 0; m < kTrafficModeCount; ++m)
            EXPECT_EQ(frame.Action(commands[m])->isChecked(), m == c.Mode) << m;
    }
    // One signal for each of the four key presses.
    EXPECT_EQ(changed.count(), 4);
}

TEST(MainFrame, TheModeCommandsTellTheOwnerOfTheModesWhenThereIsOne) {
    TestProgram program;
    CMainFrame& frame = program.Frame();
    TrafficModes managerModes;
    std::vector<int> told;
    // The pointer is where the window reads the mode for its check marks; the function is what a
    // mode command calls. The function changes the modes itself, as their owner would.
    frame.SetTrafficModeHooks({&managerModes, [&](int mode) {
                                   told.push_back(mode);
                                   (void)managerModes.SetMode(mode);
                               }});
    frame.RunCommand(kCmdTrafficLight);
    EXPECT_EQ(told, std::vector<int>{kLightMode});
    EXPECT_EQ(managerModes.Mode(), kLightMode);
    EXPECT_EQ(program.Settings().CurrentTUM(), kLightMode);
    // A change made elsewhere (the scheduler) shows at the next state update.
    (void)managerModes.SetMode(kMediumMode);
    // Changing the modes object directly does not go through a window command, so the check marks
    // are read again here.
    frame.UpdateCommandStates();
    EXPECT_TRUE(frame.Action(kCmdTrafficMedium)->isChecked());
}

TEST(MainFrame, WithTheDefaultsTheCloseBoxHidesToTheTrayAndOnlyExitEnds) {
    TestProgram program(WithTray(true));
    CMainFrame& frame = program.Frame();
    // Both settings are needed for the path tested here: the first turns closing into minimising,
    // the second turns minimising into hiding.
    ASSERT_TRUE(frame.CloseAsMinimize());
    ASSERT_TRUE(frame.MinToTray());
    ASSERT_NE(frame.TrayIcon(), nullptr);
    ASSERT_TRUE(frame.isVisible());
    QSignalSpy ended(&frame, &CMainFrame::ProgramEnded);

    frame.close();
    // Hiding may come only after close() has returned, so the event loop runs until it has
    // happened.
    QTRY_VERIFY(!frame.isVisible());
    // The window stays minimised while it is hidden, so showing it again has to undo both states,
    // as checked after the tray command.
    EXPECT_TRUE(frame.isMinimized());
    EXPECT_FALSE(frame.IsProgramClosed());
    EXPECT_NE(frame.TrayIcon(), nullptr);
    EXPECT_EQ(ended.count(), 0);

    // The tray brings it back.
    frame.RunCommand(kCmdShowMainWindow);
    EXPECT_TRUE(frame.isVisible());
    EXPECT_FALSE(frame.isMinimized());

    frame.RunCommand(kCmdExit);
    QTRY_VERIFY(frame.IsProgramClosed());
    EXPECT_EQ(ended.count(), 1);
    // The tray icon goes with the program; while the window was merely hidden it had to stay, as
    // the only way back.
    EXPECT_EQ(frame.TrayIcon(), nullptr);
    EXPECT_FALSE(frame.isVisible());
}

TEST(MainFrame, WithoutATrayMinimisingNeverHidesTheWindow) {
    TestProgram program(WithTray(false));
    CMainFrame& frame = program.Frame();
    EXPECT_EQ(frame.TrayIcon(), nullptr);
    frame.close();
    // Nothing is expected to happen, so there is no condition to wait for. Two rounds let the
    // events queued by close() run, and then those that they posted in turn.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(frame.isMinimized());
    EXPECT_TRUE(frame.isVisible());
    EXPECT_FALSE(frame.IsProgramClosed());
}

TEST(MainFrame, WithMinToTrayClearMinimisingLeavesANormalMinimisedWindow) {
    // The callback changes the setting before the window is made, so the window starts with it.
    TestProgram program(WithTray(true), [](SettingsStore& settings) { settings.SetMinToTray(0); });
    CMainFrame& frame = program.Frame();
    ASSERT_FALSE(frame.MinToTray());
    frame.showMinimized();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(frame.isMinimized());
    // Qt counts a minimised window as visible; only a hidden one fails this check. That is how the
    // two kinds of minimising are told apart.
    EXPECT_TRUE(frame.isVisible());
}

TEST(MainFrame, WithCloseAsMinimizeClearTheCloseBoxEndsTheProgram) {
    TestProgram program(WithTray(true),
                        [](SettingsStore& settings) { settings.SetCloseAsMinimize(0); });
    CMainFrame& frame = program.Frame();
    QSignalSpy ended(&frame, &CMainFrame::ProgramEnded);
    frame.close();
    // Checked without running the event loop: here the program ends inside close() itself.
    EXPECT_TRUE(frame.IsProgramClosed());
    EXPECT_EQ(ended.count(), 1);
}

// A view that refuses to let the program close while it has work.
class BusyView : public PlaceholderView {
  public:
    // The counter belongs to the test and is reached by pointer, so it can be read whatever
    // happens to the view.
    BusyView(const ViewContext& context, int* shutdowns)
        : PlaceholderView({39, 39, "view-downloads", {}, {}}, context.App.Language(),
                          context.App.Settings()),
          frame_(context.Frame), shutdowns_(shutdowns) {
        frame_.SetCommandHandler(kCmdDialConnection, {[] {}, {}});
    }
    // Views take their handlers back when they go, while the window is being destroyed.
    ~BusyView() override { frame_.SetCommandHandler(kCmdDialConnection, {}); }
    // Answers for a single command; nullopt means that this view has no state to give for the
    // others.
    std::optional<int> CommandState(int command) const override {
        if (command == kCmdViewCreate)
            return kCommandEnabled;
        return std::nullopt;
    }
    // Counts the questions as well as answering them, so a test can tell a refusal from never
    // having been asked.
    bool CanClose() override {
        ++questions;
        return !busy;
    }
    void Shutdown() override { ++*shutdowns_; }
    bool busy = true;
    int questions = 0;

  private:
    // Used again in the destructor, so the window's command table has to be usable until its views
    // are gone.
    CMainFrame& frame_;
    int* shutdowns_;
};

TEST(MainFrame, AViewThatRefusesKeepsTheProgramAndAForcedCloseDoesNotAsk) {
    BusyView* busy = nullptr;
    int shutdowns = 0;
    MainFrameOptions options = WithTray(true);
    // The factory writes to locals of this test, which are declared before the program and so
    // outlive it. The window owns the view; busy is only a borrowed pointer for looking at it.
    options.ViewFactory = [&](const ViewContext& context) {
        std::vector<std::unique_ptr<ViewPane>> views;
        auto view = std::make_unique<BusyView>(context, &shutdowns);
        busy = view.get();
        views.push_back(std::move(view));
        return views;
    };
    TestProgram program(std::move(options));
    CMainFrame& frame = program.Frame();
    // The factory has already run by the time the constructor returns.
    ASSERT_NE(busy, nullptr);

    frame.RunCommand(kCmdExit);
    QTRY_COMPARE(busy->questions, 1);
    // One more round gives a close that went on despite the refusal the chance to show.
    QCoreApplication::processEvents();
    EXPECT_FALSE(frame.IsProgramClosed());
    EXPECT_EQ(shutdowns, 0);

    frame.RunCommand(kCmdForcedClose);
    EXPECT_TRUE(frame.IsProgramClosed());
    // Still the one question from the exit command: the forced close went straight to Shutdown.
    EXPECT_EQ(busy->questions, 1);
    EXPECT_EQ(shutdowns, 1);
    // Closing again does nothing.
    EXPECT_TRUE(frame.CloseProgram(false));
    EXPECT_EQ(shutdowns, 1);
}

TEST(MainFrame, SwitchingToTheSecondLanguageRelabelsTheMenusAndStoresItsName) {
    TestProgram program;
    CMainFrame& frame = program.Frame();
    const LanguageTable& language = program.App().Language();
    const int german = language.FindByName("Deutsch");
    ASSERT_GE(german, 0);

    // Language commands are numbered by index in the table, which is why the index found above is
    // added to the first one.
    frame.RunCommand(kCmdLanguageFirst + german);
    EXPECT_EQ(language.CurrentIndex(), german);
    EXPECT_EQ(program.Settings().Language(), "Deutsch");
    EXPECT_EQ(MenuTitles(frame),
              QStringList({"&Datei", "&Bearbeiten", "&Ansicht", "&Optionen", "&Hilfe"}));
    EXPECT_EQ(frame.Action(kCmdSaveAll)->text(), "&Alles speichern");
    // The tip is the label without its ampersand, so both have to follow the language.
    EXPECT_EQ(frame.Action(kCmdSaveAll)->toolTip(), "Alles speichern");
    // The title of the view is taken from the language again too, not only the menus.
    EXPECT_EQ(frame.Host().Title(), UiText(language, 39).remove('&'));
    EXPECT_TRUE(frame.Action(kCmdLanguageFirst + german)->isChecked());
}

TEST(MainFrame, ALanguageFileOf616StringsIsRefusedAndThePreviousLanguageStays) {
    // The file is written before the program starts, so that it is among the languages found at
    // startup.
    TestProgram program({}, {}, [](const TestDesktopFolders& folders) {
        folders.AddLanguageFile("Short.lng", MakeLanguageText("Short", 616, "short"));
    });
    CMainFrame& frame = program.Frame();
    const LanguageTable& language = program.App().Language();
    const int english = language.CurrentIndex();
    const int shortFile = language.FindByName("Short");
    // The short file is listed like the others; it is refused only when someone switches to it.
    ASSERT_GE(shortFile, 0);
    DialogDriver dialogs;

    EXPECT_FALSE(frame.SwitchLanguage(shortFile));
    ASSERT_EQ(dialogs.Messages().size(), 1u);
    EXPECT_EQ(dialogs.Messages()[0].Text, "Sorry, can't load this language");
    EXPECT_EQ(dialogs.Messages()[0].Title, "Error");
    EXPECT_EQ(dialogs.Messages()[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(language.CurrentIndex(), english);
    // Looks at a text as well as the index, since a half-done load could keep the index and still
    // replace the strings.
    EXPECT_EQ(language.Text(13), "&File");
    EXPECT_EQ(MenuTitles(frame).value(0), "&File");
    EXPECT_EQ(program.Settings().Language(), "English");
    EXPECT_TRUE(frame.Action(kCmdLanguageFirst + english)->isChecked());
    // The refused language must not keep a check mark, or the menu would show a choice that is not
    // in force.
    EXPECT_FALSE(frame.Action(kCmdLanguageFirst + shortFile)->isChecked());
}

TEST(MainFrame, AnotherStartRaisesTheHiddenWindowAndOpensCreateDownloadForEachUrlInTurn) {
    TestProgram program(WithTray(true));
    CMainFrame& frame = program.Frame();
    DownloadsView& view = program.Downloads();
    frame.showMinimized();
    // Starting from the hidden state makes the message do the full work of showing and restoring
    // the window.
    QTRY_VERIFY(!frame.isVisible());

    // What each "Create download" found when it came up.
    struct Seen {
        QString Url;
        bool WindowUp = false;
        size_t OpenDialogs = 0;
        size_t Waiting = 0;
    };
    std::vector<Seen> seen;
    // Only notes the values; they are compared after all the dialogs have gone. Other dialogs are
    // left out of the list.
    const auto record = [&](QDialog& dialog) {
        auto* create = qobject_cast<CreateDownloadDialog*>(&dialog);
        if (create)
            seen.push_back({create->UrlBox()->currentText(),
                            frame.isVisible() && !frame.isMinimized(),
                            program.App().OpenDialogs().Count(), view.WaitingOfferedUrls()});
        return false; // cancelled by the driver
    };
    DialogDriver dialogs;
    InstanceMessage later;
    later.Raise = true;
    later.Urls = {"http://127.0.0.1/c.tar.gz"};
    // Each dialog takes the next handler in turn, so three are queued for three URLs. Only the
    // first sends the later message; if all did, new URLs would keep coming.
    dialogs.OnDialog([&](QDialog& dialog) {
        // Recorded before the third start is sent, so the first dialog sees one waiting URL,
        // b.iso, and not two.
        const bool taken = record(dialog);
        // A third start while the first dialog is up: its URL waits for its turn.
        frame.HandleInstanceMessage(later);
        return taken;
    });
    dialogs.OnDialog(record);
    dialogs.OnDialog(record);

    InstanceMessage message;
    message.Raise = true;
    message.Urls = {"http://127.0.0.1/a.zip", "ftp://127.0.0.1/b.iso"};
    frame.HandleInstanceMessage(message);
    // The window is up at once; the dialogs come from the event loop, one at a time.
    EXPECT_TRUE(frame.isVisible());
    EXPECT_FALSE(frame.isMinimized());
    // No dialog has opened yet, so both URLs of the message are still in the queue.
    EXPECT_EQ(view.WaitingOfferedUrls(), 2u);
    // Has to hold before the entries are indexed below.
    QTRY_COMPARE(seen.size(), size_t{3});
    EXPECT_EQ(seen[0].Url, "http://127.0.0.1/a.zip");
    EXPECT_EQ(seen[1].Url, "ftp://127.0.0.1/b.iso");
    // It arrived while the first dialog was open but joins the end of the queue, behind b.iso.
    EXPECT_EQ(seen[2].Url, "http://127.0.0.1/c.tar.gz");
    EXPECT_EQ(seen[0].Waiting, 1u);
    for (const Seen& one : seen) {
        EXPECT_TRUE(one.WindowUp) << one.Url.toStdString();
        // One, not two: the start that came during the first dialog did not open a second one on
        // top of it.
        EXPECT_EQ(one.OpenDialogs, 1u) << one.Url.toStdString();
    }
    EXPECT_EQ(dialogs.DialogCount(), 3);
    EXPECT_EQ(view.WaitingOfferedUrls(), 0u);
    EXPECT_EQ(program.App().OpenDialogs().Count(), 0u);
    // Every dialog was cancelled: nothing was added.
    EXPECT_EQ(view.Core().Manager().Count(), 0u);
}

TEST(MainFrame, UrlsOfferedWhileNothingListensAreKeptForTheCreateDialog) {
    // Only a stand-in view: nothing takes the offered URLs.
    MainFrameOptions options;
    options.ViewFactory = [](const ViewContext& context) {
        std::vector<std::unique_ptr<ViewPane>> views;
        views.push_back(
            std::make_unique<PlaceholderView>(PlaceholderViewInfo{39, 39, "view-downloads", {}, {}},
                                              context.App.Language(), context.App.Settings()));
        return views;
    };
    TestProgram program(std::move(options));
    CMainFrame& frame = program.Frame();
    InstanceMessage message;
    message.Urls = {"http://127.0.0.1/a.zip", "ftp://127.0.0.1/b.iso"};
    frame.HandleInstanceMessage(message);
    // Taking the URLs also empties the store, so the second call returns nothing.
    EXPECT_EQ(frame.TakeOfferedUrls(),
              QStringList({"http://127.0.0.1/a.zip", "ftp://127.0.0.1/b.iso"}));
    EXPECT_TRUE(frame.TakeOfferedUrls().isEmpty());

    // Once someone listens, the URLs go to it.
    QSignalSpy offered(&frame, &CMainFrame::OfferUrls);
    // The spy's connection counts as a listener, so the same message now goes out by signal.
    frame.HandleInstanceMessage(message);
    ASSERT_EQ(offered.count(), 1);
    // Both URLs travel in a single signal, as one list.
    EXPECT_EQ(offered[0][0].toStringList().size(), 2);
    EXPECT_TRUE(frame.TakeOfferedUrls().isEmpty());
}

TEST(MainFrame, SaveAllStoresThePlacementTheViewsBarAndTheActiveView) {
    TestProgram program;
    CMainFrame& frame = program.Frame();
    // Leaves the starting view, so the stored value cannot be mistaken for the default.
    frame.SetActiveView(kSitesView);
    frame.setGeometry(40, 50, 700, 500);
    frame.RunCommand(kCmdSaveAll);

    const std::optional<WindowPlacement> placement =
        program.Settings().RestoreWindowPlacement("MainFrm");
    ASSERT_TRUE(placement.has_value());
    // The right and bottom edges are exclusive: a window at 40 that is 700 wide is stored with its
    // right edge at 740, and 740 - 40 gives the width. QRect::right() would be one less.
    EXPECT_EQ(placement->NormalRight - placement->NormalLeft, 700);
    EXPECT_EQ(placement->NormalBottom - placement->NormalTop, 500);
    EXPECT_EQ(placement->ShowCommand, WindowPlacement::kShowNormal);
    EXPECT_EQ(program.Settings().ActivePlugin(), kSitesView);
    EXPECT_TRUE(program.Settings().RestorePaneSize("SWBar").has_value());
}

TEST(MainFrame, TheStoredPlacementIsRestoredAndAWindowOffEveryScreenComesBack) {
    // Makes a settings callback that holds its own copy of the placement, because the parameter is
    // gone by the time the program calls it.
    const auto store = [](WindowPlacement placement) {
        return [placement](SettingsStore& settings) {
            settings.SaveWindowPlacement("MainFrm", placement);
        };
    };
    WindowPlacement normal;
    normal.NormalLeft = 30;
    normal.NormalTop = 40;
    normal.NormalRight = 30 + 640;
    normal.NormalBottom = 40 + 420;
    {
        // Each program lives in its own block, so it has ended before the next one starts with
        // another placement.
        TestProgram program({}, store(normal));
        EXPECT_EQ(program.Frame().geometry(), QRect(30, 40, 640, 420));
        EXPECT_FALSE(program.Frame().isMaximized());
    }
    WindowPlacement maximized = normal;
    maximized.ShowCommand = WindowPlacement::kShowMaximized;
    {
        TestProgram program({}, store(maximized));
        EXPECT_TRUE(program.Frame().isMaximized());
        // A maximised window still has to know the size it returns to, which is the 640 by 420
        // that was stored.
        EXPECT_EQ(program.Frame().normalGeometry().size(), QSize(640, 420));
    }
    WindowPlacement away = normal;
    // Only the horizontal edges move, so the width stays 640 and the size can still be compared.
    away.NormalLeft = 50000;
    away.NormalRight = 50000 + 640;
    {
        TestProgram program({}, store(away));
        EXPECT_EQ(program.Frame().size(), QSize(640, 420));
        EXPECT_LT(program.Frame().geometry().left(), 50000);
    }
}

TEST(MainFrame, TheStoredActiveViewAndBarsAreRestored) {
    TestProgram program({}, [](SettingsStore& settings) {
        settings.SetActivePlugin(kSiteExplorerView);
        settings.SetToolbar(0);
        settings.SetSWBar(0);
    });
    CMainFrame& frame = program.Frame();
    EXPECT_EQ(frame.ActiveView(), kSiteExplorerView);
    EXPECT_FALSE(frame.Action(kCmdToolbar)->isChecked());
    EXPECT_FALSE(frame.Action(kCmdViewsBar)->isChecked());
    EXPECT_TRUE(frame.Action(kCmdStatusBar)->isChecked());
    // The bar was stored as off; the command turns it on and stores that at once, without "Save
    // all".
    frame.RunCommand(kCmdToolbar);
    EXPECT_EQ(program.Settings().Toolbar(), 1);

    // The four views have indexes 0 to 3, so 7 names none of them and the first view is used.
    TestProgram outside({}, [](SettingsStore& settings) { settings.SetActivePlugin(7); });
    EXPECT_EQ(outside.Frame().ActiveView(), kDownloadsView);
}

TEST(MainFrame, TheActiveViewBringsItsToolbarButtonsAndViewMenuItems) {
    TestProgram program;
    CMainFrame& frame = program.Frame();
    // View menu items are numbered from this command on, and what a number stands for depends on
    // the active view. The action is therefore looked up again after each switch.
    ASSERT_NE(frame.Action(kCmdViewItemFirst), nullptr);
    EXPECT_EQ(frame.Action(kCmdViewItemFirst)->text(), "&Groups tree");
    EXPECT_TRUE(frame.Action(kCmdViewItemFirst)->isChecked());
    frame.RunCommand(kCmdViewItemFirst);
    EXPECT_EQ(program.Settings().AllGroups(), 0);
    EXPECT_FALSE(frame.Action(kCmdViewItemFirst)->isChecked());

    frame.SetActiveView(kSitesView);
    // This view brings no items, so the action is gone and not just disabled.
    EXPECT_EQ(frame.Action(kCmdViewItemFirst), nullptr);
    frame.SetActiveView(kSchedulerView);
    ASSERT_NE(frame.Action(kCmdViewItemFirst), nullptr);
    EXPECT_EQ(frame.Action(kCmdViewItemFirst)->text(), "Scheduler &log");
    EXPECT_EQ(frame.Action(kCmdViewItemFirst + 1), nullptr);
}

TEST(MainFrame, AnotherPartCanHandleACommandThatHasNoHandlerYet) {
    TestProgram program;
    CMainFrame& frame = program.Frame();
    // Every view has taken its commands by now; without its handler a command is unavailable.
    frame.SetCommandHandler(kCmdDialConnection, {});
    frame.UpdateCommandStates();
    EXPECT_FALSE(frame.IsCommandEnabled(kCmdDialConnection));
    EXPECT_FALSE(frame.Action(kCmdDialConnection)->isEnabled());
    int dialled = 0;
    // An empty state function leaves the command enabled as long as it has an action. Setting the
    // handler refreshes the state by itself, so no update call is needed before the next check.
    frame.SetCommandHandler(kCmdDialConnection, {[&] { ++dialled; }, {}});
    EXPECT_TRUE(frame.Action(kCmdDialConnection)->isEnabled());
    frame.RunCommand(kCmdDialConnection);
    EXPECT_EQ(dialled, 1);
    bool on = false;
    // With a state function the handler decides enabled and checked itself, as flags joined by or.
    // Running the command flips the value, and the check mark follows without a separate update.
    frame.SetCommandHandler(
        kCmdMonitorClipboard,
        {[&] { on = !on; }, [&] { return kCommandEnabled | (on ? kCommandChecked : 0); }});
    frame.RunCommand(kCmdMonitorClipboard);
    EXPECT_TRUE(frame.Action(kCmdMonitorClipboard)->isChecked());
}

TEST(MainFrame, ExitAndTheForcedCloseCancelTheOpenDialogsFirst) {
    for (const int command : {kCmdExit, kCmdForcedClose}) {
        SCOPED_TRACE(command);
        // A program that has ended cannot be used again, so each command gets a new one.
        TestProgram program;
        CMainFrame& frame = program.Frame();
        DialogDriver dialogs;
        bool closedInside = false;
        dialogs.OnDialog([&](QDialog& dialog) {
            // As if chosen from the tray menu, or posted by the scheduler, while the box is up.
            frame.RunCommand(command);
            // The dialog has to be closed before RunCommand returns to this handler, while the
            // call that opened it is still on the stack.
            closedInside = !dialog.isVisible();
            return true;
        });
        frame.RunCommand(kCmdAbout);
        EXPECT_TRUE(closedInside);
        EXPECT_EQ(program.App().OpenDialogs().Count(), 0u);
        // The program may end only after the box's own call has returned, so this is awaited.
        QTRY_VERIFY(frame.IsProgramClosed());
    }
}

TEST(MainFrame, CheckingForAnUpdateWhileAnInstallerWaitsOnlyWarns) {
    TestProgram program;
    CMainFrame& frame = program.Frame();
    int checks = 0;
    frame.SetCommandHandler(kCmdCheckUpdateNow, {[&] { ++checks; }, {}});
    // With no installer stored, the command reaches the handler; this gives the count that must
    // not grow below.
    frame.RunCommand(kCmdCheckUpdateNow);
    EXPECT_EQ(checks, 1);

    // A stored path is enough to make an installer count as waiting; the test creates no such
    // file.
    program.Settings().SetUpdateFile("/tmp/installer");
    DialogDriver dialogs;
    frame.RunCommand(kCmdCheckUpdateNow);
    // The handler is passed over completely, and the warning takes its place.
    EXPECT_EQ(checks, 1);
    ASSERT_EQ(dialogs.Messages().size(), 1u);
    EXPECT_EQ(dialogs.Messages()[0].Text.toStdString(), program.App().Language().Text(616));
    EXPECT_EQ(dialogs.Messages()[0].Icon, QMessageBox::Warning);
}

} // namespace
} // namespace torvik::test

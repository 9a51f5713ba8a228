/*
 * Builds the main window with its menus, tool bar, tray icon and views, and routes commands
 * between them. An action's trigger ends in RunCommand, which offers the number to the active
 * view, then to a registered handler, then to the built-in commands; UpdateCommandStates asks the
 * same three in the same order whether the action is enabled and checked. actions_ maps command
 * numbers to actions, and Relabel fills in their texts after construction and after a language
 * switch. Closing goes through CloseProgram, which sets programClosed_; from then on late events
 * and queued calls find the window out of service.
 */
#include "ui/CMainFrame.h"

#include "app/LanguageFormats.h"
#include "app/LanguageTable.h"
#include "app/SettingsStore.h"
#include "app/TextFormats.h"
#include "manager/TrafficModes.h"
#include "platform/ConnectionState.h"
#include "ui/AboutDialog.h"
#include "ui/CChildView.h"
#include "ui/CommandIds.h"
#include "ui/DroppedUrls.h"
#include "ui/Icons.h"
#include "ui/ModalDialogs.h"
#include "ui/NetworkWizard.h"
#include "ui/Shell.h"
#include "ui/UiText.h"
#include "ui/UpdateController.h"
#include "ui/ViewHost.h"
#include "ui/ViewPane.h"
#include "ui/ViewTable.h"
#include "ui/ViewsBar.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QMimeData>
#include <QScreen>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QToolBar>
#include <QUrl>
#include <cstdio>
#include <tuple>

namespace torvik {
namespace {

// Language strings of the window's texts.
constexpr int kReadyString = 0;
constexpr int kTrayHintString = 1;
constexpr int kFileMenu = 13, kEditMenu = 14, kViewMenu = 15, kOptionsMenu = 16;
constexpr int kTrafficMenu = 17, kHelpMenu = 18, kSwitchMenu = 21, kDialMenu = 24;
constexpr int kLanguageMenu = 26;
constexpr int kUpdateWaitingString = 616;

// Commands whose toolbar buttons take their tool tips from the menu texts 2 .. 11.
constexpr int kToolBarCommands[] = {
    kCmdSaveAll,        kCmdCut,           kCmdCopy,         kCmdPaste,
    kCmdTrafficLight,   kCmdTrafficMedium, kCmdTrafficHeavy, kCmdDownloaderOptions,
    kCmdDialConnection, kCmdAbout};

// Indexed by traffic mode; ModeOfCommand turns a command back into that index, so the order here
// must match the order of the modes.
constexpr int kModeCommands[] = {kCmdTrafficLight, kCmdTrafficMedium, kCmdTrafficHeavy};

// Gives the position in kModeCommands, 0 for kCmdTrafficLight up to 2 for kCmdTrafficHeavy, and -1
// for other commands, which callers test with mode >= 0.
int ModeOfCommand(int command) {
    for (int mode = 0; mode < kTrafficModeCount; ++mode)
        if (kModeCommands[mode] == command)
            return mode;
    return -1;
}

} // namespace

// The order of the steps matters. Menus, tool bar and tray menu take their entries from actions_,
// so BuildActions comes first; BuildViews fills switchMenu_ and hands the window to the views, so
// it needs the menus; SetActiveView needs the views and the tool bar. Relabel comes after all of
// them because most actions and menus are created without a text.
CMainFrame::CMainFrame(Application& app, MainFrameOptions options)
    : QMainWindow(nullptr), app_(app), options_(std::move(options)) {
    InitIconResources();
    // This and the shell language are set for the whole program and point into app_; the
    // destructor takes them back.
    SetOpenDialogList(&app_.OpenDialogs());
    SetShellLanguage(&app_.Language());
    setObjectName(QString::fromLatin1(kWindowClassName));
    setWindowTitle(QString::fromLatin1(kTitle));
    setWindowIcon(ProgramIcon("torvik"));
    setAcceptDrops(true);
    // Options left empty get the real environment and program path, so ShowProgramSettings can
    // pass them on without a check.
    if (!options_.Environment)
        options_.Environment = ProcessEnvironment();
    if (options_.ProgramPath.empty())
        options_.ProgramPath = ProgramPath();

    SettingsStore& settings = app_.Settings();
    closeAsMinimize_ = settings.CloseAsMinimize() != 0;
    minToTray_ = settings.MinToTray() != 0;
    helpFolders_ = HelpFolders(app_.WorkingFolder(), app_.ProgramFolderPath());

    // The window's own traffic modes until the download manager hands over its table.
    ConnectionState* connection = options_.Connection;
    // The window makes its own connection object only when the caller gave none, and keeps it as a
    // member because it must outlive this constructor.
    if (!connection) {
        ownConnection_ = std::make_unique<SystemConnectionState>();
        connection = ownConnection_.get();
    }
    ownModes_ = std::make_unique<TrafficModes>();
    (void)ownModes_->Load(settings, *connection);

    client_ = new CChildView(this);
    setCentralWidget(client_);
    BuildActions();
    BuildMenus();
    BuildToolBar();
    BuildTrayMenu();
    statusMessage_ = new QLabel(this);
    statusBar()->addWidget(statusMessage_, 1);
    statusTransfers_ = new QLabel(this);
    statusTransfers_->setObjectName(QStringLiteral("TransferSummary"));
    statusBar()->addPermanentWidget(statusTransfers_);
    // A factory in the options replaces the session bus notifier. It may also return null, in
    // which case NotifyUser goes straight to the tray balloon.
    notifier_ = options_.MakeNotifier ? options_.MakeNotifier()
                                      : std::make_unique<SessionBusNotifier>(kTitle);

    BuildViews();
    // Without a checker updates_ is not set up here and no automatic check starts.
    if (UpdateChecker* checker = options_.Updates ? options_.Updates() : nullptr) {
        updates_ = new UpdateController(
            *this, *checker, [this] { (void)ShowHelpPage(helpFolders_, "update.html"); },
            [this](const QString& line) { Report(line); });
        updates_->StartAutomaticCheck(*connection);
    }
    client_->SetBarVisible(settings.SWBar() != 0);
    client_->RestoreBarSize(settings);
    toolBar_->setVisible(settings.Toolbar() != 0);
    statusBar()->setVisible(settings.StatusBar() != 0);
    // The stored number may not fit the views of this run: with three views, 0 to 2 are taken as
    // they are, while -1 or 3 falls back to view 0.
    const int stored = settings.ActivePlugin();
    SetActiveView(stored >= 0 && static_cast<size_t>(stored) < views_.size() ? stored : 0);

    (void)EnsureTrayIcon();
    RestorePlacement();
    Relabel();

    // Polling catches changes of state that no command announces. It pauses while the window is
    // hidden; the tray menu still shows current states because it refreshes itself when it opens.
    commandTimer_.setInterval(kCommandStateIntervalMs);
    connect(&commandTimer_, &QTimer::timeout, this, [this] {
        if (isVisible())
            UpdateCommandStates();
    });
    commandTimer_.start();
    UpdateCommandStates();
}

// The order keeps callbacks away from things already gone: first the timer and the notifier, then
// the views, then the tray icon, and last the program-wide pointers set by the constructor.
CMainFrame::~CMainFrame() {
    commandTimer_.stop();
    // Its thread may still post an answer to the window.
    notifier_.reset();
    // The views go first, while their windows still exist; a view's destructor may still call
    // back (to remove its command handlers), so the window is left with no active view.
    destroying_ = true;
    // With destroying_ set and no active view, a view that removes its command handlers from its
    // destructor reaches SetCommandHandler, whose refresh then returns at once instead of asking
    // views that are being destroyed.
    activeView_ = -1;
    // Moved into a local list so that views_ is already empty while the destructors run. They are
    // destroyed from the back, the reverse of the order in which the factory listed them.
    std::vector<std::unique_ptr<ViewPane>> views = std::move(views_);
    views_.clear();
    while (!views.empty())
        views.pop_back();
    RemoveTrayIcon();
    // Cleared only while it is still this window's list, so a list set by someone else in the
    // meantime stays.
    if (CurrentOpenDialogList() == &app_.OpenDialogs())
        SetOpenDialogList(nullptr);
    SetShellLanguage(nullptr);
}

// ---- Building ----

QAction* CMainFrame::MakeAction(int command, int textString, const char* icon,
                                const QKeySequence& shortcut, bool checkable) {
    auto* action = new QAction(this);
    action->setData(command);
    if (icon)
        action->setIcon(ProgramIcon(icon));
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
        // Shortcuts work even while the bars are hidden.
        addAction(action);
    }
    action->setCheckable(checkable);
    connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
    actions_[command] = action;
    // A negative textString means no entry here, so Relabel leaves the text alone; the language
    // items, for example, get their names directly.
    if (textString >= 0)
        actionTexts_[command] = textString;
    return action;
}

// A null parent puts the menu on the menu bar. The title stays empty until Relabel sets it from
// the number kept in menus_. The refresh on aboutToShow means an opened menu does not wait for the
// next timer tick.
QMenu* CMainFrame::MakeMenu(QMenu* parent, int titleString) {
    QMenu* menu = parent ? parent->addMenu(QString()) : menuBar()->addMenu(QString());
    menus_.emplace_back(menu, titleString);
    connect(menu, &QMenu::aboutToShow, this, [this] { UpdateCommandStates(); });
    return menu;
}

void CMainFrame::BuildActions() {
    MakeAction(kCmdSaveAll, 2, "save-all");
    // No window of the program takes these; the shortcuts stay with the text boxes.
    for (const auto& [command, text, icon, key] :
         {std::tuple{kCmdCut, 3, "cut", QKeySequence::Cut},
          std::tuple{kCmdCopy, 4, "copy", QKeySequence::Copy},
          std::tuple{kCmdPaste, 5, "paste", QKeySequence::Paste}}) {
        // The key is not passed to MakeAction, because that would add the action to the window and
        // claim the key there. Set afterwards with a widget context, it can still be shown in the
        // menu.
        QAction* action = MakeAction(command, text, icon);
        action->setShortcut(key);
        action->setShortcutContext(Qt::WidgetShortcut);
    }
    modeGroup_ = new QActionGroup(this);
    modeGroup_->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    const char* modeIcons[] = {"mode-light", "mode-medium", "mode-heavy"};
    for (int mode = 0; mode < kTrafficModeCount; ++mode) {
        // Mode 0 gets text 6 and Ctrl+1, mode 2 gets text 8 and Ctrl+3.
        QAction* action =
            MakeAction(kModeCommands[mode], 6 + mode, modeIcons[mode],
                       QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + mode)), true);
        modeGroup_->addAction(action);
    }
    MakeAction(kCmdDownloaderOptions, 9, "options", QKeySequence(Qt::CTRL | Qt::Key_O));
    MakeAction(kCmdDialConnection, 10, "dial", QKeySequence(Qt::CTRL | Qt::Key_D));
    MakeAction(kCmdAbout, 11, "about");
    MakeAction(kCmdExit, 12);
    MakeAction(kCmdToolbar, 19, nullptr, {}, true);
    MakeAction(kCmdStatusBar, 20, nullptr, {}, true);
    MakeAction(kCmdDefaultDownloadSettings, 22, nullptr, QKeySequence(Qt::CTRL | Qt::Key_E));
    MakeAction(kCmdProgramSettings, 23, nullptr, QKeySequence(Qt::CTRL | Qt::Key_P));
    MakeAction(kCmdViewsBar, 25, nullptr, {}, true);
    MakeAction(kCmdOptimizationWizard, 27);
    MakeAction(kCmdHangUpWhenDone, 28, nullptr, {}, true);
    MakeAction(kCmdTurnOffWhenDone, 29, nullptr, {}, true);
    MakeAction(kCmdDocumentation, 30, nullptr, QKeySequence(Qt::Key_F1));
    MakeAction(kCmdHomePage, 31);
    MakeAction(kCmdRecommend, 32);
    MakeAction(kCmdMailSupport, 33);
    MakeAction(kCmdAutoCheckUpdates, 34, nullptr, {}, true);
    MakeAction(kCmdCheckUpdateNow, 35);
    MakeAction(kCmdShowMainWindow, 36);
    MakeAction(kCmdMonitorBrowser, 37, nullptr, {}, true);
    MakeAction(kCmdMonitorClipboard, 38, nullptr, {}, true);
    MakeAction(kCmdCreateDownload, 44, "create", QKeySequence(Qt::Key_Insert));
    MakeAction(kCmdStartAll, 79, "start");
    MakeAction(kCmdStopAll, 80, "stop");
    // Accelerators without menu items.
    for (int n = 0; kCmdActivateViewFirst + n <= kCmdActivateViewLast; ++n)
        MakeAction(kCmdActivateViewFirst + n, -1, nullptr,
                   QKeySequence(Qt::ALT | static_cast<Qt::Key>(Qt::Key_1 + n)));
    MakeAction(kCmdAddSite, -1, nullptr, QKeySequence(Qt::CTRL | Qt::Key_I));
    MakeAction(kCmdNewTask, -1, nullptr, QKeySequence(Qt::CTRL | Qt::Key_T));
    MakeAction(kCmdNextPane, -1, nullptr, QKeySequence(Qt::Key_F6));
    MakeAction(kCmdPreviousPane, -1, nullptr, QKeySequence(Qt::SHIFT | Qt::Key_F6));
}

void CMainFrame::BuildMenus() {
    QMenu* file = MakeMenu(nullptr, kFileMenu);
    // "New download..." runs the Insert key's command.
    newDownload_ = file->addAction(QString());
    // This is a second action for the same command and is not in actions_, so its text and its
    // enabled state are set separately in Relabel and UpdateCommandStates.
    newDownload_->setObjectName(QStringLiteral("NewDownload"));
    connect(newDownload_, &QAction::triggered, this, [this] { RunCommand(kCmdCreateDownload); });
    file->addSeparator();
    file->addAction(actions_[kCmdSaveAll]);
    file->addSeparator();
    file->addAction(actions_[kCmdExit]);

    QMenu* edit = MakeMenu(nullptr, kEditMenu);
    edit->addAction(actions_[kCmdCut]);
    edit->addAction(actions_[kCmdCopy]);
    edit->addAction(actions_[kCmdPaste]);

    viewMenu_ = MakeMenu(nullptr, kViewMenu);
    viewMenu_->addAction(actions_[kCmdToolbar]);
    viewMenu_->addAction(actions_[kCmdStatusBar]);
    viewMenu_->addAction(actions_[kCmdViewsBar]);
    // Still empty here; BuildViews adds one item for each view.
    switchMenu_ = MakeMenu(viewMenu_, kSwitchMenu);
    // Marks the place for the active view's own items: InstallViewItems inserts them in front of
    // this separator.
    viewItemsSeparator_ = viewMenu_->addSeparator();
    languageMenu_ = MakeMenu(viewMenu_, kLanguageMenu);
    languageGroup_ = new QActionGroup(this);
    const LanguageTable& language = app_.Language();
    // The limit keeps the numbers inside the range that RunBuiltInCommand and BuiltInState treat
    // as languages; files beyond it get no menu item.
    for (int i = 0; i < language.FileCount() && i < kMaxLanguageItems; ++i) {
        QAction* action = MakeAction(kCmdLanguageFirst + i, -1, nullptr, {}, true);
        action->setText(ToQString(language.NameAt(i)));
        languageGroup_->addAction(action);
        languageMenu_->addAction(action);
    }

    QMenu* options = MakeMenu(nullptr, kOptionsMenu);
    options->addAction(actions_[kCmdDownloaderOptions]);
    options->addAction(actions_[kCmdOptimizationWizard]);
    options->addAction(actions_[kCmdDefaultDownloadSettings]);
    options->addAction(actions_[kCmdProgramSettings]);
    options->addSeparator();
    QMenu* traffic = MakeMenu(options, kTrafficMenu);
    for (const int command : kModeCommands)
        traffic->addAction(actions_[command]);
    QMenu* dial = MakeMenu(options, kDialMenu);
    dial->addAction(actions_[kCmdDialConnection]);
    dial->addSeparator();
    dial->addAction(actions_[kCmdHangUpWhenDone]);
    dial->addAction(actions_[kCmdTurnOffWhenDone]);

    QMenu* help = MakeMenu(nullptr, kHelpMenu);
    help->addAction(actions_[kCmdDocumentation]);
    help->addSeparator();
    help->addAction(actions_[kCmdHomePage]);
    help->addAction(actions_[kCmdRecommend]);
    help->addAction(actions_[kCmdMailSupport]);
    help->addSeparator();
    help->addAction(actions_[kCmdAutoCheckUpdates]);
    help->addAction(actions_[kCmdCheckUpdateNow]);
    help->addSeparator();
    help->addAction(actions_[kCmdAbout]);
}

// Holds the fixed buttons only. The active view's buttons are appended behind them by
// InstallViewItems and taken out again by RemoveViewItems.
void CMainFrame::BuildToolBar() {
    toolBar_ = addToolBar(QString::fromLatin1(kTitle));
    toolBar_->setObjectName(QStringLiteral("MainToolBar"));
    toolBar_->setMovable(true);
    toolBar_->setAllowedAreas(Qt::AllToolBarAreas);
    toolBar_->setIconSize(QSize(16, 16));
    toolBar_->addAction(actions_[kCmdSaveAll]);
    toolBar_->addSeparator();
    toolBar_->addAction(actions_[kCmdCut]);
    toolBar_->addAction(actions_[kCmdCopy]);
    toolBar_->addAction(actions_[kCmdPaste]);
    toolBar_->addSeparator();
    toolBar_->addSeparator();
    for (const int command : kModeCommands)
        toolBar_->addAction(actions_[command]);
    toolBar_->addAction(actions_[kCmdDownloaderOptions]);
    toolBar_->addAction(actions_[kCmdDialConnection]);
    toolBar_->addAction(actions_[kCmdAbout]);
}

// Uses the same action objects as the menus and the tool bar, so one refresh of a state or a text
// shows in all of them.
void CMainFrame::BuildTrayMenu() {
    trayMenu_ = new QMenu(this);
    trayMenu_->setObjectName(QStringLiteral("TrayMenu"));
    trayMenu_->addAction(actions_[kCmdShowMainWindow]);
    trayMenu_->setDefaultAction(actions_[kCmdShowMainWindow]);
    trayMenu_->addSeparator();
    trayMenu_->addAction(actions_[kCmdMonitorBrowser]);
    trayMenu_->addAction(actions_[kCmdMonitorClipboard]);
    trayMenu_->addSeparator();
    trayMenu_->addAction(actions_[kCmdCreateDownload]);
    trayMenu_->addAction(actions_[kCmdStartAll]);
    trayMenu_->addAction(actions_[kCmdStopAll]);
    trayMenu_->addSeparator();
    for (const int command : kModeCommands)
        trayMenu_->addAction(actions_[command]);
    trayMenu_->addSeparator();
    trayMenu_->addAction(actions_[kCmdDialConnection]);
    trayMenu_->addAction(actions_[kCmdAbout]);
    trayMenu_->addSeparator();
    trayMenu_->addAction(actions_[kCmdExit]);
    connect(trayMenu_, &QMenu::aboutToShow, this, [this] { UpdateCommandStates(); });
}

// Creates the views and gives each a window in the host, its tool buttons, an item in the switch
// menu and a place in the application's panes. views_, viewWindows_ and viewActions_ run in
// parallel: a view's index finds its window and its actions, so the three must keep the same order
// and length.
void CMainFrame::BuildViews() {
    const ViewContext context{app_, *this};
    // The context lets a view call the window from its constructor, for instance to register a
    // command handler. That refreshes the command states, which needs the actions and bars built
    // before this point.
    views_ = options_.ViewFactory ? options_.ViewFactory(context) : CreateViews(context);
    std::vector<QIcon> images;
    for (size_t i = 0; i < views_.size(); ++i) {
        ViewPane& view = *views_[i];
        QWidget* window = view.CreateViewWindow(Host().WindowParent());
        Host().AddViewWindow(window);
        viewWindows_.push_back(window);
        images.push_back(ProgramIcon(view.IconName()));

        ViewActions actions;
        // These actions stay out of actions_; their state comes from the view's CommandState
        // alone. The texts are empty until Relabel fills them from TipStrings, which has the same
        // index as ToolButtons.
        for (const ViewPane::ToolButton& button : view.ToolButtons()) {
            auto* action = new QAction(ProgramIcon(button.Icon), QString(), this);
            action->setData(button.Command);
            const int index = static_cast<int>(i);
            const int command = button.Command;
            connect(action, &QAction::triggered, this, [this, index, command] {
                // RunCommand offers the number to whichever view is active, so a trigger that
                // arrives after a switch must not reach another view.
                if (activeView_ == index)
                    RunCommand(command);
            });
            actions.ToolButtons.push_back(action);
            actions.TipStrings.push_back(button.TipString);
        }
        viewActions_.push_back(std::move(actions));

        auto* switchTo = MakeAction(kCmdSwitchToFirst + static_cast<int>(i), -1, nullptr, {}, true);
        switchMenu_->addAction(switchTo);
        // Panes in the views' order: the close sequence and "Save all" visit them so.
        app_.AddPane(view);
    }
    // Only placeholders of the right number; Relabel supplies the names.
    std::vector<QString> names(views_.size());
    Bar().SetItems(std::move(images), std::move(names));
    connect(&Bar(), &ViewsBar::ViewChosen, this, [this](int index) { SetActiveView(index); });
    // The window's own state is saved after every view's.
    app_.AddSaveStep("main window", [this] {
        SaveOwnState();
        return true;
    });
}

// ---- Views ----

ViewHost& CMainFrame::Host() const {
    return *client_->Host();
}

ViewsBar& CMainFrame::Bar() const {
    return *client_->Bar();
}

// Switches views by undoing the old one completely before setting up the new one. An index out of
// range is ignored, which is what makes Alt+9 harmless with fewer than nine views, and so is the
// view that is already active.
void CMainFrame::SetActiveView(int index) {
    if (index < 0 || static_cast<size_t>(index) >= views_.size() || index == activeView_)
        return;
    if (activeView_ >= 0) {
        // The old items have to go first: views share the numbers from kCmdViewItemFirst on, and
        // removing them later would erase the new view's entries from actions_.
        RemoveViewItems(activeView_);
        views_[static_cast<size_t>(activeView_)]->OnActivated(false);
    }
    // Set before the new view's items and OnActivated, so that a call back into the window from
    // there already finds the new view active.
    activeView_ = index;
    ViewPane& view = *views_[static_cast<size_t>(index)];
    Bar().SetActive(index);
    InstallViewItems(index);
    Host().ShowViewWindow(viewWindows_[static_cast<size_t>(index)],
                          PlainText(app_.Language(), view.TitleString()));
    view.OnActivated(true);
    UpdateCommandStates();
}

// Adds the view's tool buttons to the tool bar and its checkable items to the View menu. The
// buttons exist for the life of the window, while the menu items are created anew at each
// activation.
void CMainFrame::InstallViewItems(int index) {
    const ViewActions& actions = viewActions_[static_cast<size_t>(index)];
    if (!actions.ToolButtons.empty())
        viewToolSeparator_ = toolBar_->addSeparator();
    for (QAction* action : actions.ToolButtons)
        toolBar_->addAction(action);

    ViewPane& view = *views_[static_cast<size_t>(index)];
    const std::vector<ViewPane::MenuItem> items = view.ViewMenuItems();
    // Item n gets command kCmdViewItemFirst + n; items past kCmdViewItemLast are left out rather
    // than running into other commands' numbers.
    for (size_t n = 0; n < items.size() && kCmdViewItemFirst + n <= kCmdViewItemLast; ++n) {
        const int command = kCmdViewItemFirst + static_cast<int>(n);
        auto* action = new QAction(UiText(app_.Language(), items[n].TextString), this);
        action->setData(command);
        action->setCheckable(true);
        connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
        viewMenu_->insertAction(viewItemsSeparator_, action);
        viewMenuActions_.push_back(action);
        actions_[command] = action;
    }
    if (!viewMenuActions_.empty()) {
        // The view's items stand between the bars' items and the language menu.
        viewMenuActions_.push_back(viewMenu_->insertSeparator(viewMenuActions_.front()));
    }
}

// Undoes InstallViewItems for the same index. The tool buttons are only taken off the bar, because
// viewActions_ keeps them for the next activation; the menu items are given up for good.
void CMainFrame::RemoveViewItems(int index) {
    const ViewActions& actions = viewActions_[static_cast<size_t>(index)];
    for (QAction* action : actions.ToolButtons)
        toolBar_->removeAction(action);
    if (viewToolSeparator_) {
        toolBar_->removeAction(viewToolSeparator_);
        viewToolSeparator_ = nullptr;
    }
    for (QAction* action : viewMenuActions_) {
        actions_.erase(action->data().toInt());
        viewMenu_->removeAction(action);
        // Deleted later, since the switch may have been started by this very action, whose signal
        // is then still being delivered.
        action->deleteLater();
    }
    viewMenuActions_.clear();
}

// Moves the focus around the visible panes, at most the views bar and the current view window, and
// wraps at both ends.
void CMainFrame::FocusNextPane(bool forward) {
    std::vector<QWidget*> panes;
    if (client_->IsBarVisible())
        panes.push_back(&Bar());
    if (QWidget* window = Host().CurrentWindow())
        panes.push_back(window);
    if (panes.empty())
        return;
    // panes.size() stands for "focus is in none of them"; the first pane is then chosen in either
    // direction.
    size_t current = panes.size();
    for (size_t i = 0; i < panes.size(); ++i) {
        QWidget* focus = QApplication::focusWidget();
        if (focus && (focus == panes[i] || panes[i]->isAncestorOf(focus)))
            current = i;
    }
    size_t next = 0;
    // Adding the size before subtracting keeps the unsigned value from wrapping below zero: with
    // two panes and current 0, going back gives (0 + 2 - 1) % 2 = 1.
    if (current < panes.size())
        next = forward ? (current + 1) % panes.size() : (current + panes.size() - 1) % panes.size();
    QWidget* target = panes[next];
    // A pane that takes no focus itself passes it to the first visible widget inside it that does,
    // searched at any depth.
    if (target->focusPolicy() == Qt::NoFocus) {
        for (QWidget* child : target->findChildren<QWidget*>())
            if (child->focusPolicy() != Qt::NoFocus && child->isVisible()) {
                target = child;
                break;
            }
    }
    target->setFocus(Qt::ShortcutFocusReason);
}

// ---- Commands ----

void CMainFrame::RunCommand(int command) {
    // The active view comes first and can take over any command, even a built-in one, by returning
    // true. IsCommandEnabled and IsCommandChecked ask in the same order, and the two must stay in
    // step or an item would show the state of something it does not run.
    if (activeView_ >= 0 && views_[static_cast<size_t>(activeView_)]->OnCommand(command)) {
        UpdateCommandStates();
        return;
    }
    if (command == kCmdCheckUpdateNow && !app_.Settings().UpdateFile().empty()) {
        // An installer already waits for the next start: no new check.
        ShowMessage(this, MessageIcon::Warning, QString::fromLatin1(kTitle),
                    PlainText(app_.Language(), kUpdateWaitingString));
        return;
    }
    if (const auto handler = handlers_.find(command);
        handler != handlers_.end() && handler->second.Run) {
        // A copy: the handler may replace itself.
        const std::function<void()> run = handler->second.Run;
        run();
        UpdateCommandStates();
        return;
    }
    (void)RunBuiltInCommand(command);
    // Closing can happen inside the command. After that the window is finished and its states no
    // longer matter.
    if (!programClosed_)
        UpdateCommandStates();
}

// Runs the command from the event loop, after the caller has returned, which suits callers that
// must not have a dialog or a view switch start under them.
void CMainFrame::PostCommand(int command) {
    QMetaObject::invokeMethod(
        this, [this, command] { RunCommand(command); }, Qt::QueuedConnection);
}

// Runs the commands the window implements itself and returns false for a number it does not know.
// A command added here also needs a case in BuiltInState, otherwise its action stays disabled
// unless a view or handler gives it a state.
bool CMainFrame::RunBuiltInCommand(int command) {
    SettingsStore& settings = app_.Settings();
    if (const int mode = ModeOfCommand(command); mode >= 0) {
        SetTrafficMode(mode);
        return true;
    }
    if (command >= kCmdSwitchToFirst &&
        command < kCmdSwitchToFirst + static_cast<int>(ViewCount())) {
        SetActiveView(command - kCmdSwitchToFirst);
        return true;
    }
    if (command >= kCmdActivateViewFirst && command <= kCmdActivateViewLast) {
        // Alt+n only reaches views that exist.
        SetActiveView(command - kCmdActivateViewFirst);
        return true;
    }
    if (command >= kCmdViewItemFirst && command <= kCmdViewItemLast) {
        // Without an active view nothing happens, but the number still counts as handled.
        if (activeView_ >= 0)
            views_[static_cast<size_t>(activeView_)]->OnViewMenuItem(
                static_cast<size_t>(command - kCmdViewItemFirst));
        return true;
    }
    if (command >= kCmdLanguageFirst && command < kCmdLanguageFirst + kMaxLanguageItems) {
        (void)SwitchLanguage(command - kCmdLanguageFirst);
        return true;
    }
    switch (command) {
    case kCmdSaveAll:
        SaveAll();
        return true;
    case kCmdExit:
        Exit();
        return true;
    case kCmdForcedClose:
        // Nothing may keep the program: the open dialogs are cancelled as for Exit.
        app_.OpenDialogs().CloseAll();
        (void)CloseProgram(true);
        return true;
    case kCmdAbout:
        ShowAbout();
        return true;
    case kCmdToolbar: {
        // isHidden() tells whether the bar itself was hidden. isVisible() would also be false
        // while the whole window is hidden, and the toggle would then go the wrong way.
        const bool show = toolBar_->isHidden();
        toolBar_->setVisible(show);
        settings.SetToolbar(show ? 1 : 0);
        return true;
    }
    case kCmdStatusBar: {
        const bool show = statusBar()->isHidden();
        statusBar()->setVisible(show);
        settings.SetStatusBar(show ? 1 : 0);
        return true;
    }
    case kCmdViewsBar: {
        // Each of the three bar toggles writes its setting at once, and the constructor reads it
        // back at the next start.
        const bool show = !client_->IsBarVisible();
        client_->SetBarVisible(show);
        settings.SetSWBar(show ? 1 : 0);
        return true;
    }
    case kCmdDownloaderOptions:
        ShowDownloaderOptions();
        return true;
    case kCmdOptimizationWizard:
        ShowNetworkWizard();
        return true;
    case kCmdProgramSettings:
        ShowProgramSettings();
        return true;
    case kCmdDocumentation:
        (void)ShowHelpPage(helpFolders_, "index.html");
        return true;
    case kCmdHomePage:
        OpenUrl(QString::fromLatin1(kHomePageUrl));
        return true;
    case kCmdRecommend:
        OpenUrl(RecommendMailUrl());
        return true;
    case kCmdMailSupport:
        OpenUrl(SupportMailUrl());
        return true;
    case kCmdShowMainWindow:
        RaiseWindow();
        return true;
    case kCmdNextPane:
        FocusNextPane(true);
        return true;
    case kCmdPreviousPane:
        FocusNextPane(false);
        return true;
    default:
        return false;
    }
}

// Gives the flags of a built-in command, or nullopt for one the window does not offer, which the
// callers treat as disabled and unchecked. It is asked only when neither the active view nor a
// handler has answered.
std::optional<int> CMainFrame::BuiltInState(int command) const {
    const auto checkedIf = [](bool checked) {
        return kCommandEnabled | (checked ? kCommandChecked : 0);
    };
    if (const int mode = ModeOfCommand(command); mode >= 0)
        return checkedIf(Modes().Mode() == mode);
    if (command >= kCmdSwitchToFirst && command < kCmdSwitchToFirst + static_cast<int>(ViewCount()))
        return checkedIf(command - kCmdSwitchToFirst == activeView_);
    // With three views, Alt+1 to Alt+3 are enabled and the higher ones are not.
    if (command >= kCmdActivateViewFirst && command <= kCmdActivateViewLast)
        return command - kCmdActivateViewFirst < static_cast<int>(ViewCount())
                   ? std::optional<int>(kCommandEnabled)
                   : std::nullopt;
    if (command >= kCmdViewItemFirst && command <= kCmdViewItemLast) {
        if (activeView_ < 0)
            return std::nullopt;
        return checkedIf(views_[static_cast<size_t>(activeView_)]->IsViewMenuItemChecked(
            static_cast<size_t>(command - kCmdViewItemFirst)));
    }
    if (command >= kCmdLanguageFirst && command < kCmdLanguageFirst + kMaxLanguageItems) {
        const int index = command - kCmdLanguageFirst;
        if (index >= app_.Language().FileCount())
            return std::nullopt;
        return checkedIf(app_.Language().CurrentIndex() == index);
    }
    switch (command) {
    case kCmdCut:
    case kCmdCopy:
    case kCmdPaste:
        // No flags, so these are disabled and unchecked unless the active view or a handler
        // supplies a state.
        return 0;
    case kCmdToolbar:
        return checkedIf(!toolBar_->isHidden());
    case kCmdStatusBar:
        return checkedIf(!statusBar()->isHidden());
    case kCmdViewsBar:
        return checkedIf(client_->IsBarVisible());
    case kCmdSaveAll:
    case kCmdExit:
    case kCmdForcedClose:
    case kCmdAbout:
    case kCmdDownloaderOptions:
    case kCmdOptimizationWizard:
    case kCmdProgramSettings:
    case kCmdDocumentation:
    case kCmdHomePage:
    case kCmdRecommend:
    case kCmdMailSupport:
    case kCmdShowMainWindow:
    case kCmdNextPane:
    case kCmdPreviousPane:
        return kCommandEnabled;
    default:
        return std::nullopt;
    }
}

// The first source that answers decides alone: a view that returns 0 disables the command even
// when a handler for it exists. A handler without a State function counts as enabled.
bool CMainFrame::IsCommandEnabled(int command) const {
    if (activeView_ >= 0)
        if (const std::optional<int> state =
                views_[static_cast<size_t>(activeView_)]->CommandState(command))
            return (*state & kCommandEnabled) != 0;
    if (const auto handler = handlers_.find(command); handler != handlers_.end())
        return !handler->second.State || (handler->second.State() & kCommandEnabled) != 0;
    const std::optional<int> state = BuiltInState(command);
    return state && (*state & kCommandEnabled) != 0;
}

// Same order as IsCommandEnabled, but a handler without a State function counts as unchecked.
bool CMainFrame::IsCommandChecked(int command) const {
    if (activeView_ >= 0)
        if (const std::optional<int> state =
                views_[static_cast<size_t>(activeView_)]->CommandState(command))
            return (*state & kCommandChecked) != 0;
    if (const auto handler = handlers_.find(command); handler != handlers_.end())
        return handler->second.State && (handler->second.State() & kCommandChecked) != 0;
    const std::optional<int> state = BuiltInState(command);
    return state && (*state & kCommandChecked) != 0;
}

// setChecked does not emit triggered, so a refresh cannot run the command. The click on a
// checkable action toggles its mark by itself; this call then puts it back to the real state.
void CMainFrame::ApplyCommandState(QAction* action, int state) {
    action->setEnabled((state & kCommandEnabled) != 0);
    if (action->isCheckable())
        action->setChecked((state & kCommandChecked) != 0);
}

// Called by the timer, by menus about to open and after commands, so the state functions it asks
// should be quick. They must not switch views either, since that adds and removes entries of
// actions_ while this loop walks it.
void CMainFrame::UpdateCommandStates() {
    if (destroying_)
        return;
    for (const auto& [command, action] : actions_) {
        const int state = (IsCommandEnabled(command) ? kCommandEnabled : 0) |
                          (IsCommandChecked(command) ? kCommandChecked : 0);
        ApplyCommandState(action, state);
    }
    newDownload_->setEnabled(IsCommandEnabled(kCmdCreateDownload));
    if (activeView_ >= 0) {
        ViewPane& view = *views_[static_cast<size_t>(activeView_)];
        for (QAction* action : viewActions_[static_cast<size_t>(activeView_)].ToolButtons) {
            const std::optional<int> state = view.CommandState(action->data().toInt());
            // A view that knows nothing of its own button's command leaves the button disabled and
            // unchecked.
            ApplyCommandState(action, state.value_or(0));
        }
    }
}

// One handler per command: a new one replaces the old, and one without a Run function removes it.
// Views use this to withdraw their handlers.
void CMainFrame::SetCommandHandler(int command, CommandHandler handler) {
    if (handler.Run)
        handlers_[command] = std::move(handler);
    else
        handlers_.erase(command);
    UpdateCommandStates();
}

// The factories are handed to the sheet each time it opens, so a page added while it is open first
// shows the next time.
void CMainFrame::AddDownloaderOptionsPage(SheetPageFactory factory) {
    optionsPages_.push_back(std::move(factory));
}

void CMainFrame::AddProgramSettingsPage(SheetPageFactory factory) {
    settingsPages_.push_back(std::move(factory));
}

// Looks the command up without operator[], which would add a null action for an unknown number,
// and UpdateCommandStates would then use it.
QAction* CMainFrame::Action(int command) const {
    const auto found = actions_.find(command);
    return found == actions_.end() ? nullptr : found->second;
}

// ---- Traffic usage modes ----

void CMainFrame::SetTrafficModeHooks(TrafficModeHooks hooks) {
    modeHooks_ = std::move(hooks);
    UpdateCommandStates();
}

// The window's own modes serve until a Modes hook is set. A reference taken before that goes on
// pointing at the old object, so it should not be stored.
TrafficModes& CMainFrame::Modes() const {
    return modeHooks_.Modes ? *modeHooks_.Modes : *ownModes_;
}

// Applies a mode through the hook when there is one, otherwise directly, then stores it and
// announces it. Numbers outside 0 to kTrafficModeCount - 1 are ignored. Choosing the current mode
// again still goes through every step and emits the signal.
void CMainFrame::SetTrafficMode(int mode) {
    if (mode < 0 || mode >= kTrafficModeCount)
        return;
    if (modeHooks_.SetMode)
        modeHooks_.SetMode(mode);
    else
        (void)Modes().SetMode(mode);
    app_.Settings().SetCurrentTUM(mode);
    emit TrafficModeChanged(mode);
    UpdateCommandStates();
}

void CMainFrame::ShowDownloaderOptions() {
    SettingsStore& settings = app_.Settings();
    TrafficModes& modes = Modes();
    // Holds what will be stored at the end: the loaded values, replaced whenever the sheet applies
    // new ones. Both callbacks refer to locals of this method, so they must not be kept beyond the
    // sheet.
    AllDownloadsValues values = AllDownloadsPageModel::Load(settings);
    DownloaderOptionsSheet sheet(
        this, app_.Language(), modes.Table(), values,
        [this, &modes](const TrafficModeTable& table) {
            modes.SetTable(table);
            if (modeHooks_.TableChanged)
                modeHooks_.TableChanged();
        },
        [this, &values](const AllDownloadsValues& applied) {
            values = applied;
            if (modeHooks_.ListSettingsChanged)
                modeHooks_.ListSettingsChanged(applied);
        },
        optionsPages_);
    sheet.WriteSettingsTogether(settings);
    (void)RunModal(sheet);
    // Whatever closed the sheet, the manager's settings are written now, in one write.
    const SettingsStore::Batch batch(settings);
    modes.Store(settings);
    AllDownloadsPageModel::Store(values, settings);
    UpdateCommandStates();
}

// Cancelling the wizard, or finishing it without a choice (a negative index), changes nothing.
void CMainFrame::ShowNetworkWizard() {
    NetworkWizard wizard(this, app_.Language(), app_.Settings());
    if (RunModal(wizard) != QDialog::Accepted || wizard.ChosenIndex() < 0)
        return;
    TrafficModes& modes = Modes();
    {
        // The inner block ends the batch before the TableChanged hook runs, so the hook is called
        // after the changes have been written.
        const SettingsStore::Batch batch(app_.Settings());
        modes.ApplyConnectionPreset(wizard.ChosenIndex(), app_.Settings());
        modes.Store(app_.Settings());
    }
    if (modeHooks_.TableChanged)
        modeHooks_.TableChanged();
}

// ---- Program settings, About, help ----

void CMainFrame::ShowProgramSettings() {
    ProgramSettingsSheet sheet(
        this, app_.Language(), app_.Settings(), {closeAsMinimize_, minToTray_},
        options_.Environment, options_.ProgramPath,
        [this](WindowBehaviour behaviour) {
            // Applied to the members at once, so the next close or minimize already follows the
            // new choice; the settings are written after the sheet has closed.
            closeAsMinimize_ = behaviour.CloseAsMinimize;
            minToTray_ = behaviour.MinToTray;
        },
        settingsPages_);
    (void)RunModal(sheet);
    const SettingsStore::Batch batch(app_.Settings());
    app_.Settings().SetCloseAsMinimize(closeAsMinimize_ ? 1 : 0);
    app_.Settings().SetMinToTray(minToTray_ ? 1 : 0);
}

void CMainFrame::ShowAbout() {
    AboutDialog about(this, app_.Language());
    (void)RunModal(about);
}

// ---- Language ----

bool CMainFrame::SwitchLanguage(int index) {
    // Returns true when the language is in use afterwards, including when it was already the
    // current one.
    LanguageTable& language = app_.Language();
    const int previous = language.CurrentIndex();
    if (index == previous)
        return true;
    // A file that loads but has a different number of strings is refused as well, because texts
    // are looked up by number throughout the window.
    if (language.Load(index) && language.StringCount() == LanguageTable::kStringCount) {
        // The language is remembered by its name, not by its index in the list of files.
        app_.Settings().SetLanguage(language.NameAt(index));
        Relabel();
        UpdateCommandStates();
        return true;
    }
    // A refused file never replaced the table; should it have, the previous one comes back.
    if (language.CurrentIndex() != previous && previous >= 0)
        (void)language.Load(previous);
    // The click has already moved the check mark to the refused language; this puts it back before
    // the message appears.
    UpdateCommandStates();
    ShowMessage(this, MessageIcon::Error, QStringLiteral("Error"),
                QStringLiteral("Sorry, can't load this language"));
    return false;
}

// Sets the window's texts from the current language table. It runs at the end of construction,
// which fills the texts left empty until then, and after each successful switch. A new widget with
// a text needs a line here or it keeps its old language.
void CMainFrame::Relabel() {
    const LanguageTable& language = app_.Language();
    for (const auto& [command, text] : actionTexts_)
        if (QAction* action = Action(command))
            action->setText(UiText(language, text));
    // The commands in this list all have an entry in actionTexts_, so the lookup with [] adds
    // nothing to the map.
    for (const int command : kToolBarCommands)
        if (QAction* action = Action(command))
            action->setToolTip(PlainText(language, actionTexts_[command]));
    for (const auto& [menu, title] : menus_)
        menu->setTitle(UiText(language, title));
    // The part after the tab is shown in the shortcut column. A real shortcut here would compete
    // with the Insert key of the kCmdCreateDownload action.
    newDownload_->setText(ToQString(language.Named("desk.file.new", "&New download...")) +
                          QStringLiteral("\t") +
                          QKeySequence(Qt::Key_Insert).toString(QKeySequence::NativeText));

    std::vector<QString> names;
    for (size_t i = 0; i < views_.size(); ++i) {
        ViewPane& view = *views_[i];
        names.push_back(PlainText(language, view.NameString()));
        // View 0 shows Alt+1. That is only text again; the key belongs to the action made for
        // kCmdActivateViewFirst.
        if (QAction* item = Action(kCmdSwitchToFirst + static_cast<int>(i)))
            item->setText(QStringLiteral("%1\tAlt+%2")
                              .arg(PlainText(language, view.NameString()))
                              .arg(i + 1));
        const ViewActions& actions = viewActions_[i];
        for (size_t b = 0; b < actions.ToolButtons.size(); ++b) {
            const QString tip = PlainText(language, actions.TipStrings[b]);
            actions.ToolButtons[b]->setText(tip);
            actions.ToolButtons[b]->setToolTip(tip);
        }
    }
    Bar().SetNames(std::move(names));
    // After SetNames, because the width the bar asks for depends on the new names.
    client_->WidenBarTo(Bar().sizeHint().width());
    if (activeView_ >= 0) {
        ViewPane& active = *views_[static_cast<size_t>(activeView_)];
        Host().SetTitle(PlainText(language, active.TitleString()));
        const std::vector<ViewPane::MenuItem> items = active.ViewMenuItems();
        // Action() is null for an item that got no action because the command range was used up.
        for (size_t n = 0; n < items.size(); ++n)
            if (QAction* item = Action(kCmdViewItemFirst + static_cast<int>(n)))
                item->setText(UiText(language, items[n].TextString));
    }
    statusMessage_->setText(PlainText(language, kReadyString));
    UpdateTrayTip();
    // The views are told after the window's own texts are done, and the signal goes out last, so
    // listeners find the window already relabelled.
    for (const std::unique_ptr<ViewPane>& view : views_)
        view->OnLanguageChanged();
    emit LanguageChanged();
}

// ---- Showing, hiding, the tray ----

bool CMainFrame::IsTrayAvailable() const {
    return options_.TrayAvailable ? options_.TrayAvailable()
                                  : QSystemTrayIcon::isSystemTrayAvailable();
}

// Returns whether there is a tray icon, creating it if needed. It is tried again on a hidden start
// and before hiding to the tray, so a tray that appears after the program started is still used.
// Once the program has closed, no new icon is made.
bool CMainFrame::EnsureTrayIcon() {
    if (tray_)
        return true;
    if (programClosed_ || !IsTrayAvailable())
        return false;
    tray_ = new QSystemTrayIcon(ProgramIcon("torvik"), this);
    UpdateTrayTip();
    tray_->setContextMenu(trayMenu_);
    connect(tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Trays of the StatusNotifier kind report a single click as "Trigger".
                if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
                    RaiseWindow();
            });
    tray_->show();
    return true;
}

void CMainFrame::UpdateTrayTip() {
    if (!tray_)
        return;
    const QString title = QString::fromLatin1(kTitle);
    tray_->setToolTip(transferSummary_.isEmpty() ? title : title + '\n' + transferSummary_);
}

// The same text as before ends the call, so frequent reports do not keep resetting the label and
// the tool tip. With the fallback text, two running downloads give "Running: 2, " followed by the
// speed.
void CMainFrame::SetTransferSummary(int running, uint64_t bytesPerSecond) {
    const QString summary =
        ToQString(FormatString(app_.Language().Named("desk.transfers", "Running: %d, %s"),
                               {running, SpeedTextSpaced(bytesPerSecond)}));
    if (summary == transferSummary_)
        return;
    transferSummary_ = summary;
    statusTransfers_->setText(summary);
    UpdateTrayTip();
}

// Tries the notifier first and falls back to a tray balloon if there is none or it reports that
// the message was not delivered. Nothing is shown when the setting is off or the program has
// closed.
void CMainFrame::NotifyUser(const QString& summary, const QString& body) {
    if (programClosed_ || app_.Settings().Notifications() == 0)
        return;
    Report(QStringLiteral("notice: %1: %2").arg(summary, body));
    if (!notifier_) {
        ShowTrayBalloon(summary, body);
        return;
    }
    // The texts are captured by value because the answer can come after this method has returned.
    // The window pointer stays usable because the destructor ends the notifier before anything
    // else the answer needs.
    notifier_->Notify({ToStdString(summary), ToStdString(body), "torvik"}, [this, summary,
                                                                            body](bool delivered) {
        if (delivered)
            return;
        // The notifier's thread: the balloon is shown from the UI thread.
        QMetaObject::invokeMethod(
            this, [this, summary, body] { ShowTrayBalloon(summary, body); }, Qt::QueuedConnection);
    });
}

void CMainFrame::ShowTrayBalloon(const QString& summary, const QString& body) {
    // Checked again here: the program may have closed or lost its icon between the failed delivery
    // and this queued call.
    if (programClosed_ || !tray_)
        return;
    Report(QStringLiteral("balloon: %1").arg(summary));
    tray_->showMessage(summary, body, QSystemTrayIcon::Information, 5000);
}

// The pointer is cleared so that UpdateTrayTip and ShowTrayBalloon see there is no icon, and so
// that a second call does nothing.
void CMainFrame::RemoveTrayIcon() {
    if (!tray_)
        return;
    tray_->hide();
    delete tray_;
    tray_ = nullptr;
}

// Shows the window for the first time, using maximizeOnShow_ as RestorePlacement left it.
void CMainFrame::ShowInMode(ShowMode mode) {
    switch (mode) {
    case ShowMode::Normal:
        if (maximizeOnShow_)
            showMaximized();
        else
            show();
        raise();
        activateWindow();
        Report(QStringLiteral("shown normal"));
        break;
    case ShowMode::Minimized:
        // Both flags together make a minimized window come back maximized when it is restored.
        setWindowState(maximizeOnShow_ ? (Qt::WindowMaximized | Qt::WindowMinimized)
                                       : Qt::WindowMinimized);
        show();
        Report(QStringLiteral("shown minimized"));
        break;
    case ShowMode::Hidden:
        // Only the tray icon; another start of the program brings the window up.
        (void)EnsureTrayIcon();
        Report(QStringLiteral("shown hidden"));
        break;
    }
    // Reading the menu titles is done only when someone wants the report; the mnemonic marks are
    // taken out of them.
    if (options_.ReportEvents) {
        QStringList menus;
        for (QAction* menu : menuBar()->actions())
            menus << menu->text().remove('&');
        Report(QStringLiteral("title: %1").arg(windowTitle()));
        Report(QStringLiteral("menus: %1").arg(menus.join('|')));
        Report(QStringLiteral("tray: %1").arg(tray_ ? "yes" : "no"));
    }
}

void CMainFrame::RaiseWindow() {
    if (programClosed_)
        return;
    // Only the minimized flag is cleared, so a window that was maximized and minimized comes back
    // maximized.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

// The conditions are checked once more because the call was queued and the window may have been
// restored since. Without a tray icon the window stays minimized; hidden, the user would have no
// way back to it.
void CMainFrame::HideToTray() {
    if (programClosed_ || !isMinimized() || !minToTray_ || !EnsureTrayIcon())
        return;
    hide();
    // The hint about the tray appears once in the life of the window.
    if (!trayHintShown_) {
        trayHintShown_ = true;
        tray_->showMessage(QString::fromLatin1(kTitle), PlainText(app_.Language(), kTrayHintString),
                           QSystemTrayIcon::Information, 5000);
    }
}

void CMainFrame::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && minToTray_ &&
        !programClosed_) {
        // After the state change has finished.
        QMetaObject::invokeMethod(
            this, [this] { HideToTray(); }, Qt::QueuedConnection);
    }
}

// The event is refused until the program has really closed, because CloseProgram hides the window
// itself and a view may refuse. With closeAsMinimize_ the close box only minimizes, which can lead
// on to the tray through changeEvent; the Exit command does not pass through here and still ends
// the program.
void CMainFrame::closeEvent(QCloseEvent* event) {
    if (programClosed_) {
        event->accept();
        return;
    }
    event->ignore();
    // A second click while the first close is still asking its questions is ignored.
    if (closing_)
        return;
    if (closeAsMinimize_) {
        setWindowState(windowState() | Qt::WindowMinimized);
        return;
    }
    (void)CloseProgram(false);
}

// Until a handler is set, browser messages that expect a verdict are answered with false in
// HandleInstanceMessage; a handler takes over giving it.
void CMainFrame::SetBrowserMessageHandler(std::function<void(const InstanceMessage&)> handler) {
    browserHandler_ = std::move(handler);
}

namespace {

// The URLs a drop carries: its links, else the URLs in its text.
QStringList DroppedUrls(const QMimeData& data) {
    std::string text;
    // Links win over text, so the text of a drop with both is not read. The links go through
    // UrlsInText as well, one on each line, so both kinds pass the same test.
    if (data.hasUrls()) {
        for (const QUrl& url : data.urls())
            text += ToStdString(url.toString()) + "\n";
    } else if (data.hasText()) {
        text = ToStdString(data.text());
    }
    QStringList urls;
    for (const std::string& url : UrlsInText(text))
        urls << ToQString(url);
    return urls;
}

} // namespace

// The drag is accepted only if at least one URL can be found in it, the same test dropEvent makes,
// so the cursor does not promise a drop that would be ignored.
void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    if (!programClosed_ && event->mimeData() && !DroppedUrls(*event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event) {
    if (programClosed_ || !event->mimeData())
        return;
    const QStringList urls = DroppedUrls(*event->mimeData());
    if (urls.isEmpty())
        return;
    event->acceptProposedAction();
    Report(QStringLiteral("dropped %1").arg(urls.size()));
    // The drag source waits for the drop to end: the dialog opens after it.
    QMetaObject::invokeMethod(
        this, [this, urls] { emit UrlsDropped(urls); }, Qt::QueuedConnection);
}

void CMainFrame::HandleInstanceMessage(const InstanceMessage& message) {
    // Browser messages end here; their Raise and Urls fields are not looked at. The time of
    // contact is noted even when no handler is set.
    if (message.FromBrowser) {
        lastBrowserContact_ = QDateTime::currentDateTime();
        if (browserHandler_)
            browserHandler_(message);
        else if (message.Verdict)
            (void)message.Verdict->Give(false);
        return;
    }
    if (message.Raise) {
        RaiseWindow();
        Report(QStringLiteral("raised"));
    }
    if (message.Urls.empty())
        return;
    QStringList urls;
    for (const std::string& url : message.Urls)
        urls << ToQString(url);
    Report(QStringLiteral("offered %1").arg(urls.size()));
    // If nothing is connected to the signal yet, the URLs are collected in offeredUrls_ until
    // TakeOfferedUrls fetches them, so those sent early in the start are not lost.
    if (isSignalConnected(QMetaMethod::fromSignal(&CMainFrame::OfferUrls)))
        emit OfferUrls(urls);
    else
        offeredUrls_ << urls;
}

// The swap empties the stored list, so a URL is handed out only once.
QStringList CMainFrame::TakeOfferedUrls() {
    QStringList urls;
    urls.swap(offeredUrls_);
    return urls;
}

// ---- Closing and saving ----

void CMainFrame::Exit() {
    app_.OpenDialogs().CloseAll();
    // The dialogs end their own loops first.
    QMetaObject::invokeMethod(
        this, [this] { (void)CloseProgram(false); }, Qt::QueuedConnection);
}

// Returns true when the program is closed, also if it already was, and false when the close was
// refused or another one is under way. The window is only hidden here, not destroyed; listeners of
// ProgramEnded do the rest.
bool CMainFrame::CloseProgram(bool forced) {
    if (programClosed_)
        return true;
    if (closing_)
        return false;
    // Closing may ask the user, and events go on arriving during such a dialog; the flag stops
    // them from starting a second close inside the first.
    closing_ = true;
    // This stays off afterwards, so the views are not asked in a later attempt either.
    if (forced)
        askViewsOnClose_ = false;
    const Application::CloseResult result = app_.Close(!askViewsOnClose_);
    closing_ = false;
    if (result == Application::CloseResult::Refused)
        return false;
    // Set before the icon goes and the window hides, so that events caused by these steps, and
    // calls still queued, see that the program is over and do nothing.
    programClosed_ = true;
    app_.Settings().SetActivePlugin(activeView_);
    commandTimer_.stop();
    RemoveTrayIcon();
    hide();
    Report(QStringLiteral("closed"));
    emit ProgramEnded();
    return true;
}

void CMainFrame::SaveAll() {
    // Ignores a save requested while one is still running, for example from an event handled
    // during a step.
    if (savingAll_)
        return;
    savingAll_ = true;
    (void)app_.SaveAll(); // each step reports its own failure
    savingAll_ = false;
}

// Runs as the save step added in BuildViews, so it belongs to both "Save all" and the close
// sequence.
void CMainFrame::SaveOwnState() {
    SettingsStore& settings = app_.Settings();
    client_->StoreBarSize(settings);
    settings.SaveWindowPlacement(kPlacementName, CurrentPlacement());
    settings.SetActivePlugin(activeView_);
    // With the hook set, ownModes_ is out of use, and storing it would overwrite the settings of
    // the table that is in use.
    if (!modeHooks_.Modes)
        ownModes_->Store(settings);
}

WindowPlacement CMainFrame::CurrentPlacement() const {
    // While maximized or minimized, geometry() does not describe the normal window.
    // normalGeometry() can be empty, and the current geometry is then the best there is.
    QRect normal = (isMaximized() || isMinimized()) ? normalGeometry() : geometry();
    if (normal.isEmpty())
        normal = geometry();
    WindowPlacement placement;
    // Minimized is not stored as such: a window minimized from maximized is saved as maximized,
    // one minimized from normal as normal.
    placement.ShowCommand = windowState().testFlag(Qt::WindowMaximized)
                                ? WindowPlacement::kShowMaximized
                                : WindowPlacement::kShowNormal;
    placement.NormalLeft = normal.left();
    placement.NormalTop = normal.top();
    // Left plus width, not QRect::right(), which is one less: for left 100 and width 900 this
    // stores 1000, and RestorePlacement gets 900 back by subtracting. With right() the window
    // would shrink by a pixel at each start.
    placement.NormalRight = normal.left() + normal.width();
    placement.NormalBottom = normal.top() + normal.height();
    return placement;
}

// Sets size and position before the window is first shown and leaves the maximized state in
// maximizeOnShow_ for ShowInMode. A missing or implausible placement gives the default size, and
// the window is then not maximized.
void CMainFrame::RestorePlacement() {
    constexpr QSize kDefaultSize(900, 600);
    const std::optional<WindowPlacement> placement =
        app_.Settings().RestoreWindowPlacement(kPlacementName);
    if (!placement) {
        resize(kDefaultSize);
        return;
    }
    const QRect rect(placement->NormalLeft, placement->NormalTop,
                     placement->NormalRight - placement->NormalLeft,
                     placement->NormalBottom - placement->NormalTop);
    // 200 by 150 is the smallest size accepted and 32000 the largest side; a stored width of 199
    // counts as damaged.
    if (rect.width() < 200 || rect.height() < 150 || rect.width() > 32000 ||
        rect.height() > 32000) {
        resize(kDefaultSize);
        return;
    }
    // A screen that is gone must not leave the window out of reach.
    bool onScreen = false;
    // At least 50 pixels of the width must lie on one screen. A window with only 30 pixels left on
    // the screen keeps its size, but its position is dropped.
    for (const QScreen* screen : QGuiApplication::screens())
        onScreen = onScreen || screen->availableGeometry().intersected(rect).width() >= 50;
    if (onScreen)
        setGeometry(rect);
    else
        resize(rect.size());
    maximizeOnShow_ = placement->ShowCommand == WindowPlacement::kShowMaximized;
}

void CMainFrame::Report(const QString& line) const {
    if (!options_.ReportEvents)
        return;
    // Flushed line by line, since output to a pipe is otherwise held back in the buffer and a
    // program reading it would wait.
    std::printf("Torvik: %s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace torvik

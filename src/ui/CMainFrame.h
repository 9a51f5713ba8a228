#pragma once
// The main window: menu bar, toolbar, status bar, the views bar and the view host with the four
// views, the tray icon with its menu, the close and minimise rules, the language switch, the
// program settings, the downloader options, the network wizard and the About box.
//
// Closing: the close box (and Alt+F4) minimises while "CloseAsMinimize" is set; a minimised
// window hides to the tray while "MinToTray" is set and the desktop has a tray (without one the
// window is never hidden, so it can always be found again). Exit, the forced close and the end
// of the session run the application's close sequence: save all, ask the views (not when
// forced), shut them down, remove the tray icon and end the program.
//
// Commands go to the active view first, then to handlers other parts of the program install
// (SetCommandHandler), then to the window's own. A command with none of them is disabled.
//
// Owner: the desktop start-up (DesktopStartupUi), which destroys the window after the event
// loop has ended and before the application shuts down: the application's panes and save steps
// are the window's views and state, so no SaveAll or Close may run after the window is gone.
// Views are destroyed before their windows. Thread contract: UI thread; PostCommand from any
// thread.

#include "app/Application.h"
#include "platform/DesktopNotifier.h"
#include "platform/InstanceChannel.h"
#include "platform/Paths.h"
#include "ui/AllDownloadsPageModel.h"
#include "ui/DownloaderOptionsSheet.h"
#include "ui/ProgramSettingsSheet.h"
#include "ui/ViewTable.h"

#include <QDateTime>
#include <QMainWindow>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QSystemTrayIcon;
class QToolBar;

namespace torvik {

class CChildView;
class ConnectionState;
class TrafficModes;
class UpdateChecker;
class UpdateController;
class ViewHost;
class ViewPane;
class ViewsBar;

// A command that another part of the program handles (the dial-up dialog, the monitors, the
// update check...).
struct CommandHandler {
    std::function<void()> Run;
    // kCommandEnabled | kCommandChecked; empty: enabled without a check mark.
    std::function<int()> State;
};

// Where the traffic usage modes live: the download manager's table once the Downloads view
// has made it, else the window's own table (read from and written to the settings).
struct TrafficModeHooks {
    TrafficModes* Modes = nullptr;         // not owned; outlives the window. Null: our own
    std::function<void(int mode)> SetMode; // the manager's SetTrafficMode; empty: Modes->SetMode
    std::function<void()> TableChanged;    // after the options sheet or the wizard
    std::function<void(const AllDownloadsValues&)> ListSettingsChanged;
};

struct MainFrameOptions {
    // Whether the desktop shows tray icons; empty: QSystemTrayIcon::isSystemTrayAvailable.
    std::function<bool()> TrayAvailable;
    // For the autostart entry; empty: the process environment and the running program.
    EnvironmentLookup Environment;
    std::string ProgramPath;
    // For the first filling of the window's own traffic modes; null: the system's state.
    ConnectionState* Connection = nullptr;
    // Makes the views; empty: CreateViews (the program's four views).
    std::function<std::vector<std::unique_ptr<ViewPane>>(const ViewContext&)> ViewFactory;
    // Makes the desktop notifier; empty: notices go over the session bus.
    std::function<std::unique_ptr<DesktopNotifier>()> MakeNotifier;
    // Print what the window does ("shown", "raised", "offered", "closed") on standard output,
    // for scripts that drive the program.
    bool ReportEvents = false;
    // The program's update checker (made during start-up); empty or null: no update commands.
    std::function<UpdateChecker*()> Updates;
};

class CMainFrame : public QMainWindow {
    Q_OBJECT
  public:
    static constexpr const char* kWindowClassName = "Torvik Main Window";
    static constexpr const char* kTitle = "Torvik";
    static constexpr const char* kPlacementName = "MainFrm";
    static constexpr int kCommandStateIntervalMs = 500;

    // app outlives the window.
    explicit CMainFrame(Application& app, MainFrameOptions options = {});
    ~CMainFrame() override;

    // Shows the window normally (or maximised, as it was left), minimised, or not at all.
    void ShowInMode(ShowMode mode);

    // Runs a command as if its menu item was chosen.
    void RunCommand(int command);
    // Any thread: runs the command on the UI thread soon (the manager's autosave posts
    // "Save all", the scheduler the forced close).
    void PostCommand(int command);
    [[nodiscard]] QAction* Action(int command) const;
    [[nodiscard]] bool IsCommandEnabled(int command) const;
    [[nodiscard]] bool IsCommandChecked(int command) const;
    // Refreshes every command's enabled state and check mark.
    void UpdateCommandStates();

    void SetCommandHandler(int command, CommandHandler handler);
    void AddDownloaderOptionsPage(SheetPageFactory factory);
    void AddProgramSettingsPage(SheetPageFactory factory);

    // Views.
    [[nodiscard]] int ActiveView() const { return activeView_; }
    void SetActiveView(int index);
    [[nodiscard]] size_t ViewCount() const { return views_.size(); }
    [[nodiscard]] ViewPane& View(size_t index) const { return *views_.at(index); }
    [[nodiscard]] ViewHost& Host() const;
    [[nodiscard]] ViewsBar& Bar() const;

    // Traffic usage modes.
    void SetTrafficModeHooks(TrafficModeHooks hooks);
    [[nodiscard]] TrafficModes& Modes() const;
    // Makes mode current and writes "CurrentTUM" at once.
    void SetTrafficMode(int mode);

    // Brings the window back: shown, restored when minimised, in front and focused.
    void RaiseWindow();
    // What another start of the program handed over (UI thread).
    void HandleInstanceMessage(const InstanceMessage& message);
    // URLs offered by other starts that no "Create download" dialog has taken yet.
    [[nodiscard]] QStringList TakeOfferedUrls();
    // Who answers what the browser bridge reports (the browser monitor); without one a catch
    // is declined at once.
    void SetBrowserMessageHandler(std::function<void(const InstanceMessage&)> handler);
    // When the browser bridge was last heard from in this run.
    [[nodiscard]] std::optional<QDateTime> LastBrowserContact() const {
        return lastBrowserContact_;
    }

    // The close sequence; true when the program ends.
    bool CloseProgram(bool forced);
    [[nodiscard]] bool IsProgramClosed() const { return programClosed_; }
    // "Save all": every view, then the window's own state.
    void SaveAll();

    // The language switch: loads language file index; on success stores its name and relabels
    // everything, otherwise keeps the current language and says so.
    bool SwitchLanguage(int index);
    // Every text of the window again from the language table.
    void Relabel();

    // A desktop notice (when "Notifications" is on): through the desktop's notification
    // service, or as the tray balloon where no service takes it.
    void NotifyUser(const QString& summary, const QString& body);
    // What the status bar and the tray tip say about the transfers: how many downloads run and
    // their total speed.
    void SetTransferSummary(int running, uint64_t bytesPerSecond);
    [[nodiscard]] QString TransferSummary() const { return transferSummary_; }

    [[nodiscard]] bool IsTrayAvailable() const;
    [[nodiscard]] QSystemTrayIcon* TrayIcon() const { return tray_; }
    [[nodiscard]] QMenu* TrayMenu() const { return trayMenu_; }
    [[nodiscard]] QToolBar* MainToolBar() const { return toolBar_; }
    [[nodiscard]] bool CloseAsMinimize() const { return closeAsMinimize_; }
    [[nodiscard]] bool MinToTray() const { return minToTray_; }
    [[nodiscard]] Application& App() const { return app_; }
    // The environment the program's folders come from (the process's, or a test desktop's).
    [[nodiscard]] const EnvironmentLookup& Environment() const { return options_.Environment; }
    [[nodiscard]] const std::vector<std::string>& HelpFolderList() const { return helpFolders_; }

  signals:
    // Another start offered URLs for new downloads.
    void OfferUrls(const QStringList& urls);
    // The user dropped links or text with URLs on the window.
    void UrlsDropped(const QStringList& urls);
    // The close sequence has run: the event loop may end.
    void ProgramEnded();
    // The language table has changed; every open window sets its texts again.
    void LanguageChanged();
    void TrafficModeChanged(int mode);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    struct ViewActions {
        std::vector<QAction*> ToolButtons;
        std::vector<int> TipStrings;
    };

    QAction* MakeAction(int command, int textString, const char* icon = nullptr,
                        const QKeySequence& shortcut = QKeySequence(), bool checkable = false);
    QMenu* MakeMenu(QMenu* parent, int titleString);
    void BuildActions();
    void BuildMenus();
    void BuildToolBar();
    void BuildTrayMenu();
    void BuildViews();
    void InstallViewItems(int index);
    void RemoveViewItems(int index);
    [[nodiscard]] bool EnsureTrayIcon();
    void RemoveTrayIcon();
    void HideToTray();
    void SaveOwnState();
    void RestorePlacement();
    [[nodiscard]] WindowPlacement CurrentPlacement() const;
    bool RunBuiltInCommand(int command);
    [[nodiscard]] std::optional<int> BuiltInState(int command) const;
    void ApplyCommandState(QAction* action, int state);
    void Exit();
    void ShowDownloaderOptions();
    void ShowNetworkWizard();
    void ShowProgramSettings();
    void ShowAbout();
    void FocusNextPane(bool forward);
    void Report(const QString& line) const;
    void ShowTrayBalloon(const QString& summary, const QString& body);
    void UpdateTrayTip();

    Application& app_; // outlives the window
    MainFrameOptions options_;
    std::unique_ptr<ConnectionState> ownConnection_;
    UpdateController* updates_ = nullptr; // child of the window
    std::unique_ptr<TrafficModes> ownModes_;
    TrafficModeHooks modeHooks_;
    std::map<int, QAction*> actions_; // the window's commands; children of the window
    std::map<int, int> actionTexts_;  // command -> language string
    std::map<int, CommandHandler> handlers_;
    std::vector<std::pair<QMenu*, int>> menus_; // menu -> title language string
    std::vector<SheetPageFactory> optionsPages_;
    std::vector<SheetPageFactory> settingsPages_;
    std::vector<std::unique_ptr<ViewPane>> views_;
    std::vector<QWidget*> viewWindows_;
    std::vector<ViewActions> viewActions_;
    std::vector<QAction*> viewMenuActions_; // the active view's View-menu items
    QAction* viewItemsSeparator_ = nullptr;
    QAction* newDownload_ = nullptr; // File menu: the Insert key's command
    QAction* viewToolSeparator_ = nullptr;
    std::vector<std::string> helpFolders_;
    CChildView* client_ = nullptr;
    QToolBar* toolBar_ = nullptr;
    QLabel* statusMessage_ = nullptr;
    QLabel* statusTransfers_ = nullptr;
    QString transferSummary_;
    std::unique_ptr<DesktopNotifier> notifier_; // goes first: its thread posts to the window
    QMenu* viewMenu_ = nullptr;
    QMenu* switchMenu_ = nullptr;
    QMenu* languageMenu_ = nullptr;
    QMenu* trayMenu_ = nullptr;
    QActionGroup* modeGroup_ = nullptr;
    QActionGroup* languageGroup_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QTimer commandTimer_;
    QStringList offeredUrls_;
    std::function<void(const InstanceMessage&)> browserHandler_;
    std::optional<QDateTime> lastBrowserContact_;
    int activeView_ = -1;
    bool closeAsMinimize_ = true;
    bool minToTray_ = true;
    bool askViewsOnClose_ = true;
    bool closing_ = false;
    bool programClosed_ = false;
    bool savingAll_ = false;
    bool destroying_ = false;
    bool trayHintShown_ = false;
    bool maximizeOnShow_ = false;
};

} // namespace torvik

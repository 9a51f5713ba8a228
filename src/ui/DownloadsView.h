#pragma once
// The Downloads view, the first view of the main window: the groups tree (the groups, and the
// states completed, running, stopped and scheduled), the list of the downloads the selected item
// shows with seven columns and a state picture per row, and below it a pane with the log and the
// sections map of the selected download. It owns the download manager and the groups (through
// DownloadsCore) and carries out the commands of its menus and toolbar buttons: new download,
// start, stop, delete, start automatically, properties, launch file, open folder, and the group
// commands of the tree. It also takes the main window's "Create new download", "Start all",
// "Stop all" and "Default settings for download", and the URLs another start of the program
// offers.
//
// The manager's notices arrive on any thread; the view merges them and applies them on the UI
// thread. A one-second timer refreshes the rows of running downloads from consistent copies of
// their sections and counters; nothing here waits for a download's thread.
//
// Owner: the main window (through its view table), or a test. UI thread only.

#include "manager/CreateDownloadsModel.h"
#include "manager/DownloadEntry.h"
#include "manager/DownloadRowText.h"
#include "manager/DownloadsViewRules.h"
#include "monitor/UrlMonitor.h"
#include "ui/CreateDownloadDialog.h"
#include "ui/DownloadNotifications.h"
#include "ui/DownloadsCore.h"
#include "ui/ViewPane.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QMenu;
class QSplitter;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace torvik {

class CMainFrame;
class ColouredList;
class LogList;
class MonitorHub;
class SectionsMapWidget;
class Splitter;
struct ViewContext;
enum class ManagerEvent : uint32_t;

class DownloadsView final : public QObject, public ViewPane {
    Q_OBJECT
  public:
    static constexpr int kNameString = 39;
    static constexpr int kRefreshIntervalMs = 1000;

    struct Options {
        DownloadsCoreSetup Core;
        CMainFrame* Frame = nullptr; // null: no main window (tests)
        int RefreshMs = kRefreshIntervalMs;
    };

    explicit DownloadsView(Options options);
    ~DownloadsView() override;

    // The view for the main window's view table.
    [[nodiscard]] static std::unique_ptr<DownloadsView> Create(const ViewContext& context);

    // ViewPane.
    int NameString() const override { return kNameString; }
    int TitleString() const override { return kNameString; }
    std::string IconName() const override { return "view-downloads"; }
    QWidget* CreateViewWindow(QWidget* host) override;
    std::vector<ToolButton> ToolButtons() const override;
    std::vector<MenuItem> ViewMenuItems() const override;
    bool IsViewMenuItemChecked(size_t index) const override;
    void OnViewMenuItem(size_t index) override;
    std::optional<int> CommandState(int command) const override;
    bool OnCommand(int command) override;
    void OnLanguageChanged() override;
    bool CanClose() override { return true; }
    void Shutdown() override;
    bool Save() override;

    // "Schedule download" of the selected downloads goes to the scheduler (empty: unavailable).
    void SetScheduler(std::function<void(const std::vector<uint32_t>&)> scheduleDownloads) {
        scheduleDownloads_ = std::move(scheduleDownloads);
    }

    // The scheduled start of "Create download" is edited with this (empty: the dialog's own).
    void SetScheduleEditor(ScheduleEditor editor) { scheduleEditor_ = std::move(editor); }

    // "Create download" for url (empty: one typed by hand); true when a download was added.
    bool CreateDownload(const std::string& url, bool fromMonitor);
    // The "Create downloads" dialog for files the site explorer collected below baseUrl; true
    // when downloads were added.
    bool CreateDownloads(const std::string& baseUrl, const std::vector<SelectionNode>& tree);
    // The same for a URL caught by a monitor, with what the browser said about it.
    bool CreateDownload(const std::string& url, bool fromMonitor, const CatchContext& context);
    // Queues a caught URL for its "Create download" (after any dialog open now).
    void OfferUrl(const std::string& url, const CatchContext& context);
    // The clipboard and browser monitors; null until the view is opened with a main window.
    [[nodiscard]] MonitorHub* Monitors() const { return monitors_.get(); }
    // URLs the user pasted or dropped: one opens "Create download", several "Create downloads".
    // True when downloads were added.
    bool AddUrls(const std::vector<std::string>& urls);
    // The clipboard's text as URLs for AddUrls (Ctrl+V in the list).
    bool PasteUrls();
    // URLs that other starts of the program offered and whose "Create download" has not opened
    // yet: they open one after another, never while another "Create download" is open.
    [[nodiscard]] size_t WaitingOfferedUrls() const { return offeredUrls_.size(); }

    // What the view shows, for tests and the benchmark.
    [[nodiscard]] DownloadsCore& Core() { return *core_; }
    [[nodiscard]] bool IsOpen() const { return opened_; }
    [[nodiscard]] QWidget* Window() const { return window_; }
    [[nodiscard]] ColouredList* List() const { return list_; }
    [[nodiscard]] QTreeWidget* Tree() const { return tree_; }
    [[nodiscard]] LogList* Log() const { return log_; }
    [[nodiscard]] SectionsMapWidget* Map() const { return map_; }
    [[nodiscard]] QTabWidget* LowerTabs() const { return lowerTabs_; }
    [[nodiscard]] int RowCount() const { return static_cast<int>(rows_.size()); }
    [[nodiscard]] EntryRef RowEntry(int row) const;
    [[nodiscard]] int RowOf(const DownloadEntry* entry) const;
    // The cell texts of a row by column (not by place), and its picture.
    [[nodiscard]] std::vector<std::string> RowCells(int row) const;
    [[nodiscard]] int RowImageOf(int row) const;

    // Selects a tree item (and shows what it shows); false when there is none such.
    bool SelectTreeItem(TreeItemKind kind, const std::string& group = {});
    [[nodiscard]] TreeItemKind SelectedTreeKind() const { return shownKind_; }
    void SelectRows(const std::vector<int>& rows);
    [[nodiscard]] std::vector<EntryRef> SelectedEntries() const;

    // The context menus with their states set, as they open (the caller shows or deletes them).
    [[nodiscard]] QMenu* CreateListMenu(QWidget* parent);
    [[nodiscard]] QMenu* CreateTreeMenu(QWidget* parent, QTreeWidgetItem* item);

    // One pass of the display timer: the rows of running downloads and the lower pane.
    void Refresh();
    // Applies the manager's notices that have arrived (the queued call does it by itself).
    void ApplyNotices();
    // How long the last Refresh took on the UI thread, in microseconds.
    [[nodiscard]] int64_t LastRefreshMicroseconds() const { return lastRefreshUs_; }

  private:
    struct TreeItemData {
        TreeItemKind Kind = TreeItemKind::None;
        std::string Group; // stored name for group items
    };
    struct PendingNotice {
        EntryRef Entry;
        bool Changed = false;
        bool Removing = false;
        bool FileName = false;
        size_t LogLines = 0;
    };

    void BuildWindow(QWidget* host);
    void RebuildTree();
    void FitTreeWidth();
    void OnTreeSelection();
    void Refill();
    void AddRow(const EntryRef& entry);
    void AppendRow(const EntryRef& entry);
    void RemoveRow(int row);
    void UpdateRow(int row, bool force = false);
    void RetestEntry(const EntryRef& entry);
    [[nodiscard]] bool Shows(DownloadEntry& entry) const;
    [[nodiscard]] DownloadRowTexts TextsOf(DownloadEntry& entry) const;
    void ShowSelectedEntry();
    void ShowLog(DownloadEntry& entry);
    void AppendLog(DownloadEntry& entry, size_t lines);
    void UpdateMap();
    void Relabel();
    void OnNotice(const EntryRef& entry, ManagerEvent event);
    void OnOfferedUrls(const QStringList& urls);
    void PostNextOfferedUrl();
    void OfferNextUrl();
    void InstallFrameHooks();
    void WatchFinish(const EntryRef& entry);
    void NoteLoggedErrors(DownloadEntry& entry, size_t newLines);
    void RearmFinishes(const std::vector<EntryRef>& entries);
    bool CreateDownloadsFor(const std::vector<std::string>& urls);
    // Whether the user wants url although the list holds it already (asks when it does).
    [[nodiscard]] bool ConfirmAddAgain(const std::string& url);

    // Commands.
    void StartSelected();
    void StopSelected();
    void DeleteSelected();
    void ToggleStartAutomatically();
    void ShowProperties();
    void LaunchFile();
    void OpenFolder();
    void CreateGroup();
    void EditGroup();
    void DeleteGroup();
    void StartShown();
    void StopShown();
    void DeleteShown();
    void DeleteShownSuccessful();
    void OpenGroupFolder();
    void EditDefaults();
    [[nodiscard]] std::vector<EntryRef> ShownEntries() const;
    // Removes through the manager and drops the rows of the entries it dealt with.
    size_t RemoveAndDropRows(const std::vector<EntryRef>& entries);
    [[nodiscard]] bool AskYesNo(const std::string& question);
    [[nodiscard]] MenuState ListMenuState() const;
    [[nodiscard]] QWidget* DialogOwner() const;

    Options options_;
    std::unique_ptr<DownloadsCore> core_;
    bool opened_ = false;
    bool shuttingDown_ = false;
    bool groupsTreeShown_ = true;
    bool lowerPaneShown_ = true;

    QPointer<QWidget> window_;
    QSplitter* outer_ = nullptr;
    Splitter* inner_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    ColouredList* list_ = nullptr;
    QTabWidget* lowerTabs_ = nullptr;
    LogList* log_ = nullptr;
    SectionsMapWidget* map_ = nullptr;
    QTimer refreshTimer_;

    std::vector<EntryRef> rows_;                             // the entry of each list row
    std::unordered_map<const DownloadEntry*, int> rowIndex_; // row of each entry in rows_
    std::vector<DownloadRowTexts> rowTexts_;                 // what each row shows
    TreeItemKind shownKind_ = TreeItemKind::GroupsRoot;
    std::string shownGroup_;
    EntryRef logEntry_;        // the entry whose log the lower pane shows
    size_t logLinesShown_ = 0; // its lines in the log list
    int64_t lastRefreshUs_ = 0;
    struct OfferedUrl {
        std::string Url;
        CatchContext Context;
    };
    std::deque<OfferedUrl> offeredUrls_; // offered, waiting for their "Create download"
    std::unique_ptr<MonitorHub> monitors_;
    bool offerPosted_ = false;  // OfferNextUrl is on its way
    int createDialogsOpen_ = 0; // "Create download" dialogs running now
    FinishWatcher finishes_;    // completed and failed downloads to announce
    std::unordered_map<const DownloadEntry*, std::string> lastErrors_; // first error of a run

    std::mutex noticeMutex_;
    std::map<DownloadEntry*, PendingNotice> notices_; // guarded by noticeMutex_
    bool noticePosted_ = false;                       // guarded by noticeMutex_
    std::function<void(const std::vector<uint32_t>&)> scheduleDownloads_;
    ScheduleEditor scheduleEditor_;
};

} // namespace torvik

#pragma once
// The site explorer view, the third view of the main window: an address bar (the explorer's
// address history, a Go button), the file list of the current folder (folders first, ".."
// above them when not at the root) and the explorer log below it. Its commands (the list's
// context menu, menu 173, and the toolbar's Download, Stop and Refresh): Open, Up, Stop,
// Refresh, Disconnect, Download and Settings (the "Protocol" page of the explorer settings).
// Download of one file opens "Create download"; any other selection is collected behind the
// "Please wait" dialog into "Create downloads".
//
// The engine reports on its worker thread; the view takes each notice over to the UI thread
// (queued) before it touches a widget. A login the server refuses asks through the login
// dialog on the UI thread while the worker waits (a stop ends that wait).
//
// Owner: the main window (through its view table), or a test. UI thread only.

#include "explorer/SiteExplorer.h"
#include "manager/CreateDownloadsModel.h"
#include "ui/ViewPane.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QMenu;
class QToolButton;

namespace torvik {

class CMainFrame;
class ColouredList;
class HistoryList;
class LanguageTable;
class LogList;
class SettingsStore;
class SiteManager;
class Splitter;

class ExplorerView final : public QObject, public ViewPane {
    Q_OBJECT
  public:
    static constexpr int kNameString = 41;
    static constexpr int kTitleString = 42;
    static constexpr int kCmdOpen = 50001;
    static constexpr int kCmdUp = 50002;
    static constexpr int kCmdStop = 50003;
    static constexpr int kCmdRefresh = 50004;
    static constexpr int kCmdDownload = 50005;
    static constexpr int kCmdSettings = 50006;
    static constexpr int kCmdGo = 50007;
    static constexpr int kCmdDisconnect = 32847;
    static constexpr const char* kFileListName = "HFEFileList";
    static constexpr const char* kLogName = "HFELog";

    struct Options {
        SettingsStore* Settings = nullptr;       // required
        const LanguageTable* Language = nullptr; // required
        HistoryList* Addresses = nullptr;        // the explorer's address history; required
        const SiteManager* Sites = nullptr;      // may be null
        CMainFrame* Frame = nullptr;             // null: no main window (tests)
        // One file: "Create download" (false: refused, language string 171 is shown).
        std::function<bool(const std::string& url)> CreateDownload;
        // A collected tree below the base URL: "Create downloads".
        std::function<void(const std::string& baseUrl, const std::vector<SelectionNode>& tree)>
            CreateDownloads;
        // The login dialog; empty: the program's own (tests put an answer here).
        SiteExplorer::LoginAsker AskLogin;
    };

    explicit ExplorerView(Options options);
    ~ExplorerView() override;

    int NameString() const override { return kNameString; }
    int TitleString() const override { return kTitleString; }
    std::string IconName() const override { return "view-explorer"; }
    QWidget* CreateViewWindow(QWidget* host) override;
    std::vector<ToolButton> ToolButtons() const override;
    std::vector<MenuItem> ViewMenuItems() const override;
    bool IsViewMenuItemChecked(size_t index) const override;
    void OnViewMenuItem(size_t index) override;
    std::optional<int> CommandState(int command) const override;
    bool OnCommand(int command) override;
    void Shutdown() override;
    bool Save() override;

    [[nodiscard]] SiteExplorer& Engine() { return *engine_; }
    [[nodiscard]] QComboBox* AddressBox() const { return address_; }
    [[nodiscard]] ColouredList* FileList() const { return files_; }
    [[nodiscard]] LogList* Log() const { return log_; }
    [[nodiscard]] QMenu* CreateMenu(QWidget* parent);
    // The address box's text, opened as the Go button does.
    void GoToAddress();
    // The entry of a row (none for "..").
    [[nodiscard]] std::optional<ListEntry> RowEntry(int row) const;
    void SelectRows(const std::vector<int>& rows);

  protected:
    // Enter in the file list.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void OnNotice(const ExplorerNotice& notice);
    void FillList();
    void OpenSelected();
    void Download();
    void Collect(const std::vector<ListEntry>& selection);
    void ShowSettings();
    void FillAddressBox();
    [[nodiscard]] std::vector<int> SelectedRows() const;
    [[nodiscard]] bool IsParentRow(int row) const;
    void ShowMenuAt(const QPoint& position);
    std::optional<ExplorerLogin> AskLoginOnUiThread(const std::string& location,
                                                    const ExplorerLogin& current,
                                                    const std::atomic<bool>& stop);

    Options options_;
    std::unique_ptr<SiteExplorer> engine_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QPointer<QWidget> window_;
    QComboBox* address_ = nullptr;
    QToolButton* go_ = nullptr;
    Splitter* splitter_ = nullptr;
    ColouredList* files_ = nullptr;
    LogList* log_ = nullptr;
    std::vector<ListEntry> rows_; // the entries of the rows after ".."
    bool parentRow_ = false;
    bool collecting_ = false;
};

} // namespace torvik

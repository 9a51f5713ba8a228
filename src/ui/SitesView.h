#pragma once
// The Sites view, the fourth view of the main window: the list of sites with the columns site,
// connections, user and group (temporary sites have their own picture), and the commands of
// its menu (menu 206, also the list's context menu): new site (also the main window's Ctrl+I),
// delete (Del), temporary, and site properties (Enter). It reports a "sites.sav" that could
// not be read (553) when it is made and one that could not be saved (554) on "Save all".
//
// The site manager's notices arrive on any thread; the view refills its list on the UI thread.
// Owner: the main window (through its view table), or a test. UI thread only.

#include "connectivity/SiteManager.h"
#include "ui/ViewPane.h"

#include <QObject>
#include <QPointer>
#include <atomic>
#include <memory>
#include <mutex>

class QMenu;

namespace torvik {

class CMainFrame;
class ColouredList;
class GroupList;
class HistoryList;
class LanguageTable;
class SettingsStore;

class SitesView final : public QObject, public ViewPane {
    Q_OBJECT
  public:
    static constexpr int kNameString = 43;
    static constexpr int kMenuTitleString = 75;
    static constexpr int kCmdDeleteSite = 50002;
    static constexpr int kCmdTemporary = 50003;
    static constexpr int kCmdSiteProperties = 50004;
    static constexpr const char* kListName = "SitesList";

    struct Options {
        SiteManager* Sites = nullptr;            // required; outlives the view
        GroupList* Groups = nullptr;             // required
        SettingsStore* Settings = nullptr;       // required
        const LanguageTable* Language = nullptr; // required
        const HistoryList* Addresses = nullptr;  // the explorer's address history; required
        HistoryList* FolderHistory = nullptr;    // for the new-group dialog; required
        CMainFrame* Frame = nullptr;             // null: no main window (tests)
        // The outcome of loading "sites.sav" to report (none: nothing to say).
        std::optional<SitesLoadResult> Loaded;
    };

    explicit SitesView(Options options);
    ~SitesView() override;

    int NameString() const override { return kNameString; }
    int TitleString() const override { return kNameString; }
    std::string IconName() const override { return "view-sites"; }
    QWidget* CreateViewWindow(QWidget* host) override;
    std::vector<ToolButton> ToolButtons() const override;
    std::optional<int> CommandState(int command) const override;
    bool OnCommand(int command) override;
    bool Save() override;
    void OnLanguageChanged() override;

    [[nodiscard]] ColouredList* List() const { return list_; }
    // The view's menu with its states set (the caller shows it).
    [[nodiscard]] QMenu* CreateMenu(QWidget* parent);
    void NewSite();
    void DeleteSelected();
    void ToggleTemporary();
    void EditSelected();
    void Refill();

  protected:
    // Del and Enter in the list.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    [[nodiscard]] std::vector<SiteRecord> SelectedSites() const;
    [[nodiscard]] bool AllSelectedTemporary() const;
    void ShowMenuAt(const QPoint& position);
    void ScheduleRefill();
    void Relabel();

    Options options_;
    QPointer<QWidget> window_;
    ColouredList* list_ = nullptr;
    std::vector<std::string> rowNames_; // the site of each row
    struct NoticeGuard {
        std::mutex Mutex;
        bool Alive = true;                // guarded by Mutex
        std::atomic<bool> Pending{false}; // a refill is posted and not yet run
    };
    std::shared_ptr<NoticeGuard> guard_ = std::make_shared<NoticeGuard>();
};

} // namespace torvik

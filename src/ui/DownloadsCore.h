#pragma once
// DownloadsCore: what the Downloads view works with besides its windows — the download manager,
// the groups, the site records, the store of passwords and the desktop's answers to the
// downloads' questions — made, opened and shut down in the right order. The questions are made
// before the manager and go after it, so no download can ask once they are gone.
//
// Owner: the Downloads view (or a test, without any view). Thread contract: UI thread; the
// manager and the sites have their own thread rules.

#include "connectivity/SiteManager.h"
#include "engine/DownloadContext.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace torvik {

class ConnectionState;
class DesktopDownloadQuestions;
class DownloadManager;
class GroupList;
class LanguageTable;
class SecretProtector;
class SettingsStore;
class SiteManager;
struct HistoryLists;

struct DownloadsCoreSetup {
    SettingsStore* Settings = nullptr;       // required
    const LanguageTable* Language = nullptr; // required
    HistoryLists* Histories = nullptr;       // required
    std::string WorkingFolder;               // "downloads.sav" and "sites.sav" live here
    std::string DownloadFolder;              // where the default groups put their files
    std::string ConfigFolder;                // the key file of the password store
    // Shared services; null: the core makes its own.
    SiteManager* Sites = nullptr;
    SecretProtector* Protector = nullptr;
    ConnectionState* Connection = nullptr;
    // Asked before each start attempt of a download; empty: NetworkManager's force online.
    std::function<void()> BringOnline;
    // The manager's beat (tests make it faster).
    uint64_t BeatMs = 1000;
};

// Language strings of the view's start and end.
constexpr int kGroupsNotReadString = 134;
constexpr int kDefaultGroupsUsedString = 135;
constexpr int kGroupsNotSavedString = 206;
constexpr int kDownloadsNotSavedString = 207;
constexpr int kCoreErrorTitleString = 136;

class DownloadsCore {
  public:
    // dialogOwner: the window the questions' dialogs belong to (may change later).
    DownloadsCore(DownloadsCoreSetup setup, QWidget* dialogOwner);
    // Stops every download and waits for it, then the rest goes.
    ~DownloadsCore();
    DownloadsCore(const DownloadsCore&) = delete;
    DownloadsCore& operator=(const DownloadsCore&) = delete;

    struct OpenResult {
        bool Ok = false;     // false: the view cannot be made (message says why)
        std::string Message; // to show titled kCoreErrorTitleString, empty when none
        std::string Warning; // shown too, but the view goes on
    };
    // Opens the groups and the sites and loads the download list.
    [[nodiscard]] OpenResult Open();

    // Saves the groups and the list; the messages of what failed (none: all saved).
    [[nodiscard]] std::vector<std::string> Save();
    // The view closes: no more scheduling, every download asked to stop, no question waits.
    void PrepareShutdown();

    void SetDialogOwner(QWidget* owner);

    [[nodiscard]] DownloadManager& Manager() { return *manager_; }
    [[nodiscard]] GroupList& Groups() { return *groups_; }
    [[nodiscard]] SiteManager& Sites() { return *sites_; }
    // How "sites.sav" loaded in Open, for the Sites view to report (none: another owner loads).
    [[nodiscard]] const std::optional<SitesLoadResult>& SitesLoaded() const { return sitesLoaded_; }
    [[nodiscard]] SettingsStore& Settings() { return *setup_.Settings; }
    [[nodiscard]] const LanguageTable& Language() const { return *setup_.Language; }
    [[nodiscard]] HistoryLists& Histories() { return *setup_.Histories; }
    [[nodiscard]] DesktopDownloadQuestions& Questions() { return *questions_; }
    [[nodiscard]] const DownloadContext& Context() const;
    [[nodiscard]] const DownloadsCoreSetup& Setup() const { return setup_; }

  private:
    DownloadsCoreSetup setup_;
    std::shared_ptr<SecretProtector> ownProtector_;
    std::unique_ptr<ConnectionState> ownConnection_;
    std::unique_ptr<SiteManager> ownSites_;
    SiteManager* sites_ = nullptr;
    std::optional<SitesLoadResult> sitesLoaded_;
    std::unique_ptr<GroupList> groups_;
    std::shared_ptr<DesktopDownloadQuestions> questions_; // outlives the manager's downloads
    std::unique_ptr<DownloadManager> manager_;
};

} // namespace torvik

/*
 * Builds the download manager together with everything it leans on, borrowing each service the
 * setup supplies and creating the ones it leaves null. The pieces are wired to each other by
 * pointer, so the constructor works from the password store and connection state through sites,
 * groups and questions to the manager, which needs them all. Open reads the groups before the
 * downloads and sorts trouble into a fatal message or a warning; Save writes the same stores and
 * gathers the failure texts.
 */
#include "ui/DownloadsCore.h"

#include "app/HistoryList.h"
#include "app/LanguageTable.h"
#include "app/SettingsStore.h"
#include "connectivity/NetworkManagerDialUp.h"
#include "connectivity/SiteManager.h"
#include "manager/DownloadManager.h"
#include "manager/GroupList.h"
#include "platform/ConnectionState.h"
#include "platform/NetworkManagerClient.h"
#include "platform/Paths.h"
#include "platform/SecretProtector.h"
#include "ui/DesktopDownloadQuestions.h"

namespace torvik {

namespace {
constexpr const char* kSitesFileName = "sites.sav";
}

DownloadsCore::DownloadsCore(DownloadsCoreSetup setup, QWidget* dialogOwner)
    : setup_(std::move(setup)) {
    // A supplied protector is used as it is and ownProtector_ stays empty, so the core never frees
    // a service it was lent. The connection and the sites below follow the same pattern.
    SecretProtector* protector = setup_.Protector;
    if (!protector) {
        ownProtector_ = MakeUserSecretProtector(setup_.ConfigFolder.empty() ? ConfigFolder()
                                                                            : setup_.ConfigFolder);
        protector = ownProtector_.get();
    }
    ConnectionState* connection = setup_.Connection;
    if (!connection) {
        ownConnection_ = std::make_unique<SystemConnectionState>();
        connection = ownConnection_.get();
    }
    sites_ = setup_.Sites;
    if (!sites_) {
        // ownSites_ doubles as a flag: Open and Save touch the site file only when it is set, so a
        // shared SiteManager is left to its owner.
        ownSites_ = std::make_unique<SiteManager>(JoinPath(setup_.WorkingFolder, kSitesFileName),
                                                  *protector);
        sites_ = ownSites_.get();
    }
    groups_ = std::make_unique<GroupList>(*setup_.Settings, setup_.DownloadFolder);
    questions_ = std::make_shared<DesktopDownloadQuestions>(*setup_.Language, dialogOwner);

    DownloadManagerSetup managerSetup;
    managerSetup.Settings = setup_.Settings;
    managerSetup.Language = setup_.Language;
    managerSetup.Sites = sites_;
    managerSetup.Connection = connection;
    managerSetup.Protector = protector;
    managerSetup.DownloadsFilePath = JoinPath(setup_.WorkingFolder, kDownloadsFileName);
    managerSetup.Context.Settings = setup_.Settings;
    managerSetup.Context.Language = setup_.Language;
    // This is a bare pointer. It stays good because questions_ is declared before manager_ and is
    // therefore destroyed after it.
    managerSetup.Context.Questions = questions_.get();
    // A download that finds the machine offline asks NetworkManager to bring a dial-up profile
    // up; on a machine that is online, or without NetworkManager, this does nothing.
    managerSetup.Context.BringOnline = setup_.BringOnline ? setup_.BringOnline : [] {
        NetworkManagerClient network;
        (void)ForceOnline(network);
    };
    managerSetup.BeatMs = setup_.BeatMs;
    manager_ = std::make_unique<DownloadManager>(std::move(managerSetup));
    manager_->SetRemovalQuestions(questions_);

    // Entries and sites both refer to a group by its name, so a rename has to reach both or they
    // would point at a group that is gone.
    groups_->SetRenameHandler([this](const std::string& oldName, const std::string& newName) {
        manager_->RenameGroupInEntries(oldName, newName);
        sites_->RenameDefaultGroup(oldName, newName);
    });
}

DownloadsCore::~DownloadsCore() {
    if (manager_) {
        // Scheduling stops first, so no new download can ask; the cancel then frees workers that
        // sit in a question, which the reset below would otherwise wait for.
        manager_->PrepareShutdown();
        questions_->CancelAll();
    }
    // The manager waits for every worker; then nothing can ask a question any more.
    manager_.reset();
}

const DownloadContext& DownloadsCore::Context() const {
    return manager_->Context();
}

void DownloadsCore::SetDialogOwner(QWidget* owner) {
    questions_->SetOwnerWindow(owner);
}

DownloadsCore::OpenResult DownloadsCore::Open() {
    OpenResult result;
    const LanguageTable& language = *setup_.Language;
    const GroupsOpenResult groups = groups_->Open();
    if (!groups.Ok) {
        result.Message =
            language.Text(kGroupsNotReadString) + "\n" + language.Text(kDefaultGroupsUsedString);
        return result;
    }
    // Restored groups are the milder case: the same two texts become a warning and the opening
    // goes on.
    if (groups.Restored) {
        result.Warning =
            language.Text(kGroupsNotReadString) + "\n" + language.Text(kDefaultGroupsUsedString);
        if (!groups.Problem.empty())
            result.Warning += "\n\n" + groups.Problem;
    }
    // The first start writes its default groups at once, so they are there for the user to edit
    // whatever happens to this run; a failure is reported by the next save.
    if (groups.CreatedDefaults)
        (void)groups_->Save();
    // The site list is the Sites view's to report; without that view our own copy loads quietly.
    if (ownSites_)
        sitesLoaded_ = ownSites_->LoadSites();
    const DownloadsLoadResult loaded = manager_->Load();
    // A list that fails to load does not block the view. An earlier groups warning is put in
    // front, parted by a blank line, so one message carries both.
    if (!loaded.Ok && loaded.MessageNumber != 0) {
        std::string text = language.Text(loaded.MessageNumber);
        if (!result.Warning.empty())
            text = result.Warning + "\n\n" + text;
        result.Warning = text;
    }
    result.Ok = true;
    return result;
}

std::vector<std::string> DownloadsCore::Save() {
    std::vector<std::string> failures;
    const LanguageTable& language = *setup_.Language;
    if (!groups_->Save())
        failures.push_back(language.Text(kGroupsNotSavedString));
    const DownloadsSaveResult saved = manager_->Save();
    // A message number of 0 falls back to the general text, string 207.
    if (!saved.Ok)
        failures.push_back(
            language.Text(saved.MessageNumber ? saved.MessageNumber : kDownloadsNotSavedString));
    if (ownSites_)
        (void)ownSites_->SaveSites();
    return failures;
}

// The destructor repeats both steps, so a core that was never told to close still stops in this
// order.
void DownloadsCore::PrepareShutdown() {
    manager_->PrepareShutdown();
    questions_->CancelAll();
}

} // namespace torvik

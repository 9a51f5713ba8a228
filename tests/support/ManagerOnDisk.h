#pragma once
// A download manager as the desktop program runs it, on the state files of one folder: the
// settings, the sites list and "downloads.sav", passwords protected by a key file beside them,
// and a connection that is always up. For the programs that drive the manager on real files
// (the fault-injection harness, the download-list benchmark). Header-only; for programs that
// link the manager.

#include "app/LanguageTable.h"
#include "app/SettingsStore.h"
#include "connectivity/SiteManager.h"
#include "manager/DownloadManager.h"
#include "platform/KeyFileKeySource.h"
#include "platform/SecretProtector.h"
#include "support/FakeConnectionState.h"

#include <memory>
#include <string>
#include <vector>

namespace torvik::test {

class ManagerOnDisk {
  public:
    // languageFolder: where the English language file is, when the manager's texts are read;
    // empty for a manager that shows none.
    explicit ManagerOnDisk(const std::string& folder, const std::string& languageFolder = {})
        : protector(
              std::make_shared<AesSecretProtector>(std::vector<std::shared_ptr<SecretKeySource>>{
                  std::make_shared<KeyFileKeySource>(folder)})),
          settings(folder + "/settings", protector), sites(folder + "/sites.sav", *protector) {
        if (!languageFolder.empty() && language.Discover(languageFolder)) {
            const int english = language.FindByName("English");
            if (english >= 0)
                (void)language.Load(english);
        }
        DownloadManagerSetup setup;
        setup.Settings = &settings;
        setup.Language = &language;
        setup.Sites = &sites;
        setup.Connection = &connection;
        setup.Protector = protector.get();
        setup.DownloadsFilePath = folder + "/downloads.sav";
        manager = std::make_unique<DownloadManager>(setup);
    }
    ~ManagerOnDisk() {
        if (manager)
            manager->PrepareShutdown();
        manager.reset();
    }
    ManagerOnDisk(const ManagerOnDisk&) = delete;
    ManagerOnDisk& operator=(const ManagerOnDisk&) = delete;

    std::shared_ptr<SecretProtector> protector;
    SettingsStore settings;
    LanguageTable language;
    FakeConnectionState connection;
    SiteManager sites;
    std::unique_ptr<DownloadManager> manager;
};

} // namespace torvik::test

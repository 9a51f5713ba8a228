#pragma once
// A settings store and a password protector on files in a temporary folder, removed when the
// test ends. The protector keeps its key in that folder, never in the user's keyring.

#include "app/SettingsStore.h"
#include "platform/KeyFileKeySource.h"
#include "platform/SecretProtector.h"
#include "support/TempFolder.h"

#include <memory>
#include <string>
#include <vector>

namespace torvik::test {

inline std::shared_ptr<SecretProtector> MakeTestProtector(const std::string& folder) {
    std::vector<std::shared_ptr<SecretKeySource>> sources{
        std::make_shared<KeyFileKeySource>(folder)};
    return std::make_shared<AesSecretProtector>(std::move(sources));
}

struct TestStore {
    TempFolder Folder{"torvik-store"};
    std::shared_ptr<SecretProtector> Protector = MakeTestProtector(Folder.Path());
    SettingsStore Settings{Folder / "settings", Protector};
};

} // namespace torvik::test

#pragma once
// A settings store and a password protector on files in a temporary folder, removed when the
// test ends. The protector keeps its key in that folder, never in the user's keyring.

#include "app/SettingsStore.h"
#include "platform/KeyFileKeySource.h"
#include "platform/SecretProtector.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace torvik::test {

class TempFolder {
public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "torvik-store-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::shared_ptr<SecretProtector> MakeTestProtector(const std::string& folder) {
    std::vector<std::shared_ptr<SecretKeySource>> sources{
        std::make_shared<KeyFileKeySource>(folder)};
    return std::make_shared<AesSecretProtector>(std::move(sources));
}

struct TestStore {
    TempFolder Folder;
    std::shared_ptr<SecretProtector> Protector = MakeTestProtector(Folder.Path());
    SettingsStore Settings{Folder / "settings", Protector};
};

} // namespace torvik::test

// Feeds arbitrary bytes to the reader of "downloads.sav". It must never crash or allocate
// without bound; every entry it keeps must write back to a file that reads as the same number
// of entries, completely.

#include "app/LanguageTable.h"
#include "app/SettingsStore.h"
#include "engine/DownloadContext.h"
#include "manager/DownloadsFile.h"
#include "platform/SecretProtector.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// Stored text is taken as it stands; protecting is the identity, so a round trip compares.
class IdentityProtector final : public torvik::SecretProtector {
  public:
    torvik::ProtectResult Protect(std::string_view plain) override {
        return {true, std::string(plain), {}};
    }
    torvik::UnprotectResult Unprotect(std::string_view stored) override {
        return {torvik::UnprotectStatus::Plain, std::string(stored), {}};
    }
};

struct Environment {
    Environment() {
        std::string pattern = "/tmp/torvik-downloads-fuzz-XXXXXX";
        folder = ::mkdtemp(pattern.data()) ? pattern : "/tmp";
        settings = std::make_unique<torvik::SettingsStore>(folder + "/settings");
        context.Settings = settings.get();
        context.Language = &language;
    }
    ~Environment() {
        settings.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::string folder;
    std::unique_ptr<torvik::SettingsStore> settings;
    torvik::LanguageTable language;
    torvik::DownloadContext context;
    IdentityProtector protector;
};

Environment& Shared() {
    static Environment environment;
    return environment;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Environment& environment = Shared();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const torvik::DecodedDownloads decoded =
        torvik::DownloadsFile::Decode(bytes, environment.context, environment.protector);
    const torvik::EncodedDownloads encoded =
        torvik::DownloadsFile::Encode(decoded.Entries, environment.protector);
    const torvik::DecodedDownloads again =
        torvik::DownloadsFile::Decode(encoded.Data, environment.context, environment.protector);
    if (!again.Complete || again.Entries.size() != decoded.Entries.size())
        std::abort();
    return 0;
}

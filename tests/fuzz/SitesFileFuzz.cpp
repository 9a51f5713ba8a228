// Feeds arbitrary bytes to the "sites.sav" reader. It must never crash or read out of bounds,
// every string it keeps must be within the file's limit, and what it read must write back to
// bytes that read as the same sites.

#include "common/SavedString.h"
#include "connectivity/SiteManager.h"
#include "platform/SecretProtector.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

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

bool Fits(const std::optional<std::string>& text) {
    return !text || text->size() <= torvik::kMaxSavedStringLength;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IdentityProtector protector;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const torvik::DecodedSites decoded = torvik::DecodeSites(bytes, protector);
    for (const torvik::SiteRecord& site : decoded.Sites) {
        if (site.Connections != 0 || site.Temporary != 0 || site.FtpPassive > 1 ||
            site.Name.size() > torvik::kMaxSavedStringLength || !Fits(site.UserName) ||
            !Fits(site.Password) || !Fits(site.DefaultGroup))
            std::abort();
    }
    const torvik::EncodedSites encoded = torvik::EncodeSites(decoded.Sites, protector);
    const torvik::DecodedSites again = torvik::DecodeSites(encoded.Data, protector);
    if (!again.Complete || again.Sites != decoded.Sites)
        std::abort();
    return 0;
}

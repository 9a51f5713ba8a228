// Feeds arbitrary bytes to the update list reader. It must never crash, a newer build must be
// a number above ours, digests are 64 lower-case hex digits or none, and the installers'
// folder always ends in a separator.

#include "update/UpdateList.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool IsDigestOrEmpty(const std::string& text) {
    if (text.empty())
        return true;
    if (text.size() != 64)
        return false;
    for (const char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)) ||
            std::isupper(static_cast<unsigned char>(c)))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const torvik::UpdateList list = torvik::ParseUpdateList(text);
    if (!list.HasNewerBuild) {
        if (!list.NewestBuild.empty() || !list.WhatsNew.empty())
            std::abort();
        return 0;
    }
    if (list.NewestBuild.empty() ||
        std::strtoll(list.NewestBuild.c_str(), nullptr, 10) <= torvik::kRunningBuild)
        std::abort();
    if (!IsDigestOrEmpty(list.FullSha256) || !IsDigestOrEmpty(list.IncrementalSha256))
        std::abort();
    if (!list.DownloadPath.empty() && list.DownloadPath.back() != '/' &&
        list.DownloadPath.back() != '\\')
        std::abort();
    if (list.WhatsNew.size() > text.size())
        std::abort();
    (void)torvik::FullInstallerUrl(list);
    (void)torvik::IncrementalInstallerUrl(list);
    return 0;
}

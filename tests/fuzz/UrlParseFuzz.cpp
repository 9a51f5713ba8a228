// Feeds arbitrary text to the URL parser, reference resolution and the file-name rules.
// None may crash; a parsed URL must never carry a byte into the request line that could
// break it, must read back the same from its own text, and a safe path component must be
// exactly one harmless name.

#include "net/Url.h"
#include "net/UrlFileName.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool HasLineBreakOrNul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void CheckParsed(const torvik::Url& url) {
    const std::string& path = url.Path();
    if (path.empty() || path[0] != '/' || path.size() >= torvik::Url::kPathCapacity)
        std::abort();
    for (const char c : path) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == '#')
            std::abort();
    }
    if (url.HostName().empty() || HasLineBreakOrNul(url.HostName()) ||
        HasLineBreakOrNul(url.UserName()) || HasLineBreakOrNul(url.Password()))
        std::abort();
    torvik::Url back;
    if (back.Parse(url.Text()) != torvik::InternetResult::Ok)
        std::abort();
    if (back.Scheme() != url.Scheme() || back.HostName() != url.HostName() ||
        back.Port() != url.Port() || back.UserName() != url.UserName() ||
        back.Password() != url.Password() || back.Path() != url.Path())
        std::abort();
}

void CheckComponent(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.size() > torvik::kMaxPathComponentBytes)
        std::abort();
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '/' || c == '\\')
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    torvik::Url url;
    if (url.Parse(text) == torvik::InternetResult::Ok)
        CheckParsed(url);

    // The input as a reference against a fixed base, and as a base for a fixed reference.
    std::string target;
    if (torvik::ResolveUrl("http://h.example/a/b?q", text, target) == torvik::InternetResult::Ok &&
        url.Parse(target) == torvik::InternetResult::Ok)
        CheckParsed(url);
    static_cast<void>(torvik::ResolveUrl(text, "../x/./y?z", target));

    std::string name;
    if (torvik::FileNameFromPath(text, name, 260) && name.size() > 260)
        std::abort();
    CheckComponent(torvik::SafePathComponent(text));
    CheckComponent(torvik::SafePathComponent(torvik::PercentDecode(text), text));

    // Masking shows a parsed URL's password nowhere and leaves text without one as it was.
    const std::string masked = torvik::MaskUrlPasswords(text);
    if (masked.size() > text.size() + 3 * (text.size() / 4 + 1))
        std::abort();
    if (torvik::MaskUrlPasswords(masked) != masked)
        std::abort();
    if (text.find('@') == std::string_view::npos && masked != text)
        std::abort();
    return 0;
}

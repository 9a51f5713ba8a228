#include "monitor/UrlMonitor.h"

#include "app/SettingsStore.h"
#include "net/Url.h"
#include "net/UrlFileName.h"

namespace torvik {
namespace {

// The file name's capacity in the catch rule.
constexpr size_t kNameCapacity = 260;

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

CatchSettings ReadSettings(const SettingsStore& store) {
    CatchSettings settings;
    settings.AltMustBeDown = store.ALTShouldPressed() != 0;
    settings.IgnoreListed = store.IgnoreExtensions() != 0;
    settings.Extensions = store.Extensions();
    return settings;
}

} // namespace

bool IsListedExtension(std::string_view ext, std::string_view extensions) {
    for (;;) {
        const size_t blank = extensions.find(' ');
        if (EqualIgnoringCase(ext, extensions.substr(0, blank)))
            return true;
        if (blank == std::string_view::npos)
            return false;
        extensions.remove_prefix(blank + 1);
    }
}

UrlMonitor::UrlMonitor(SettingsStore& settings) : store_(&settings) {
    ReloadSettings();
}

UrlMonitor::UrlMonitor(CatchSettings settings) : settings_(std::move(settings)) {}

void UrlMonitor::ReloadSettings() {
    if (!store_)
        return;
    CatchSettings fresh = ReadSettings(*store_);
    const std::lock_guard lock(mutex_);
    settings_ = std::move(fresh);
}

CatchSettings UrlMonitor::Settings() const {
    const std::lock_guard lock(mutex_);
    return settings_;
}

CatchVerdict UrlMonitor::Judge(std::string_view text, bool altDown) const {
    const CatchSettings settings = Settings();
    if (altDown != settings.AltMustBeDown)
        return CatchVerdict::AltState;
    // The parser would escape blanks and line breaks into the path, so that two URLs, or a URL
    // inside a sentence, would pass as one: a catch is one URL and nothing else.
    for (const char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return CatchVerdict::NotUrl;
    Url url;
    if (url.Parse(text) != InternetResult::Ok)
        return CatchVerdict::NotUrl;
    std::string name;
    if (!FileNameFromPath(url.Path(), name, kNameCapacity) || name.empty())
        return CatchVerdict::NoFileName;
    // Compared with the text as given: whatever follows the name (a query, a fragment, a
    // separator, blanks) means the link is no plain file.
    if (text.size() < name.size() || text.substr(text.size() - name.size()) != name)
        return CatchVerdict::NotAtEnd;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return CatchVerdict::NoExtension;
    const bool listed =
        IsListedExtension(std::string_view(name).substr(dot + 1), settings.Extensions);
    if (listed == settings.IgnoreListed)
        return CatchVerdict::Ignored;
    return CatchVerdict::Take;
}

int UrlMonitor::CatchUrl(std::string_view text, bool altDown, const CatchContext& context) {
    try {
        if (Judge(text, altDown) != CatchVerdict::Take || !create_)
            return 1;
        return create_(std::string(text), context) ? 0 : 1;
    } catch (...) {
        if (fault_)
            fault_();
        return 1;
    }
}

} // namespace torvik

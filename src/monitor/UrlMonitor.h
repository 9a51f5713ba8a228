#pragma once
// UrlMonitor: the judgement of one caught URL, shared by the clipboard monitor and the browser
// bridge. It holds the three catch settings ("ALTShouldPressed", "IgnoreExtensions",
// "Extensions" of "Settings\Monitor"), reads them at construction and on ReloadSettings, and
// decides whether a text is a download link to take. Taking it means handing the URL to the
// adding-downloads road (the "Create download" dialog), which the owner installs as a callback.
//
// Owner: the Downloads view. Thread contract: Judge may run on any thread (the settings copy is
// guarded); CatchUrl runs on the thread that may open the dialog (the UI thread).

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace torvik {

class SettingsStore;

// The three catch settings as the monitor uses them.
struct CatchSettings {
    bool AltMustBeDown = false; // "ALTShouldPressed"
    bool IgnoreListed = true;   // "IgnoreExtensions": 1 = listed extensions are left alone
    std::string Extensions;     // "Extensions": words separated by single blanks
};

// Why a text was (not) taken; Take is the only verdict that catches.
enum class CatchVerdict {
    Take,
    AltState,   // the ALT key's state is not the one the settings ask for
    NotUrl,     // the text does not parse as an HTTP, HTTPS or FTP URL
    NoFileName, // the URL's path names no file
    NotAtEnd,   // the text goes on after the file name (query, fragment, separator)
    NoExtension,
    Ignored, // the extension is excluded by the settings
};

// What else the reporter of a URL knows about it (the browser; empty for the clipboard).
struct CatchContext {
    std::string Referrer;
    std::string Cookies; // the "Cookie" header value the browser would send for the URL
};

class UrlMonitor {
  public:
    // Opens "Create download" for url (fromMonitor 1); true when a download was added.
    using CreateDownloadFn =
        std::function<bool(const std::string& url, const CatchContext& context)>;
    // Shows the warning for a fault raised while judging.
    using FaultFn = std::function<void()>;

    explicit UrlMonitor(SettingsStore& settings);
    explicit UrlMonitor(CatchSettings settings); // without a store (tests)
    UrlMonitor(const UrlMonitor&) = delete;
    UrlMonitor& operator=(const UrlMonitor&) = delete;

    void SetCreateDownload(CreateDownloadFn create) { create_ = std::move(create); }
    void SetFaultReporter(FaultFn fault) { fault_ = std::move(fault); }

    // Reads the three catch settings again (after the "Monitor" page was applied).
    void ReloadSettings();
    CatchSettings Settings() const;

    // Steps 1 to 7 of the catch rule: whether text, reported with the ALT key down or up, is a
    // link to take.
    [[nodiscard]] CatchVerdict Judge(std::string_view text, bool altDown) const;

    // The whole rule: 0 when a download was created from text, 1 otherwise.
    [[nodiscard]] int CatchUrl(std::string_view text, bool altDown,
                               const CatchContext& context = {});

  private:
    SettingsStore* store_ = nullptr;
    mutable std::mutex mutex_;
    CatchSettings settings_; // guarded by mutex_
    CreateDownloadFn create_;
    FaultFn fault_;
};

// Whether ext equals, ignoring case, one of the words of extensions. Each word ends at the next
// single blank, so two blanks in a row make an empty word (which matches an empty ext).
[[nodiscard]] bool IsListedExtension(std::string_view ext, std::string_view extensions);

} // namespace torvik

#pragma once
// "Default settings for download" (command 32802, Ctrl+E): the download property sheet, titled
// language string 22, for three temporary downloads seeded from the settings (HTTP, HTTPS and
// FTP, so that each protocol's proxy can be edited); OK writes the defaults of new downloads
// back to "Settings\Network". The downloads that exist keep their own settings.
// UI thread only.

class QWidget;

namespace torvik {

class LanguageTable;
class SettingsStore;

constexpr int kCmdEditDownloadDefaults = 32802;

// True when the user confirmed and the settings were written.
bool EditDownloadDefaults(QWidget* owner, SettingsStore& settings, const LanguageTable& language);

} // namespace torvik

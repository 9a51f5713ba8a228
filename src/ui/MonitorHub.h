#pragma once
// MonitorHub: the two monitors of the Downloads view and their switches. It owns the
// UrlMonitor and the clipboard watcher, answers the browser bridge's reports (the verdict of
// the catch rule while browser monitoring is on), installs the main window's and tray's
// commands 32845 "Monitor browser" and 32846 "Monitor clipboard", and adds the "Monitor" page
// to the downloader options.
//
// Owner: the Downloads view, which outlives no main window it was given. UI thread only.

#include "monitor/UrlMonitor.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>

namespace torvik {

class CMainFrame;
class ClipboardWatcher;
class LanguageTable;
class SettingsStore;
struct InstanceMessage;
struct MonitorValues;

class MonitorHub : public QObject {
    Q_OBJECT
  public:
    // Opens "Create download" now (the clipboard's catch); true when a download was added.
    using CreateFn = std::function<bool(const std::string& url, const CatchContext& context)>;
    // Queues url for "Create download" (the browser's catch, answered before the dialog opens).
    using OfferFn = std::function<void(const std::string& url, const CatchContext& context)>;

    MonitorHub(CMainFrame* frame, SettingsStore& settings, const LanguageTable& language,
               CreateFn create, OfferFn offer, QObject* parent = nullptr);
    ~MonitorHub() override;

    [[nodiscard]] UrlMonitor& Monitor() { return *monitor_; }
    [[nodiscard]] ClipboardWatcher& Clipboard() { return *clipboard_; }
    [[nodiscard]] bool IsBrowserMonitorRunning() const { return browserRunning_; }
    // The browser monitor needs no platform service of its own here: while it runs, the
    // bridge's catches are judged; otherwise declined. 1 when it ran already.
    int StartBrowserMonitor();
    void StopBrowserMonitor();

    // A report of the browser bridge (from the control socket, on the UI thread).
    void OnBrowserMessage(const InstanceMessage& message);

    // The Monitor page's line on the bridge, and its button.
    [[nodiscard]] QString BridgeState() const;
    QString InstallBridge();
    // The values the Monitor page starts with, and what it applies.
    [[nodiscard]] MonitorValues Values() const;
    void Apply(const MonitorValues& values);

  private:
    void ToggleBrowser();
    void ToggleClipboard();

    CMainFrame* frame_;
    SettingsStore& settings_;
    const LanguageTable& language_;
    OfferFn offer_;
    std::unique_ptr<UrlMonitor> monitor_;
    ClipboardWatcher* clipboard_ = nullptr; // child
    bool browserRunning_ = false;
};

} // namespace torvik

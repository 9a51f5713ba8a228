#include "ui/MonitorHub.h"

#include "app/LanguageTable.h"
#include "app/SettingsStore.h"
#include "monitor/BrowserBridgeInstaller.h"
#include "platform/InstanceChannel.h"
#include "ui/CMainFrame.h"
#include "ui/ClipboardWatcher.h"
#include "ui/CommandIds.h"
#include "ui/ModalDialogs.h"
#include "ui/MonitorPage.h"

#include <QLocale>
#include <QPointer>

namespace torvik {
namespace {

constexpr int kCommandOn = kCommandEnabled | kCommandChecked;

// Prefers the lookup the main window supplies and falls back to the process environment, also when
// there is no window.
EnvironmentLookup EnvironmentOf(const CMainFrame* frame) {
    if (frame && frame->Environment())
        return frame->Environment();
    return ProcessEnvironment();
}

} // namespace

MonitorHub::MonitorHub(CMainFrame* frame, SettingsStore& settings, const LanguageTable& language,
                       CreateFn create, OfferFn offer, QObject* parent)
    : QObject(parent), frame_(frame), settings_(settings), language_(language),
      offer_(std::move(offer)), monitor_(std::make_unique<UrlMonitor>(settings)) {
    monitor_->SetCreateDownload(std::move(create));
    clipboard_ = new ClipboardWatcher(this);
    clipboard_->SetMonitor(monitor_.get());
    clipboard_->Enable(settings_.Clipboard() != 0);
    if (settings_.IE() != 0)
        (void)StartBrowserMonitor();
    // Without a main window both monitors are still set up; what follows is commands, fault
    // messages and the options page, which need one.
    if (!frame_)
        return;
    monitor_->SetFaultReporter([this] {
        ShowMessage(
            frame_, MessageIcon::Warning, QStringLiteral("Torvik"),
            QString::fromStdString(language_.Named(
                "monitor.fault", "Unhandled exception #1. Please report what you were doing to the "
                                 "Torvik developers.")));
    });
    // The first function runs the command and the second reports its state, so the check mark
    // follows browserRunning_ and not the stored setting.
    frame_->SetCommandHandler(kCmdMonitorBrowser,
                              {[this] { ToggleBrowser(); },
                               [this] { return browserRunning_ ? kCommandOn : kCommandEnabled; }});
    // The check mark comes from the watcher itself, so it shows whether the clipboard is really
    // being watched.
    frame_->SetCommandHandler(
        kCmdMonitorClipboard,
        {[this] { ToggleClipboard(); },
         [this] { return clipboard_->IsInChain() ? kCommandOn : kCommandEnabled; }});
    frame_->SetBrowserMessageHandler(
        [this](const InstanceMessage& message) { OnBrowserMessage(message); });
    // The destructor withdraws the command and message handlers but not this page factory, which
    // the window keeps. The factory and the hooks it hands out therefore test a QPointer, which
    // turns null once the hub is destroyed.
    QPointer<MonitorHub> self(this);
    frame_->AddDownloaderOptionsPage([self](const LanguageTable& language) -> SheetPage* {
        if (!self)
            return nullptr;
        MonitorPageHooks hooks;
        hooks.Apply = [self](const MonitorValues& values) {
            if (self)
                self->Apply(values);
        };
        hooks.BridgeState = [self] { return self ? self->BridgeState() : QString(); };
        hooks.InstallBridge = [self] { return self ? self->InstallBridge() : QString(); };
        return new MonitorPage(language, self->Values(), std::move(hooks));
    });
}

MonitorHub::~MonitorHub() {
    if (!frame_)
        return;
    // These handlers capture this, so they are replaced with empty ones before the hub goes away.
    frame_->SetCommandHandler(kCmdMonitorBrowser, {});
    frame_->SetCommandHandler(kCmdMonitorClipboard, {});
    frame_->SetBrowserMessageHandler({});
}

// Sets a flag that OnBrowserMessage reads; returns 0 when it switched monitoring on and 1 when it
// was on already.
int MonitorHub::StartBrowserMonitor() {
    if (browserRunning_)
        return 1;
    browserRunning_ = true;
    return 0;
}

void MonitorHub::StopBrowserMonitor() {
    browserRunning_ = false;
}

void MonitorHub::ToggleBrowser() {
    // The new state is the opposite of the stored one: a stored 0 switches on, and any other value
    // switches off.
    const bool on = settings_.IE() == 0;
    settings_.SetIE(on ? 1 : 0);
    if (on)
        (void)StartBrowserMonitor();
    else
        StopBrowserMonitor();
}

void MonitorHub::ToggleClipboard() {
    const bool on = settings_.Clipboard() == 0;
    settings_.SetClipboard(on ? 1 : 0);
    clipboard_->Enable(on);
}

// Handles a report in one of three ways: a malformed one is declined, a link sent by menu is
// offered at once, and a caught download is judged, answered and then perhaps offered.
void MonitorHub::OnBrowserMessage(const InstanceMessage& message) {
    // Exactly one address is expected. With none or several, a waiting browser is still told no,
    // so it is not left without an answer.
    if (message.Urls.size() != 1) {
        if (message.Verdict)
            (void)message.Verdict->Give(false);
        return;
    }
    const std::string& url = message.Urls.front();
    CatchContext context{message.Referrer, message.Cookies};
    // This path skips the catch rule and gives no verdict, so it works even while browser
    // monitoring is off.
    if (!message.Catch) {
        // "Download with Torvik" from the link menu: the user chose Torvik for this link.
        offer_(url, context);
        return;
    }
    // With monitoring off, Judge is not called and the answer is no.
    const bool taken =
        browserRunning_ && monitor_->Judge(url, message.AltDown) == CatchVerdict::Take;
    // The browser keeps its download when the answer came too late: then nothing opens here.
    if (message.Verdict && message.Verdict->Give(taken) && taken)
        offer_(url, context);
}

// Builds two lines: which browsers have the bridge registered, and when one was last heard from.
// Both are worked out anew on each call.
QString MonitorHub::BridgeState() const {
    const EnvironmentLookup environment = EnvironmentOf(frame_);
    const std::string host = BridgeHostPath();
    std::vector<std::string> browsers;
    // Without a host program there is nothing to look up, so the list stays empty and the text
    // says the bridge is not registered.
    if (!host.empty())
        browsers = RegisteredBridgeBrowsers(HomeFolder(environment), ConfigHome(environment), host);
    std::string names;
    // The separator is left out before the first name, so two entries A and B become "A, B".
    for (const std::string& browser : browsers)
        names += (names.empty() ? "" : ", ") + browser;
    QString text =
        browsers.empty()
            ? QString::fromStdString(
                  language_.Named("monitor.notRegistered", "The browser bridge is not registered."))
            : QString::fromStdString(
                  language_.Named("monitor.registered", "The browser bridge is registered for %s."))
                  .replace(QStringLiteral("%s"), QString::fromStdString(names));
    text += QLatin1Char('\n');
    // Without a main window there is no record of contact, which reads the same as never having
    // heard from a browser.
    const std::optional<QDateTime> heard = frame_ ? frame_->LastBrowserContact() : std::nullopt;
    if (heard)
        text +=
            QString::fromStdString(
                language_.Named("monitor.lastHeard", "Last heard from a browser: %s."))
                .replace(QStringLiteral("%s"), QLocale().toString(*heard, QLocale::ShortFormat));
    else
        text += QString::fromStdString(
            language_.Named("monitor.neverHeard", "No browser has reported since Torvik started."));
    return text;
}

// Returns text for the user in either case: a message that the host is missing, before anything is
// installed, or the installer's report.
QString MonitorHub::InstallBridge() {
    const std::string host = BridgeHostPath();
    if (host.empty())
        return QString::fromStdString(language_.Named(
            "monitor.noHost", "torvik-native-host was not found beside the program."));
    const EnvironmentLookup environment = EnvironmentOf(frame_);
    return QString::fromStdString(BridgeInstallReport(
        InstallBrowserBridge(HomeFolder(environment), ConfigHome(environment), host)));
}

// Any nonzero setting reads as true, while Apply writes 1 or 0, so a stored 2 becomes 1 once the
// page is applied.
MonitorValues MonitorHub::Values() const {
    MonitorValues values;
    values.Browser = settings_.IE() != 0;
    values.Clipboard = settings_.Clipboard() != 0;
    values.IgnoreListed = settings_.IgnoreExtensions() != 0;
    values.Extensions = settings_.Extensions();
    values.AltMustBeDown = settings_.ALTShouldPressed() != 0;
    return values;
}

void MonitorHub::Apply(const MonitorValues& values) {
    // The monitor below reads the values back from the store's memory, before the write.
    const SettingsStore::Batch batch(settings_);
    settings_.SetExtensions(values.Extensions);
    if (values.Browser)
        (void)StartBrowserMonitor();
    else
        StopBrowserMonitor();
    settings_.SetIE(values.Browser ? 1 : 0);
    settings_.SetClipboard(values.Clipboard ? 1 : 0);
    clipboard_->Enable(values.Clipboard);
    settings_.SetIgnoreExtensions(values.IgnoreListed ? 1 : 0);
    settings_.SetALTShouldPressed(values.AltMustBeDown ? 1 : 0);
    monitor_->ReloadSettings();
    if (frame_)
        frame_->UpdateCommandStates();
}

} // namespace torvik

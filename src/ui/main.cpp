// The Torvik desktop program: start-up (one instance per user, the working folder, the
// language, a pending update, the histories), the main window and its event loop, and the end
// of the process. With TORVIK_TEST_REPORT=1 in the environment the window reports what it does
// on standard output (shown, raised, offered, closed), for scripts that drive the program.

#include "app/Application.h"
#include "app/TextFormats.h"
#include "monitor/BrowserBridgeInstaller.h"
#include "net/NetText.h"
#include "platform/Paths.h"
#include "ui/CommandIds.h"
#include "ui/DesktopStartupUi.h"
#include "ui/FtpHandlerRegistration.h"
#include "ui/TerminationSignals.h"
#include "ui/UpdateController.h"
#include "update/UpdateChecker.h"

#include <QApplication>
#include <QDialog>
#include <QLocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// "Torvik --install-browser-bridge": registers torvik-native-host with every browser found for
// this user and says what it did; needs no display and no running Torvik.
int InstallBrowserBridge() {
    const std::string host = torvik::BridgeHostPath();
    if (host.empty()) {
        std::fprintf(stderr, "Torvik: torvik-native-host was not found beside the program\n");
        return 1;
    }
    const auto lines =
        torvik::InstallBrowserBridge(torvik::HomeFolder(), torvik::ConfigHome(), host);
    std::fputs(torvik::BridgeInstallReport(lines).c_str(), stdout);
    bool failed = false;
    for (const torvik::BridgeInstallLine& line : lines)
        failed = failed || line.Status == torvik::BridgeStatus::Failed;
    return failed ? 1 : 0;
}

// "Torvik --register-ftp-handler": ftp:// links open in this program, for this user, only when
// asked for.
int RegisterFtpHandler() {
    const std::string program = torvik::ProgramPath();
    if (program.empty()) {
        std::fprintf(stderr, "Torvik: the program's own path could not be read\n");
        return 1;
    }
    const torvik::FtpHandlerResult result = torvik::RegisterFtpHandler(program);
    std::fprintf(result.Ok ? stdout : stderr, "Torvik: %s\n", result.Message.c_str());
    return result.Ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--install-browser-bridge") == 0)
        return InstallBrowserBridge();
    if (argc == 2 && std::strcmp(argv[1], "--register-ftp-handler") == 0)
        return RegisterFtpHandler();
    QApplication qtApplication(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Torvik"));
    QApplication::setOrganizationName(QStringLiteral("Torvik Software"));
    QApplication::setDesktopFileName(QStringLiteral("torvik"));
    // Hidden to the tray is not the end of the program.
    QApplication::setQuitOnLastWindowClosed(false);

    // Sizes and speeds read with the user's decimal separator.
    const QString point = QLocale().decimalPoint();
    if (point.size() == 1 && point[0].unicode() < 0x80)
        torvik::SetDecimalSeparator(static_cast<char>(point[0].unicode()));

    torvik::TerminationSignals terminationSignals;

    torvik::ApplicationOptions options;
    // Qt has taken its own options out of argv.
    for (int i = 1; i < argc; ++i)
        options.Arguments.emplace_back(argv[i]);

    torvik::MainFrameOptions frameOptions;
    const char* report = std::getenv("TORVIK_TEST_REPORT");
    frameOptions.ReportEvents = report && std::strcmp(report, "1") == 0;

    // The update checker is made once start-up knows the working folder, before the pending
    // installer is looked at.
    std::unique_ptr<torvik::UpdateChecker> updates;
    frameOptions.Updates = [&updates] { return updates.get(); };

    torvik::DesktopStartupUi ui(frameOptions);
    torvik::Application application(std::move(options), ui);
    // The internet library's own messages (a SOCKS proxy's refusal) in the chosen language.
    const torvik::ScopedNetTextTranslator netTexts(
        [&application](std::string_view key, std::string_view english) {
            return application.Language().Named(key, english);
        });
    ui.SetApplication(&application);
    application.SetUpdateCheckerHooks({[&updates, &application] {
                                           updates = torvik::MakeUpdateChecker(application);
                                           updates->Load();
                                       },
                                       [&updates] {
                                           if (updates)
                                               updates->Store();
                                       },
                                       [&updates] {
                                           if (updates)
                                               updates->Cancel();
                                       }});
    QObject::connect(&ui, &torvik::DesktopStartupUi::ProgramEnded, &qtApplication,
                     &QApplication::quit, Qt::QueuedConnection);
    // A shut-down, kill or closed terminal ends the program the orderly way.
    bool terminated = false;
    QObject::connect(&terminationSignals, &torvik::TerminationSignals::Received, &qtApplication,
                     [&ui, &terminated] {
                         terminated = true;
                         if (torvik::CMainFrame* frame = ui.Frame()) {
                             frame->RunCommand(torvik::kCmdForcedClose);
                             return;
                         }
                         // Before the main window only start-up's message boxes can be open
                         // (a fatal error waits for its OK): each one ends, and with it the
                         // start-up. There is no event loop yet for quit() to end.
                         for (QWidget* window : QApplication::topLevelWidgets())
                             if (auto* dialog = qobject_cast<QDialog*>(window);
                                 dialog && dialog->isVisible())
                                 dialog->done(QDialog::Rejected);
                     });

    const torvik::StartupResult result = application.Startup();
    int exitCode = 0;
    if (result.Outcome == torvik::StartupOutcome::Run && terminated)
        if (torvik::CMainFrame* frame = ui.Frame(); frame && !frame->IsProgramClosed())
            (void)frame->CloseProgram(true);
    const bool ended = terminated && (!ui.Frame() || ui.Frame()->IsProgramClosed());
    if (result.Outcome == torvik::StartupOutcome::Run && !ended)
        exitCode = qtApplication.exec();
    ui.DestroyMainWindow();
    application.Shutdown();
    updates.reset();

    if (result.Outcome == torvik::StartupOutcome::Fail &&
        result.Failure != torvik::StartupFailure::HandedToFirstInstance)
        return 1;
    return exitCode;
}

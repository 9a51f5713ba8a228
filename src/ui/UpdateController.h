#pragma once
// The main window's part of the update check: the commands "Check for updates automatically"
// and "Check for update now", the "Update" settings page, the update dialog (one at a time)
// and the automatic check, which looks every ten minutes while the computer is online whether
// the last check is five days old and then opens the dialog hidden.
//
// Owner: the main window. UI thread only; the automatic check's thread only posts to it.

#include "ui/UpdateDialog.h"

#include <QObject>
#include <QPointer>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace torvik {

class CMainFrame;
class ConnectionState;
class LanguageTable;
class SettingsStore;
class UpdateChecker;

class UpdateController : public QObject {
    Q_OBJECT
  public:
    static constexpr int kAutoCheckPeriodMs = 600000;   // ten minutes
    static constexpr int64_t kCheckAgeSeconds = 432000; // five days

    // report: a line for scripts that drive the program ("update event 6").
    UpdateController(CMainFrame& frame, UpdateChecker& checker, std::function<void()> openHelp,
                     std::function<void(const QString&)> report = {});
    ~UpdateController() override;

    // Opens the dialog: shown for the menu command, hidden for the automatic check.
    void OpenDialog(bool shown);
    [[nodiscard]] UpdateDialog* Dialog() const { return dialog_; }

    // Starts the automatic check's thread when automatic checking is on.
    void StartAutomaticCheck(ConnectionState& connection);

  private:
    void AutomaticCheck(ConnectionState* connection);

    CMainFrame& frame_;      // owns this
    UpdateChecker& checker_; // outlives the main window
    std::function<void()> openHelp_;
    std::function<void(const QString&)> report_;
    QPointer<UpdateDialog> dialog_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false; // guarded by mutex_
    std::thread automatic_;
};

class Application;

// The program's update checker on the application's settings, language and folders.
[[nodiscard]] std::unique_ptr<UpdateChecker> MakeUpdateChecker(Application& application);

// Whether the last check (a local time) lies five days or more before now (a local time), or
// there was none.
[[nodiscard]] bool IsCheckDue(bool hasLastCheck, uint64_t lastCheckFileTime, uint64_t nowFileTime);

} // namespace torvik

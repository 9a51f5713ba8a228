#include "ui/UpdateController.h"

#include "app/Application.h"
#include "app/SettingsStore.h"
#include "common/FileTime.h"
#include "platform/ConnectionState.h"
#include "ui/CMainFrame.h"
#include "ui/CommandIds.h"
#include "ui/UpdateDialog.h"
#include "ui/UpdateSettingsPage.h"
#include "update/UpdateChecker.h"

#include <QMetaObject>

namespace torvik {
namespace {

FileTime FileTimeOf(const SystemTimeRecord& record) {
    LocalFields fields;
    fields.Year = record.Year;
    fields.Month = record.Month;
    fields.DayOfWeek = record.DayOfWeek;
    fields.Day = record.Day;
    fields.Hour = record.Hour;
    fields.Minute = record.Minute;
    fields.Second = record.Second;
    fields.Milliseconds = record.Milliseconds;
    return FromLocalFields(fields);
}

SystemTimeRecord RecordOf(FileTime time) {
    const LocalFields fields = ToLocalFields(time);
    SystemTimeRecord record;
    record.Year = static_cast<uint16_t>(fields.Year);
    record.Month = static_cast<uint16_t>(fields.Month);
    record.DayOfWeek = static_cast<uint16_t>(fields.DayOfWeek);
    record.Day = static_cast<uint16_t>(fields.Day);
    record.Hour = static_cast<uint16_t>(fields.Hour);
    record.Minute = static_cast<uint16_t>(fields.Minute);
    record.Second = static_cast<uint16_t>(fields.Second);
    record.Milliseconds = static_cast<uint16_t>(fields.Milliseconds);
    return record;
}

} // namespace

std::unique_ptr<UpdateChecker> MakeUpdateChecker(Application& application) {
    UpdateCheckerSetup setup;
    // Settings and language go in by address, so the application has to outlive their use by the
    // checker.
    setup.Context.Settings = &application.Settings();
    setup.Context.Language = &application.Language();
    setup.WorkingFolder = application.WorkingFolder();
    setup.ProgramFolder = application.ProgramFolderPath();
    setup.UpdaterPath = UpdaterProgramPath(application.ProgramFolderPath());
    return std::make_unique<UpdateChecker>(std::move(setup));
}

bool IsCheckDue(bool hasLastCheck, uint64_t lastCheckFileTime, uint64_t nowFileTime) {
    if (!hasLastCheck)
        return true;
    // A last check in the future (the clock went back) is not a reason to wait for ever.
    if (lastCheckFileTime > nowFileTime)
        return true;
    // last <= now holds here, so the unsigned subtraction cannot wrap. The division drops part
    // seconds: 431999.9 seconds count as 431999 and are not due, 432000 are.
    return (nowFileTime - lastCheckFileTime) / kFileTimeTicksPerSecond >=
           static_cast<uint64_t>(UpdateController::kCheckAgeSeconds);
}

UpdateController::UpdateController(CMainFrame& frame, UpdateChecker& checker,
                                   std::function<void()> openHelp,
                                   std::function<void(const QString&)> report)
    : QObject(&frame), frame_(frame), checker_(checker), openHelp_(std::move(openHelp)),
      report_(std::move(report)) {
    frame.SetCommandHandler(
        kCmdAutoCheckUpdates,
        {[this] { checker_.SetAuto(!checker_.IsAuto()); },
         [this] { return kCommandEnabled | (checker_.IsAuto() ? kCommandChecked : 0); }});
    frame.SetCommandHandler(kCmdCheckUpdateNow,
                            {[this] {
                                 frame_.App().Settings().SetLastCheck(RecordOf(LocalNow()));
                                 OpenDialog(true);
                             },
                             {}});
    frame.AddProgramSettingsPage([this](const LanguageTable& language) -> SheetPage* {
        return new UpdateSettingsPage(language, checker_);
    });
}

// stopping_ is set under the mutex, so the thread cannot miss it between testing the flag and
// starting to wait. The join comes before the members that the thread uses are destroyed.
UpdateController::~UpdateController() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (automatic_.joinable())
        automatic_.join();
    // The dialog is a child of the frame, which may have deleted it already; the QPointer is null
    // then.
    if (dialog_)
        delete dialog_.data();
}

void UpdateController::OpenDialog(bool shown) {
    // A new dialog replaces the old one; none while a hidden check is already busy.
    if (!shown && checker_.IsBusy())
        return;
    if (dialog_) {
        if (shown && checker_.IsBusy()) {
            dialog_->show();
            dialog_->raise();
            dialog_->activateWindow();
            return;
        }
        delete dialog_.data();
    }
    CMainFrame* frame = &frame_;
    dialog_ = new UpdateDialog(
        frame_.App().Language(), checker_,
        [frame] {
            QMetaObject::invokeMethod(
                frame, [frame] { frame->RunCommand(kCmdForcedClose); }, Qt::QueuedConnection);
        },
        openHelp_, &frame_);
    dialog_->setObjectName(QStringLiteral("UpdateDialog"));
    if (report_)
        connect(dialog_, &UpdateDialog::EventHandled, this,
                [this](int event) { report_(QStringLiteral("update event %1").arg(event)); });
    if (shown)
        dialog_->show();
    dialog_->Begin();
}

void UpdateController::StartAutomaticCheck(ConnectionState& connection) {
    // A finished thread stays joinable until the destructor joins it, so it starts at most once
    // per controller. connection has to live until that join.
    if (!checker_.IsAuto() || automatic_.joinable())
        return;
    automatic_ = std::thread([this, &connection] { AutomaticCheck(&connection); });
}

void UpdateController::AutomaticCheck(ConnectionState* connection) {
    SettingsStore& settings = frame_.App().Settings();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        lock.unlock();
        bool due = false;
        if (connection->Query().Online) {
            const std::optional<SystemTimeRecord> last = settings.LastCheck();
            due = IsCheckDue(last.has_value(), last ? FileTimeOf(*last) : 0, LocalNow());
        }
        lock.lock();
        if (stopping_)
            return;
        if (due) {
            QMetaObject::invokeMethod(
                this, [this] { OpenDialog(false); }, Qt::QueuedConnection);
            return;
        }
        wake_.wait_for(lock, std::chrono::milliseconds(kAutoCheckPeriodMs),
                       [this] { return stopping_; });
    }
}

} // namespace torvik

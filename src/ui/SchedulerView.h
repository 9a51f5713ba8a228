#pragma once
// The Scheduler view, view 2 of the main window: the task list (action, when, next run, last
// run) above the scheduler's log, its menu and toolbar, and the owner of the scheduler, its
// actions and the schedules file. It fills in the download manager's scheduler link, answers
// the main window's "new task" (Ctrl+T), "dial-up connection" and the two "when done"
// switches, and gives the Downloads view its "schedule download".
//
// Owner: the main window (made after the Downloads view, destroyed before it). The scheduler's
// thread reaches this view only through queued calls; the few questions it must wait for
// (confirmation, dial dialog, "save everything") are posted to the UI thread and waited for
// with the view's stop flag in sight, so closing never waits on a question.
// UI thread only, except the hooks it gives the scheduler.

#include "manager/DownloadEntry.h"
#include "scheduler/ScheduleTask.h"
#include "ui/ViewPane.h"

#include <QObject>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QWidget;

namespace torvik {

class CMainFrame;
class ColouredList;
class DialUpService;
class DownloadsView;
class LogList;
class NetworkConnections;
class Scheduler;
class SchedulerTaskLink;
class SessionControl;
class Splitter;
class TaskActions;
struct ViewContext;

// What the Scheduler view is made with.
struct SchedulerViewOptions {
    CMainFrame* Frame = nullptr;
    DownloadsView* Downloads = nullptr; // required; outlives the view
    std::string WorkingFolder;
    // The scheduler's clock; empty: the system's local time (tests set it).
    std::function<FileTime()> Clock;
    // Platform services; null: logind and NetworkManager on the system bus.
    SessionControl* Session = nullptr;
    DialUpService* DialUp = nullptr;
    // How long a second of the confirmation's count-down lasts (tests shorten it).
    int ConfirmationTickMs = 1000;
};

class SchedulerView : public QObject, public ViewPane {
    Q_OBJECT
  public:
    static constexpr int kNameString = 40;
    static constexpr const char* kFileName = "schedules.sav";

    using Options = SchedulerViewOptions;

    SchedulerView(Application& app, Options options);
    ~SchedulerView() override;

    [[nodiscard]] static std::unique_ptr<SchedulerView>
    Create(const ViewContext& context, DownloadsView& downloads,
           const std::function<void(SchedulerViewOptions&)>& adjust = {});

    int NameString() const override { return kNameString; }
    int TitleString() const override { return kNameString; }
    std::string IconName() const override { return "view-scheduler"; }
    QWidget* CreateViewWindow(QWidget* host) override;
    std::vector<ToolButton> ToolButtons() const override;
    std::vector<MenuItem> ViewMenuItems() const override;
    bool IsViewMenuItemChecked(size_t index) const override;
    void OnViewMenuItem(size_t index) override;
    std::optional<int> CommandState(int command) const override;
    bool OnCommand(int command) override;
    void OnLanguageChanged() override;
    void Shutdown() override;
    bool Save() override;

    // The commands, also for tests.
    void NewTask();
    void EditSelectedTask();
    void ScheduleDownloads(const std::vector<uint32_t>& ids);
    void OpenDialer();

    [[nodiscard]] Scheduler& GetScheduler() { return *scheduler_; }
    [[nodiscard]] ColouredList* TaskList() const { return tasks_; }
    [[nodiscard]] LogList* Log() const { return log_; }
    [[nodiscard]] std::vector<LogRecord> ScheduleLog() const;

  private:
    void InstallHooks();
    void Load();
    void RefreshTasks();
    void AppendLog(const std::string& text, uint32_t kind);
    [[nodiscard]] std::vector<uint64_t> SelectedKeys() const;
    [[nodiscard]] bool EditTask(ScheduleTask& task, int kind, bool* whenChanged);
    // Runs work on the UI thread and waits for it, unless the view is closing.
    bool RunOnUi(std::function<void()> work);
    void ShowTaskMenu(const QPoint& at);

    Application& app_;
    Options options_;
    const LanguageTable& language_;
    SettingsStore& settings_;
    std::unique_ptr<NetworkConnections> ownNetwork_;
    std::unique_ptr<DialUpService> ownDialUp_;
    std::unique_ptr<SessionControl> ownSession_;
    DialUpService* dialUp_ = nullptr;
    std::unique_ptr<Scheduler> scheduler_;
    std::unique_ptr<TaskActions> actions_;
    std::shared_ptr<SchedulerTaskLink> link_;
    std::atomic<bool> closing_{false};
    bool shutDown_ = false;

    mutable std::mutex logMutex_;
    std::vector<LogRecord> scheduleLog_; // guarded by logMutex_

    QWidget* window_ = nullptr;
    Splitter* splitter_ = nullptr;
    ColouredList* tasks_ = nullptr;
    LogList* log_ = nullptr;
    std::vector<uint64_t> rowKeys_; // the task list's rows
    QTimer refresh_;
};

} // namespace torvik

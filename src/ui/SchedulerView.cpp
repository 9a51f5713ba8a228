/*
 * Shows the scheduler's tasks above a log, and joins the scheduler to the downloads, the dial-up
 * connection and the main frame. The constructor builds the scheduler with its hooks, then the
 * actions that carry tasks out, then the link to the download manager, and only then loads the
 * stored tasks. Callbacks that may come from other threads reach the widgets through queued calls
 * or RunOnUi, while the stored log is shared under logMutex_. The scheduler owns the tasks: the
 * list is a picture of them that RefreshTasks redraws, and edits work on copies that are handed
 * back. Shutdown ends the threads before it takes the callbacks away.
 */
#include "ui/SchedulerView.h"

#include "app/LanguageFormats.h"
#include "app/LanguageTable.h"
#include "app/OpenDialogList.h"
#include "app/SettingsStore.h"
#include "connectivity/NetworkManagerDialUp.h"
#include "manager/DownloadManager.h"
#include "platform/LogindSession.h"
#include "platform/NetworkManagerClient.h"
#include "scheduler/Scheduler.h"
#include "scheduler/SchedulerTaskLink.h"
#include "scheduler/SchedulesFile.h"
#include "scheduler/TaskActions.h"
#include "ui/CMainFrame.h"
#include "ui/CScheduleSheet.h"
#include "ui/ColouredList.h"
#include "ui/CommandIds.h"
#include "ui/ConfirmationDialog.h"
#include "ui/DialerDialog.h"
#include "ui/DownloadsCore.h"
#include "ui/DownloadsView.h"
#include "ui/LogList.h"
#include "ui/ModalDialogs.h"
#include "ui/Splitter.h"
#include "ui/UiText.h"
#include "ui/ViewTable.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>
#include <chrono>
#include <thread>

namespace torvik {

namespace {

constexpr int kColumnStrings[4] = {411, 412, 413, 414};
constexpr int kColumnWidths[4] = {250, 150, 100, 100};
constexpr int kCmdEnableTasks = 50002;
constexpr int kCmdDisableTasks = 50003;
constexpr int kCmdDeleteTasks = 50005;
constexpr int kLogShownString = 57;

// Look of one log line, picked by its kind. The colour has red in the lowest byte: 150, 230, 150
// packs to 0x0096E696.
struct KindLook {
    uint32_t Colour;
    uint32_t Image;
};
// Success, Failure, Progress: row colour (0x00BBGGRR) and picture.
constexpr KindLook kKindLooks[3] = {
    {150u | (230u << 8) | (150u << 16), 2},
    {250u | (180u << 8) | (180u << 16), 3},
    {240u | (240u << 8) | (100u << 16), 0},
};

// Enter and Del in the task list.
class TaskKeys : public QObject {
  public:
    TaskKeys(QObject* parent, std::function<void()> enter, std::function<void()> del)
        : QObject(parent), enter_(std::move(enter)), del_(std::move(del)) {}
    // Returning true swallows the key, so the list does not also act on it. Both the main Enter
    // key (Key_Return) and the keypad one (Key_Enter) count; other keys go on to the list.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                enter_();
                return true;
            }
            if (key == Qt::Key_Delete) {
                del_();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> enter_;
    std::function<void()> del_;
};

} // namespace

std::unique_ptr<SchedulerView>
SchedulerView::Create(const ViewContext& context, DownloadsView& downloads,
                      const std::function<void(SchedulerViewOptions&)>& adjust) {
    Options options;
    options.Frame = &context.Frame;
    options.Downloads = &downloads;
    options.WorkingFolder = context.App.WorkingFolder();
    // Runs after the defaults are filled in, so the caller can replace any of them before the view
    // is built.
    if (adjust)
        adjust(options);
    return std::make_unique<SchedulerView>(context.App, std::move(options));
}

SchedulerView::SchedulerView(Application& app, Options options)
    : app_(app), options_(std::move(options)), language_(app.Language()),
      settings_(app.Settings()) {
    // A session passed in the options is only borrowed; without one the view makes its own and
    // keeps it in ownSession_. The dial-up service below follows the same rule.
    if (!options_.Session) {
        ownSession_ = std::make_unique<LogindSession>();
        options_.Session = ownSession_.get();
    }
    dialUp_ = options_.DialUp;
    if (!dialUp_) {
        // The dial-up object is built on a reference to this client, so the client has to exist
        // first and must live at least as long.
        ownNetwork_ = std::make_unique<NetworkManagerClient>();
        ownDialUp_ = std::make_unique<NetworkManagerDialUp>(*ownNetwork_);
        dialUp_ = ownDialUp_.get();
    }
    DownloadManager& manager = options_.Downloads->Core().Manager();

    Scheduler::Hooks hooks;
    hooks.Clock = options_.Clock;
    hooks.Language = &language_;
    hooks.Log = [this](const std::string& text, ScheduleLogKind kind) {
        AppendLog(text, static_cast<uint32_t>(kind));
    };
    QPointer<SchedulerView> self(this);
    // Queued even when the call comes from the UI thread, so the list is not redrawn in the middle
    // of the scheduler's own work. The view may be gone when the call is delivered, hence the
    // check of self inside.
    hooks.TaskChanged = [self](uint64_t, int) {
        QMetaObject::invokeMethod(
            self,
            [self] {
                if (self)
                    self->RefreshTasks();
            },
            Qt::QueuedConnection);
    };
    // Asks the user and blocks the caller until there is an answer. The UI thread must open the
    // dialog directly: if it waited for a queued call to itself, that call would never be
    // delivered.
    hooks.Confirm = [this](const std::string& text, uint32_t countdown,
                           const std::atomic<bool>& stopping) {
        // Events delivered on the UI thread (the program start) ask right here.
        if (QThread::currentThread() == thread()) {
            ConfirmationDialog dialog(language_, ToQString(text), countdown, nullptr,
                                      options_.ConfirmationTickMs);
            return RunModal(dialog) == QDialog::Accepted;
        }
        // -1 means no answer yet, 0 no and 1 yes. It is shared because the waiting thread may give
        // up and return while the dialog is still open; the late answer then still has somewhere
        // to go.
        auto answer = std::make_shared<std::atomic<int>>(-1);
        QPointer<SchedulerView> view(this);
        QMetaObject::invokeMethod(
            this,
            [view, answer, text, countdown] {
                // A question delivered while the view is closing is answered no without opening a
                // dialog.
                if (!view || view->closing_) {
                    answer->store(0);
                    return;
                }
                ConfirmationDialog dialog(view->language_, ToQString(text), countdown, nullptr,
                                          view->options_.ConfirmationTickMs);
                answer->store(RunModal(dialog) == QDialog::Accepted ? 1 : 0);
            },
            Qt::QueuedConnection);
        // The answer, or the end of the program, whichever comes first.
        while (answer->load() < 0 && !stopping.load() && !closing_.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // When the wait ended because of stopping or closing, the value is still -1, which counts
        // as no.
        return answer->load() == 1;
    };
    // Unlike Confirm, this does not wait: the caller goes on while the message is queued for the
    // UI thread.
    hooks.Warn = [self](const std::string& text) {
        QMetaObject::invokeMethod(
            self,
            [self, text] {
                if (self)
                    ShowMessage(self->window_, MessageIcon::Warning,
                                PlainText(self->language_, kNameString), ToQString(text));
            },
            Qt::QueuedConnection);
    };
    hooks.AnyDownloadRunning = [&manager] { return manager.AnyDownloadRunning(); };
    hooks.SpeedBelowFor = [&manager](uint32_t threshold, uint32_t seconds) {
        return manager.SpeedBelowFor(threshold, seconds);
    };
    // actions_ does not exist yet and is looked up when a task is performed. TaskActions needs the
    // scheduler in its constructor, so the scheduler comes first, and no event may be raised
    // before both are made.
    hooks.Perform = [this](ScheduleTask& task) { actions_->Perform(task); };
    scheduler_ = std::make_unique<Scheduler>(std::move(hooks));

    TaskActionServices services;
    services.Manager = &manager;
    services.Language = &language_;
    services.Session = options_.Session;
    services.DialUp = dialUp_;
    services.CloseDialogs = [this] { RunOnUi([this] { app_.OpenDialogs().CloseAll(); }); };
    services.PostExit = [this] {
        if (options_.Frame)
            options_.Frame->PostCommand(kCmdForcedClose);
    };
    // Runs on the UI thread because saving reads the layout of the widgets. With no frame, just
    // this view's own state is saved.
    services.SaveAll = [this] {
        RunOnUi([this] {
            if (options_.Frame)
                options_.Frame->SaveAll();
            else
                (void)Save();
        });
    };
    services.EndProgram = services.PostExit;
    // Holds the calling thread until the dialog has ended and returns its result. The value starts
    // at 2, which is what the caller gets when the view is closing and the dialog is skipped. It
    // is shared because RunOnUi can return before the queued work is dropped.
    services.RunDialer = [this](const DialParams& params) {
        auto result = std::make_shared<int>(2);
        RunOnUi([this, result, params] {
            DialerDialog dialog(
                *dialUp_, language_, settings_, params,
                [this](int r) {
                    // A result of 1 raises DialUpConnected; every other value raises DialUpFailed.
                    scheduler_->PostEvent(r == 1 ? SchedulerEvent::DialUpConnected
                                                 : SchedulerEvent::DialUpFailed);
                },
                window_);
            *result = dialog.Run();
        });
        return *result;
    };
    actions_ = std::make_unique<TaskActions>(*scheduler_, std::move(services));

    link_ = std::make_shared<SchedulerTaskLink>(*scheduler_, [self] {
        QMetaObject::invokeMethod(
            self,
            [self] {
                if (self)
                    self->RefreshTasks();
            },
            Qt::QueuedConnection);
    });
    manager.SetSchedulerLink(link_);
    options_.Downloads->SetScheduler(
        [this](const std::vector<uint32_t>& ids) { ScheduleDownloads(ids); });
    // "Schedule" in "Create download" edits its start with the two-page sheet.
    options_.Downloads->SetScheduleEditor(
        [this](QWidget* owner, const ScheduledStart& start) -> std::optional<ScheduledStart> {
            // The sheet edits tasks, so the start is put into a temporary one with no downloads,
            // which is never added to the scheduler. A trigger number outside the known range
            // becomes Once.
            ScheduleTask task = NewStartTask({}, scheduler_->ClockNow());
            task.Trigger = start.Trigger < kTaskTriggerCount
                               ? static_cast<TaskTrigger>(start.Trigger)
                               : TaskTrigger::Once;
            task.TriggerData = start.TriggerData;
            task.NextRun = start.NextRun;
            task.Confirmation = start.Confirmation;
            CScheduleSheet sheet(language_, CScheduleSheet::Kind::ScheduleDownloads, task, {}, {},
                                 owner);
            if (RunModal(sheet) != QDialog::Accepted)
                return std::nullopt;
            // Starts from the start passed in, so whatever the sheet does not edit is kept.
            ScheduledStart chosen = start;
            chosen.Trigger = static_cast<uint32_t>(sheet.Task().Trigger);
            chosen.TriggerData = sheet.Task().TriggerData;
            chosen.NextRun = sheet.Task().NextRun;
            chosen.Confirmation = sheet.Task().Confirmation;
            return chosen;
        });
    InstallHooks();
    // Comes after the hooks, actions and link are in place, because loading can raise the
    // ProgramStart event and tasks may then log, ask or run at once.
    Load();
    refresh_.setInterval(1000);
    connect(&refresh_, &QTimer::timeout, this, [this] { RefreshTasks(); });
    refresh_.start();
}

// The frame's handlers captured this view, so they are replaced with empty ones before it goes.
SchedulerView::~SchedulerView() {
    Shutdown();
    if (CMainFrame* frame = options_.Frame)
        for (int command :
             {kCmdNewTask, kCmdDialConnection, kCmdHangUpWhenDone, kCmdTurnOffWhenDone})
            frame->SetCommandHandler(command, {});
}

void SchedulerView::InstallHooks() {
    CMainFrame* frame = options_.Frame;
    if (!frame)
        return;
    frame->SetCommandHandler(kCmdNewTask, {[this] { NewTask(); }, {}});
    frame->SetCommandHandler(kCmdDialConnection, {[this] { OpenDialer(); }, {}});
    // Builds the handler for a menu switch: the first function toggles it, the second reports its
    // state. The state is read from the scheduler each time, so the check mark needs no copy here.
    const auto stock = [this](StockSwitch which) {
        return CommandHandler{[this, which] {
                                  scheduler_->ToggleStockSwitch(which);
                                  RefreshTasks();
                              },
                              [this, which] {
                                  return kCommandEnabled |
                                         (scheduler_->IsStockSwitchOn(which) ? kCommandChecked : 0);
                              }};
    };
    frame->SetCommandHandler(kCmdHangUpWhenDone, stock(StockSwitch::HangUpWhenDone));
    frame->SetCommandHandler(kCmdTurnOffWhenDone, stock(StockSwitch::ShutDownWhenDone));
}

// Loads the tasks and the log, then raises ProgramStart. With no file nothing is replaced and no
// event is raised. Result 415 still takes over the tasks the loader returned, but shows the error
// and stops before the log and the event. Result 416 leaves out just the stored log; its message
// waits until after the event, so the box does not hold up the tasks of the program start.
void SchedulerView::Load() {
    const std::string path = options_.WorkingFolder + "/" + kFileName;
    const SchedulesLoadResult loaded = LoadSchedules(path, scheduler_->ClockNow());
    if (!loaded.Exists)
        return;
    scheduler_->ReplaceTasks(loaded.Content.Tasks);
    if (loaded.MessageString == 415) {
        ShowMessage(nullptr, MessageIcon::Error, PlainText(language_, 136),
                    PlainText(language_, 415));
        return;
    }
    // The stored lines come first; what the program start does is written after them.
    if (loaded.MessageString != 416) {
        // Other threads can append to the log, so even this assignment takes the lock.
        std::lock_guard lock(logMutex_);
        scheduleLog_ = loaded.Content.Log;
    }
    scheduler_->OnEvent(SchedulerEvent::ProgramStart);
    if (loaded.MessageString == 416)
        ShowMessage(nullptr, MessageIcon::Error, PlainText(language_, 136),
                    PlainText(language_, 416));
}

QWidget* SchedulerView::CreateViewWindow(QWidget* host) {
    window_ = new QWidget(host);
    window_->setObjectName(QStringLiteral("SchedulerView"));
    splitter_ = new Splitter(Qt::Vertical, "Scheduler_T_L", window_);
    tasks_ = new ColouredList(splitter_);
    tasks_->setObjectName(QStringLiteral("SchedulerTasks"));
    tasks_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tasks_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tasks_->setContextMenuPolicy(Qt::CustomContextMenu);
    std::vector<ListColumn> columns;
    columns.reserve(4);
    for (int c = 0; c < 4; ++c)
        columns.push_back({PlainText(language_, kColumnStrings[c]), kColumnWidths[c]});
    tasks_->SetColumns(std::move(columns));
    // The order matters: RefreshTasks gives enabled tasks picture 0 and disabled ones picture 1.
    tasks_->Model().SetImages({window_->style()->standardIcon(QStyle::SP_DialogApplyButton),
                               window_->style()->standardIcon(QStyle::SP_DialogCancelButton)});
    (void)tasks_->LoadLayout(settings_, "SchedulerTasks");
    log_ = new LogList(language_, splitter_);
    log_->setObjectName(QStringLiteral("SchedulerLogList"));
    (void)log_->LoadLayout(settings_, "SchedulerLog");
    connect(log_, &LogList::ClearRequested, this, [this] {
        {
            // The stored lines are cleared as well as the visible ones, otherwise the next Save
            // would write them back to the file.
            std::lock_guard lock(logMutex_);
            scheduleLog_.clear();
        }
        log_->Clear();
    });
    splitter_->AddPane(tasks_);
    splitter_->AddPane(log_);
    splitter_->Restore(settings_);
    log_->setVisible(settings_.SchedulerLog() != 0);
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter_);
    // The filter is a child of the list and is deleted with it. Del goes through OnCommand, so it
    // obeys the command's state and asks first, just like the menu item.
    tasks_->installEventFilter(new TaskKeys(
        tasks_, [this] { EditSelectedTask(); }, [this] { (void)OnCommand(kCmdDeleteTasks); }));
    connect(tasks_, &QTreeView::doubleClicked, this, [this] { EditSelectedTask(); });
    connect(tasks_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { ShowTaskMenu(at); });
    {
        std::lock_guard lock(logMutex_);
        for (const LogRecord& record : scheduleLog_)
            log_->AddLogRow(
                {record.Text, record.Background, record.TextColour, record.Time, record.Image});
    }
    RefreshTasks();
    return window_;
}

void SchedulerView::ShowTaskMenu(const QPoint& at) {
    QMenu menu(tasks_);
    // Qt shows the text after the tab as a shortcut hint but registers no key for it. Enter and
    // Del are handled by TaskKeys.
    const std::pair<int, std::string> items[] = {
        {kCmdViewCreate, language_.Text(48) + "\tCtrl+T"},
        {kCmdEnableTasks, language_.Text(66)},
        {kCmdDisableTasks, language_.Text(67)},
        {kCmdDeleteTasks, language_.Text(68) + "\tDel"},
        {kCmdViewProperties, language_.Text(49) + "\tEnter"},
    };
    for (const auto& [command, text] : items) {
        QAction* action = menu.addAction(ToQString(text));
        // States are read as the menu is built, from the selection at that moment. OnCommand
        // checks again when an item is chosen.
        const std::optional<int> state = CommandState(command);
        action->setEnabled(state && (*state & kCommandEnabled));
        connect(action, &QAction::triggered, this,
                [this, command = command] { (void)OnCommand(command); });
        if (command == kCmdViewProperties)
            menu.setDefaultAction(action);
    }
    menu.exec(tasks_->viewport()->mapToGlobal(at));
}

// May be called from any thread: the record is stored at once under the lock, and the row is added
// later on the UI thread. A kind above 2 takes the last look, so kind 7 becomes min(7, 2) = 2 and
// gets the Progress colour and picture 0.
void SchedulerView::AppendLog(const std::string& text, uint32_t kind) {
    LogRecord record;
    record.Text = text;
    record.Background = kKindLooks[std::min<uint32_t>(kind, 2)].Colour;
    record.Image = kKindLooks[std::min<uint32_t>(kind, 2)].Image;
    // scheduler_ is null until its constructor has returned, so a line logged from within that
    // constructor takes the local time.
    record.Time = scheduler_ ? scheduler_->ClockNow() : LocalNow();
    {
        std::lock_guard lock(logMutex_);
        scheduleLog_.push_back(record);
    }
    // The row is built from a copy of the record, since scheduleLog_ may be cleared or may grow
    // before the queued call runs. If there is no log window by then, the line stays in
    // scheduleLog_ alone.
    QPointer<SchedulerView> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, record] {
            if (self && self->log_)
                self->log_->AddLogRow(
                    {record.Text, record.Background, record.TextColour, record.Time, record.Image});
        },
        Qt::QueuedConnection);
}

std::vector<LogRecord> SchedulerView::ScheduleLog() const {
    std::lock_guard lock(logMutex_);
    return scheduleLog_;
}

// Makes the rows match the scheduler's tasks, reusing the rows already there. If five rows are
// shown and three tasks remain, rows 4 and 3 are removed and rows 0 to 2 are overwritten. The
// one-second timer calls this too, because the next-run text depends on the current time.
void SchedulerView::RefreshTasks() {
    if (!tasks_)
        return;
    // Must be read before rowKeys_ is rebuilt, as it turns selected rows into task keys through
    // the old table.
    const std::vector<uint64_t> selected = SelectedKeys();
    const std::vector<ScheduleTask> tasks = scheduler_->Tasks();
    const FileTime now = scheduler_->ClockNow();
    ColouredListModel& model = tasks_->Model();
    while (model.RowCount() > static_cast<int>(tasks.size()))
        model.RemoveRow(model.RowCount() - 1);
    rowKeys_.clear();
    for (size_t i = 0; i < tasks.size(); ++i) {
        const ScheduleTask& task = tasks[i];
        ColouredRow row;
        row.Cells = {ToQString(DescribeAction(task, language_)),
                     ToQString(DescribeTrigger(task, language_)),
                     ToQString(DescribeNextRun(task, now, language_)),
                     ToQString(DescribeLastRun(task, language_))};
        row.Image = task.Enabled ? 0 : 1;
        if (static_cast<int>(i) < model.RowCount())
            model.SetRow(static_cast<int>(i), std::move(row));
        else
            model.AppendRow(std::move(row));
        rowKeys_.push_back(task.Key);
    }
    QItemSelectionModel* selection = tasks_->selectionModel();
    // The selection follows the tasks and not the row numbers: when the task in row 2 moves to row
    // 1, row 1 is selected afterwards. Keys of tasks that are gone match no row and drop out.
    if (!selected.empty() && selection) {
        selection->clearSelection();
        for (size_t i = 0; i < rowKeys_.size(); ++i)
            if (std::find(selected.begin(), selected.end(), rowKeys_[i]) != selected.end())
                selection->select(model.index(static_cast<int>(i), 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Command states depend on the selection and on the tasks' enabled flags, and both may just
    // have changed.
    if (options_.Frame)
        options_.Frame->UpdateCommandStates();
}

std::vector<uint64_t> SchedulerView::SelectedKeys() const {
    std::vector<uint64_t> keys;
    if (!tasks_ || !tasks_->selectionModel())
        return keys;
    // Rows are mapped through rowKeys_, which RefreshTasks fills in row order. A row with no key
    // yet is left out.
    for (const QModelIndex& index : tasks_->selectionModel()->selectedRows())
        if (index.row() < static_cast<int>(rowKeys_.size()))
            keys.push_back(rowKeys_[static_cast<size_t>(index.row())]);
    return keys;
}

std::vector<ViewPane::ToolButton> SchedulerView::ToolButtons() const {
    return {{kCmdViewCreate, 48, "create"}, {kCmdViewProperties, 49, "properties"}};
}

std::vector<ViewPane::MenuItem> SchedulerView::ViewMenuItems() const {
    return {{kLogShownString}};
}

bool SchedulerView::IsViewMenuItemChecked(size_t) const {
    return settings_.SchedulerLog() != 0;
}

void SchedulerView::OnViewMenuItem(size_t) {
    const bool shown = settings_.SchedulerLog() == 0;
    settings_.SetSchedulerLog(shown ? 1 : 0);
    if (log_)
        log_->setVisible(shown);
}

// Enable needs every selected task to be disabled, and Disable needs every one to be enabled. With
// one of each selected, both commands are off. Keys the scheduler no longer knows are passed over,
// and nullopt means the command does not belong to this view.
std::optional<int> SchedulerView::CommandState(int command) const {
    const std::vector<uint64_t> keys = SelectedKeys();
    const auto anyWith = [&](uint32_t enabled) {
        for (uint64_t key : keys)
            if (const auto task = scheduler_->TaskByKey(key); task && task->Enabled == enabled)
                return true;
        return false;
    };
    switch (command) {
    case kCmdViewCreate:
        return kCommandEnabled;
    case kCmdEnableTasks:
        return !keys.empty() && !anyWith(1) ? kCommandEnabled : 0;
    case kCmdDisableTasks:
        return !keys.empty() && !anyWith(0) ? kCommandEnabled : 0;
    case kCmdDeleteTasks:
        return !keys.empty() ? kCommandEnabled : 0;
    case kCmdViewProperties:
        return keys.size() == 1 ? kCommandEnabled : 0;
    default:
        return std::nullopt;
    }
}

bool SchedulerView::OnCommand(int command) {
    const std::optional<int> state = CommandState(command);
    if (!state)
        return false;
    // A command that is known but disabled is reported as handled without doing anything; false is
    // kept for commands of other owners.
    if (!(*state & kCommandEnabled))
        return true;
    switch (command) {
    case kCmdViewCreate:
        NewTask();
        return true;
    case kCmdEnableTasks:
        // SelectedKeys returns a copy and the TaskChanged hook only queues a refresh, so changing
        // tasks in the loop does not disturb the keys being walked.
        for (uint64_t key : SelectedKeys())
            scheduler_->EnableTask(key);
        break;
    case kCmdDisableTasks:
        for (uint64_t key : SelectedKeys())
            scheduler_->DisableTask(key);
        break;
    case kCmdDeleteTasks:
        if (ShowMessage(window_, MessageIcon::Question, PlainText(language_, 141),
                        PlainText(language_, 139),
                        QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return true;
        // The keys are read after the question, since a refresh can change the rows while the box
        // is open.
        for (uint64_t key : SelectedKeys())
            (void)scheduler_->RemoveTask(key);
        break;
    case kCmdViewProperties:
        EditSelectedTask();
        return true;
    default:
        return false;
    }
    RefreshTasks();
    return true;
}

// Lets the user edit the task in the sheet, which is offered the downloads not yet completed and
// the dial-up entries. If the entries cannot be listed, that list is empty and the sheet opens all
// the same. The task and whenChanged are written only on OK; after Cancel both are as the caller
// left them.
bool SchedulerView::EditTask(ScheduleTask& task, int kind, bool* whenChanged) {
    std::vector<CScheduleSheet::DownloadRow> downloads;
    for (const EntryRef& entry : options_.Downloads->Core().Manager().Entries())
        if (!IsCompleted(entry->GetDownload()))
            downloads.push_back({entry->Id(), entry->GetDownload().DisplayUrl()});
    std::vector<std::string> entries;
    DialUpDirectory directory(*dialUp_);
    if (directory.ListEntries())
        entries = directory.Entries();
    CScheduleSheet sheet(language_, static_cast<CScheduleSheet::Kind>(kind), task,
                         std::move(downloads), std::move(entries), window_);
    if (RunModal(sheet) != QDialog::Accepted)
        return false;
    task = sheet.Task();
    if (whenChanged)
        *whenChanged = sheet.WhenChanged();
    return true;
}

void SchedulerView::NewTask() {
    ScheduleTask task = NewTaskTemplate(scheduler_->ClockNow());
    if (!EditTask(task, static_cast<int>(CScheduleSheet::Kind::NewTask), nullptr))
        return;
    (void)scheduler_->AddNewTask(std::move(task));
    RefreshTasks();
}

void SchedulerView::EditSelectedTask() {
    const std::vector<uint64_t> keys = SelectedKeys();
    if (keys.size() != 1)
        return;
    // This is a copy, so the scheduler keeps working with its own task until UpdateTask. The task
    // can also have gone since the list was last drawn, in which case nothing opens.
    std::optional<ScheduleTask> task = scheduler_->TaskByKey(keys.front());
    if (!task)
        return;
    bool whenChanged = false;
    if (EditTask(*task, static_cast<int>(CScheduleSheet::Kind::Properties), &whenChanged))
        (void)scheduler_->UpdateTask(*task, whenChanged);
    RefreshTasks();
}

void SchedulerView::ScheduleDownloads(const std::vector<uint32_t>& ids) {
    if (ids.empty())
        return;
    // If the scheduler finds a task for these downloads, that one is edited and not a second one
    // added. Otherwise a new start task is prepared and added only on OK.
    if (std::optional<ScheduleTask> found = scheduler_->FindTaskForDownloads(ids)) {
        bool whenChanged = false;
        if (EditTask(*found, static_cast<int>(CScheduleSheet::Kind::ScheduleDownloads),
                     &whenChanged))
            (void)scheduler_->UpdateTask(*found, whenChanged);
    } else {
        ScheduleTask task = NewStartTask(ids, scheduler_->ClockNow());
        if (EditTask(task, static_cast<int>(CScheduleSheet::Kind::ScheduleDownloads), nullptr))
            (void)scheduler_->AddNewTask(std::move(task));
    }
    RefreshTasks();
}

void SchedulerView::OpenDialer() {
    DialerDialog dialog(
        *dialUp_, language_, settings_, std::nullopt,
        [this](int result) {
            scheduler_->PostEvent(result == 1 ? SchedulerEvent::DialUpConnected
                                              : SchedulerEvent::DialUpFailed);
        },
        window_);
    (void)dialog.Run();
}

void SchedulerView::OnLanguageChanged() {
    // Before the window exists there is nothing to relabel; CreateViewWindow reads the texts from
    // the table itself.
    if (!tasks_)
        return;
    for (int c = 0; c < 4; ++c)
        tasks_->Model().SetColumnTitle(c, PlainText(language_, kColumnStrings[c]));
    log_->Relabel();
    RefreshTasks();
}

// Runs work on the UI thread and waits for it. The caller must hold no lock that the UI thread
// might need, logMutex_ included. False means the view began closing during the wait. True means
// the call was delivered, though the work itself is skipped if the view was closing by then.
bool SchedulerView::RunOnUi(std::function<void()> work) {
    if (QThread::currentThread() == thread()) {
        work();
        return true;
    }
    // Shared with the queued call, which can still run after this function has returned early.
    auto done = std::make_shared<std::atomic<bool>>(false);
    QPointer<SchedulerView> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, done, work = std::move(work)] {
            if (self && !self->closing_)
                work();
            done->store(true);
        },
        Qt::QueuedConnection);
    while (!done->load()) {
        if (closing_.load())
            return false; // the view goes; the posted work will find it closing
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Writes the tasks and the log to the schedules file. A failure is shown and returned, but the
// splitter and column layouts are stored either way. These are null while no window has been
// created, so each is checked.
bool SchedulerView::Save() {
    const std::string path = options_.WorkingFolder + "/" + kFileName;
    const bool ok = SaveSchedules(path, scheduler_->Tasks(), ScheduleLog());
    if (!ok)
        ShowMessage(window_, MessageIcon::Error, PlainText(language_, 136),
                    PlainText(language_, 417));
    if (splitter_)
        splitter_->Store(settings_);
    if (tasks_)
        tasks_->SaveLayout(settings_, "SchedulerTasks");
    if (log_)
        log_->SaveLayout(settings_, "SchedulerLog");
    return ok;
}

void SchedulerView::Shutdown() {
    // The destructor calls this too, so a second call must do nothing.
    if (shutDown_)
        return;
    shutDown_ = true;
    refresh_.stop();
    link_->SetClosing(true);
    // Set before the waits below. A worker inside RunOnUi or Confirm is waiting for the UI thread,
    // which is about to block here; this flag lets the worker leave its loop, without which the
    // two would wait for each other for ever.
    closing_.store(true);
    scheduler_->Stop();
    actions_->WaitForThreads();
    // The manager and the downloads view hold the link and callbacks that lead back to this view.
    // They are taken away once the threads have ended.
    options_.Downloads->Core().Manager().SetSchedulerLink(nullptr);
    options_.Downloads->SetScheduler({});
    options_.Downloads->SetScheduleEditor({});
}

} // namespace torvik

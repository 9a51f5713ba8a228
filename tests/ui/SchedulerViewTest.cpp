// The Scheduler view in the main window, offscreen, on a clock the test sets: Ctrl+T opens the
// new-task sheet, a start task made in the sheet starts a stopped download at its minute and
// survives a restart, the "when done" switches add and remove their pair, "Schedule" of a new
// download becomes its start task, and an unanswered confirmation runs the task.

#include "ui/SchedulerView.h"

#include "UiTestSupport.h"
#include "app/LanguageTable.h"
#include "connectivity/DialUp.h"
#include "manager/DownloadManager.h"
#include "scheduler/Scheduler.h"
#include "ui/CScheduleSheet.h"
#include "ui/ColouredList.h"
#include "ui/CommandIds.h"
#include "ui/ConfirmationDialog.h"
#include "ui/CreateDownloadDialog.h"
#include "ui/DialerDialog.h"
#include "ui/DownloadsCore.h"
#include "ui/DownloadsView.h"
#include "ui/ViewTable.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimeEdit>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace torvik {
namespace {

using namespace test;

// Every time in these tests falls on one fixed day, 12 March 2031, so the results do not depend on
// the date of the run. The fields are local time, the same terms in which the sheet's time picker
// is set: At(9, 59) is 09:59:00 of that day.
FileTime At(int hour, int minute, int second = 0) {
    LocalFields f;
    f.Year = 2031;
    f.Month = 3;
    f.Day = 12;
    f.Hour = hour;
    f.Minute = minute;
    f.Second = second;
    return FromLocalFields(f);
}

// A dial-up service without any phonebook entry.
class NoDialUp final : public DialUpService {
  public:
    // Success with an empty list is a different answer from a failed query: callers see a working
    // service that has nothing to dial.
    bool ListEntries(std::vector<std::string>& entries) override {
        entries.clear();
        return true;
    }
    bool ListConnections(std::vector<DialConnection>& connections) override {
        connections.clear();
        return true;
    }
    // Returns handle 0 and drops the progress callback, so a dial on this service reports no state
    // at all.
    DialHandle Dial(const std::string&, Progress) override { return 0; }
    void HangUp(DialHandle) override {}
    std::optional<uint32_t> LineSpeed(DialHandle) override { return std::nullopt; }
};

// Time and dial-up service for a test program. The options made here keep pointers into this
// object, so it has to be declared before the TestProgram, which is then destroyed first, and must
// stay where it is while the program runs.
struct SchedulerClock {
    // Atomic, so a test can move the time while the scheduler reads it, on whatever thread that
    // happens. It starts 30 seconds before 9:59, the minute most tests choose for their task.
    std::atomic<FileTime> Now{At(9, 58, 30)};
    NoDialUp DialUp;
    // Can be called once per start: two programs made from the same SchedulerClock read the same
    // time, so a restart goes on at the moment the test has reached.
    MainFrameOptions Frame() {
        MainFrameOptions options;
        options.ViewFactory = [this](const ViewContext& context) {
            // The inner function adjusts the scheduler's options while the views are created,
            // which puts the test clock in place before the scheduler view uses one.
            return CreateViewsWith(context, [this](SchedulerViewOptions& scheduler) {
                scheduler.Clock = [this] { return Now.load(); };
                scheduler.DialUp = &DialUp;
                // One count-down step takes a millisecond here, so a confirmation of 3 is over
                // almost at once instead of holding up the test.
                scheduler.ConfirmationTickMs = 1;
            });
        };
        return options;
    }
};

// The cast is to a reference, so a view of another type throws std::bad_cast and fails the test at
// once rather than handing on a null pointer.
SchedulerView& SchedulerOf(TestProgram& program) {
    return dynamic_cast<SchedulerView&>(program.Frame().View(kSchedulerView));
}

// Adds a download that stays idle until something starts it and returns its id. The URL points at
// a local port where the test runs no server: the tests only look for log lines as the sign of a
// start, so no transfer has to succeed.
uint32_t AddStoppedDownload(TestProgram& program, const std::string& name) {
    DownloadsCore& core = program.Downloads().Core();
    EntryTemplate entry;
    entry.DownloadObject = std::make_unique<Download>(core.Context());
    // EXPECT and not ASSERT, because a fatal gtest assertion can only be used in a function that
    // returns void.
    EXPECT_EQ(entry.DownloadObject->SetUrl("http://127.0.0.1:9/" + name), InternetResult::Ok);
    // The options are read, changed and written back whole, so that only the file name differs. It
    // lies under the test's own root folder.
    DownloadOptions options = entry.DownloadObject->GetOptions();
    options.FileName = program.Folders().Root() + "/" + name;
    entry.DownloadObject->SetOptions(options);
    entry.StartFlag = 0;
    entry.Group = "Other";
    return core.Manager().AddEntry(std::move(entry));
}

// Time goes from 9:58:30, when the task for 9:59 is made and must not run, to 9:59:02, when it
// must. The inner scope ends the first program before the second one opens the same folders.
TEST(SchedulerView, CtrlTMakesAStartTaskThatStartsTheStoppedDownloadAndSurvivesARestart) {
    SchedulerClock clock;
    // Declared outside the scope, this shared pointer keeps the desktop folders alive between the
    // two programs.
    std::shared_ptr<TestDesktopFolders> folders;
    uint32_t id = 0;
    {
        TestProgram program(clock.Frame());
        ASSERT_EQ(program.Result().Outcome, StartupOutcome::Run);
        folders = program.SharedFolders();
        id = AddStoppedDownload(program, "later.bin");
        // Qt delivers a window's shortcuts only while that window is active, so Ctrl+T depends on
        // this step.
        ASSERT_TRUE(program.Activate());
        program.Frame().SetActiveView(kSchedulerView);

        DialogDriver dialogs;
        std::string title;
        // Has to be registered before the key is sent, because the sheet is filled in and accepted
        // while the key click is still being handled. Returning false leaves a dialog of another
        // kind unhandled.
        dialogs.OnDialog([&](QDialog& dialog) {
            auto* sheet = qobject_cast<CScheduleSheet*>(&dialog);
            if (!sheet)
                return false;
            title = sheet->windowTitle().toStdString();
            sheet->ActionList()->setCurrentIndex(static_cast<int>(TaskAction::StartListed));
            QListWidget* others = sheet->OtherDownloads();
            EXPECT_EQ(others->count(), 1);
            // The button moves what is selected in the list of other downloads, so the selection
            // comes first; the count after the click shows that the download reached the task.
            others->item(0)->setSelected(true);
            sheet->findChild<QPushButton*>(QStringLiteral("MoveIntoTask"))->click();
            EXPECT_EQ(sheet->TaskDownloads()->count(), 1);
            // Once, today, at the next minute.
            sheet->TimePicker()->setTime(QTime(9, 59));
            sheet->accept();
            return true;
        });
        QTest::keyClick(&program.Frame(), Qt::Key_T, Qt::ControlModifier);
        EXPECT_EQ(title, program.App().Language().TextWithoutAmpersands(CScheduleSheet::kNewTitle));
        SchedulerView& view = SchedulerOf(program);
        ASSERT_EQ(view.GetScheduler().Count(), 1u);
        EXPECT_TRUE(program.Downloads().Core().Manager().IsDownloadScheduled(id));

        // Declared after the program, so the reference is released before the program is destroyed
        // at the end of the scope.
        const EntryRef entry = program.Downloads().Core().Manager().FindDownload(id);
        const uint64_t passes = view.GetScheduler().PassCount();
        // Waits for two more passes, not one: with a count of 7 it goes on until 9. Only then does
        // the empty log show that the scheduler looked at the task and left it alone.
        QTRY_VERIFY_WITH_TIMEOUT(view.GetScheduler().PassCount() > passes + 1, 30000);
        EXPECT_EQ(entry->LogCount(), 0u); // not before its minute
        clock.Now = At(9, 59, 2);
        QTRY_VERIFY_WITH_TIMEOUT(entry->LogCount() > 0, 30000);
        // The started download is stopped before the scope destroys the program.
        program.Downloads().Core().Manager().StopAllDownloads();
    }
    // The next start reads the task back from schedules.sav.
    TestProgram again(folders, clock.Frame());
    ASSERT_EQ(again.Result().Outcome, StartupOutcome::Run);
    const std::vector<ScheduleTask> tasks = SchedulerOf(again).GetScheduler().Tasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].Action, TaskAction::StartListed);
    EXPECT_EQ(tasks[0].Ids, std::vector<uint32_t>{id});
    // Equal times show that the run was saved before the restart and that this one-time task was
    // not moved on to a later run.
    EXPECT_EQ(tasks[0].LastRun, tasks[0].NextRun);
}

TEST(SchedulerView, WhenDoneSwitchesAddTheirPairOnceAndRemoveIt) {
    SchedulerClock clock;
    TestProgram program(clock.Frame());
    ASSERT_EQ(program.Result().Outcome, StartupOutcome::Run);
    CMainFrame& frame = program.Frame();
    Scheduler& scheduler = SchedulerOf(program).GetScheduler();
    // Each switch goes from 0 tasks to 2 and back to 0. The second command relies on the first
    // having removed its pair, or its own count would not be 2.
    for (int command : {kCmdTurnOffWhenDone, kCmdHangUpWhenDone}) {
        SCOPED_TRACE(command);
        EXPECT_FALSE(frame.IsCommandChecked(command));
        frame.RunCommand(command);
        EXPECT_TRUE(frame.IsCommandChecked(command));
        EXPECT_EQ(scheduler.Count(), 2u);
        frame.RunCommand(command);
        EXPECT_FALSE(frame.IsCommandChecked(command));
        EXPECT_EQ(scheduler.Count(), 0u);
    }
}

TEST(SchedulerView, ScheduledStartOfNewDownloadsBecomesTheirStartTask) {
    SchedulerClock clock;
    TestProgram program(clock.Frame());
    ASSERT_EQ(program.Result().Outcome, StartupOutcome::Run);
    DownloadsCore& core = program.Downloads().Core();
    std::vector<EntryTemplate> templates(2);
    // The templates own their downloads through unique pointers, so they are filled in place and
    // later moved into the manager as a whole.
    for (size_t i = 0; i < templates.size(); ++i) {
        templates[i].DownloadObject = std::make_unique<Download>(core.Context());
        ASSERT_EQ(templates[i].DownloadObject->SetUrl("http://127.0.0.1:9/n" + std::to_string(i)),
                  InternetResult::Ok);
        templates[i].Group = "Other";
    }
    // From a clock of 9:58:30 the default start lies two minutes ahead, which gives the 10:00:30
    // checked below.
    ScheduledStart start = DefaultScheduledStart(clock.Now.load());
    const std::vector<uint32_t> ids = core.Manager().AddDownloads(std::move(templates), start);
    const std::vector<ScheduleTask> tasks = SchedulerOf(program).GetScheduler().Tasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].Action, TaskAction::StartListed);
    // Both downloads share one task, and the comparison also covers the order: the task lists the
    // ids as AddDownloads returned them.
    EXPECT_EQ(tasks[0].Ids, ids);
    EXPECT_EQ(tasks[0].NextRun, At(10, 0, 30));
    for (uint32_t id : ids)
        EXPECT_TRUE(core.Manager().IsDownloadScheduled(id));
}

TEST(ConfirmationDialog, CountDownThatNobodyAnswersSaysYes) {
    SchedulerClock clock;
    TestProgram program(clock.Frame());
    const LanguageTable& language = program.App().Language();
    // Starts at 5 with a tick of 1 ms. The remaining count is part of the Yes button's text even
    // before exec() runs, and running down to 0 closes the dialog as accepted.
    ConfirmationDialog dialog(language, QStringLiteral("Run?"), 5, nullptr, 1);
    EXPECT_EQ(dialog.YesButton()->text().toStdString(),
              language.TextWithoutAmpersands(ConfirmationDialog::kYesString) + " (5)");
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(dialog.SecondsLeft(), 0u);
    // Even at one tick per millisecond this count would take more than 49 days to run out, so only
    // the click on No can end the dialog.
    ConfirmationDialog waiting(language, QStringLiteral("Run?"), 0xFFFFFFFFu, nullptr, 1);
    // Queued before exec() because that call blocks; the zero timer fires once the dialog's own
    // event loop is running.
    QTimer::singleShot(0, &waiting, [&] { waiting.NoButton()->click(); });
    EXPECT_EQ(waiting.exec(), QDialog::Rejected);
}

// The same road as a user takes it: Alt+2, Ctrl+T, keys and clicks in the sheet. Runs under
// Xvfb with openbox (ui.xvfb_openbox_scheduler) and offscreen.
TEST(SchedulerDesktop, TaskMadeWithKeysAndClicksStartsTheStoppedDownloadAtItsMinute) {
    SchedulerClock clock;
    TestProgram program(clock.Frame());
    ASSERT_EQ(program.Result().Outcome, StartupOutcome::Run);
    const uint32_t id = AddStoppedDownload(program, "night.bin");
    ASSERT_TRUE(program.Activate());
    CMainFrame& frame = program.Frame();
    QTest::keyClick(&frame, Qt::Key_2, Qt::AltModifier);
    ASSERT_EQ(frame.ActiveView(), kSchedulerView);

    DialogDriver dialogs;
    // Stays false if the handler gives up on an unexpected dialog, a sheet that is not exposed in
    // time or a wrong number of downloads. The assertion after Ctrl+T then stops the test before
    // it looks at the tasks.
    bool filled = false;
    dialogs.OnDialog([&](QDialog& dialog) {
        auto* sheet = qobject_cast<CScheduleSheet*>(&dialog);
        // The clicks below go to positions inside the widgets, so the sheet has to be on the
        // screen with its layout done.
        if (!sheet || !QTest::qWaitForWindowExposed(sheet, 10000))
            return false;
        QComboBox* action = sheet->ActionList();
        action->setFocus();
        QTest::keyClick(action, Qt::Key_Down); // the second action: start downloads
        QListWidget* others = sheet->OtherDownloads();
        if (others->count() != 1)
            return false;
        // visualItemRect() is in viewport coordinates, so the click goes to the viewport and not
        // to the list itself.
        QTest::mouseClick(others->viewport(), Qt::LeftButton, {},
                          others->visualItemRect(others->item(0)).center());
        QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("MoveIntoTask")),
                          Qt::LeftButton);
        // The time field is on the second page, which is brought to the front before the field is
        // clicked.
        QTabBar* tabs = sheet->Tabs()->tabBar();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
        QTimeEdit* time = sheet->TimePicker();
        QTest::mouseClick(time, Qt::LeftButton);
        // The hour one down (10 -> 9), then the minutes typed in.
        QTest::keyClick(time, Qt::Key_Home);
        // The arrow key changes the section that holds the cursor, hence Home first to reach the
        // hour. Tab then moves to the minutes inside the same field, and typing 59 completes 9:59.
        QTest::keyClick(time, Qt::Key_Down);
        QTest::keyClick(time, Qt::Key_Tab);
        QTest::keyClicks(time, QStringLiteral("59"));
        auto* buttons = sheet->findChild<QDialogButtonBox*>();
        QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
        filled = true;
        return true;
    });
    QTest::keyClick(&frame, Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(filled);
    const std::vector<ScheduleTask> tasks = SchedulerOf(program).GetScheduler().Tasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].Action, TaskAction::StartListed);
    EXPECT_EQ(tasks[0].Ids, std::vector<uint32_t>{id});
    // Compared to the second: the task is due at 9:59:00, on the clock's day.
    EXPECT_EQ(tasks[0].NextRun, At(9, 59));
    ASSERT_EQ(SchedulerOf(program).TaskList()->Model().RowCount(), 1);

    const EntryRef entry = program.Downloads().Core().Manager().FindDownload(id);
    clock.Now = At(9, 59, 1);
    QTRY_VERIFY_WITH_TIMEOUT(entry->LogCount() > 0, 30000);
    program.Downloads().Core().Manager().StopAllDownloads();
}

// Connects every dial at once, on a thread of its own as the platform would.
class ConnectingDialUp final : public DialUpService {
  public:
    // A std::thread destroyed while still joinable ends the whole process, so each dial's thread
    // is joined here.
    ~ConnectingDialUp() override {
        for (std::thread& thread : threads_)
            thread.join();
    }
    bool ListEntries(std::vector<std::string>& entries) override {
        entries = {"Phone", "Modem"};
        return true;
    }
    // Reports success and leaves the caller's list as it was.
    bool ListConnections(std::vector<DialConnection>&) override { return true; }
    DialHandle Dial(const std::string& entry, Progress progress) override {
        dialled_.push_back(entry);
        // Taken after the entry was added, so the first dial gets handle 1 and 0 is not handed
        // out.
        const DialHandle handle = dialled_.size();
        // Handle and callback are captured by value because the thread can outlive this call. It
        // can also report Connected before Dial() has returned, so the receiver must cope with
        // progress for a handle it has not been given yet.
        threads_.emplace_back([handle, progress] {
            progress(handle, DialState::OpeningPort, 0);
            progress(handle, DialState::Connected, 0);
        });
        return handle;
    }
    void HangUp(DialHandle) override {}
    std::optional<uint32_t> LineSpeed(DialHandle) override { return 56000; }
    std::vector<std::string> dialled_;

  private:
    std::vector<std::thread> threads_;
};

// Covers both results of Run(): 2 with a message when the service lists no entries, and 1 once a
// dial has connected.
TEST(DialerDialog, OpenedByHandDialsTheLastEntryOrSaysThereIsNone) {
    SchedulerClock clock;
    TestProgram program(clock.Frame());
    const LanguageTable& language = program.App().Language();
    DialogDriver dialogs;
    {
        NoDialUp none;
        DialerDialog dialog(none, language, program.Settings(), std::nullopt, {});
        EXPECT_EQ(dialog.Run(), 2);
        ASSERT_EQ(dialogs.Messages().size(), 1u);
        EXPECT_EQ(dialogs.Messages()[0].Text.toStdString(),
                  language.TextWithoutAmpersands(DialerDialog::kNoEntriesString));
    }
    // The dialog is given no entry of its own, so the name to dial comes from this setting.
    program.Settings().SetLastEntry("Phone");
    // Declared before the dialog that refers to it, so the service is destroyed after it.
    ConnectingDialUp service;
    std::vector<int> finished;
    DialerDialog dialog(service, language, program.Settings(), std::nullopt,
                        [&](int result) { finished.push_back(result); });
    dialogs.OnDialog([&](QDialog& shown) {
        // Compares addresses, so only this very dialog gets the click on Connect.
        if (&shown != &dialog)
            return false;
        QTest::mouseClick(dialog.ConnectButton(), Qt::LeftButton);
        return true;
    });
    EXPECT_EQ(dialog.Run(), 1);
    EXPECT_EQ(service.dialled_, std::vector<std::string>{"Phone"});
    // The callback ran exactly once, with the same value that Run() returned.
    EXPECT_EQ(finished, std::vector<int>{1});
    EXPECT_FALSE(Dialer::AnyCurrent());
}

TEST(SchedulerView, ScheduleInCreateDownloadUsesTheTwoPageSheetAndStartsTheNewDownload) {
    SchedulerClock clock;
    TestProgram program(clock.Frame());
    ASSERT_EQ(program.Result().Outcome, StartupOutcome::Run);
    const LanguageTable& language = program.App().Language();
    DialogDriver dialogs;
    int sheetPages = 0;
    std::string sheetTitle;
    // Two handlers work together and tell their dialogs apart by type: this one types the URL and
    // presses Schedule and OK, the next one fills in the schedule sheet when it appears.
    dialogs.OnDialog([&](QDialog& dialog) {
        auto* create = qobject_cast<CreateDownloadDialog*>(&dialog);
        if (!create)
            return false;
        QLineEdit* edit = create->UrlBox()->lineEdit();
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("http://127.0.0.1:9/scheduled.bin"));
        Control<QAbstractButton>(create, CreateDownloadDialog::kScheduleButton)->click();
        Control<QAbstractButton>(create, CreateDownloadDialog::kOkButton)->click();
        return true;
    });
    dialogs.OnDialog([&](QDialog& dialog) {
        auto* sheet = qobject_cast<CScheduleSheet*>(&dialog);
        if (!sheet)
            return false;
        sheetPages = sheet->Tabs()->count();
        sheetTitle = sheet->windowTitle().toStdString();
        sheet->TimePicker()->setTime(QTime(9, 59));
        sheet->accept();
        return true;
    });
    program.Frame().RunCommand(kCmdCreateDownload);
    EXPECT_EQ(sheetPages, 2); // when and advanced
    EXPECT_EQ(sheetTitle, language.TextWithoutAmpersands(CScheduleSheet::kScheduleTitle));
    DownloadManager& manager = program.Downloads().Core().Manager();
    ASSERT_EQ(manager.Count(), 1u);
    const EntryRef entry = manager.EntryAt(0);
    // The new download does not start by itself; the task checked below is what starts it.
    EXPECT_EQ(entry->StartFlag(), 0u);
    const std::vector<ScheduleTask> tasks = SchedulerOf(program).GetScheduler().Tasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].Ids, std::vector<uint32_t>{entry->Id()});
    // On the day the dialog proposed (its own clock), at the time chosen in the sheet.
    const LocalFields at = ToLocalFields(tasks[0].NextRun);
    EXPECT_EQ(at.Hour, 9);
    EXPECT_EQ(at.Minute, 59);
    // The time is taken from the task, one second past its start, because its day is not the fixed
    // one that At() would give.
    clock.Now = tasks[0].NextRun + kFileTimeTicksPerSecond;
    QTRY_VERIFY_WITH_TIMEOUT(entry->LogCount() > 0, 30000);
    manager.StopAllDownloads();
}

TEST(SchedulerView, ProgramStartTaskThatAsksFirstIsAskedOnTheWindowThread) {
    SchedulerClock clock;
    std::shared_ptr<TestDesktopFolders> folders;
    {
        TestProgram program(clock.Frame());
        ASSERT_EQ(program.Result().Outcome, StartupOutcome::Run);
        folders = program.SharedFolders();
        ScheduleTask task;
        task.Action = TaskAction::StopAll;
        task.Trigger = TaskTrigger::ProgramStart;
        // With the tick of 1 ms this count-down of 3 is over in a few milliseconds.
        task.Confirmation = 3;
        SchedulerOf(program).GetScheduler().AddTask(task);
    }
    // The next start delivers the program start while the window is made; nobody answers.
    DialogDriver dialogs;
    std::string asked;
    // Registered before the second program is constructed, since the question already appears
    // during that construction.
    dialogs.OnDialog([&](QDialog& dialog) {
        if (!qobject_cast<ConfirmationDialog*>(&dialog))
            return false;
        asked = dialog.windowTitle().toStdString();
        return true; // left to its count-down
    });
    TestProgram again(folders, clock.Frame());
    ASSERT_EQ(again.Result().Outcome, StartupOutcome::Run);
    EXPECT_EQ(asked,
              again.App().Language().TextWithoutAmpersands(ConfirmationDialog::kCaptionString));
    const std::vector<LogRecord> log = SchedulerOf(again).ScheduleLog();
    // Fatal on purpose: back() on an empty log would be undefined behaviour.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().Text, again.App().Language().TextWithoutAmpersands(80));
}

} // namespace
} // namespace torvik

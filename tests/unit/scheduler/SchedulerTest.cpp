// The scheduler's time rules and its passes, on a clock the tests set.

#include "scheduler/Scheduler.h"

#include "EnglishLanguage.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace torvik {
namespace {

// Drives the scheduler with a clock, actions and answers held by the test: set the time, call Pass
// or OnEvent, then look at what reached Perform and at the stored LastRun and NextRun. FirstRun,
// CatchUp and AdvanceNextRun are also called directly on a single task. Up to the last test the
// schedulers are built without their thread, so a pass happens just when the test calls it. The
// last test lets the thread run and synchronises with it through a condition variable.
FileTime At(int year, int month, int day, int hour, int minute, int second = 0) {
    LocalFields f;
    f.Year = year;
    f.Month = month;
    f.Day = day;
    f.Hour = hour;
    f.Minute = minute;
    f.Second = second;
    return FromLocalFields(f);
}

// 2024-01-15 is a Monday.
constexpr int kMonday = 15;

// Builds a task that so far has just a time of day: NextRun carries 2000-01-01 as a placeholder
// date until FirstRun or AddNewTask moves it to a real one. Days count from Sunday as 0, and an
// empty list leaves the task without any day.
ScheduleTask Weekly(std::initializer_list<int> days, int hour, int minute) {
    ScheduleTask task;
    task.Action = TaskAction::StartAll;
    task.Trigger = TaskTrigger::Weekly;
    for (int day : days)
        task.TriggerData[static_cast<size_t>(day)] = 1;
    task.NextRun = At(2000, 1, 1, hour, minute);
    return task;
}

// The period goes into TriggerData[0], the slot that holds Sunday's flag in a weekly task, so what
// the slot means depends on Trigger. The date in NextRun is a placeholder here too.
ScheduleTask Periodic(uint32_t minutes, int hour, int minute) {
    ScheduleTask task;
    task.Action = TaskAction::StartAll;
    task.Trigger = TaskTrigger::Periodic;
    task.TriggerData[0] = minutes;
    task.NextRun = At(2000, 1, 1, hour, minute);
    return task;
}

// A scheduler without its thread whose clock, actions and answers the test holds.
struct Harness {
    std::atomic<FileTime> now{0};
    std::mutex mutex;
    std::vector<std::pair<TaskAction, uint64_t>> performed;
    std::vector<std::string> warnings;
    // The answers the hooks give about downloads: running for AnyDownloadRunning, slow for
    // SpeedBelowFor. A test sets them before the pass that should see them.
    bool running = false;
    bool slow = false;
    // Threshold and seconds of each speed question in the order asked, so an empty list proves
    // that the scheduler did not ask.
    std::vector<std::pair<uint32_t, uint32_t>> speedQuestions;
    // Declared last because its hooks point into this object: the members above are constructed
    // before it and destroyed after it.
    Scheduler scheduler;

    Harness()
        : scheduler(
              [this] {
                  // The hooks are filled in a lambda that is called on the spot, since the
                  // scheduler takes them in its constructor.
                  Scheduler::Hooks hooks;
                  hooks.Clock = [this] { return now.load(); };
                  hooks.Perform = [this](ScheduleTask& task) {
                      std::lock_guard lock(mutex);
                      performed.emplace_back(task.Action, task.Key);
                  };
                  hooks.Warn = [this](const std::string& text) { warnings.push_back(text); };
                  hooks.AnyDownloadRunning = [this] { return running; };
                  hooks.SpeedBelowFor = [this](uint32_t threshold, uint32_t seconds) {
                      speedQuestions.emplace_back(threshold, seconds);
                      return slow;
                  };
                  hooks.Language = &test::EnglishLanguage();
                  return hooks;
              }(),
              false) {}

    size_t Performed() {
        std::lock_guard lock(mutex);
        return performed.size();
    }
};

TEST(SchedulerTimeRules, WeeklyFirstRunDependsOnTheTimeOfDayAlreadyPassed) {
    const FileTime mondayTen = At(2024, 1, kMonday, 10, 0);
    struct Case {
        int Hour;
        FileTime Expected;
    } cases[] = {
        {9, At(2024, 1, kMonday + 7, 9, 0)}, // passed today: next Monday
        {11, At(2024, 1, kMonday, 11, 0)},   // still ahead: today
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Hour);
        ScheduleTask task = Weekly({1}, c.Hour, 0);
        // A weekly task may still run today when its time is ahead. At 10:00 on Monday, 11:00
        // stays on the 15th and 9:00 moves to the 22nd.
        FirstRun(task, mondayTen);
        EXPECT_EQ(task.NextRun, c.Expected);
    }
}

TEST(SchedulerTimeRules, PeriodicCreatedAfterItsStartTimeRunsTomorrowThenEveryPeriod) {
    Harness h;
    h.now = At(2024, 1, kMonday, 10, 0);
    const uint64_t key = h.scheduler.AddNewTask(Periodic(30, 8, 0));
    // 08:00 has already passed at 10:00, so the first run is 08:00 on the 16th and not the next
    // half hour after 10:00.
    EXPECT_EQ(h.scheduler.TaskByKey(key)->NextRun, At(2024, 1, kMonday + 1, 8, 0));

    h.now = At(2024, 1, kMonday + 1, 8, 0, 5);
    h.scheduler.Pass();
    ASSERT_EQ(h.Performed(), 1u);
    const ScheduleTask after = *h.scheduler.TaskByKey(key);
    // The pass came five seconds late, but the run is recorded at the start of its minute. The
    // next one is 08:00 + 30 minutes = 08:30, so the delay does not carry over into later runs.
    EXPECT_EQ(after.LastRun, At(2024, 1, kMonday + 1, 8, 0));
    EXPECT_EQ(after.NextRun, At(2024, 1, kMonday + 1, 8, 30));

    // Further passes inside the same minute do not run it again.
    for (int second : {6, 30, 59}) {
        h.now = At(2024, 1, kMonday + 1, 8, 0, second);
        h.scheduler.Pass();
    }
    EXPECT_EQ(h.Performed(), 1u);
    // The next due minute runs it again, which shows that the passes above were held back for
    // their own minute and not for good.
    h.now = At(2024, 1, kMonday + 1, 8, 30, 1);
    h.scheduler.Pass();
    EXPECT_EQ(h.Performed(), 2u);
}

TEST(SchedulerTimeRules, DueMinuteMissedWhileAsleepIsCaughtUpOnceWithoutRunning) {
    struct Case {
        const char* Name;
        ScheduleTask Task;
        FileTime Wake;
        FileTime Expected;
    } cases[] = {
        // Asleep from before Monday 09:00 until 12:00: the next Monday, not made up today.
        {"weekly", Weekly({1}, 9, 0), At(2024, 1, kMonday, 12, 0), At(2024, 1, kMonday + 7, 9, 0)},
        // A 30-minute task due at 09:00 continues one period after waking.
        {"periodic", Periodic(30, 9, 0), At(2024, 1, kMonday, 12, 10, 20),
         At(2024, 1, kMonday, 12, 40, 20)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Harness h;
        h.now = At(2024, 1, kMonday, 8, 0);
        const uint64_t key = h.scheduler.AddNewTask(c.Task);
        // Both cases start from the same due time, today at 09:00, because the task is added at
        // 08:00. They differ in when the clock wakes.
        ASSERT_EQ(h.scheduler.TaskByKey(key)->NextRun, At(2024, 1, kMonday, 9, 0));
        // Jumping the clock over 09:00 without a pass in between plays the sleep.
        h.now = c.Wake;
        h.scheduler.Pass();
        EXPECT_EQ(h.Performed(), 0u);
        // The periodic task counts from the waking moment, seconds included: 12:10:20 + 30 minutes
        // = 12:40:20. It does not go back to the half-hour steps that began at 09:00.
        EXPECT_EQ(h.scheduler.TaskByKey(key)->NextRun, c.Expected);
        // Later passes before that time leave it alone; at that minute it runs once.
        h.now = c.Wake + kFileTimeTicksPerMinute;
        h.scheduler.Pass();
        EXPECT_EQ(h.scheduler.TaskByKey(key)->NextRun, c.Expected);
        // The clock lands exactly on the due time, and two passes at that moment must give one
        // run.
        h.now = c.Expected;
        h.scheduler.Pass();
        h.scheduler.Pass();
        EXPECT_EQ(h.Performed(), 1u);
    }
}

TEST(SchedulerTimeRules, WeeklyCaughtUpAtLoadSkipsTodayEvenWhenItsTimeIsAhead) {
    // Monday and Wednesday at 18:00, last due on the Wednesday before; loaded Monday 10:00.
    ScheduleTask task = Weekly({1, 3}, 18, 0);
    // The 10th, a Wednesday, so the stored run lies in the past and has to be moved.
    task.NextRun = At(2024, 1, kMonday - 5, 18, 0);
    CatchUp(task, At(2024, 1, kMonday, 10, 0));
    // The search begins with tomorrow, although 18:00 today is still eight hours off. Tuesday is
    // not marked, so Wednesday the 17th is taken. FirstRun differs here, as it accepts today when
    // the time is ahead.
    EXPECT_EQ(task.NextRun, At(2024, 1, kMonday + 2, 18, 0));
}

TEST(SchedulerTimeRules, WeeklyWithoutAnyDayNeverLoopsAndIsSwitchedOff) {
    // With no day marked, a search for the next one has nothing to find. Each of the three
    // functions must then give up and clear Enabled instead of searching on.
    ScheduleTask task = Weekly({}, 9, 0);
    task.NextRun = At(2024, 1, kMonday - 3, 9, 0);
    FirstRun(task, At(2024, 1, kMonday, 10, 0));
    EXPECT_EQ(task.Enabled, 0u);
    // Set back to 1, or the result of FirstRun would hide what CatchUp does. The same holds before
    // AdvanceNextRun.
    task.Enabled = 1;
    CatchUp(task, At(2024, 1, kMonday, 10, 0));
    EXPECT_EQ(task.Enabled, 0u);
    task.Enabled = 1;
    AdvanceNextRun(task, At(2024, 1, kMonday, 10, 0));
    EXPECT_EQ(task.Enabled, 0u);
}

TEST(SchedulerTimeRules, TaskInTheSkippedDaylightSavingHourRunsAtTheNextValidMinute) {
    // Berlin skips 02:00-03:00 on 2024-03-31 and repeats 02:00-03:00 on 2024-10-27.
    const char* old = std::getenv("TZ");
    // Copied, because the pointer from getenv may no longer be valid after setenv, and the old
    // zone is needed at the end.
    const std::string saved = old ? old : "";
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    {
        Harness h;
        h.now = At(2024, 3, 31, 1, 0);
        ScheduleTask once;
        once.Action = TaskAction::StartAll;
        // The local clock jumps from 01:59:59 to 03:00:00 on this date, so it does not show 02:30
        // at all.
        once.NextRun = At(2024, 3, 31, 2, 30);
        const uint64_t key = h.scheduler.AddNewTask(once);
        h.now = At(2024, 3, 31, 3, 0, 4); // the first minute after 01:59:59
        h.scheduler.Pass();
        EXPECT_EQ(h.Performed(), 1u);
        // The expected value goes through the same conversion as the task's own NextRun, so both
        // stand for the same moment even though the local time does not exist.
        EXPECT_EQ(h.scheduler.TaskByKey(key)->LastRun, At(2024, 3, 31, 2, 30));
        h.scheduler.Pass();
        EXPECT_EQ(h.Performed(), 1u);
    }
    {
        // The repeated hour: 02:30 comes twice, the task runs once.
        Harness h;
        h.now = At(2024, 10, 27, 1, 0);
        // 27 October 2024 is a Sunday, day 0.
        h.scheduler.AddNewTask(Weekly({0}, 2, 30));
        h.now = At(2024, 10, 27, 2, 30, 5);
        h.scheduler.Pass();
        h.now = At(2024, 10, 27, 2, 30, 5); // the clock went back an hour
        h.scheduler.Pass();
        EXPECT_EQ(h.Performed(), 1u);
    }
    // TZ belongs to the whole process, so it is put back for later tests, and a variable that was
    // not set is removed rather than left empty. The checks above are EXPECT and not ASSERT, since
    // an ASSERT would return before this point.
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(SchedulerPasses, ShutDownRunsBeforeTheExitsDueInTheSameMinute) {
    Harness h;
    h.now = At(2024, 1, kMonday, 9, 0);
    const FileTime due = At(2024, 1, kMonday, 10, 0);
    // Keys in the order of adding, so the expected list can tell the two exits apart.
    std::vector<uint64_t> keys;
    for (TaskAction action : {TaskAction::ExitProgram, TaskAction::ShutDown,
                              TaskAction::ExitProgram, TaskAction::StartAll}) {
        ScheduleTask task;
        task.Action = action;
        task.NextRun = due;
        keys.push_back(h.scheduler.AddNewTask(task));
    }
    // Three seconds into the due minute, so one pass finds all four tasks due.
    h.now = due + 3 * kFileTimeTicksPerSecond;
    h.scheduler.Pass();
    // Other actions come first, then the shut-down, then the exits, whatever the order of adding.
    // An exit ends the program, so anything placed after it might not get its turn.
    const std::vector<std::pair<TaskAction, uint64_t>> expected = {
        {TaskAction::StartAll, keys[3]},
        {TaskAction::ShutDown, keys[1]},
        // Exits from the last to the first.
        {TaskAction::ExitProgram, keys[2]},
        {TaskAction::ExitProgram, keys[0]},
    };
    EXPECT_EQ(h.performed, expected);
    // A Once task that ran stays, enabled, and does not run again.
    h.scheduler.Pass();
    EXPECT_EQ(h.Performed(), 4u);
    EXPECT_EQ(h.scheduler.TaskByKey(keys[0])->Enabled, 1u);
}

TEST(SchedulerPasses, LowSpeedFiresOnlyWhileSomethingRunsAndNotAgainWithinItsMinutes) {
    Harness h;
    h.now = At(2024, 1, kMonday, 10, 0);
    ScheduleTask task;
    task.Action = TaskAction::StopAll;
    task.Trigger = TaskTrigger::LowSpeed;
    // The speed threshold comes first, then the minutes it has to last.
    task.TriggerData = {100, 10};
    const uint64_t key = h.scheduler.AddNewTask(task);

    // The speed answer alone would fire the trigger; what holds it back is that no download runs.
    h.slow = true;
    h.scheduler.Pass();
    EXPECT_EQ(h.Performed(), 0u);
    EXPECT_TRUE(h.speedQuestions.empty()); // nothing runs: the manager is not even asked

    h.running = true;
    h.scheduler.Pass();
    ASSERT_EQ(h.Performed(), 1u);
    // The threshold is asked as 100 + 1, so that "below 101" still takes in a speed of exactly
    // 100. The minutes become seconds, 10 * 60 = 600.
    EXPECT_EQ(h.speedQuestions.back(), (std::pair<uint32_t, uint32_t>{101, 600}));
    EXPECT_EQ(h.scheduler.TaskByKey(key)->LastRun, At(2024, 1, kMonday, 10, 0));

    // The task's ten minutes also space out its runs. At 9:59 after the run it still waits, and at
    // exactly 10:00 after it, it may fire again.
    h.now = At(2024, 1, kMonday, 10, 9, 59);
    h.scheduler.Pass();
    EXPECT_EQ(h.Performed(), 1u);
    h.now = At(2024, 1, kMonday, 10, 10, 0);
    h.scheduler.Pass();
    EXPECT_EQ(h.Performed(), 2u);
}

TEST(SchedulerPasses, SpeedTriggerWithZeroMinutesCountsAsOneMinute) {
    Harness h;
    h.running = true;
    h.slow = true;
    h.now = At(2024, 1, kMonday, 10, 0);
    ScheduleTask task;
    task.Action = TaskAction::StopAll;
    // TriggerData is left at zero, so the task names no minutes.
    task.Trigger = TaskTrigger::NoTraffic;
    h.scheduler.AddNewTask(task);
    h.scheduler.Pass();
    // Half a minute later is still inside the one minute that zero is raised to, so the second
    // pass must not run the task again.
    h.now = At(2024, 1, kMonday, 10, 0, 30);
    h.scheduler.Pass();
    EXPECT_EQ(h.Performed(), 1u);
    // 60 seconds is the raised minute. The 2 cannot come from the task, whose TriggerData is all
    // zero.
    EXPECT_EQ(h.speedQuestions.front(), (std::pair<uint32_t, uint32_t>{2, 60}));
}

TEST(SchedulerEvents, ProgramStartRefusesToEndTheProgramAndDisablesTheTask) {
    Harness h;
    for (TaskAction action :
         {TaskAction::ExitProgram, TaskAction::ShutDown, TaskAction::StartAll}) {
        ScheduleTask task;
        task.Action = action;
        task.Trigger = TaskTrigger::ProgramStart;
        h.scheduler.AddTask(task);
    }
    h.scheduler.OnEvent(SchedulerEvent::ProgramStart);
    ASSERT_EQ(h.Performed(), 1u);
    EXPECT_EQ(h.performed[0].first, TaskAction::StartAll);
    // One warning for each of the two tasks that would end the program. Refusing them does not
    // keep the third task from running on the same event.
    ASSERT_EQ(h.warnings.size(), 2u);
    EXPECT_EQ(h.warnings[0], test::EnglishLanguage().TextWithoutAmpersands(451));
    const std::vector<ScheduleTask> tasks = h.scheduler.Tasks();
    EXPECT_EQ(tasks[0].Enabled, 0u);
    EXPECT_EQ(tasks[1].Enabled, 0u);
    EXPECT_EQ(tasks[2].Enabled, 1u);
    // They stay off: the next start does not ask again.
    h.scheduler.OnEvent(SchedulerEvent::ProgramStart);
    EXPECT_EQ(h.warnings.size(), 2u);
}

TEST(SchedulerEvents, EventsRunOnlyTheirOwnTriggerWithShutDownBeforeExit) {
    Harness h;
    struct Row {
        TaskAction Action;
        TaskTrigger Trigger;
    } rows[] = {
        {TaskAction::ExitProgram, TaskTrigger::DownloadsStopped},
        {TaskAction::HangUp, TaskTrigger::DownloadsStopped},
        {TaskAction::ShutDown, TaskTrigger::DownloadsStopped},
        {TaskAction::StartAll, TaskTrigger::DialUpConnected},
    };
    for (const Row& row : rows) {
        ScheduleTask task;
        task.Action = row.Action;
        task.Trigger = row.Trigger;
        h.scheduler.AddTask(task);
    }
    h.scheduler.OnEvent(SchedulerEvent::DownloadsStopped);
    ASSERT_EQ(h.Performed(), 3u);
    // Added as exit, hang up, shut down, but performed as hang up, shut down, exit, the same order
    // a timed pass keeps. The dial-up task waits for its own event.
    EXPECT_EQ(h.performed[0].first, TaskAction::HangUp);
    EXPECT_EQ(h.performed[1].first, TaskAction::ShutDown);
    EXPECT_EQ(h.performed[2].first, TaskAction::ExitProgram);
}

TEST(SchedulerConfirmation, AnswerDecidesWhetherTheActionRunsButTimesAdvanceEitherWay) {
    for (bool answer : {true, false}) {
        SCOPED_TRACE(answer);
        std::atomic<FileTime> now{At(2024, 1, kMonday, 7, 0)};
        std::vector<std::string> questions;
        std::vector<uint32_t> countdowns;
        int performed = 0;
        Scheduler::Hooks hooks;
        hooks.Clock = [&] { return now.load(); };
        hooks.Language = &test::EnglishLanguage();
        // Answers at once and leaves the stop flag unused, so the outcome depends on the answer
        // alone.
        hooks.Confirm = [&](const std::string& text, uint32_t countdown, const std::atomic<bool>&) {
            questions.push_back(text);
            countdowns.push_back(countdown);
            return answer;
        };
        hooks.Perform = [&](ScheduleTask&) { ++performed; };
        Scheduler scheduler(std::move(hooks), false);
        ScheduleTask task = Periodic(60, 8, 0);
        task.Confirmation = 5;
        const uint64_t key = scheduler.AddNewTask(task);
        now = At(2024, 1, kMonday, 8, 0);
        scheduler.Pass();
        ASSERT_EQ(questions.size(), 1u);
        // Looks for string 79 somewhere in the question, which leaves the rest of the text open.
        EXPECT_NE(questions[0].find(test::EnglishLanguage().TextWithoutAmpersands(79)),
                  std::string::npos);
        EXPECT_EQ(countdowns[0], 5u);
        EXPECT_EQ(performed, answer ? 1 : 0);
        // A no skips the action but not the step from 08:00 to 09:00. Otherwise the task would
        // stay due and the next pass would ask again.
        EXPECT_EQ(scheduler.TaskByKey(key)->NextRun, At(2024, 1, kMonday, 9, 0));
    }
}

TEST(SchedulerEdits, EditedCopyKeepsTheRunThatHappenedWhileItsSheetWasOpen) {
    Harness h;
    h.now = At(2024, 1, kMonday, 7, 0);
    const uint64_t key = h.scheduler.AddNewTask(Periodic(60, 8, 0));
    ScheduleTask copy = *h.scheduler.TaskByKey(key); // the sheet's copy
    h.now = At(2024, 1, kMonday, 8, 0);
    h.scheduler.Pass();
    ASSERT_EQ(h.Performed(), 1u);
    copy.Confirmation = 10;
    // The copy was taken at 07:00 and still says that 08:00 is to come. The update must take over
    // the new Confirmation and keep the stored run times, or the old NextRun would make the task
    // due again.
    ASSERT_TRUE(h.scheduler.UpdateTask(copy, false));
    const ScheduleTask stored = *h.scheduler.TaskByKey(key);
    EXPECT_EQ(stored.Confirmation, 10u);
    EXPECT_EQ(stored.LastRun, At(2024, 1, kMonday, 8, 0));
    EXPECT_EQ(stored.NextRun, At(2024, 1, kMonday, 9, 0));
    h.scheduler.Pass();
    EXPECT_EQ(h.Performed(), 1u); // not run a second time in its minute
}

TEST(SchedulerThread, RunsDueTasksOnItsOwnAndStopsAConfirmationInProgress) {
    std::atomic<FileTime> now{At(2024, 1, kMonday, 7, 59)};
    // Guards performed and asking, which the scheduler's thread writes while the test waits on
    // them.
    std::mutex mutex;
    std::condition_variable changed;
    int performed = 0;
    bool asking = false;
    Scheduler::Hooks hooks;
    hooks.Clock = [&] { return now.load(); };
    hooks.Perform = [&](ScheduleTask&) {
        std::lock_guard lock(mutex);
        ++performed;
        changed.notify_all();
    };
    hooks.Confirm = [&](const std::string&, uint32_t, const std::atomic<bool>& stopping) {
        {
            std::lock_guard lock(mutex);
            asking = true;
            changed.notify_all();
        }
        // Nobody answers: only the stop ends the question.
        while (!stopping.load())
            std::this_thread::yield();
        // The answer is yes on purpose: the action must still not run, because the stop came
        // first.
        return true;
    };
    // Without the second argument the scheduler runs its own thread, so everything the hooks refer
    // to has to exist by now.
    auto scheduler = std::make_unique<Scheduler>(std::move(hooks));
    ScheduleTask plain;
    plain.Action = TaskAction::StartAll;
    plain.NextRun = At(2024, 1, kMonday, 8, 0);
    scheduler->AddNewTask(plain);
    ScheduleTask asked = plain;
    asked.NextRun = At(2024, 1, kMonday, 8, 1);
    // No countdown ends this question, so it stays open until the scheduler is stopped.
    asked.Confirmation = kAllOnes;
    scheduler->AddNewTask(asked);

    // Moving the clock is enough, as the thread notices the due task by itself. The 30 seconds
    // below are just an upper limit for a slow machine.
    now = At(2024, 1, kMonday, 8, 0);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(
            changed.wait_for(lock, std::chrono::seconds(30), [&] { return performed == 1; }));
    }
    now = At(2024, 1, kMonday, 8, 1);
    {
        std::unique_lock lock(mutex);
        // Stop must come while the question is open, so the test first waits until Confirm has
        // been entered.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return asking; }));
    }
    scheduler->Stop();
    // performed is read below without the lock, which relies on the thread having ended by then.
    scheduler.reset();
    EXPECT_EQ(performed, 1); // the stopped question counts as no
}

} // namespace
} // namespace torvik

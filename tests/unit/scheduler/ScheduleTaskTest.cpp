// Task texts, the links between tasks and downloads, and the stock task pairs.

#include "EnglishLanguage.h"
#include "app/LanguageFormats.h"
#include "scheduler/Scheduler.h"

#include <gtest/gtest.h>

namespace torvik {
namespace {

// Checks the texts that describe a task, the links between tasks and download ids, and the stock
// pairs a scheduler switches on and off. Expected texts are built from the same English table the
// describing functions receive, so the cases pin string numbers and spacing, not wording. The link
// checks work on a plain vector of tasks and the stock checks on a scheduler without its thread,
// so no task is run here.
const LanguageTable& En() {
    return test::EnglishLanguage();
}
std::string T(int number) {
    return En().TextWithoutAmpersands(number);
}

TEST(ScheduleTaskText, PeriodShowsInTheLargestWholeUnit) {
    // 120 / 60 gives 2 hours and 2880 / 1440 gives 2 days, but 90 is no whole number of hours and
    // stays 90 minutes.
    struct Case {
        uint32_t Minutes;
        std::string Expected;
    } cases[] = {
        {120, T(435) + " 2 " + T(437)},
        {1440, T(435) + " 1 " + T(436)},
        {90, T(435) + " 90 " + T(509)},
        {2880, T(435) + " 2 " + T(436)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Minutes);
        ScheduleTask task;
        task.Trigger = TaskTrigger::Periodic;
        task.TriggerData[0] = c.Minutes;
        EXPECT_EQ(DescribeTrigger(task, En()), c.Expected);
    }
}

TEST(ScheduleTaskText, ActionsAndTriggersReadAsTheListShowsThem) {
    ScheduleTask hangUpAll;
    hangUpAll.Action = TaskAction::HangUp;
    ScheduleTask hangUpOne = hangUpAll;
    hangUpOne.Text1 = "Modem";
    ScheduleTask weekly;
    weekly.Trigger = TaskTrigger::Weekly;
    // TriggerData is indexed by weekday with Sunday as 0, so 1 and 5 mark Monday and Friday. Their
    // names are strings 428 and 432, which is 427 plus the day.
    weekly.TriggerData[1] = 1;
    weekly.TriggerData[5] = 1;
    ScheduleTask low;
    low.Trigger = TaskTrigger::LowSpeed;
    low.TriggerData = {100, 10};
    EXPECT_EQ(DescribeAction(hangUpAll, En()), T(420) + " " + T(421));
    EXPECT_EQ(DescribeAction(hangUpOne, En()), T(420) + " \"Modem\"");
    EXPECT_EQ(DescribeTrigger(weekly, En()), T(434) + " \"" + T(428) + "\" \"" + T(432) + "\" ");
    EXPECT_EQ(DescribeTrigger(low, En()), FormatText(En(), 442, {100, 10}) + " " + T(509));
    EXPECT_EQ(DescribeLastRun(low, En()), T(444));
}

TEST(ScheduleTaskLinks, FindTaskForDownloadsNeedsTheSameSetInAStartTask) {
    std::vector<ScheduleTask> tasks(3);
    tasks[0].Action = TaskAction::StartListed;
    tasks[0].Ids = {2, 1};
    tasks[1].Action = TaskAction::StartListed;
    tasks[1].Ids = {1, 2, 3};
    tasks[2].Action = TaskAction::StopListed;
    tasks[2].Ids = {1, 2};
    // Order does not count, so {2, 1} matches. The second task holds one id too many, and the
    // third has the right set but stops downloads.
    EXPECT_EQ(FindTaskForDownloads(tasks, {1, 2}), 0);
    EXPECT_EQ(FindTaskForDownloads(tasks, {3}), -1);

    // The last id of a task takes the task with it; one of two keeps it.
    RemoveDownloadFromTasks(tasks, 1);
    // Id 1 leaves {2}, {2, 3} and {2}. Removing 2 then empties the first and last lists, and those
    // tasks go.
    ASSERT_EQ(tasks.size(), 3u);
    RemoveDownloadFromTasks(tasks, 2);
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].Ids, (std::vector<uint32_t>{3}));
    EXPECT_TRUE(IsDownloadScheduled(tasks, 3));
}

TEST(ScheduleTaskStock, SwitchAddsItsPairOnceAndRemovesIt) {
    Scheduler scheduler(Scheduler::Hooks{}, false);
    ScheduleTask other;
    other.Action = TaskAction::StartAll;
    scheduler.AddTask(other);
    for (StockSwitch which : {StockSwitch::ShutDownWhenDone, StockSwitch::HangUpWhenDone}) {
        SCOPED_TRACE(static_cast<int>(which));
        EXPECT_FALSE(scheduler.IsStockSwitchOn(which));
        scheduler.ToggleStockSwitch(which);
        EXPECT_TRUE(scheduler.IsStockSwitchOn(which));
        // The pair is appended behind the unrelated task, which is why it sits at indexes 1 and 2.
        EXPECT_EQ(scheduler.Count(), 3u);
        const std::vector<ScheduleTask> tasks = scheduler.Tasks();
        EXPECT_EQ(tasks[1].Trigger, TaskTrigger::DownloadsStopped);
        EXPECT_EQ(tasks[2].Trigger, TaskTrigger::NoTraffic);
        EXPECT_EQ(tasks[2].TriggerData[0], 30u);
        EXPECT_EQ(tasks[2].Confirmation, 30u);
        EXPECT_EQ(tasks[2].LastRun, kNever);
        scheduler.ToggleStockSwitch(which);
        EXPECT_FALSE(scheduler.IsStockSwitchOn(which));
        EXPECT_EQ(scheduler.Count(), 1u);
    }
}

} // namespace
} // namespace torvik

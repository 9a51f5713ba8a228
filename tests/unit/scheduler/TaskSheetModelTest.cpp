// The task sheet's rules without a window: refusals, and what each page writes.

#include "scheduler/TaskSheetModel.h"

#include <gtest/gtest.h>

namespace torvik {
namespace {

TEST(TaskSheetModel, WhatPageRefusesIncompleteActionsAndKeepsTheTask) {
    struct Case {
        const char* Name;
        WhatFields Fields;
        bool HasEntries;
        int String;
        SheetField Field;
    } cases[] = {
        {"no program", {}, true, 477, SheetField::None},
        {"empty list",
         [] {
             WhatFields f;
             f.Action = TaskAction::StartListed;
             return f;
         }(),
         true, 478, SheetField::None},
        {"zero attempts",
         [] {
             WhatFields f;
             f.Action = TaskAction::DialUp;
             f.Attempts = 0;
             return f;
         }(),
         true, 289, SheetField::Attempts},
        {"no phonebook",
         [] {
             WhatFields f;
             f.Action = TaskAction::HangUp;
             return f;
         }(),
         false, -1, SheetField::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScheduleTask task;
        task.Action = TaskAction::StopAll;
        const SheetRefusal refusal = ApplyWhat(c.Fields, c.HasEntries, task);
        EXPECT_EQ(refusal.String, c.String);
        EXPECT_EQ(refusal.Field, c.Field);
        EXPECT_EQ(task.Action, TaskAction::StopAll);
    }
}

TEST(TaskSheetModel, DialTaskWithoutSpeedCheckStoresNoSpeedAndNoRedials) {
    WhatFields f;
    f.Action = TaskAction::DialUp;
    f.DialEntry = "Modem";
    f.AttemptsChecked = false;
    f.PauseChecked = false;
    f.SpeedChecked = false;
    f.TryAgainChecked = true;
    f.NoMoreThanChecked = true;
    f.NoMoreThan = 0; // not looked at while the speed box is off
    ScheduleTask task;
    ASSERT_FALSE(ApplyWhat(f, true, task).Refused());
    // Try again and no more than are both ticked here, yet the last words stay 0, because the
    // speed box they depend on is off.
    EXPECT_EQ(task.Args, (std::array<uint32_t, 5>{0, kAllOnes, 0, 0, 0}));
    EXPECT_EQ(task.Text1, "Modem");
    // The same task goes through again, so the second call has to replace the words written by the
    // first. SpeedIndex 1 is stored as the speed itself, 33600, not as the index.
    f.SpeedChecked = true;
    f.SpeedIndex = 1;
    f.NoMoreThanChecked = false;
    ASSERT_FALSE(ApplyWhat(f, true, task).Refused());
    EXPECT_EQ(task.Arg(4), 33600u);
    // Args holds five words, so Arg counts from one and this is the last of them. With its box
    // off, the limit becomes kAllOnes and the 0 still in NoMoreThan is ignored.
    EXPECT_EQ(task.Arg(5), kAllOnes);
}

TEST(TaskSheetModel, WhenPageRefusesWeeklyWithoutDaysAndZeroDurations) {
    ScheduleTask task;
    task.Trigger = TaskTrigger::Weekly;
    task.TriggerData = {0, 1, 0, 0, 0, 0, 0};
    // Starting from ShowWhen gives fields that already fit the weekly task, so clearing the days
    // is the only thing left to refuse.
    WhenFields f = ShowWhen(task);
    f.Days = {};
    EXPECT_EQ(ApplyWhen(f, task).String, 515);
    EXPECT_EQ(task.TriggerData[1], 1u); // the former days stay
    WhenFields event;
    event.Kind = WhenKind::Event;
    event.EventIndex = 5; // no traffic
    event.Minutes = 0;
    EXPECT_EQ(ApplyWhen(event, task).String, 289);
    WhenFields period;
    period.Kind = WhenKind::Periodic;
    period.Number = 0;
    // The whole refusal is kept here because the period case also checks its caption number, not
    // just the message.
    const SheetRefusal refusal = ApplyWhen(period, task);
    EXPECT_EQ(refusal.String, 289);
    EXPECT_EQ(refusal.Caption, 136);
}

TEST(TaskSheetModel, PeriodShowsInWholeUnitsOnTheWhenPage) {
    struct Case {
        uint32_t Minutes, Number, Unit;
    } cases[] = {{120, 2, 60}, {1440, 1, 1440}, {90, 90, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Minutes);
        ScheduleTask task;
        task.Trigger = TaskTrigger::Periodic;
        task.TriggerData[0] = c.Minutes;
        const WhenFields f = ShowWhen(task);
        EXPECT_EQ(f.Number, c.Number);
        EXPECT_EQ(f.UnitMinutes, c.Unit);
    }
}

TEST(TaskSheetModel, AdvancedPageMapsTheTwoBoxesToTheConfirmationWord) {
    struct Case {
        bool Confirm, Wait;
        uint32_t Seconds, Expected;
    } cases[] = {{false, true, 9, 0}, {true, false, 9, kAllOnes}, {true, true, 9, 9}};
    for (const Case& c : cases) {
        ScheduleTask task;
        ApplyAdvanced({c.Confirm, c.Wait, c.Seconds}, task);
        EXPECT_EQ(task.Confirmation, c.Expected);
        const AdvancedFields shown = ShowAdvanced(task);
        EXPECT_EQ(shown.Confirm, c.Confirm);
        // Neither 0 nor kAllOnes holds a number of seconds, so the 9 typed in those cases is lost
        // and the page shows 30 instead.
        EXPECT_EQ(shown.Seconds, c.Expected == 9 ? 9u : 30u);
    }
}

} // namespace
} // namespace torvik

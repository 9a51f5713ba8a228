/*
 * Converts between a task's numbered arguments and the fields of the sheet's three pages, in pairs
 * of Show and Apply functions. Show fills the fields that the task doesn't use with defaults, so a
 * page has something to offer when the user picks another action. ApplyWhat and ApplyWhen make
 * their checks before the first write, so a refused page leaves the task as it was. Unticked boxes
 * have no flag in the task: 0 or kAllOnes stands for them, and both halves of a pair must agree on
 * which.
 */
#include "scheduler/TaskSheetModel.h"

#include <algorithm>

namespace torvik {

namespace {

constexpr uint32_t kMaxNumber = 32767;

bool InRange(uint32_t n) {
    return n >= 1 && n <= kMaxNumber;
}

// Used for numbers above the limit as well as for 0.
SheetRefusal Zero(SheetField field, int caption = 123) {
    return {289, caption, field};
}

} // namespace

WhatFields ShowWhat(const ScheduleTask& task, const std::vector<std::string>& entries) {
    WhatFields f;
    f.Action = task.Action;
    // Text1 holds a program, a dial entry or a connection to hang up depending on the action, so
    // each field reads it only under its own action.
    f.Program = task.Action == TaskAction::LaunchProgram ? task.Text1.value_or("") : "";
    f.Arguments = task.Action == TaskAction::LaunchProgram ? task.Text2.value_or("") : "";
    if (HoldsIdList(task.Action))
        f.Ids = task.Ids;
    f.DialEntry = entries.empty() ? "" : entries.front();
    if (task.Action == TaskAction::DialUp) {
        f.DialEntry = task.Text1.value_or(f.DialEntry);
        // An unticked attempts box is stored as kAllOnes, but an unticked pause as 0. The number
        // boxes then show 100 and 5 instead of the stored marker.
        f.AttemptsChecked = task.Arg(2) != kAllOnes;
        f.Attempts = f.AttemptsChecked ? task.Arg(2) : 100;
        f.PauseChecked = task.Arg(3) != 0;
        f.Pause = f.PauseChecked ? task.Arg(3) : 5;
        // A speed outside the table shows as unticked; 33600 gives index 1.
        const auto speed = std::find(std::begin(kLineSpeeds), std::end(kLineSpeeds), task.Arg(4));
        f.SpeedChecked = speed != std::end(kLineSpeeds);
        f.SpeedIndex = f.SpeedChecked ? static_cast<int>(speed - std::begin(kLineSpeeds)) : 0;
        // One argument carries two boxes: 0 leaves both unticked, kAllOnes ticks only the first,
        // and a number such as 3 ticks both and is the limit shown.
        f.TryAgainChecked = task.Arg(5) != 0;
        f.NoMoreThanChecked = task.Arg(5) != 0 && task.Arg(5) != kAllOnes;
        f.NoMoreThan = f.NoMoreThanChecked ? task.Arg(5) : 1;
    }
    if (task.Action == TaskAction::HangUp) {
        // A missing name means all connections, which is also how TaskActions::HangUp reads it.
        f.AllConnections = !task.Text1.has_value();
        f.HangUpEntry = task.Text1.value_or(entries.empty() ? "" : entries.front());
    } else {
        f.HangUpEntry = entries.empty() ? "" : entries.front();
    }
    if (task.Action == TaskAction::ChangeTrafficMode)
        f.TrafficMode = std::min<uint32_t>(task.Arg(1), 2);
    if (task.Action == TaskAction::ShutDown) {
        f.ShutdownKind = std::min<uint32_t>(task.Arg(1), 2);
        f.Force = task.Arg(2) != 0;
    }
    return f;
}

SheetRefusal ApplyWhat(const WhatFields& f, bool hasEntries, ScheduleTask& task) {
    switch (f.Action) {
    case TaskAction::LaunchProgram:
        if (f.Program.empty())
            return {477};
        break;
    case TaskAction::StartListed:
    case TaskAction::StopListed:
        if (f.Ids.empty())
            return {478};
        break;
    case TaskAction::DialUp:
        if (!hasEntries)
            return {-1};
        if (f.AttemptsChecked && !InRange(f.Attempts))
            return Zero(SheetField::Attempts);
        if (f.PauseChecked && !InRange(f.Pause))
            return Zero(SheetField::Pause);
        // The limit is checked only when the three boxes are ticked, the one case in which it is
        // written below; a bad number behind an unticked box doesn't block the page.
        if (f.SpeedChecked && f.TryAgainChecked && f.NoMoreThanChecked && !InRange(f.NoMoreThan))
            return Zero(SheetField::NoMoreThan);
        break;
    case TaskAction::HangUp:
        if (!hasEntries)
            return {-1};
        break;
    default:
        break;
    }
    // Accepted: the old strings and list go, the new arguments come.
    task.Action = f.Action;
    task.Text1.reset();
    task.Text2.reset();
    task.Ids.clear();
    switch (f.Action) {
    case TaskAction::LaunchProgram:
        task.Text1 = f.Program;
        task.Text2 = f.Arguments;
        break;
    case TaskAction::StartListed:
    case TaskAction::StopListed:
        task.Ids = f.Ids;
        break;
    case TaskAction::DialUp:
        task.Text1 = f.DialEntry;
        task.SetArg(2, f.AttemptsChecked ? f.Attempts : kAllOnes);
        task.SetArg(3, f.PauseChecked ? f.Pause : 0);
        // The clamp keeps the index inside the three-entry table.
        task.SetArg(4, f.SpeedChecked ? kLineSpeeds[std::clamp(f.SpeedIndex, 0, 2)] : 0);
        task.SetArg(5, !f.SpeedChecked || !f.TryAgainChecked ? 0
                       : f.NoMoreThanChecked                 ? f.NoMoreThan
                                                             : kAllOnes);
        break;
    case TaskAction::HangUp:
        if (!f.AllConnections)
            task.Text1 = f.HangUpEntry;
        break;
    case TaskAction::ChangeTrafficMode:
        task.SetArg(1, std::min<uint32_t>(f.TrafficMode, 2));
        break;
    case TaskAction::ShutDown:
        task.SetArg(1, std::min<uint32_t>(f.ShutdownKind, 2));
        task.SetArg(2, f.Force ? 1 : 0);
        break;
    default:
        break;
    }
    return {};
}

WhenFields ShowWhen(const ScheduleTask& task) {
    WhenFields f;
    f.Date = task.NextRun;
    f.Time = task.NextRun;
    switch (task.Trigger) {
    case TaskTrigger::Once:
        f.Kind = WhenKind::Once;
        break;
    case TaskTrigger::Weekly:
        f.Kind = WhenKind::Weekly;
        for (size_t d = 0; d < 7; ++d)
            f.Days[d] = task.TriggerData[d] != 0;
        break;
    case TaskTrigger::Periodic: {
        f.Kind = WhenKind::Periodic;
        const PeriodShown shown = ShowPeriod(task.TriggerData[0]);
        f.Number = shown.Number;
        f.UnitMinutes = shown.UnitMinutes;
        break;
    }
    default:
        f.Kind = WhenKind::Event;
        // Event triggers are numbered 3 to 8 and the list rows 0 to 5.
        f.EventIndex = static_cast<int>(task.Trigger) - 3;
        // The minutes sit in slot 1 for LowSpeed, after the speed, but in slot 0 for NoTraffic.
        // ApplyWhen writes the same layout.
        if (task.Trigger == TaskTrigger::LowSpeed) {
            f.LowSpeed = task.TriggerData[0];
            f.Minutes = task.TriggerData[1];
        } else if (task.Trigger == TaskTrigger::NoTraffic) {
            f.Minutes = task.TriggerData[0];
        }
        break;
    }
    return f;
}

SheetRefusal ApplyWhen(const WhenFields& f, ScheduleTask& task) {
    const LocalFields time = ToLocalFields(f.Time);
    switch (f.Kind) {
    case WhenKind::Once: {
        // Joins the day of one picker with the time of the other: 3 May 10:15 and a time of
        // 18:30:00 give 3 May 18:30:00.
        LocalFields date = ToLocalFields(f.Date);
        date.Hour = time.Hour;
        date.Minute = time.Minute;
        date.Second = time.Second;
        date.Milliseconds = 0;
        task.Trigger = TaskTrigger::Once;
        task.TriggerData = {};
        task.NextRun = FromLocalFields(date);
        return {};
    }
    case WhenKind::Weekly:
        // A weekly task without a day would have no day to run on.
        if (std::none_of(f.Days.begin(), f.Days.end(), [](bool d) { return d; }))
            return {515, 123, SheetField::Days};
        task.Trigger = TaskTrigger::Weekly;
        for (size_t d = 0; d < 7; ++d)
            task.TriggerData[d] = f.Days[d] ? 1 : 0;
        task.NextRun = f.Time;
        return {};
    case WhenKind::Periodic: {
        // Multiplied in 64 bits so that a product too large for the 32-bit slot is refused instead
        // of wrapping. The largest number in days, 32767 times 1440, is 47184480 and fits.
        const uint64_t minutes = static_cast<uint64_t>(f.Number) * f.UnitMinutes;
        if (!InRange(f.Number) || minutes > 0xFFFFFFFFull)
            return Zero(SheetField::Period, 136);
        task.Trigger = TaskTrigger::Periodic;
        task.TriggerData = {};
        task.TriggerData[0] = static_cast<uint32_t>(minutes);
        task.NextRun = f.Time;
        return {};
    }
    case WhenKind::Event: {
        // Clamping the row keeps the cast within triggers 3 to 8. NextRun is left alone for
        // events.
        const int index = std::clamp(f.EventIndex, 0, 5);
        const auto trigger = static_cast<TaskTrigger>(3 + index);
        // A duration of 0 would fire on every pass.
        if (IsSpeedTrigger(trigger) && !InRange(f.Minutes))
            return Zero(SheetField::Minutes);
        task.Trigger = trigger;
        task.TriggerData = {};
        if (trigger == TaskTrigger::LowSpeed) {
            task.TriggerData[0] = f.LowSpeed;
            task.TriggerData[1] = f.Minutes;
        } else if (trigger == TaskTrigger::NoTraffic) {
            task.TriggerData[0] = f.Minutes;
        }
        return {};
    }
    }
    return {};
}

AdvancedFields ShowAdvanced(const ScheduleTask& task) {
    AdvancedFields f;
    f.Confirm = task.Confirmation != 0;
    // Confirmation holds 0 for none, kAllOnes for a confirmation without a wait, and otherwise the
    // seconds to wait, so 45 ticks both boxes.
    f.Wait = task.Confirmation != 0 && task.Confirmation != kAllOnes;
    f.Seconds = f.Wait ? task.Confirmation : 30;
    return f;
}

// Out-of-range seconds are clamped, not refused: 0 becomes 1, since a stored 0 would read back as
// no confirmation.
void ApplyAdvanced(const AdvancedFields& f, ScheduleTask& task) {
    if (!f.Confirm)
        task.Confirmation = 0;
    else if (f.Wait)
        task.Confirmation = std::clamp<uint32_t>(f.Seconds, 1, kMaxNumber);
    else
        task.Confirmation = kAllOnes;
}

} // namespace torvik

/*
 * Describes scheduled tasks in the user's language and builds, searches and edits lists of them.
 * The descriptions pick their words by number from the language table, so the numbers here must
 * match its entries. The list functions keep no state and work on the caller's vector; positions
 * they return hold only until that vector changes, which is why removed tasks are reported by key.
 * FindStockPair recognizes what MakeStockPair builds, so the two must change together.
 */
#include "scheduler/ScheduleTask.h"

#include "app/LanguageFormats.h"
#include "app/LanguageTable.h"
#include "app/TextFormats.h"
#include "manager/SchedulerLink.h"

#include <algorithm>

namespace torvik {

// Compares field by field, so a new field counts only once it is added here. An absent text
// differs from an empty one.
bool ScheduleTask::operator==(const ScheduleTask& other) const {
    // The key is bookkeeping of the list, not part of the task.
    return Action == other.Action && Text1 == other.Text1 && Text2 == other.Text2 &&
           Ids == other.Ids && Args == other.Args && Trigger == other.Trigger &&
           TriggerData == other.TriggerData && LastRun == other.LastRun &&
           NextRun == other.NextRun && Enabled == other.Enabled &&
           Confirmation == other.Confirmation;
}

// DescribeNextRun shows a time for these same triggers; a new timed trigger belongs in both.
bool IsTimedTrigger(TaskTrigger trigger) {
    return trigger == TaskTrigger::Once || trigger == TaskTrigger::Weekly ||
           trigger == TaskTrigger::Periodic;
}

bool IsSpeedTrigger(TaskTrigger trigger) {
    return trigger == TaskTrigger::LowSpeed || trigger == TaskTrigger::NoTraffic;
}

bool HoldsIdList(TaskAction action) {
    return action == TaskAction::StartListed || action == TaskAction::StopListed;
}

namespace {

std::string ModeName(uint32_t mode, const LanguageTable& language) {
    // Modes above 2 share the last name: mode 5 gives text 8. Limiting before the cast keeps huge
    // values from turning negative.
    return language.TextWithoutAmpersands(6 + static_cast<int>(std::min<uint32_t>(mode, 2)));
}

std::string DateAndTime(FileTime time, const std::string& locale) {
    return FormatDateTime(time, false, locale);
}

} // namespace

std::string DescribeAction(const ScheduleTask& task, const LanguageTable& language) {
    const auto text = [&](int number) { return language.TextWithoutAmpersands(number); };
    switch (task.Action) {
    case TaskAction::LaunchProgram:
        return text(235) + " " + task.Text1.value_or("");
    case TaskAction::StartListed:
        return text(45);
    case TaskAction::StopListed:
        return text(46);
    case TaskAction::StartAll:
        return text(79);
    case TaskAction::StopAll:
        return text(80);
    case TaskAction::DialUp:
        return text(24) + " " + task.Text1.value_or("");
    case TaskAction::HangUp:
        // Only an absent name takes this branch; a present but empty one is shown as a pair of
        // quotes.
        if (!task.Text1)
            return text(420) + " " + text(421);
        return text(420) + " \"" + *task.Text1 + "\"";
    case TaskAction::ChangeTrafficMode:
        return text(422) + " " + ModeName(task.Arg(1), language);
    case TaskAction::ExitProgram:
        return text(12);
    case TaskAction::ShutDown:
        // Texts 423 to 425, with larger arguments held at the last: 7 gives 425.
        return text(423 + static_cast<int>(std::min<uint32_t>(task.Arg(1), 2)));
    }
    return {};
}

// Picks the largest unit that divides evenly: 2880 gives 2 of 1440, 120 gives 2 of 60, 90 stays 90
// of 1. Zero is ruled out first because it divides by everything and would show as 0 days.
PeriodShown ShowPeriod(uint32_t minutes) {
    if (minutes != 0 && minutes % 1440 == 0)
        return {minutes / 1440, 1440};
    if (minutes != 0 && minutes % 60 == 0)
        return {minutes / 60, 60};
    return {minutes, 1};
}

std::string DescribeTrigger(const ScheduleTask& task, const LanguageTable& language) {
    const auto text = [&](int number) { return language.TextWithoutAmpersands(number); };
    switch (task.Trigger) {
    case TaskTrigger::Once:
        return text(426);
    case TaskTrigger::Weekly: {
        std::string out = text(434) + " ";
        // Entry 0 stands for text 427 and entry 6 for text 433. Each chosen day adds a quoted name
        // and a space, so the result ends with a space.
        for (int day = 0; day < 7; ++day)
            if (task.TriggerData[day])
                out += "\"" + text(427 + day) + "\" ";
        return out;
    }
    case TaskTrigger::Periodic: {
        const PeriodShown shown = ShowPeriod(task.TriggerData[0]);
        const int unit = shown.UnitMinutes == 1440 ? 436 : shown.UnitMinutes == 60 ? 437 : 509;
        return text(435) + " " + FormatString("%d %s", {shown.Number, text(unit)});
    }
    case TaskTrigger::ProgramStart:
    case TaskTrigger::DialUpConnected:
    case TaskTrigger::DialUpFailed:
    case TaskTrigger::DownloadsStopped:
        // Tied to the enum's numeric values: 3 gives text 438, 4 gives 439. Reordering the enum
        // would change the words shown.
        return text(438 + static_cast<int>(task.Trigger) - 3);
    case TaskTrigger::LowSpeed:
        return FormatString(
            "%s %s",
            {FormatText(language, 442, {task.TriggerData[0], task.TriggerData[1]}), text(509)});
    case TaskTrigger::NoTraffic:
        return FormatString("%s %d %s", {text(443), task.TriggerData[0], text(509)});
    }
    return {};
}

std::string DescribeNextRun(const ScheduleTask& task, FileTime now, const LanguageTable& language,
                            const std::string& locale) {
    switch (task.Trigger) {
    case TaskTrigger::Once:
        // A one-time task whose time has passed gets the same text as one that never ran; at the
        // exact time the date is still shown.
        if (now > task.NextRun)
            return language.TextWithoutAmpersands(444);
        return DateAndTime(task.NextRun, locale);
    case TaskTrigger::Weekly:
    case TaskTrigger::Periodic:
        return DateAndTime(task.NextRun, locale);
    default:
        return {};
    }
}

std::string DescribeLastRun(const ScheduleTask& task, const LanguageTable& language,
                            const std::string& locale) {
    if (task.LastRun == kNever)
        return language.TextWithoutAmpersands(444);
    return DateAndTime(task.LastRun, locale);
}

ScheduleTask NewTaskTemplate(FileTime now) {
    ScheduleTask task;
    // Present but empty, not absent; for HangUp the difference decides between a named connection
    // and all of them.
    task.Text1 = std::string();
    task.Text2 = std::string();
    task.NextRun = NextHourStart(now);
    LocalFields fields = ToLocalFields(task.NextRun);
    fields.Second = 0;
    fields.Milliseconds = 0;
    task.NextRun = FromLocalFields(fields);
    return task;
}

ScheduleTask NewStartTask(const std::vector<uint32_t>& ids, FileTime now) {
    ScheduleTask task = NewTaskTemplate(now);
    task.Action = TaskAction::StartListed;
    task.Text1.reset();
    task.Text2.reset();
    task.Ids = ids;
    return task;
}

// Searches from the end, so the last matching task wins; -1 means none. Equal sizes plus every id
// found make the order irrelevant: {3, 5} matches {5, 3}. This needs ids without duplicates.
long FindTaskForDownloads(const std::vector<ScheduleTask>& tasks,
                          const std::vector<uint32_t>& ids) {
    for (long i = static_cast<long>(tasks.size()) - 1; i >= 0; --i) {
        const ScheduleTask& task = tasks[static_cast<size_t>(i)];
        if (task.Action != TaskAction::StartListed || task.Ids.size() != ids.size())
            continue;
        const bool all = std::all_of(ids.begin(), ids.end(), [&](uint32_t id) {
            return std::find(task.Ids.begin(), task.Ids.end(), id) != task.Ids.end();
        });
        if (all)
            return i;
    }
    return -1;
}

std::vector<uint64_t> RemoveDownloadFromTasks(std::vector<ScheduleTask>& tasks, uint32_t id) {
    std::vector<uint64_t> removed;
    // Runs backwards so that erasing a task does not shift those still to be visited. The keys
    // therefore come out last task first.
    for (size_t i = tasks.size(); i-- > 0;) {
        ScheduleTask& task = tasks[i];
        if (!HoldsIdList(task.Action))
            continue;
        const auto it = std::find(task.Ids.begin(), task.Ids.end(), id);
        if (it == task.Ids.end())
            continue;
        task.Ids.erase(it);
        if (task.Ids.empty()) {
            // The key is read before the erase, which ends the life of what task refers to. Only a
            // list emptied here removes its task; one that was already empty stays.
            removed.push_back(task.Key);
            tasks.erase(tasks.begin() + static_cast<long>(i));
        }
    }
    return removed;
}

bool IsDownloadScheduled(const std::vector<ScheduleTask>& tasks, uint32_t id) {
    return std::any_of(tasks.begin(), tasks.end(), [id](const ScheduleTask& task) {
        // Start tasks only: a download listed just in a stop task does not count as scheduled.
        return task.Action == TaskAction::StartListed &&
               std::find(task.Ids.begin(), task.Ids.end(), id) != task.Ids.end();
    });
}

namespace {

TaskAction SwitchAction(StockSwitch which) {
    return which == StockSwitch::HangUpWhenDone ? TaskAction::HangUp : TaskAction::ShutDown;
}

// HangUp's "Arg1 = 0" is the task without an entry name: every connection.
bool IsStockArgument(const ScheduleTask& task) {
    if (task.Action == TaskAction::HangUp)
        return !task.Text1.has_value();
    return task.Arg(1) == 0;
}

} // namespace

// Returns two positions in list order or none: matches at 1, 4 and 6 give {1, 4}, a single match
// gives nothing. Confirmation is not compared, so a pair with a changed value is still found.
std::vector<size_t> FindStockPair(const std::vector<ScheduleTask>& tasks, StockSwitch which) {
    std::vector<size_t> found;
    for (size_t i = 0; i < tasks.size() && found.size() < 2; ++i) {
        const ScheduleTask& task = tasks[i];
        if (task.Enabled != 1 || task.Action != SwitchAction(which) || !IsStockArgument(task))
            continue;
        const bool trigger = task.Trigger == TaskTrigger::DownloadsStopped ||
                             (task.Trigger == TaskTrigger::NoTraffic && task.TriggerData[0] == 30);
        if (trigger)
            found.push_back(i);
    }
    if (found.size() < 2)
        found.clear();
    return found;
}

// Both tasks share everything but the trigger. Text1 must stay unset, or IsStockArgument would not
// accept the HangUp pair.
std::array<ScheduleTask, 2> MakeStockPair(StockSwitch which) {
    ScheduleTask task;
    task.Action = SwitchAction(which);
    task.Enabled = 1;
    task.Confirmation = 30;
    task.NextRun = 0;
    std::array<ScheduleTask, 2> pair{task, task};
    pair[0].Trigger = TaskTrigger::DownloadsStopped;
    pair[1].Trigger = TaskTrigger::NoTraffic;
    // Must equal the 30 that FindStockPair looks for, or the pair would not be found again.
    pair[1].TriggerData[0] = 30;
    return pair;
}

} // namespace torvik

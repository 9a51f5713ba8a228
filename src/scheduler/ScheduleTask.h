#pragma once
// ScheduleTask: one scheduled task — what the program does (its action with up to five
// arguments), when (its trigger with the trigger words), whether it is enabled and whether the
// user is asked first — with the texts that show a task in the task list, the rules that tie
// tasks to downloads and the two stock task pairs of the main window's switches.
//
// A task is a plain value: the scheduler keeps its list under its lock and hands copies to
// everybody else. Key is not stored; it tells the scheduler's list entries apart so that a copy
// can find its original again after the list changed.
//
// Thread contract: plain values and pure functions, any thread.

#include "common/FileTime.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace torvik {

class LanguageTable;

enum class TaskAction : uint32_t {
    LaunchProgram = 0,
    StartListed = 1,
    StopListed = 2,
    StartAll = 3,
    StopAll = 4,
    DialUp = 5,
    HangUp = 6,
    ChangeTrafficMode = 7,
    ExitProgram = 8,
    ShutDown = 9,
};
constexpr uint32_t kTaskActionCount = 10;

enum class TaskTrigger : uint32_t {
    Once = 0,
    Weekly = 1,
    Periodic = 2,
    ProgramStart = 3,
    DialUpConnected = 4,
    DialUpFailed = 5,
    DownloadsStopped = 6,
    LowSpeed = 7,
    NoTraffic = 8,
};
constexpr uint32_t kTaskTriggerCount = 9;

enum class ShutdownKind : uint32_t { PowerOff = 0, Reboot = 1, LogOff = 2 };

// "Unlimited" in the dial arguments, "ask and wait" in Confirmation.
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
constexpr uint64_t kFileTimeTicksPerDay = 24ull * 60 * kFileTimeTicksPerMinute;

struct ScheduleTask {
    TaskAction Action = TaskAction::LaunchProgram;
    // Arg1 and Arg2 as strings (LaunchProgram: program and arguments; DialUp and HangUp: the
    // entry name in Text1, none = every connection for HangUp).
    std::optional<std::string> Text1;
    std::optional<std::string> Text2;
    // Arg1 of StartListed and StopListed.
    std::vector<uint32_t> Ids;
    // The numeric words of Arg1..Arg5; a word that holds a string or the list is a placeholder.
    std::array<uint32_t, 5> Args{};
    TaskTrigger Trigger = TaskTrigger::Once;
    std::array<uint32_t, 7> TriggerData{};
    FileTime LastRun = kNever;
    FileTime NextRun = 0;
    uint32_t Enabled = 1;
    uint32_t Confirmation = 0;

    uint64_t Key = 0; // the scheduler's own tag; never stored

    bool operator==(const ScheduleTask& other) const;

    [[nodiscard]] uint32_t Arg(int number) const { return Args[number - 1]; } // 1..5
    void SetArg(int number, uint32_t value) { Args[number - 1] = value; }
};

[[nodiscard]] bool IsTimedTrigger(TaskTrigger trigger);
[[nodiscard]] bool IsSpeedTrigger(TaskTrigger trigger);
[[nodiscard]] bool HoldsIdList(TaskAction action);

// The task list's four columns.
[[nodiscard]] std::string DescribeAction(const ScheduleTask& task, const LanguageTable& language);
[[nodiscard]] std::string DescribeTrigger(const ScheduleTask& task, const LanguageTable& language);
[[nodiscard]] std::string DescribeNextRun(const ScheduleTask& task, FileTime now,
                                          const LanguageTable& language,
                                          const std::string& locale = "");
[[nodiscard]] std::string DescribeLastRun(const ScheduleTask& task, const LanguageTable& language,
                                          const std::string& locale = "");

// A period in minutes as the task list and the when page show it: (number, unit string).
struct PeriodShown {
    uint32_t Number = 0;
    uint32_t UnitMinutes = 1; // 1, 60 or 1440
};
[[nodiscard]] PeriodShown ShowPeriod(uint32_t minutes);

// The task a new task sheet starts from: launch a program, once, at the next full hour.
[[nodiscard]] ScheduleTask NewTaskTemplate(FileTime now);
// The start task of downloads scheduled from the download list.
[[nodiscard]] ScheduleTask NewStartTask(const std::vector<uint32_t>& ids, FileTime now);

// Index of the last start task that lists exactly these ids (in any order), or -1.
[[nodiscard]] long FindTaskForDownloads(const std::vector<ScheduleTask>& tasks,
                                        const std::vector<uint32_t>& ids);
// Drops id from every start and stop task; tasks left with no id go. The keys of the tasks
// removed.
std::vector<uint64_t> RemoveDownloadFromTasks(std::vector<ScheduleTask>& tasks, uint32_t id);
[[nodiscard]] bool IsDownloadScheduled(const std::vector<ScheduleTask>& tasks, uint32_t id);

// The stock pairs of the "hang up when done" and "shut down when done" switches.
enum class StockSwitch { HangUpWhenDone, ShutDownWhenDone };
// Indexes of the first two tasks that make the switch's pair; fewer than two: the switch is off.
[[nodiscard]] std::vector<size_t> FindStockPair(const std::vector<ScheduleTask>& tasks,
                                                StockSwitch which);
// The two tasks switching on appends.
[[nodiscard]] std::array<ScheduleTask, 2> MakeStockPair(StockSwitch which);

} // namespace torvik

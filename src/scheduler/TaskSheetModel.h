#pragma once
// The rules of the task sheet, without any window: what each page shows for a task and what it
// writes back, with the refusals (a language string and, for the number boxes, which box).
// The sheet's pages show these fields and report what the user changed; the sheet applies the
// pages in order and stays open at the first refusal. The sheet edits a copy of the task; the
// Scheduler view commits it to the scheduler under its lock.
//
// Thread contract: plain values and functions, any thread.

#include "scheduler/ScheduleTask.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace torvik {

// The what page.
struct WhatFields {
    TaskAction Action = TaskAction::LaunchProgram;
    std::string Program;
    std::string Arguments;
    std::vector<uint32_t> Ids; // the upper list, in row order
    // Dial-up.
    std::string DialEntry;
    bool AttemptsChecked = true;
    uint32_t Attempts = 100;
    bool PauseChecked = true;
    uint32_t Pause = 5;
    bool SpeedChecked = false;
    int SpeedIndex = 0; // 28800, 33600, 56000
    bool TryAgainChecked = false;
    bool NoMoreThanChecked = false;
    uint32_t NoMoreThan = 1;
    // Hang-up.
    bool AllConnections = true;
    std::string HangUpEntry;
    uint32_t TrafficMode = 0;
    uint32_t ShutdownKind = 0;
    bool Force = false;
};

enum class SheetField { None, Attempts, Pause, NoMoreThan, Period, Minutes, Days };

struct SheetRefusal {
    int String = 0; // 0: accepted
    int Caption = 123;
    SheetField Field = SheetField::None;
    [[nodiscard]] bool Refused() const { return String != 0; }
};

constexpr uint32_t kLineSpeeds[3] = {28800, 33600, 56000};

// The page's fields for a task; wasDial tells whether the task was a dial task before.
[[nodiscard]] WhatFields ShowWhat(const ScheduleTask& task,
                                  const std::vector<std::string>& entries);
// hasEntries: the phonebook is not empty (dial and hang-up refuse silently otherwise: String -1).
[[nodiscard]] SheetRefusal ApplyWhat(const WhatFields& fields, bool hasEntries, ScheduleTask& task);

// The when page.
enum class WhenKind { Once, Weekly, Periodic, Event };
struct WhenFields {
    WhenKind Kind = WhenKind::Once;
    FileTime Date = 0; // the date picker (its date counts)
    FileTime Time = 0; // the time picker (hour, minute, second)
    std::array<bool, 7> Days{};
    uint32_t Number = 1;
    uint32_t UnitMinutes = 1; // 1, 60, 1440
    int EventIndex = 0;       // triggers 3..8
    uint32_t Minutes = 10;
    uint32_t LowSpeed = 100;
};

[[nodiscard]] WhenFields ShowWhen(const ScheduleTask& task);
[[nodiscard]] SheetRefusal ApplyWhen(const WhenFields& fields, ScheduleTask& task);

struct AdvancedFields {
    bool Confirm = false;
    bool Wait = false;
    uint32_t Seconds = 30;
};

[[nodiscard]] AdvancedFields ShowAdvanced(const ScheduleTask& task);
void ApplyAdvanced(const AdvancedFields& fields, ScheduleTask& task);

} // namespace torvik

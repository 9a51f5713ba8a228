#pragma once
// "schedules.sav": the task list and the scheduler's log in one binary file — a task block (a
// count, then per task an 80-byte record and its strings or download ids) and a log block (a
// count, then per line a 24-byte record and its text). Integers are 32-bit little-endian,
// times two 32-bit halves, low first. Written whole, atomically; a file that breaks off keeps
// what was read before the break, and its bytes are copied to "schedules.sav.damaged" before
// the next save can overwrite them.
//
// Thread contract: plain functions, any thread; the Scheduler view calls them.

#include "manager/DownloadEntry.h"
#include "scheduler/ScheduleTask.h"

#include <string>
#include <string_view>
#include <vector>

namespace torvik {

constexpr size_t kTaskRecordBytes = 80;
constexpr size_t kLogLineRecordBytes = 24;

[[nodiscard]] std::string SerializeSchedules(const std::vector<ScheduleTask>& tasks,
                                             const std::vector<LogRecord>& log);

struct SchedulesContent {
    std::vector<ScheduleTask> Tasks; // each with CatchUp applied
    std::vector<LogRecord> Log;
    bool TasksOk = false; // the task block read completely
    bool LogOk = false;   // the log block read completely (false also when tasks failed)
};

// Reads what the bytes hold; now is the time CatchUp is applied with.
[[nodiscard]] SchedulesContent ParseSchedules(std::string_view data, FileTime now);

struct SchedulesLoadResult {
    bool Exists = false; // false: no file, nothing read, nothing to say
    SchedulesContent Content;
    // 0 when everything read; 415 for the task block (or an unreadable file), 416 for the log.
    int MessageString = 0;
    bool DamagedCopyKept = false;
};

[[nodiscard]] SchedulesLoadResult LoadSchedules(const std::string& path, FileTime now);
// False when the file could not be written (message 417); the old file is then untouched.
[[nodiscard]] bool SaveSchedules(const std::string& path, const std::vector<ScheduleTask>& tasks,
                                 const std::vector<LogRecord>& log);

} // namespace torvik

// Feeds arbitrary bytes to the "schedules.sav" reader. It must never crash or read out of
// bounds; every task it keeps must have an action and a trigger of the tables, strings within
// the file's limit and an id list only where the action holds one; and what it read must write
// back to a file that reads completely as the same tasks and log lines, whose bytes a second
// round leaves as they are.

#include "common/SavedString.h"
#include "scheduler/SchedulesFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

// A fixed "now" (2026-05-04 10:30 local) so that catching up is the same in every run.
constexpr torvik::FileTime kNow = 134223642000000000ull;

bool Fits(const std::optional<std::string>& text) {
    return !text || text->size() <= torvik::kMaxSavedStringLength;
}

bool IsValidTask(const torvik::ScheduleTask& task) {
    return static_cast<uint32_t>(task.Action) < torvik::kTaskActionCount &&
           static_cast<uint32_t>(task.Trigger) < torvik::kTaskTriggerCount && Fits(task.Text1) &&
           Fits(task.Text2) && (task.Ids.empty() || torvik::HoldsIdList(task.Action));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const torvik::SchedulesContent read = torvik::ParseSchedules(bytes, kNow);
    if (read.LogOk && !read.TasksOk)
        std::abort();
    for (const torvik::ScheduleTask& task : read.Tasks)
        if (!IsValidTask(task))
            std::abort();
    for (const torvik::LogRecord& line : read.Log)
        if (line.Text.size() > torvik::kMaxSavedStringLength)
            std::abort();
    const std::string written = torvik::SerializeSchedules(read.Tasks, read.Log);
    const torvik::SchedulesContent again = torvik::ParseSchedules(written, kNow);
    if (!again.TasksOk || !again.LogOk || again.Tasks.size() != read.Tasks.size() ||
        again.Log != read.Log)
        std::abort();
    // The writer may fill in what the reader left out (a launch task's missing program), so
    // the tasks compare by their bytes after one round.
    if (torvik::SerializeSchedules(again.Tasks, again.Log) != written)
        std::abort();
    return 0;
}

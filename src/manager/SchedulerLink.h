#pragma once
// SchedulerLink: what the download manager needs of the scheduler, which is built above it and
// fills this interface in: dropping a download from the tasks that list it, whether a download
// is listed by a start task, the event "no download runs any more", and adding the start task
// of downloads that the new-download dialogs scheduled.
//
// ScheduledStart is the scheduled start such a dialog edits: when the task runs and whether the
// user is asked first. Handed over, it becomes a task that starts exactly the downloads just
// added, in the order added.
//
// Thread contract: the manager calls the link on the user-interface thread, on its background
// thread and on the downloads' threads, never while holding one of its locks; an
// implementation guards its task list with its own lock and posts what touches a window.

#include "common/FileTime.h"

#include <array>
#include <cstdint>
#include <vector>

namespace torvik {

// Trigger code of a task that runs once at NextRun.
constexpr uint32_t kScheduledStartOnce = 0;

struct ScheduledStart {
    uint32_t Trigger = kScheduledStartOnce; // the scheduler's trigger code
    std::array<uint32_t, 7> TriggerData{};  // its data, by trigger
    FileTime LastRun = kNever;
    FileTime NextRun = 0;      // local time
    uint32_t Confirmation = 0; // 0: start without asking

    bool operator==(const ScheduledStart&) const = default;
};

// When a new download's scheduled start runs by default: minute 0 of the next hour, seconds and
// milliseconds kept (from 23:00 on, hour 0 of the next day).
[[nodiscard]] FileTime NextHourStart(FileTime now);
[[nodiscard]] ScheduledStart DefaultScheduledStart(FileTime now);

class SchedulerLink {
  public:
    virtual ~SchedulerLink() = default;
    // Drops the id from every start and stop task; a task left without downloads goes.
    virtual void RemoveDownloadFromTasks(uint32_t id) = 0;
    // True when a start task, enabled or not, lists the download.
    [[nodiscard]] virtual bool IsDownloadScheduled(uint32_t id) = 0;
    // No download runs any more: the event of the tasks triggered by the end of all downloads.
    virtual void OnDownloadsStopped() = 0;
    // Adds a task that starts the downloads of ids (in this order) as start says.
    virtual void AddStartTask(const ScheduledStart& start, const std::vector<uint32_t>& ids) = 0;
};

} // namespace torvik

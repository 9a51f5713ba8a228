/*
 * Passes download events on to the scheduler: a removed download leaves its tasks, stopped
 * downloads become a posted event, and a scheduled start becomes a StartListed task.
 */
#include "scheduler/SchedulerTaskLink.h"

#include "scheduler/Scheduler.h"

namespace torvik {

void SchedulerTaskLink::RemoveDownloadFromTasks(uint32_t id) {
    scheduler_.RemoveDownloadFromTasks(id);
    if (tasksChanged_)
        tasksChanged_();
}

bool SchedulerTaskLink::IsDownloadScheduled(uint32_t id) {
    return scheduler_.IsDownloadScheduled(id);
}

void SchedulerTaskLink::OnDownloadsStopped() {
    // Once closing_ is set the event is dropped, so no task starts from it.
    if (!closing_.load())
        scheduler_.PostEvent(SchedulerEvent::DownloadsStopped);
}

void SchedulerTaskLink::AddStartTask(const ScheduledStart& start,
                                     const std::vector<uint32_t>& ids) {
    if (ids.empty())
        return;
    ScheduleTask task;
    task.Action = TaskAction::StartListed;
    task.Ids = ids;
    // Trigger numbers up to 8 are kept; 9 and above become Once.
    task.Trigger = start.Trigger < kTaskTriggerCount ? static_cast<TaskTrigger>(start.Trigger)
                                                     : TaskTrigger::Once;
    task.TriggerData = start.TriggerData;
    task.NextRun = start.NextRun;
    task.Confirmation = start.Confirmation;
    scheduler_.AddNewTask(std::move(task));
    if (tasksChanged_)
        tasksChanged_();
}

} // namespace torvik

#pragma once
// SchedulerTaskLink: the download manager's SchedulerLink filled in by the scheduler. Removed
// and finished downloads leave the tasks, "is this download scheduled" reads the tasks, the end
// of all downloads becomes the DownloadsStopped event on the scheduler's thread, and a
// scheduled start of new downloads becomes their start task.
//
// Owner: the Scheduler view, which installs it into the manager; the scheduler outlives it.
// Thread contract: any thread (the scheduler's lock guards every step); TasksChanged is called
// on the caller's thread after a change, with no lock held.

#include "manager/SchedulerLink.h"

#include <atomic>
#include <functional>

namespace torvik {

class Scheduler;

class SchedulerTaskLink final : public SchedulerLink {
  public:
    SchedulerTaskLink(Scheduler& scheduler, std::function<void()> tasksChanged)
        : scheduler_(scheduler), tasksChanged_(std::move(tasksChanged)) {}

    void RemoveDownloadFromTasks(uint32_t id) override;
    bool IsDownloadScheduled(uint32_t id) override;
    void OnDownloadsStopped() override;
    void AddStartTask(const ScheduledStart& start, const std::vector<uint32_t>& ids) override;

    // While the program closes, the end of the downloads is no event.
    void SetClosing(bool closing) { closing_ = closing; }

  private:
    Scheduler& scheduler_;
    std::function<void()> tasksChanged_;
    std::atomic<bool> closing_{false};
};

} // namespace torvik

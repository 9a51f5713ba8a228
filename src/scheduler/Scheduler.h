#pragma once
// Scheduler: keeps the ordered task list, decides when each task runs, asks for confirmation
// where a task wants it and hands the task to its action. A background thread makes a pass
// about once a second (timed tasks, then speed triggers); event triggers fire when another
// part of the program delivers an event (OnEvent). Every run and action result becomes a line
// of the scheduler's log through the log callback.
//
// Owner: the Scheduler view (one scheduler per program). The hooks are set before the first
// task is added and outlive the scheduler.
//
// Threads: the user-interface thread adds, edits, enables, disables and removes tasks; the
// scheduler's thread runs the passes; OnEvent runs on the sender's thread. The task list is
// guarded by one lock, taken only for short steps: a task is run as a copy, with no lock held
// while the confirmation is asked, the action works or a hook is called, and what the action
// changed in its copy (dropped download ids) is written back under the lock afterwards.
// The clock is a hook, so tests set the time.

#include "scheduler/ScheduleTask.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace torvik {

enum class ScheduleLogKind : uint32_t { Success = 0, Failure = 1, Progress = 2 };

enum class SchedulerEvent : uint32_t {
    ProgramStart = 0,
    DialUpConnected = 1,
    DialUpFailed = 2,
    DownloadsStopped = 3,
};

// The time rules, on a task and the current local time.
// Seconds do not count; a task that ran at this NextRun is not due again.
[[nodiscard]] bool IsDue(const ScheduleTask& task, FileTime now);
// The next run after a run (Weekly: the next chosen day after now's day; Periodic: one period
// later). A Weekly task with no chosen day is disabled instead of searched for ever.
void AdvanceNextRun(ScheduleTask& task, FileTime now);
// The first run of a new or re-timed task: today at the chosen time of day, or the next day
// (Weekly: the next chosen day) when that is not later than now.
void FirstRun(ScheduleTask& task, FileTime now);
// A Weekly or Periodic task whose NextRun lies in the past and has not run moves to its next
// run after now; missed runs are not made up.
void CatchUp(ScheduleTask& task, FileTime now);

class Scheduler {
  public:
    struct Hooks {
        // The current local time; empty: the system's.
        std::function<FileTime()> Clock;
        // (text, kind): one line of the scheduler's log; any thread.
        std::function<void(const std::string&, ScheduleLogKind)> Log;
        // (task key, flag): the task's row must be redrawn (flag 1 before a confirmation is
        // asked, 0 after it); any thread.
        std::function<void(uint64_t, int)> TaskChanged;
        // (text, count-down): asks whether the task may run; true for yes. Blocks the
        // calling thread; stopping tells it to give up (answering no).
        std::function<bool(const std::string&, uint32_t, const std::atomic<bool>& stopping)>
            Confirm;
        // Performs the task's action on the copy it is given (dropped ids are written back).
        std::function<void(ScheduleTask&)> Perform;
        // The 451 message of an exit or shut-down task bound to the program start.
        std::function<void(const std::string&)> Warn;
        // Whether a download runs; SpeedBelowFor(threshold, seconds) of the manager.
        std::function<bool()> AnyDownloadRunning;
        std::function<bool(uint32_t, uint32_t)> SpeedBelowFor;
        // Texts of the log lines and the confirmation (DescribeAction); may be null in tests
        // that never ask.
        const LanguageTable* Language = nullptr;
    };

    // startThread false: no background thread; tests make the passes themselves.
    explicit Scheduler(Hooks hooks, bool startThread = true);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Ends the thread after its current pass (waiting for an open confirmation or a running
    // action of that pass); a confirmation in progress is answered no.
    void Stop();

    // Appends a copy with LastRun = Never; its key.
    uint64_t AddTask(ScheduleTask task);
    // What the view adds from a sheet: FirstRun, enabled, then AddTask.
    uint64_t AddNewTask(ScheduleTask task);
    bool RemoveTask(uint64_t key);
    // Replaces the stored task by an edited copy (same key); with timingChanged FirstRun first.
    bool UpdateTask(const ScheduleTask& task, bool timingChanged);
    void EnableTask(uint64_t key);
    void DisableTask(uint64_t key);
    // Replaces the whole list (loading); each task gets a new key.
    void ReplaceTasks(std::vector<ScheduleTask> tasks);

    [[nodiscard]] std::vector<ScheduleTask> Tasks() const;
    [[nodiscard]] std::optional<ScheduleTask> TaskByKey(uint64_t key) const;
    [[nodiscard]] size_t Count() const;

    // The links to downloads and the stock switches, as one locked step each.
    void RemoveDownloadFromTasks(uint32_t id);
    [[nodiscard]] bool IsDownloadScheduled(uint32_t id) const;
    [[nodiscard]] std::optional<ScheduleTask>
    FindTaskForDownloads(const std::vector<uint32_t>& ids) const;
    [[nodiscard]] bool IsStockSwitchOn(StockSwitch which) const;
    void ToggleStockSwitch(StockSwitch which);

    // One pass of the thread, and its two halves.
    void Pass();
    void CheckTimedTasks();
    void CheckSpeedTriggers();
    void OnEvent(SchedulerEvent event);
    // Hands the event to the scheduler's thread (or the next Pass without one), so that a
    // sender's thread is never held by a confirmation or an action.
    void PostEvent(SchedulerEvent event);
    // Runs the task now (a disabled task does nothing).
    void RunTask(uint64_t key);

    // The time of the last pass (now of Part of the rules), and the clock's time.
    [[nodiscard]] FileTime Now() const { return now_.load(); }
    [[nodiscard]] FileTime ClockNow() const;
    // Number of passes made, so tests can wait for the thread.
    [[nodiscard]] uint64_t PassCount() const { return passes_.load(); }

    void Log(const std::string& text, ScheduleLogKind kind) const;
    [[nodiscard]] const LanguageTable* Language() const { return hooks_.Language; }

  private:
    void ThreadMain();
    void RunDeferred(const std::vector<uint64_t>& deferred);
    ScheduleTask* Find(uint64_t key); // under lock_
    const ScheduleTask* Find(uint64_t key) const;
    void Changed(uint64_t key, int flag) const;

    Hooks hooks_;
    mutable std::mutex lock_;
    std::vector<ScheduleTask> tasks_; // guarded by lock_
    uint64_t nextKey_ = 1;            // guarded by lock_
    std::atomic<FileTime> now_{0};
    std::atomic<uint64_t> passes_{0};
    std::atomic<bool> stopping_{false};
    std::mutex stopMutex_;
    std::condition_variable stopCv_;
    std::vector<SchedulerEvent> posted_; // guarded by stopMutex_
    std::thread thread_;
};

} // namespace torvik

/*
 * Decides when tasks run and carries the runs out by key. A pass delivers posted events, then
 * looks for due timed tasks, then for speed triggers; each of these picks its tasks under lock_,
 * releases it and hands the keys to RunTask, which books the run, asks if needed and performs a
 * copy. Shut-down and exit tasks go last in their group. lock_ guards the task list, stopMutex_
 * the posted events and the pause between passes; neither is held while a hook asks or acts.
 */
#include "scheduler/Scheduler.h"

#include "app/LanguageFormats.h"
#include "app/LanguageTable.h"

#include <algorithm>
#include <chrono>
#include <deque>

namespace torvik {

namespace {

bool SameMinute(FileTime a, FileTime b) {
    const LocalFields x = ToLocalFields(a);
    const LocalFields y = ToLocalFields(b);
    return x.Year == y.Year && x.Month == y.Month && x.Day == y.Day && x.Hour == y.Hour &&
           x.Minute == y.Minute;
}

// Today's date (of now) at the time of day of time, with now's milliseconds.
FileTime TodayAt(FileTime time, FileTime now) {
    const LocalFields at = ToLocalFields(time);
    LocalFields today = ToLocalFields(now);
    today.Hour = at.Hour;
    today.Minute = at.Minute;
    today.Second = at.Second;
    return FromLocalFields(today);
}

bool AnyDayChosen(const ScheduleTask& task) {
    return std::any_of(task.TriggerData.begin(), task.TriggerData.end(),
                       [](uint32_t word) { return word != 0; });
}

// A local time that the clock skips (the hour lost when daylight-saving time begins).
bool IsSkippedLocalTime(FileTime local) {
    // Unix seconds carry no fraction, so it is cut first; otherwise an ordinary time would differ
    // from its own round trip. A skipped time has no Unix second of its own and comes back
    // changed.
    const FileTime whole = local - local % kFileTimeTicksPerSecond;
    return LocalFromUnixSeconds(UnixSecondsFromLocal(whole)) != whole;
}

// A task due in a skipped hour runs at the first pass after it, within that hour.
bool IsDueAfterSkippedHour(const ScheduleTask& task, FileTime now) {
    // Example: the clock jumps from 02:00 to 03:00. At the first pass a task set for 02:30 is 30
    // minutes late and one set for 02:00 is 60 minutes late; 61 still takes in the latter when
    // that pass comes a little after 03:00.
    constexpr uint64_t kWindow = 61 * kFileTimeTicksPerMinute;
    return task.LastRun != task.NextRun && now > task.NextRun && now - task.NextRun <= kWindow &&
           IsSkippedLocalTime(task.NextRun);
}

// A stored period or speed-trigger duration of 0 counts as 1 minute, so that no task can fire
// on every pass or stand still.
uint32_t AtLeastOne(uint32_t minutes) {
    return minutes == 0 ? 1 : minutes;
}

} // namespace

// RunTask copies NextRun into LastRun, so the first test keeps the other passes of the same minute
// from starting a Once task again, whose NextRun stays put.
bool IsDue(const ScheduleTask& task, FileTime now) {
    return task.LastRun != task.NextRun && SameMinute(now, task.NextRun);
}

void AdvanceNextRun(ScheduleTask& task, FileTime now) {
    switch (task.Trigger) {
    case TaskTrigger::Weekly: {
        if (!AnyDayChosen(task)) {
            task.Enabled = 0;
            return;
        }
        // day and NextRun step together, so NextRun must lie on now's day when the search starts;
        // CatchUp moves a late Weekly task there first. On day 1 with only day 3 chosen it takes
        // two steps, with only day 1 chosen seven, a full week.
        int day = ToLocalFields(now).DayOfWeek;
        do {
            day = (day + 1) % 7;
            task.NextRun += kFileTimeTicksPerDay;
        } while (task.TriggerData[static_cast<size_t>(day)] == 0);
        return;
    }
    case TaskTrigger::Periodic:
        // Counted from the planned time, so late passes do not add up: a 30-minute task due at
        // 10:00 and run at 10:00:40 is next due at 10:30.
        task.NextRun +=
            static_cast<uint64_t>(AtLeastOne(task.TriggerData[0])) * kFileTimeTicksPerMinute;
        return;
    default:
        return;
    }
}

void FirstRun(ScheduleTask& task, FileTime now) {
    if (task.Trigger != TaskTrigger::Weekly && task.Trigger != TaskTrigger::Periodic)
        return;
    task.NextRun = TodayAt(task.NextRun, now);
    if (task.Trigger == TaskTrigger::Weekly) {
        if (!AnyDayChosen(task)) {
            task.Enabled = 0;
            return;
        }
        int day = ToLocalFields(now).DayOfWeek;
        if (now >= task.NextRun) {
            task.NextRun += kFileTimeTicksPerDay;
            day = (day + 1) % 7;
        }
        while (task.TriggerData[static_cast<size_t>(day)] == 0) {
            task.NextRun += kFileTimeTicksPerDay;
            day = (day + 1) % 7;
        }
        return;
    }
    if (now >= task.NextRun)
        task.NextRun += kFileTimeTicksPerDay;
}

void CatchUp(ScheduleTask& task, FileTime now) {
    if (task.Trigger != TaskTrigger::Weekly && task.Trigger != TaskTrigger::Periodic)
        return;
    if (!(now > task.NextRun) || task.NextRun == task.LastRun)
        return;
    // A Weekly task or a period of a day or more keeps its time of day; a shorter period restarts
    // from now. At 10:07 a daily 08:00 task missed yesterday moves to tomorrow 08:00, a 30-minute
    // one to 10:37.
    if (task.Trigger == TaskTrigger::Weekly || task.TriggerData[0] >= 1440)
        task.NextRun = TodayAt(task.NextRun, now);
    else
        task.NextRun = now;
    AdvanceNextRun(task, now);
}

Scheduler::Scheduler(Hooks hooks, bool startThread) : hooks_(std::move(hooks)) {
    // Set before the thread starts, because events delivered before the first timed check take
    // their run time from now_.
    now_.store(ClockNow());
    if (startThread)
        thread_ = std::thread([this] { ThreadMain(); });
}

Scheduler::~Scheduler() {
    Stop();
}

// stopping_ is set under stopMutex_ so that the thread cannot miss the wake-up between testing its
// condition and going to sleep. A second call finds nothing left to join.
void Scheduler::Stop() {
    {
        std::lock_guard lock(stopMutex_);
        stopping_.store(true);
    }
    stopCv_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

FileTime Scheduler::ClockNow() const {
    return hooks_.Clock ? hooks_.Clock() : LocalNow();
}

void Scheduler::ThreadMain() {
    while (!stopping_.load()) {
        Pass();
        // Five steps of 200 ms, each ended early by a stop.
        std::unique_lock lock(stopMutex_);
        // The wait gives stopMutex_ up while it sleeps, and the lock ends with this round of the
        // loop, since Pass takes the same mutex. A posted event breaks off the pause so that it is
        // handled at once.
        for (int step = 0; step < 5 && !stopping_.load(); ++step)
            if (stopCv_.wait_for(lock, std::chrono::milliseconds(200),
                                 [this] { return stopping_.load() || !posted_.empty(); }) &&
                !posted_.empty())
                break;
    }
}

void Scheduler::PostEvent(SchedulerEvent event) {
    {
        std::lock_guard lock(stopMutex_);
        posted_.push_back(event);
    }
    stopCv_.notify_all();
}

void Scheduler::Pass() {
    std::vector<SchedulerEvent> events;
    {
        std::lock_guard lock(stopMutex_);
        // Taking the events out lets them run without stopMutex_, so senders are not held up; an
        // event posted meanwhile waits for the next pass.
        events.swap(posted_);
    }
    for (SchedulerEvent event : events)
        OnEvent(event);
    CheckTimedTasks();
    CheckSpeedTriggers();
    passes_.fetch_add(1);
}

void Scheduler::Log(const std::string& text, ScheduleLogKind kind) const {
    if (hooks_.Log)
        hooks_.Log(text, kind);
}

// Callers release lock_ first: the hook may ask for the task by key, and one thread cannot lock
// this mutex twice.
void Scheduler::Changed(uint64_t key, int flag) const {
    if (hooks_.TaskChanged)
        hooks_.TaskChanged(key, flag);
}

// The pointer is good only while lock_ is held, as adding or erasing a task can move the others.
// nullptr means the task has gone.
ScheduleTask* Scheduler::Find(uint64_t key) {
    for (ScheduleTask& task : tasks_)
        if (task.Key == key)
            return &task;
    return nullptr;
}

const ScheduleTask* Scheduler::Find(uint64_t key) const {
    for (const ScheduleTask& task : tasks_)
        if (task.Key == key)
            return &task;
    return nullptr;
}

uint64_t Scheduler::AddTask(ScheduleTask task) {
    std::lock_guard lock(lock_);
    task.LastRun = kNever;
    task.Key = nextKey_++;
    tasks_.push_back(std::move(task));
    return tasks_.back().Key;
}

uint64_t Scheduler::AddNewTask(ScheduleTask task) {
    FirstRun(task, ClockNow());
    // This overrides whatever FirstRun left in Enabled, so the Weekly test has to follow it.
    task.Enabled = 1;
    // A Weekly task without a day was refused by the sheet; one that reaches here stays off.
    if (task.Trigger == TaskTrigger::Weekly && !AnyDayChosen(task))
        task.Enabled = 0;
    return AddTask(std::move(task));
}

bool Scheduler::RemoveTask(uint64_t key) {
    std::lock_guard lock(lock_);
    const auto it = std::find_if(tasks_.begin(), tasks_.end(),
                                 [key](const ScheduleTask& t) { return t.Key == key; });
    if (it == tasks_.end())
        return false;
    tasks_.erase(it);
    return true;
}

bool Scheduler::UpdateTask(const ScheduleTask& edited, bool timingChanged) {
    ScheduleTask task = edited;
    if (timingChanged)
        FirstRun(task, ClockNow());
    {
        std::lock_guard lock(lock_);
        ScheduleTask* stored = Find(edited.Key);
        if (!stored)
            return false;
        // The task may have run while its sheet was open: its run times are the scheduler's,
        // unless the user re-timed it.
        task.LastRun = stored->LastRun;
        if (!timingChanged)
            task.NextRun = stored->NextRun;
        *stored = std::move(task);
    }
    Changed(edited.Key, 1);
    return true;
}

void Scheduler::EnableTask(uint64_t key) {
    {
        std::lock_guard lock(lock_);
        ScheduleTask* task = Find(key);
        if (!task)
            return;
        task->Enabled = 1;
        // Without this a Weekly or Periodic task could run the moment it is switched on. Due at
        // 10:00:00 and enabled at 10:00:30, it moves on to its next time instead.
        CatchUp(*task, ClockNow());
    }
    Changed(key, 0);
}

void Scheduler::DisableTask(uint64_t key) {
    {
        std::lock_guard lock(lock_);
        ScheduleTask* task = Find(key);
        if (!task)
            return;
        // Also stops a task that a pass has picked but not begun, as RunTask tests Enabled again;
        // a run past that test goes on.
        task->Enabled = 0;
    }
    Changed(key, 0);
}

void Scheduler::ReplaceTasks(std::vector<ScheduleTask> tasks) {
    std::lock_guard lock(lock_);
    tasks_ = std::move(tasks);
    for (ScheduleTask& task : tasks_)
        task.Key = nextKey_++;
}

std::vector<ScheduleTask> Scheduler::Tasks() const {
    std::lock_guard lock(lock_);
    return tasks_;
}

std::optional<ScheduleTask> Scheduler::TaskByKey(uint64_t key) const {
    std::lock_guard lock(lock_);
    if (const ScheduleTask* task = Find(key))
        return *task;
    return std::nullopt;
}

size_t Scheduler::Count() const {
    std::lock_guard lock(lock_);
    return tasks_.size();
}

void Scheduler::RemoveDownloadFromTasks(uint32_t id) {
    std::vector<uint64_t> removed;
    {
        std::lock_guard lock(lock_);
        removed = torvik::RemoveDownloadFromTasks(tasks_, id);
    }
    for (uint64_t key : removed)
        Changed(key, 0);
}

bool Scheduler::IsDownloadScheduled(uint32_t id) const {
    std::lock_guard lock(lock_);
    return torvik::IsDownloadScheduled(tasks_, id);
}

std::optional<ScheduleTask>
Scheduler::FindTaskForDownloads(const std::vector<uint32_t>& ids) const {
    std::lock_guard lock(lock_);
    const long index = torvik::FindTaskForDownloads(tasks_, ids);
    if (index < 0)
        return std::nullopt;
    return tasks_[static_cast<size_t>(index)];
}

bool Scheduler::IsStockSwitchOn(StockSwitch which) const {
    std::lock_guard lock(lock_);
    return !FindStockPair(tasks_, which).empty();
}

void Scheduler::ToggleStockSwitch(StockSwitch which) {
    std::lock_guard lock(lock_);
    const std::vector<size_t> pair = FindStockPair(tasks_, which);
    if (!pair.empty()) {
        tasks_.erase(tasks_.begin() + static_cast<long>(pair[1]));
        tasks_.erase(tasks_.begin() + static_cast<long>(pair[0]));
        return;
    }
    // Keyed here rather than through AddTask, which would lock lock_ a second time.
    for (ScheduleTask& task : MakeStockPair(which)) {
        task.LastRun = kNever;
        task.Key = nextKey_++;
        tasks_.push_back(std::move(task));
    }
}

void Scheduler::CheckTimedTasks() {
    const FileTime now = ClockNow();
    now_.store(now);
    std::deque<uint64_t> deferred;
    std::vector<uint64_t> runNow;
    {
        std::lock_guard lock(lock_);
        // The list is visited from its end. With an exit, a shut-down and a start task in that
        // order, all due, the start task runs first, then shut-down, then exit, because shut-down
        // keys go to the front of deferred. Only keys are gathered, since RunTask takes lock_
        // itself.
        for (size_t i = tasks_.size(); i-- > 0;) {
            ScheduleTask& task = tasks_[i];
            if (task.Enabled != 1 || !IsTimedTrigger(task.Trigger))
                continue;
            if (!IsDue(task, now) && !IsDueAfterSkippedHour(task, now)) {
                // A due minute that went by without a pass (the machine slept, or the thread
                // sat in a confirmation) would otherwise keep the task from running ever again.
                if (task.Trigger != TaskTrigger::Once && now > task.NextRun &&
                    task.NextRun != task.LastRun)
                    CatchUp(task, now);
                continue;
            }
            if (task.Action == TaskAction::ShutDown)
                deferred.push_front(task.Key);
            else if (task.Action == TaskAction::ExitProgram)
                deferred.push_back(task.Key);
            else
                runNow.push_back(task.Key);
        }
    }
    // The visit order is kept: the other tasks run in the order they were taken, before the
    // deferred shut-down and exit tasks.
    for (uint64_t key : runNow)
        RunTask(key);
    RunDeferred({deferred.begin(), deferred.end()});
}

void Scheduler::CheckSpeedTriggers() {
    if (!hooks_.AnyDownloadRunning || !hooks_.AnyDownloadRunning())
        return;
    const FileTime now = now_.load();
    struct Candidate {
        uint64_t Key;
        TaskAction Action;
        uint32_t Threshold;
        uint32_t Seconds;
    };
    std::vector<Candidate> candidates;
    {
        std::lock_guard lock(lock_);
        for (size_t i = tasks_.size(); i-- > 0;) {
            const ScheduleTask& task = tasks_[i];
            if (task.Enabled != 1 || !IsSpeedTrigger(task.Trigger))
                continue;
            const bool low = task.Trigger == TaskTrigger::LowSpeed;
            // LowSpeed keeps its speed limit in word 0 and its minutes in word 1; NoTraffic keeps
            // its minutes in word 0. A LowSpeed task with 10 and 5 asks for threshold 11 over 300
            // seconds.
            const uint32_t minutes = AtLeastOne(low ? task.TriggerData[1] : task.TriggerData[0]);
            const uint64_t seconds = static_cast<uint64_t>(minutes) * 60;
            // After a run the task rests for its own duration, or one slow spell could start it at
            // every pass.
            if (task.LastRun != kNever) {
                // A clock set back counts as no time passed.
                if (now < task.LastRun || (now - task.LastRun) / kFileTimeTicksPerSecond < seconds)
                    continue;
            }
            const uint32_t threshold = low ? task.TriggerData[0] + 1 : 2;
            candidates.push_back(
                {task.Key, task.Action, threshold, static_cast<uint32_t>(seconds)});
        }
    }
    std::deque<uint64_t> deferred;
    for (const Candidate& candidate : candidates) {
        if (!hooks_.SpeedBelowFor || !hooks_.SpeedBelowFor(candidate.Threshold, candidate.Seconds))
            continue;
        if (candidate.Action == TaskAction::ShutDown)
            deferred.push_front(candidate.Key);
        else if (candidate.Action == TaskAction::ExitProgram)
            deferred.push_back(candidate.Key);
        else
            RunTask(candidate.Key);
    }
    RunDeferred({deferred.begin(), deferred.end()});
}

void Scheduler::OnEvent(SchedulerEvent event) {
    // Relies on both enums keeping their order: ProgramStart is event 0 and trigger 3,
    // DownloadsStopped event 3 and trigger 6.
    const auto trigger = static_cast<TaskTrigger>(3 + static_cast<uint32_t>(event));
    std::deque<uint64_t> deferred;
    std::vector<uint64_t> runNow;
    std::vector<uint64_t> refused;
    {
        std::lock_guard lock(lock_);
        // Visited from the front, so ordinary tasks run in list order here, the reverse of the
        // timed check.
        for (ScheduleTask& task : tasks_) {
            if (task.Enabled != 1 || task.Trigger != trigger)
                continue;
            const bool ending =
                task.Action == TaskAction::ExitProgram || task.Action == TaskAction::ShutDown;
            if (event == SchedulerEvent::ProgramStart && ending) {
                // Ending the program as it starts would make it impossible to use.
                task.Enabled = 0;
                refused.push_back(task.Key);
                continue;
            }
            if (task.Action == TaskAction::ShutDown)
                deferred.push_front(task.Key);
            else if (task.Action == TaskAction::ExitProgram)
                deferred.push_back(task.Key);
            else
                runNow.push_back(task.Key);
        }
    }
    for (uint64_t key : refused) {
        Changed(key, 0);
        if (hooks_.Warn && hooks_.Language)
            hooks_.Warn(hooks_.Language->TextWithoutAmpersands(451));
    }
    for (uint64_t key : runNow)
        RunTask(key);
    RunDeferred({deferred.begin(), deferred.end()});
}

void Scheduler::RunDeferred(const std::vector<uint64_t>& deferred) {
    for (uint64_t key : deferred)
        RunTask(key);
}

void Scheduler::RunTask(uint64_t key) {
    ScheduleTask copy;
    {
        std::lock_guard lock(lock_);
        ScheduleTask* task = Find(key);
        if (!task || task->Enabled != 1)
            return;
        // Booked before the question and the action, so a later pass cannot start the same run
        // again, and a no uses it up too. LastRun must take the planned time before AdvanceNextRun
        // moves it: 10:00, then 10:30 for a 30-minute task.
        task->LastRun = IsTimedTrigger(task->Trigger) ? task->NextRun : now_.load();
        AdvanceNextRun(*task, now_.load());
        copy = *task;
    }
    Changed(key, 1);
    if (copy.Confirmation != 0) {
        const std::string text =
            hooks_.Language
                ? FormatText(*hooks_.Language, 418, {DescribeAction(copy, *hooks_.Language)})
                : std::string();
        // A missing Confirm hook counts as no.
        const bool yes = hooks_.Confirm && hooks_.Confirm(text, copy.Confirmation, stopping_);
        // A question ended by the program's end is no answer.
        if (!yes || stopping_.load())
            return;
    }
    Changed(key, 0);
    const std::vector<uint32_t> before = copy.Ids;
    if (hooks_.Perform)
        hooks_.Perform(copy);
    if (!HoldsIdList(copy.Action) || copy.Ids == before)
        return;
    // Only the ids the action dropped leave the stored task: the user may have edited its list
    // meanwhile.
    std::lock_guard lock(lock_);
    ScheduleTask* task = Find(key);
    if (!task)
        return;
    // With 4, 7 and 9 before and 4 and 9 after, only 7 is erased; a 12 the user added meanwhile
    // stays. Ids the action adds to its copy are not carried over.
    for (uint32_t id : before)
        if (std::find(copy.Ids.begin(), copy.Ids.end(), id) == copy.Ids.end())
            task->Ids.erase(std::remove(task->Ids.begin(), task->Ids.end(), id), task->Ids.end());
}

} // namespace torvik

#pragma once
// TaskActions: what a task does when the scheduler runs it — launch a program, start or stop
// listed or all downloads, change the traffic mode, dial or hang up, end the program, or shut
// the computer down — with the scheduler log lines of each.
//
// Owner: the Scheduler view, which makes it after the scheduler and gives the scheduler its
// Perform. Everything the services point to outlives it.
//
// Threads: Perform runs on the thread that runs the task (the scheduler's or an event
// sender's). A dial runs on a thread of its own with its own copy of the dial parameters; a
// shut-down saves everything, asks the session manager and ends the program on a thread of its
// own. The destructor waits for those threads.

#include "connectivity/DialUp.h"
#include "scheduler/ScheduleTask.h"

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace torvik {

class DownloadManager;
class LanguageTable;
class Scheduler;
class SessionControl;
enum class SessionRequest;

struct LaunchOutcome {
    bool Ok = false;
    int ErrorNumber = 0;
};

struct TaskActionServices {
    DownloadManager* Manager = nullptr;      // required for the download and traffic actions
    const LanguageTable* Language = nullptr; // required
    SessionControl* Session = nullptr;       // shut down, restart, log off
    DialUpService* DialUp = nullptr;         // hang up
    // (program, arguments); empty: LaunchProgramOrDocument.
    std::function<LaunchOutcome(const std::string&, const std::string&)> Launch;
    // Closes every open dialog, the last opened first, as cancelled.
    std::function<void()> CloseDialogs;
    // Posts the main window's forced close (command 32818).
    std::function<void()> PostExit;
    // Saves every file of the program (blocks until done).
    std::function<void()> SaveAll;
    // After a granted shut-down: the views close without asking, the program ends.
    std::function<void()> EndProgram;
    // Runs the dial-up dialog for a scheduled dial; 1 when connected, 2 otherwise.
    std::function<int(const DialParams&)> RunDialer;
};

class TaskActions {
  public:
    TaskActions(Scheduler& scheduler, TaskActionServices services);
    ~TaskActions();
    TaskActions(const TaskActions&) = delete;
    TaskActions& operator=(const TaskActions&) = delete;

    void Perform(ScheduleTask& task);
    // Waits for the dial and shut-down threads started so far (tests, and the destructor).
    void WaitForThreads();

  private:
    void LaunchProgram(const ScheduleTask& task);
    void StartListed(ScheduleTask& task);
    void StopListed(ScheduleTask& task);
    void DialUp(const ScheduleTask& task);
    void HangUp(const ScheduleTask& task);
    void ShutDown(const ScheduleTask& task);
    void Spawn(std::function<void()> work);
    [[nodiscard]] std::string Text(int number) const;

    Scheduler& scheduler_; // outlives the actions
    TaskActionServices services_;
    std::mutex threadsMutex_;
    std::vector<std::thread> threads_; // guarded by threadsMutex_
};

} // namespace torvik

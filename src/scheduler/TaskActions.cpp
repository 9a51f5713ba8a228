/*
 * Runs a task's action by switching on it in Perform and calling the matching service, with a
 * scheduler log line for the outcome. Dialing and shutting down copy what they need from the task
 * and go through Spawn; the other actions run on the calling thread. The spawned threads use
 * scheduler_ and services_ through this object, so the destructor joins them before those members
 * go. StartListed and StopListed also edit the task they are given, dropping the ids of downloads
 * that are gone or completed.
 */
#include "scheduler/TaskActions.h"

#include "app/LanguageFormats.h"
#include "app/LanguageTable.h"
#include "engine/DownloadLog.h"
#include "manager/DownloadManager.h"
#include "platform/LogindSession.h"
#include "platform/ShellWords.h"
#include "scheduler/Scheduler.h"

#include <algorithm>
#include <cctype>

namespace torvik {

namespace {

// The sizes are compared first because this form of std::equal takes b's length on trust and would
// read past its end. The bytes go to tolower as unsigned char, since a negative value other than
// EOF is undefined there.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

} // namespace

TaskActions::TaskActions(Scheduler& scheduler, TaskActionServices services)
    : scheduler_(scheduler), services_(std::move(services)) {}

TaskActions::~TaskActions() {
    WaitForThreads();
}

// Takes the list out under the lock and joins outside it, so a Spawn on another thread isn't
// blocked for as long as a dial lasts. Threads spawned after the swap are left for the next call.
// It must not run on one of the spawned threads, because a thread can't join itself.
void TaskActions::WaitForThreads() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(threadsMutex_);
        threads.swap(threads_);
    }
    for (std::thread& thread : threads)
        thread.join();
}

// A thread that has finished stays in the list until WaitForThreads joins it; destroying a
// std::thread that is still joinable would terminate the program.
void TaskActions::Spawn(std::function<void()> work) {
    std::lock_guard lock(threadsMutex_);
    threads_.emplace_back(std::move(work));
}

std::string TaskActions::Text(int number) const {
    return services_.Language->TextWithoutAmpersands(number);
}

void TaskActions::Perform(ScheduleTask& task) {
    const auto ok = [this](const std::string& text) {
        scheduler_.Log(text, ScheduleLogKind::Success);
    };
    switch (task.Action) {
    case TaskAction::LaunchProgram:
        LaunchProgram(task);
        return;
    case TaskAction::StartListed:
        StartListed(task);
        return;
    case TaskAction::StopListed:
        StopListed(task);
        return;
    case TaskAction::StartAll:
        ok(Text(79));
        if (services_.Manager)
            services_.Manager->StartAllDownloads();
        return;
    case TaskAction::StopAll:
        ok(Text(80));
        if (services_.Manager)
            services_.Manager->StopAllDownloads();
        return;
    case TaskAction::DialUp:
        DialUp(task);
        return;
    case TaskAction::HangUp:
        HangUp(task);
        return;
    case TaskAction::ChangeTrafficMode: {
        // The mode also picks the text, strings 6 to 8, so it is capped before both uses: a stored
        // 5 becomes mode 2 and string 8.
        const uint32_t mode = std::min<uint32_t>(task.Arg(1), 2);
        ok(FormatText(*services_.Language, 419, {Text(6 + static_cast<int>(mode))}));
        if (services_.Manager)
            services_.Manager->SetTrafficMode(static_cast<int>(mode));
        return;
    }
    case TaskAction::ExitProgram:
        if (services_.CloseDialogs)
            services_.CloseDialogs();
        ok(Text(12));
        if (services_.PostExit)
            services_.PostExit();
        return;
    case TaskAction::ShutDown:
        ShutDown(task);
        return;
    }
}

void TaskActions::LaunchProgram(const ScheduleTask& task) {
    const std::string program = task.Text1.value_or("");
    const std::string arguments = task.Text2.value_or("");
    LaunchOutcome outcome;
    if (services_.Launch) {
        outcome = services_.Launch(program, arguments);
    } else {
        const ProgramLaunch launch = LaunchProgramOrDocument(program, arguments);
        outcome = {launch.Ok, launch.ErrorNumber};
    }
    if (outcome.Ok) {
        scheduler_.Log("\"" + program + "\" " + Text(448), ScheduleLogKind::Success);
        return;
    }
    // Error number 0 means the launch failed without a system error to describe, so a fixed text
    // stands in for it.
    std::string error = outcome.ErrorNumber == 0
                            ? Text(449)
                            : SystemErrorText(*services_.Language, outcome.ErrorNumber);
    if (error.size() > 200)
        error.resize(200);
    scheduler_.Log(FormatString("%s %s [%s]", {Text(450), program, error}),
                   ScheduleLogKind::Failure);
}

void TaskActions::StartListed(ScheduleTask& task) {
    if (!services_.Manager)
        return;
    std::vector<EntryRef> start;
    // Walks from the back so that erasing an id doesn't shift those still to be visited. The
    // downloads are therefore handed over in reverse: with ids 4, 7, 9 and 7 completed, the task
    // keeps 4, 9 and the start list is 9, 4.
    for (size_t i = task.Ids.size(); i-- > 0;) {
        EntryRef entry = services_.Manager->FindDownload(task.Ids[i]);
        if (!entry || IsCompleted(entry->GetDownload())) {
            task.Ids.erase(task.Ids.begin() + static_cast<long>(i));
            continue;
        }
        // Logged before the move below, which empties entry.
        scheduler_.Log(FormatString("%s \"%s\"", {Text(235), entry->GetDownload().DisplayUrl()}),
                       ScheduleLogKind::Success);
        start.push_back(std::move(entry));
    }
    services_.Manager->StartDownloads(start);
}

void TaskActions::StopListed(ScheduleTask& task) {
    if (!services_.Manager)
        return;
    std::vector<EntryRef> stop;
    // Goes backwards for the same reason as StartListed. An active download is logged and stopped
    // but keeps its place in the task, while a completed one leaves it.
    for (size_t i = task.Ids.size(); i-- > 0;) {
        EntryRef entry = services_.Manager->FindDownload(task.Ids[i]);
        if (!entry) {
            task.Ids.erase(task.Ids.begin() + static_cast<long>(i));
            continue;
        }
        Download& download = entry->GetDownload();
        if (download.IsWorkerActive()) {
            scheduler_.Log(FormatString("%s \"%s\"", {Text(51), download.DisplayUrl()}),
                           ScheduleLogKind::Success);
            stop.push_back(std::move(entry));
        } else if (IsCompleted(download)) {
            task.Ids.erase(task.Ids.begin() + static_cast<long>(i));
        }
        // A paused download stays in the task for its next run.
    }
    services_.Manager->StopDownloads(stop, false);
}

void TaskActions::DialUp(const ScheduleTask& task) {
    // The thread gets its own copy now: the task may change while it dials.
    DialParams params;
    // The argument numbers 2 to 5 are those ApplyWhat writes for a dial task, so both places must
    // change together.
    params.Entry = task.Text1.value_or("");
    params.MaxAttempts = task.Arg(2);
    params.Pause = task.Arg(3);
    params.MinSpeed = task.Arg(4);
    params.SlowRedials = task.Arg(5);
    Spawn([this, params] {
        scheduler_.Log(Text(24) + " \"" + params.Entry + "\"", ScheduleLogKind::Progress);
        // Without a dialer the result is 2, which takes the failure branch, as does anything else
        // but 1.
        const int result = services_.RunDialer ? services_.RunDialer(params) : 2;
        if (result == 1)
            scheduler_.Log(FormatText(*services_.Language, 446, {params.Entry}),
                           ScheduleLogKind::Success);
        else
            scheduler_.Log(FormatText(*services_.Language, 447, {params.Entry}),
                           ScheduleLogKind::Failure);
    });
}

void TaskActions::HangUp(const ScheduleTask& task) {
    if (!services_.DialUp)
        return;
    DialUpDirectory directory(*services_.DialUp);
    if (!directory.ListConnections())
        return;
    const std::vector<DialConnection>& connections = directory.Connections();
    // Goes through the connections from last to first. A task without a name hangs up each of
    // them; with a name, the first match in this order is hung up and the search ends, so an
    // earlier connection with the same name stays up.
    for (size_t i = connections.size(); i-- > 0;) {
        const DialConnection& connection = connections[i];
        if (task.Text1 && !SameIgnoringCase(*task.Text1, connection.Entry))
            continue;
        scheduler_.Log(FormatString("%s \"%s\"", {Text(420), connection.Entry}),
                       ScheduleLogKind::Success);
        services_.DialUp->HangUp(connection.Handle);
        if (task.Text1)
            return;
    }
}

void TaskActions::ShutDown(const ScheduleTask& task) {
    if (services_.CloseDialogs)
        services_.CloseDialogs();
    // 0 powers off, 1 reboots, and 2 or more logs off. The capped value also selects the log text:
    // a stored 7 becomes 2, which gives LogOff and string 425.
    const uint32_t kind = std::min<uint32_t>(task.Arg(1), 2);
    const bool force = task.Arg(2) != 0;
    const SessionRequest request = kind == 0   ? SessionRequest::PowerOff
                                   : kind == 1 ? SessionRequest::Reboot
                                               : SessionRequest::LogOff;
    const std::string what = Text(423 + static_cast<int>(kind));
    // Captures plain values and no reference to the task, which may change or be gone by the time
    // the thread runs.
    Spawn([this, request, force, what] {
        // Everything is on disk before the session manager may end us.
        if (services_.SaveAll)
            services_.SaveAll();
        const SessionResult result = services_.Session ? services_.Session->Request(request, force)
                                                       : SessionResult{false, "no session manager"};
        // A refused request, or having no session manager, is logged with its error and the
        // program goes on running; EndProgram is reached only after a granted one.
        if (!result.Ok) {
            scheduler_.Log(FormatString("%s [%s]", {what, result.Error}), ScheduleLogKind::Failure);
            return;
        }
        scheduler_.Log(what, ScheduleLogKind::Success);
        if (services_.EndProgram)
            services_.EndProgram();
    });
}

} // namespace torvik

// Task actions on a real download manager, real program starts and a scripted dial-up service.

#include "scheduler/TaskActions.h"

#include "EnglishLanguage.h"
#include "app/LanguageFormats.h"
#include "scheduler/Scheduler.h"
#include "support/ManagerTestbed.h"

#include <gtest/gtest.h>
#include <mutex>

namespace torvik {
namespace {

// Performs tasks through TaskActions and checks the log lines, the ids left in the task and the
// calls a service received. Each test fills just the services its action needs: a real download
// manager, a list of connections or a dialer function. Launching, starting, stopping and hanging
// up are checked right after Perform, while dialling goes on in a thread and needs WaitForThreads
// first. One test goes through the scheduler instead, to see the changed ids stored.
const LanguageTable& En() {
    return test::EnglishLanguage();
}
std::string T(int number) {
    return En().TextWithoutAmpersands(number);
}

// Collects log lines in order through the scheduler's Log hook. The hook captures this object, so
// it has to outlive the scheduler, and it locks because dialling logs from another thread.
struct Recorder {
    std::mutex mutex;
    std::vector<std::pair<std::string, ScheduleLogKind>> lines;
    Scheduler::Hooks Hooks() {
        Scheduler::Hooks hooks;
        hooks.Log = [this](const std::string& text, ScheduleLogKind kind) {
            std::lock_guard lock(mutex);
            lines.emplace_back(text, kind);
        };
        return hooks;
    }
};

TEST(TaskActionsLaunch, ReportsTheStartOrWhyItFailed) {
    struct Case {
        const char* Program;
        const char* Arguments;
        ScheduleLogKind Kind;
        // A success names just the program and leaves out its arguments. A failure adds the reason
        // in brackets, here string 265.
        std::string Expected;
    } cases[] = {
        {"/bin/true", "'a b' \"c\"", ScheduleLogKind::Success, "\"/bin/true\" " + T(448)},
        {"/nonexistent/tool", "", ScheduleLogKind::Failure,
         T(450) + " /nonexistent/tool [" + T(265) + "]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Program);
        Recorder recorder;
        Scheduler scheduler(recorder.Hooks(), false);
        TaskActionServices services;
        services.Language = &En();
        TaskActions actions(scheduler, services);
        // Action keeps its default, which launches the program in Text1 with the arguments in
        // Text2.
        ScheduleTask task;
        task.Text1 = c.Program;
        task.Text2 = c.Arguments;
        actions.Perform(task);
        ASSERT_EQ(recorder.lines.size(), 1u);
        EXPECT_EQ(recorder.lines[0].first, c.Expected);
        EXPECT_EQ(recorder.lines[0].second, c.Kind);
    }
}

TEST(TaskActionsDownloads, StopKeepsAPausedDownloadAndStartDropsWhatIsGone) {
    test::ManagerTestbed bed;
    const uint32_t paused = bed.manager->AddEntry(bed.Template("http://127.0.0.1:9/a.bin", 2, 0));
    Recorder recorder;
    Scheduler scheduler(recorder.Hooks(), false);
    TaskActionServices services;
    services.Language = &En();
    services.Manager = bed.manager.get();
    TaskActions actions(scheduler, services);

    ScheduleTask stop;
    stop.Action = TaskAction::StopListed;
    // 4242 is an id the manager does not know.
    stop.Ids = {paused, 4242};
    actions.Perform(stop);
    // Perform edits the list it is given: the unknown id goes, while the paused download stays
    // although there was nothing to stop. Neither gives a log line.
    EXPECT_EQ(stop.Ids, (std::vector<uint32_t>{paused}));
    EXPECT_TRUE(recorder.lines.empty());

    ScheduleTask start;
    start.Action = TaskAction::StartListed;
    start.Ids = {4242, 4343};
    actions.Perform(start);
    // With no known id left the list ends up empty, and nothing is logged because nothing was
    // started.
    EXPECT_TRUE(start.Ids.empty());
    EXPECT_TRUE(recorder.lines.empty());

    start.Ids = {paused};
    actions.Perform(start);
    ASSERT_EQ(recorder.lines.size(), 1u);
    EXPECT_EQ(recorder.lines[0].first, T(235) + " \"http://127.0.0.1:9/a.bin\"");
    // Its worker ran: the download wrote its first lines.
    const EntryRef entry = bed.manager->FindDownload(paused);
    // The worker writes on its own thread, so its first lines may come after Perform has returned.
    EXPECT_TRUE(bed.WaitFor([&] { return entry->LogCount() > 0; }));
    // The download may still be active here, so it is stopped before the testbed goes away.
    bed.manager->StopAllDownloads();
}

TEST(TaskActionsDownloads, RunTaskWritesBackOnlyTheIdsTheActionDropped) {
    test::ManagerTestbed bed;
    const uint32_t kept = bed.manager->AddEntry(bed.Template("http://127.0.0.1:9/b.bin", 2, 0));
    Recorder recorder;
    Scheduler::Hooks hooks = recorder.Hooks();
    // The hook needs the actions and the actions need the scheduler, which takes the hook when it
    // is built. The pointer breaks that circle, but it must be set before the first event.
    TaskActions* actionsPtr = nullptr;
    hooks.Perform = [&](ScheduleTask& task) { actionsPtr->Perform(task); };
    Scheduler scheduler(std::move(hooks), false);
    TaskActionServices services;
    services.Language = &En();
    services.Manager = bed.manager.get();
    TaskActions actions(scheduler, services);
    actionsPtr = &actions;
    ScheduleTask stop;
    stop.Action = TaskAction::StopListed;
    stop.Trigger = TaskTrigger::DownloadsStopped;
    stop.Ids = {kept, 777};
    const uint64_t key = scheduler.AddTask(stop);
    scheduler.OnEvent(SchedulerEvent::DownloadsStopped);
    // Read through the key, because the shorter list has to reach the scheduler's stored task:
    // {kept, 777} becomes {kept}.
    EXPECT_EQ(scheduler.TaskByKey(key)->Ids, (std::vector<uint32_t>{kept}));
}

// Connections as a dial-up service lists them; hanging up is recorded.
class ListedConnections final : public DialUpService {
  public:
    std::vector<DialConnection> Active;
    // Handles in the order they were hung up, so a test can check the order too.
    std::vector<DialHandle> HungUp;
    bool ListEntries(std::vector<std::string>&) override { return true; }
    bool ListConnections(std::vector<DialConnection>& connections) override {
        connections = Active;
        return true;
    }
    DialHandle Dial(const std::string&, Progress) override { return 0; }
    void HangUp(DialHandle handle) override { HungUp.push_back(handle); }
    std::optional<uint32_t> LineSpeed(DialHandle) override { return std::nullopt; }
};

TEST(TaskActionsDialUp, HangUpMatchesTheEntryNameInAnyLetterCase) {
    struct Case {
        // No name means every connection, hung up from the last to the first: 3, 2, 1. A name that
        // matches nothing hangs up nothing.
        std::optional<std::string> Name;
        std::vector<DialHandle> Expected;
    } cases[] = {
        {std::string("office vpn"), {2}},
        {std::nullopt, {3, 2, 1}},
        {std::string("nowhere"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name.value_or("(all)"));
        ListedConnections service;
        service.Active = {{1, "Modem"}, {2, "Office VPN"}, {3, "Phone"}};
        Recorder recorder;
        Scheduler scheduler(recorder.Hooks(), false);
        TaskActionServices services;
        services.Language = &En();
        services.DialUp = &service;
        TaskActions actions(scheduler, services);
        ScheduleTask task;
        task.Action = TaskAction::HangUp;
        task.Text1 = c.Name;
        actions.Perform(task);
        EXPECT_EQ(service.HungUp, c.Expected);
        // One log line for each connection hung up, and none when no name matched.
        EXPECT_EQ(recorder.lines.size(), c.Expected.size());
    }
}

TEST(TaskActionsDialUp, DialThreadLogsProgressThenTheOutcome) {
    // The dialer's result 1 is logged as a success with string 446, and 2 as a failure with string
    // 447.
    for (int result : {1, 2}) {
        SCOPED_TRACE(result);
        Recorder recorder;
        Scheduler scheduler(recorder.Hooks(), false);
        DialParams seen;
        TaskActionServices services;
        services.Language = &En();
        // Called on the dial thread and writes to a local of this test, so the thread must be
        // finished before seen is read or goes out of scope.
        services.RunDialer = [&](const DialParams& params) {
            seen = params;
            return result;
        };
        TaskActions actions(scheduler, services);
        ScheduleTask task;
        task.Action = TaskAction::DialUp;
        task.Text1 = "Modem";
        // Index 1 is the number of attempts and index 3 the lowest speed accepted; both are
        // checked below.
        task.Args = {0, 3, 5, 56000, 2};
        actions.Perform(task);
        // The dial thread may not have read the name yet. It must work on its own copy, so that an
        // edit made now does not change which entry is dialled.
        task.Text1 = "changed meanwhile";
        actions.WaitForThreads();
        EXPECT_EQ(seen.Entry, "Modem");
        EXPECT_EQ(seen.MaxAttempts, 3u);
        EXPECT_EQ(seen.MinSpeed, 56000u);
        ASSERT_EQ(recorder.lines.size(), 2u);
        EXPECT_EQ(recorder.lines[0].second, ScheduleLogKind::Progress);
        EXPECT_EQ(recorder.lines[1].first, FormatText(En(), result == 1 ? 446 : 447, {"Modem"}));
        EXPECT_EQ(recorder.lines[1].second,
                  result == 1 ? ScheduleLogKind::Success : ScheduleLogKind::Failure);
    }
}

} // namespace
} // namespace torvik

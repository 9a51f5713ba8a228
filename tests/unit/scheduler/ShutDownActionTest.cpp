// The shut-down action against a mocked systemd-logind on a private system bus: everything is
// saved before logind is asked, what logind answers is what the log says, and a refusal keeps
// the program running.

#include "EnglishLanguage.h"
#include "platform/LogindSession.h"
#include "scheduler/Scheduler.h"
#include "scheduler/TaskActions.h"
#include "support/PrivateSystemBus.h"

#include <gtest/gtest.h>
#include <mutex>

namespace torvik {
namespace {

// Performs shut-down tasks against a python-dbusmock logind and checks which D-Bus method was
// called, whether saving came first, what was logged and whether the program was ended. The
// fixture starts the mock for each test. Python snippets that begin with kMock, which binds m to
// the mock's control interface, read its recorded calls or replace a method. Perform leaves work
// to a thread, so both tests call WaitForThreads before they look at results.
const char* kMock = "m = dbus.Interface(bus.get_object('org.freedesktop.login1', "
                    "'/org/freedesktop/login1'), 'org.freedesktop.DBus.Mock')\n";

struct LogLine {
    std::string Text;
    ScheduleLogKind Kind;
};

class ShutDownAction : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failed ASSERT in SetUp keeps the test body from running without a bus or a mock.
        ASSERT_TRUE(bus_.IsReady());
        ASSERT_TRUE(bus_.StartTemplate("logind", "org.freedesktop.login1"));
    }

    // Lets Python print the length of the mock's call list and parses that number. A script that
    // fails is reported by the EXPECT.
    int Calls(const std::string& method) {
        std::string out;
        EXPECT_EQ(bus_.RunPython(
                      std::string(kMock) + "print(len(m.GetMethodCalls('" + method + "')))", &out),
                  0);
        return std::atoi(out.c_str());
    }

    test::PrivateSystemBus bus_;
};

TEST_F(ShutDownAction, SavesEverythingThenAsksLogindAndEndsTheProgram) {
    struct Case {
        uint32_t Kind;
        const char* Method;
        int Text;
    } cases[] = {{0, "PowerOff", 423}, {1, "Reboot", 424}, {2, "TerminateSession", 425}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Method);
        std::mutex mutex;
        std::vector<LogLine> log;
        Scheduler::Hooks hooks;
        hooks.Log = [&](const std::string& text, ScheduleLogKind kind) {
            std::lock_guard lock(mutex);
            log.push_back({text, kind});
        };
        Scheduler scheduler(std::move(hooks), false);
        LogindSession session;
        // No real count is -1, so a SaveAll that was not called fails the comparison below.
        int callsAtSave = -1;
        bool ended = false;
        TaskActionServices services;
        services.Language = &test::EnglishLanguage();
        services.Session = &session;
        const int before = Calls(c.Method);
        // Counting inside SaveAll proves the order: had logind been asked first, the count would
        // already be before + 1.
        services.SaveAll = [&] { callsAtSave = Calls(c.Method); };
        services.EndProgram = [&] { ended = true; };
        TaskActions actions(scheduler, services);
        ScheduleTask task;
        task.Action = TaskAction::ShutDown;
        // Argument 1 picks the kind: 0 powers off, 1 reboots, 2 ends the session.
        task.SetArg(1, c.Kind);
        actions.Perform(task);
        actions.WaitForThreads();
        EXPECT_EQ(callsAtSave, before);
        EXPECT_EQ(Calls(c.Method), before + 1);
        EXPECT_TRUE(ended);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].Kind, ScheduleLogKind::Success);
        EXPECT_EQ(log[0].Text, test::EnglishLanguage().TextWithoutAmpersands(c.Text));
    }
}

TEST_F(ShutDownAction, RefusalIsAFailureLineAndTheProgramKeepsRunning) {
    // Makes PowerOff raise, so the refusal arrives as a D-Bus error.
    ASSERT_EQ(bus_.RunPython(std::string(kMock) +
                             "m.AddMethod('org.freedesktop.login1.Manager', 'PowerOff', 'b', '', "
                             "'raise dbus.exceptions.DBusException(\"Access denied\", "
                             "name=\"org.freedesktop.DBus.Error.AccessDenied\")')"),
              0);
    std::vector<LogLine> log;
    Scheduler::Hooks hooks;
    hooks.Log = [&](const std::string& text, ScheduleLogKind kind) { log.push_back({text, kind}); };
    Scheduler scheduler(std::move(hooks), false);
    LogindSession session;
    bool saved = false;
    bool ended = false;
    TaskActionServices services;
    services.Language = &test::EnglishLanguage();
    services.Session = &session;
    services.SaveAll = [&] { saved = true; };
    services.EndProgram = [&] { ended = true; };
    TaskActions actions(scheduler, services);
    ScheduleTask task;
    task.Action = TaskAction::ShutDown;
    // The kind is left at 0, which is the PowerOff replaced above.
    actions.Perform(task);
    actions.WaitForThreads();
    EXPECT_TRUE(saved);
    EXPECT_FALSE(ended);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Kind, ScheduleLogKind::Failure);
    // The error's message says "Access denied" with a space, so this match shows that the error
    // name reached the log.
    EXPECT_NE(log[0].Text.find("AccessDenied"), std::string::npos) << log[0].Text;
}

} // namespace
} // namespace torvik

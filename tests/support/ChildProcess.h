#pragma once
// ChildProcess: a program that a test starts (the built torvik-get, nginx, vsftpd), through
// posix_spawn by absolute path with an argument vector and an environment, its standard streams
// on files, a pseudo terminal or /dev/null. The child starts with no signal blocked and SIGINT,
// SIGTERM and SIGPIPE at their default actions, whatever the test's threads block or ignore;
// on request it leads a process group of its own, so that a kill reaches what it starts.
// It is waited for with deadlines (a pid descriptor, no polling), and the destructor kills
// (SIGKILL) and reaps a child that still runs.
//
//   ChildLaunch launch;
//   launch.Program = "/usr/sbin/nginx";
//   launch.Args = {"-p", prefix};
//   launch.OutputPath = work + "/output.log";
//   ChildProcess nginx(launch);
//   ASSERT_TRUE(nginx.IsStarted()) << nginx.Error();
//   ... nginx.Signal(SIGTERM); nginx.Wait(5000) ...
//
// Thread contract: one test thread owns it.

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace torvik::test {

struct ChildLaunch {
    std::string Program;           // absolute path
    std::vector<std::string> Args; // after the program's name
    // The child's whole environment ("NAME=value"); nothing: the test's own.
    std::optional<std::vector<std::string>> Environment;
    // Standard input from InputPath; standard output to OutputPath; standard error to ErrorPath,
    // or where standard output goes when ErrorPath is empty.
    std::string InputPath = "/dev/null";
    std::string OutputPath = "/dev/null";
    std::string ErrorPath;
    bool AppendOutput = false; // add to the output files instead of replacing them
    // Instead of the three paths: all three streams on this terminal (it does not become the
    // child's controlling terminal).
    std::string TerminalPath;
    bool OwnProcessGroup = false;
};

class ChildProcess {
  public:
    ChildProcess() = default;
    explicit ChildProcess(const ChildLaunch& launch) { (void)Start(launch); }
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the program; false (and nothing started) when it cannot be spawned. One child at a
    // time: a running one is killed first.
    [[nodiscard]] bool Start(const ChildLaunch& launch);
    bool IsStarted() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // Why Start failed.
    const std::string& Error() const { return error_; }

    // Waits up to timeoutMs (0: just looks) until the child ends; its exit status, 128 + the
    // signal when a signal ended it, or nothing while it runs. The status stays known after.
    std::optional<int> Wait(int timeoutMs);
    // Whether the child has ended through a signal (its default action), rather than exiting.
    bool EndedBySignal() const { return endedBySignal_; }
    // To the child, or to its whole group when it leads one; nothing once it has been reaped.
    void Signal(int signal);
    // SIGKILL (to the group when it leads one) and reaps it; nothing when it was not started.
    void Kill();

  private:
    pid_t pid_ = -1;
    int pidFd_ = -1;
    bool ownGroup_ = false;
    bool endedBySignal_ = false;
    std::optional<int> status_;
    std::string error_;
};

} // namespace torvik::test

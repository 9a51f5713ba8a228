#pragma once
// Starting other programs: by absolute path with an argument vector through posix_spawn, never
// through a shell, so no argument is ever split, expanded or interpreted. Used for the updater
// hand-over ("updater" in the program's own folder with the installer's path as its one
// argument), for helper programs whose output we read (xdg-user-dir) and later for the
// scheduler's "launch a program".
// The child starts with default signal dispositions and an empty signal mask and inherits no
// descriptor of ours (every descriptor of the program is close-on-exec).
// Any thread.

#include <optional>
#include <string>
#include <vector>

namespace torvik {

struct LaunchOptions {
    // A session of its own, so that the child outlives the terminal and the process group of
    // the program that started it (the updater must survive our exit).
    bool NewSession = false;
    // The child's environment as "NAME=value" entries; unset: ours.
    std::optional<std::vector<std::string>> Environment;
};

struct LaunchResult {
    bool Ok = false;
    int ErrorNumber = 0; // errno of the failed step (ENOENT, EACCES, ENOEXEC, ...)
    int Pid = -1;
};

// Starts the program at absolutePath with argv = { absolutePath, arguments... } and does not
// wait for it. A relative path is refused (EINVAL). The started child is remembered so that
// it does not stay a zombie: finished children are collected on every later start and by
// ReapFinishedPrograms; WaitForProgram waits for one of them.
[[nodiscard]] LaunchResult StartProgram(const std::string& absolutePath,
                                        const std::vector<std::string>& arguments,
                                        const LaunchOptions& options = {});

struct ProgramExit {
    bool Ended = false;  // false: still running when the time ran out, or not our child
    bool Exited = false; // ended by exit(): ExitCode is valid
    int ExitCode = 0;
    int Signal = 0; // ended by this signal
};

// Waits up to timeoutMs (negative: without limit) for a child started by StartProgram and
// collects it. Once collected, a pid is forgotten.
[[nodiscard]] ProgramExit WaitForProgram(int pid, int timeoutMs);

// Collects every finished child that StartProgram started and nobody waits for.
void ReapFinishedPrograms();

struct CapturedRun {
    bool Started = false;
    int ErrorNumber = 0;
    bool TimedOut = false; // the program was killed after timeoutMs
    ProgramExit Exit;
    std::string Output; // standard output, at most maxOutput bytes
};

// Runs a program to its end (stdin from /dev/null, stderr discarded) and returns what it wrote
// to its standard output. A program that runs longer than timeoutMs is killed.
[[nodiscard]] CapturedRun RunAndCapture(const std::string& absolutePath,
                                        const std::vector<std::string>& arguments,
                                        const LaunchOptions& options, size_t maxOutput,
                                        int timeoutMs);

// The absolute path of a program named by a bare name, looked up in the folders of a PATH value
// ("a:b:c"); empty when none holds an executable file of that name.
std::string FindProgramInPath(const std::string& name, const std::string& pathValue);

} // namespace torvik

/*
 * Starts a child program with posix_spawn, waits for it with a time limit and makes sure it is
 * gone when its object is. Start clears away a former child, builds arguments, streams, signal
 * state and process group, and keeps the pid with a pid descriptor where the kernel offers one.
 * Wait is the one place that reaps the child; it stores the result, and from then on Signal and
 * Kill do nothing, since the pid may be reused.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace torvik::test {

namespace {

// Without a pid descriptor (an old kernel) the wait looks again this often.
constexpr int kWithoutPidFdMs = 10;

// argv or envp for posix_spawn: pointers into strings that outlive the call.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    // The texts must not be resized or moved while the result is in use. The closing null marks
    // the end of the list for posix_spawn.
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The standard streams as the launch asks.
void AddStreams(posix_spawn_file_actions_t& actions, const ChildLaunch& launch) {
    // O_NOCTTY keeps the opened terminal from becoming the child's controlling one.
    if (!launch.TerminalPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, 0, launch.TerminalPath.c_str(),
                                         O_RDWR | O_NOCTTY, 0);
        posix_spawn_file_actions_adddup2(&actions, 0, 1);
        posix_spawn_file_actions_adddup2(&actions, 0, 2);
        return;
    }
    // The actions run in the child in the order added, so output is open before errors are
    // duplicated from it. Both then share one file offset and don't overwrite each other.
    const int outputFlags = O_WRONLY | O_CREAT | (launch.AppendOutput ? O_APPEND : O_TRUNC);
    posix_spawn_file_actions_addopen(&actions, 0, launch.InputPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, launch.OutputPath.c_str(), outputFlags, 0600);
    if (launch.ErrorPath.empty())
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, launch.ErrorPath.c_str(), outputFlags, 0600);
}

} // namespace

ChildProcess::~ChildProcess() {
    Kill();
}

bool ChildProcess::Start(const ChildLaunch& launch) {
    // Comes before the resets, because Kill needs the old pid and status to end and reap a former
    // child.
    Kill();
    pid_ = -1;
    status_.reset();
    endedBySignal_ = false;
    error_.clear();

    std::vector<std::string> args = {launch.Program};
    args.insert(args.end(), launch.Args.begin(), launch.Args.end());
    std::vector<char*> argv = Pointers(args);
    // An absent environment means the child inherits this process's own; one that is present but
    // empty gives it no variables at all.
    std::vector<std::string> environment = launch.Environment.value_or(std::vector<std::string>());
    std::vector<char*> envp = Pointers(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    AddStreams(actions, launch);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    // Blocked and ignored signals would pass through exec to the child, so it starts with an empty
    // mask and default handling of these three.
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGINT, SIGTERM, SIGPIPE})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (launch.OwnProcessGroup) {
        // Zero makes the child lead a new group whose id is its pid, which lets Signal reach its
        // descendants through the negative pid.
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);

    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, launch.Program.c_str(), &actions, &attributes,
                                      argv.data(), launch.Environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself and doesn't report through errno.
    if (spawned != 0) {
        error_ = "cannot start " + launch.Program + ": " + std::strerror(spawned);
        return false;
    }
    pid_ = pid;
    ownGroup_ = launch.OwnProcessGroup;
    pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    return true;
}

std::optional<int> ChildProcess::Wait(int timeoutMs) {
    if (status_ || pid_ <= 0)
        return status_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        // Asked before the deadline is looked at, so Wait(0) still notices a child that has
        // already ended.
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done < 0 && errno == EINTR)
            continue;
        if (done == pid_) {
            endedBySignal_ = WIFSIGNALED(status);
            // The shell's convention: exit code 3 stays 3, and death by SIGKILL (9) becomes 137.
            status_ = endedBySignal_ ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
            if (pidFd_ >= 0)
                ::close(pidFd_);
            pidFd_ = -1;
            return status_;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return std::nullopt;
        // The pid descriptor turns readable when the child ends.
        pollfd p{pidFd_, POLLIN, 0};
        ::poll(&p, 1, pidFd_ >= 0 ? static_cast<int>(left) : kWithoutPidFdMs);
    }
}

void ChildProcess::Signal(int signal) {
    // Once reaped, the number may already belong to another process.
    if (pid_ > 0 && !status_)
        ::kill(ownGroup_ ? -pid_ : pid_, signal);
}

void ChildProcess::Kill() {
    if (pid_ <= 0 || status_)
        return;
    Signal(SIGKILL);
    // SIGKILL can't be caught, but the child stays a zombie until reaped, so this waits until Wait
    // has its status.
    while (!Wait(60000)) {
    }
}

} // namespace torvik::test

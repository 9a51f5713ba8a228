#include "platform/ProgramLauncher.h"

#include "common/TickTimer.h"
#include "common/UniqueFd.h"
#include "platform/Paths.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace torvik {
namespace {

// Children started here that nobody has collected yet.
std::mutex gChildrenMutex;
std::set<pid_t> gChildren; // guarded by gChildrenMutex

// The caller holds gChildrenMutex. Each pid is asked for by number: waiting for any child would
// also take the status that RunAndCapture or WaitForProgram is waiting for.
void ReapLocked() {
    for (auto it = gChildren.begin(); it != gChildren.end();) {
        int status = 0;
        const pid_t r = ::waitpid(*it, &status, WNOHANG);
        // waitpid gives 0 while the child runs, so it stays in the set. ECHILD means there is
        // nothing left to collect, and the pid would otherwise be asked about forever.
        if (r == *it || (r < 0 && errno == ECHILD))
            it = gChildren.erase(it);
        else
            ++it;
    }
}

// exit(3) gives Exited with ExitCode 3 and Signal 0; death by SIGKILL leaves Exited false and sets
// Signal to 9.
ProgramExit ExitFromStatus(int status) {
    ProgramExit exit;
    exit.Ended = true;
    if (WIFEXITED(status)) {
        exit.Exited = true;
        exit.ExitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        exit.Signal = WTERMSIG(status);
    }
    return exit;
}

// Waits for pid (which must not be in gChildren any more) with a deadline. A pidfd lets poll()
// wait for the end itself; kernels without it get a short polling loop.
ProgramExit WaitUntil(pid_t pid, int timeoutMs) {
    int status = 0;
    if (timeoutMs < 0) {
        for (;;) {
            const pid_t r = ::waitpid(pid, &status, 0);
            if (r == pid)
                return ExitFromStatus(status);
            if (r < 0 && errno != EINTR)
                return {};
        }
    }
    const TickTimer started;
#ifdef SYS_pidfd_open
    const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    const UniqueFd pidfd;
#endif
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return ExitFromStatus(status);
        if (r < 0 && errno != EINTR)
            return {};
        const uint64_t elapsed = started.ElapsedMs();
        if (elapsed >= static_cast<uint64_t>(timeoutMs))
            return {};
        const int left = timeoutMs - static_cast<int>(elapsed);
        if (pidfd.IsOpen()) {
            pollfd p{pidfd.Get(), POLLIN, 0};
            ::poll(&p, 1, left);
        } else {
            ::poll(nullptr, 0, left < 10 ? left : 10);
        }
    }
}

struct SpawnAttributes {
    posix_spawnattr_t Attr;
    posix_spawn_file_actions_t Actions;
    SpawnAttributes() {
        posix_spawnattr_init(&Attr);
        posix_spawn_file_actions_init(&Actions);
    }
    ~SpawnAttributes() {
        posix_spawn_file_actions_destroy(&Actions);
        posix_spawnattr_destroy(&Attr);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// Whatever the program ignores or blocks (SIGPIPE, for one) must not reach the child.
void PrepareSignals(SpawnAttributes& spawn, bool newSession) {
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&spawn.Attr, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&spawn.Attr, &all);
    // The mask and the default set take effect only with their flags, and setflags replaces the
    // whole value, so the flags are gathered first.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (newSession)
        flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&spawn.Attr, flags);
}

// Pointers refer into Storage, so Storage must not change after construction and the object must
// outlive the call that uses Data(). The closing null marks the end of the list.
struct ArgumentVector {
    std::vector<std::string> Storage;
    std::vector<char*> Pointers;
    explicit ArgumentVector(std::vector<std::string> items) : Storage(std::move(items)) {
        for (std::string& s : Storage)
            Pointers.push_back(s.data());
        Pointers.push_back(nullptr);
    }
    char** Data() { return Pointers.data(); }
};

int Spawn(pid_t& pid, const std::string& path, const std::vector<std::string>& arguments,
          const LaunchOptions& options, SpawnAttributes& spawn) {
    std::vector<std::string> argv;
    argv.reserve(arguments.size() + 1);
    argv.push_back(path);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ArgumentVector args(std::move(argv));
    std::optional<ArgumentVector> env;
    // An Environment that is set but empty gives the child no variables at all, unlike an unset
    // one.
    if (options.Environment)
        env.emplace(*options.Environment);
    PrepareSignals(spawn, options.NewSession);
    return ::posix_spawn(&pid, path.c_str(), &spawn.Actions, &spawn.Attr, args.Data(),
                         env ? env->Data() : environ);
}

} // namespace

LaunchResult StartProgram(const std::string& absolutePath,
                          const std::vector<std::string>& arguments, const LaunchOptions& options) {
    if (absolutePath.empty() || absolutePath[0] != '/')
        return {false, EINVAL, -1};
    SpawnAttributes spawn;
    pid_t pid = -1;
    std::lock_guard lock(gChildrenMutex);
    ReapLocked();
    // glibc reports a failed exec (missing file, no permission, bad format) as the result of
    // posix_spawn itself, so "started" really means the program runs.
    const int err = Spawn(pid, absolutePath, arguments, options, spawn);
    if (err != 0)
        return {false, err, -1};
    gChildren.insert(pid);
    return {true, 0, pid};
}

ProgramExit WaitForProgram(int pid, int timeoutMs) {
    {
        std::lock_guard lock(gChildrenMutex);
        // Taking the pid out claims it: a second waiter returns at once with Ended false, and no
        // reaping pass can take the status. The lock is released before the wait so that other
        // threads can start programs meanwhile.
        if (gChildren.erase(pid) == 0)
            return {};
    }
    ProgramExit exit = WaitUntil(pid, timeoutMs);
    if (!exit.Ended) {
        // Still running: keep collecting it later.
        std::lock_guard lock(gChildrenMutex);
        gChildren.insert(pid);
    }
    return exit;
}

void ReapFinishedPrograms() {
    std::lock_guard lock(gChildrenMutex);
    ReapLocked();
}

CapturedRun RunAndCapture(const std::string& absolutePath,
                          const std::vector<std::string>& arguments, const LaunchOptions& options,
                          size_t maxOutput, int timeoutMs) {
    CapturedRun run;
    if (absolutePath.empty() || absolutePath[0] != '/') {
        run.ErrorNumber = EINVAL;
        return run;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        run.ErrorNumber = errno;
        return run;
    }
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    SpawnAttributes spawn;
    posix_spawn_file_actions_addopen(&spawn.Actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&spawn.Actions, writeEnd.Get(), 1);
    posix_spawn_file_actions_addopen(&spawn.Actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int err = Spawn(pid, absolutePath, arguments, options, spawn);
    writeEnd.Reset(); // the child has its own copy: the pipe ends when the child closes it
    if (err != 0) {
        run.ErrorNumber = err;
        return run;
    }
    run.Started = true;

    const TickTimer started;
    char buffer[4096];
    for (;;) {
        const uint64_t elapsed = started.ElapsedMs();
        if (elapsed >= static_cast<uint64_t>(timeoutMs)) {
            run.TimedOut = true;
            break;
        }
        pollfd p{readEnd.Get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, timeoutMs - static_cast<int>(elapsed));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue; // the deadline check above ends the loop
        const ssize_t n = ::read(readEnd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const size_t room = maxOutput - run.Output.size();
        run.Output.append(buffer, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
    }
    // Closed before the wait: a child still writing meets a broken pipe, not a full one.
    readEnd.Reset();
    if (run.TimedOut)
        ::kill(pid, SIGKILL);
    run.Exit = WaitUntil(pid, -1);
    return run;
}

std::string FindProgramInPath(const std::string& name, const std::string& pathValue) {
    if (name.empty() || name.find('/') != std::string::npos)
        return {};
    size_t start = 0;
    while (start <= pathValue.size()) {
        size_t end = pathValue.find(':', start);
        if (end == std::string::npos)
            end = pathValue.size();
        const std::string folder = pathValue.substr(start, end - start);
        // Relative PATH entries would depend on the current folder: skip them.
        if (!folder.empty() && folder[0] == '/') {
            std::string candidate = JoinPath(folder, name);
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

} // namespace torvik

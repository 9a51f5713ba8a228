/*
 * Carries out the updater's steps with plain POSIX calls: polling the instance lock, running the
 * installer to its end and starting Torvik in a session of its own. The path helpers return text
 * that the two starting functions check, so an empty path starts nothing.
 */
#include "updater/UpdaterSteps.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace torvik::updater {
namespace {

void SleepMs(int milliseconds) {
    timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    // nanosleep writes the time left back into pause, so an interrupted sleep resumes instead of
    // starting over. 300 ms becomes 0 s and 300000000 ns.
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::string InstanceLockPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder;
    // An unset, empty or relative value falls back to /tmp. "/run/user/1000/" loses its last slash
    // and gives "/run/user/1000/torvik".
    if (runtime && runtime[0] == '/') {
        folder = runtime;
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        folder += "/torvik";
    } else {
        folder = "/tmp/torvik-" + std::to_string(::geteuid());
    }
    return folder + "/Torvik Pro.lock";
}

void WaitUntilUnlocked(const std::string& lockPath) {
    for (;;) {
        // The file is opened anew each round, so a lock file removed meanwhile also ends the wait.
        const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return; // no lock file: Torvik is not running
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd); // closing also releases what we took
        if (free)
            return;
        SleepMs(kPollMs);
    }
}

std::string InstallerPathFrom(const std::vector<std::string>& arguments) {
    std::string path;
    for (const std::string& argument : arguments) {
        if (!path.empty())
            path += ' ';
        path += argument;
    }
    return path;
}

bool RunAndWait(const std::string& absolutePath) {
    if (absolutePath.empty() || absolutePath.front() != '/' || !IsExecutableFile(absolutePath))
        return false;
    char* argv[] = {const_cast<char*>(absolutePath.c_str()), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, absolutePath.c_str(), nullptr, nullptr, argv, environ) != 0)
        return false;
    int status = 0;
    // A signal can interrupt the wait, and returning then would let Torvik start while the
    // installer still runs. The exit status is not passed on: true means only that it started.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

std::string TorvikPath(const std::string& updaterFolder) {
    const std::string candidates[] = {updaterFolder + "/Torvik",
                                      updaterFolder + "/../../bin/Torvik"};
    for (const std::string& candidate : candidates) {
        if (!IsExecutableFile(candidate))
            continue;
        char resolved[4096];
        // Resolves the ".." parts: from /usr/libexec/torvik the second candidate becomes
        // /usr/bin/Torvik, or its target if that is a link.
        if (::realpath(candidate.c_str(), resolved))
            return resolved;
    }
    return {};
}

void StartDetached(const std::string& absolutePath) {
    if (absolutePath.empty())
        return;
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    char* argv[] = {const_cast<char*>(absolutePath.c_str()), nullptr};
    pid_t pid = -1;
    (void)::posix_spawn(&pid, absolutePath.c_str(), nullptr, &attributes, argv, environ);
    ::posix_spawnattr_destroy(&attributes);
}

} // namespace torvik::updater

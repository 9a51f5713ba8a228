#pragma once
// The steps of the updater: wait until Torvik has ended (its instance lock is free), run the
// installer by absolute path without arguments and wait for it, then start Torvik again.
// Plain POSIX; nothing of Torvik is linked, so the installer may replace all of it.
//
// One thread (the program's main).

#include <string>
#include <vector>

namespace torvik::updater {

// How often the instance lock is tried while Torvik runs.
inline constexpr int kPollMs = 300;

// "$XDG_RUNTIME_DIR/torvik/Torvik Pro.lock", or "/tmp/torvik-<uid>/Torvik Pro.lock".
[[nodiscard]] std::string InstanceLockPath();

// Returns once no process holds the lock (at once when the lock file does not exist). The
// lock is never kept.
void WaitUntilUnlocked(const std::string& lockPath);

// The installer's path: the arguments joined by blanks (a path with blanks that came split).
[[nodiscard]] std::string InstallerPathFrom(const std::vector<std::string>& arguments);

// Runs the program at an absolute path with no arguments and waits for it to end. False when
// it could not be started (missing, relative, not executable).
[[nodiscard]] bool RunAndWait(const std::string& absolutePath);

// Torvik's absolute path: beside the updater, else in the bin folder of its install prefix
// (the updater lives in <prefix>/libexec/torvik). Empty when neither exists.
[[nodiscard]] std::string TorvikPath(const std::string& updaterFolder);

// Starts Torvik detached (its own session) without waiting; the outcome is not reported.
void StartDetached(const std::string& absolutePath);

} // namespace torvik::updater

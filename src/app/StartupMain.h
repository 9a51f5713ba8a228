#pragma once
// Start-up and shut-down without a window, for scripts and for trying the start on a machine
// before the desktop program exists: runs the start-up sequence with the console interface,
// prints what it did (language, working folder, show mode) and shuts down again.

namespace torvik {

// 0 when the start ran, handed over to the updater or to the instance already running;
// 1 when it failed.
int RunStartupOnly(int argc, char** argv);

} // namespace torvik

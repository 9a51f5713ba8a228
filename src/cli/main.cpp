// torvik-get: the terminal front end of the download engine.

#include "cli/CliProgram.h"
#include "cli/Login.h"

#include <csignal>
#include <cstddef>
#include <pthread.h>
#include <string>
#include <vector>

namespace {

// Far more than any thread of the program uses (its largest buffers on a stack are 64 KiB).
constexpr size_t kThreadStackBytes = 1u << 20;

// Every download runs two threads and a list runs many downloads at once. Threads get stacks of
// the size of `ulimit -s` (often 8 MiB), of which glibc keeps only 40 MiB for reuse: beyond
// that each new thread maps a fresh stack and each ending one unmaps it, which interrupts every
// processor the program runs on. With smaller stacks the ended threads' stacks serve the next.
void LimitThreadStacks() {
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) != 0)
        return;
    size_t size = 0;
    if (pthread_attr_getstacksize(&attributes, &size) == 0 && size > kThreadStackBytes &&
        pthread_attr_setstacksize(&attributes, kThreadStackBytes) == 0)
        (void)pthread_setattr_default_np(&attributes);
    pthread_attr_destroy(&attributes);
}

} // namespace

int main(int argc, char** argv) {
    // SIGINT and SIGTERM stay blocked for the whole life of the process, from before anything
    // else runs: while a download runs its loop takes them, and one that comes later (the last
    // download completed just then) is never delivered with its default action; the process
    // ends with the run's own status.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    LimitThreadStacks();

    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    // The argument list is readable by every user (/proc/PID/cmdline): a password given in an
    // address leaves it now that the program holds its own copy.
    for (int i = 1; i < argc; ++i)
        (void)torvik::BlankArgumentPassword(argv[i]);
    return torvik::RunTorvikGet(args);
}

// torvik-get: the terminal front end of the download engine.

#include "cli/CliProgram.h"
#include "cli/Login.h"

#include <csignal>
#include <pthread.h>
#include <string>
#include <vector>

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

    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    // The argument list is readable by every user (/proc/PID/cmdline): a password given in an
    // address leaves it now that the program holds its own copy.
    for (int i = 1; i < argc; ++i)
        (void)torvik::BlankArgumentPassword(argv[i]);
    return torvik::RunTorvikGet(args);
}

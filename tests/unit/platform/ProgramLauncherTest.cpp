/*
 * Runs real system binaries and small shell scripts as child processes and checks what comes back.
 * One route runs a program to its end in a single call and yields its captured output and exit
 * state; the other starts it, hands back a pid and leaves the waiting to a second call, which
 * needs a start that succeeded. Files a test needs live in a scratch folder of its own.
 */
#include "platform/ProgramLauncher.h"

#include "unit/platform/ScratchFolder.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace torvik {
namespace {

using test::ScratchFolder;

TEST(ProgramLauncher, PassesEveryArgumentWholeWithoutAShell) {
    // printf repeats its format for each further argument, so a bar closes every one and the empty
    // last argument shows as the second of the two final bars. A shell would have expanded $HOME
    // and split at the semicolon.
    const std::vector<std::string> arguments = {"%s|", "a b", "'quoted'", "$HOME", "x;y", "*", ""};
    const CapturedRun run = RunAndCapture("/usr/bin/printf", arguments, {}, 4096, 10000);
    ASSERT_TRUE(run.Started) << run.ErrorNumber;
    EXPECT_TRUE(run.Exit.Exited);
    EXPECT_EQ(run.Exit.ExitCode, 0);
    EXPECT_EQ(run.Output, "a b|'quoted'|$HOME|x;y|*||");
}

TEST(ProgramLauncher, RefusesRelativeAndMissingPrograms) {
    // A bare name is refused with EINVAL and not looked up in PATH.
    const LaunchResult relative = StartProgram("printf", {"x"});
    EXPECT_FALSE(relative.Ok);
    EXPECT_EQ(relative.ErrorNumber, EINVAL);

    ScratchFolder scratch;
    const LaunchResult missing = StartProgram(scratch / "no-such-program", {});
    EXPECT_FALSE(missing.Ok);
    EXPECT_EQ(missing.ErrorNumber, ENOENT);

    // A file that is not executable is not started either.
    std::ofstream(scratch / "plain") << "#!/bin/sh\nexit 0\n";
    const LaunchResult notExecutable = StartProgram(scratch / "plain", {});
    EXPECT_FALSE(notExecutable.Ok);
    EXPECT_EQ(notExecutable.ErrorNumber, EACCES);
}

TEST(ProgramLauncher, StartedProgramRunsAndIsCollected) {
    ScratchFolder scratch;
    const std::string script = scratch / "tool";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > \"$2\"\nexit 7\n";
    ::chmod(script.c_str(), 0755);
    const LaunchResult started = StartProgram(script, {"one argument", scratch / "out"});
    ASSERT_TRUE(started.Ok) << started.ErrorNumber;
    const ProgramExit exit = WaitForProgram(started.Pid, 10000);
    ASSERT_TRUE(exit.Ended);
    EXPECT_TRUE(exit.Exited);
    EXPECT_EQ(exit.ExitCode, 7);
    std::ifstream in(scratch / "out");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "one argument");
    // Once collected the pid is forgotten.
    EXPECT_FALSE(WaitForProgram(started.Pid, 0).Ended);
}

TEST(ProgramLauncher, ChildStartsWithDefaultSignalDispositions) {
    // We ignore SIGPIPE like any network program; the child must not inherit that.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    // Signal dispositions belong to the whole process, so the old one is put back before the first
    // assertion can leave the test.
    struct sigaction previous {};
    ::sigaction(SIGPIPE, &ignore, &previous);
    const CapturedRun run =
        RunAndCapture("/bin/sh", {"-c", "grep '^SigIgn' /proc/self/status"}, {}, 4096, 10000);
    ::sigaction(SIGPIPE, &previous, nullptr);
    ASSERT_TRUE(run.Started);
    // SIGPIPE is signal 13: bit 12 of the mask.
    const std::string mask = run.Output.substr(run.Output.find_first_of("0123456789abcdef"));
    // None of the letters in SigIgn is a lower-case hex digit, so the search stops at the mask
    // itself.
    const unsigned long long bits = std::stoull(mask, nullptr, 16);
    EXPECT_EQ(bits & (1ull << 12), 0u) << run.Output;
}

TEST(ProgramLauncher, ProgramThatRunsTooLongIsKilled) {
    // The limit runs out long before the 60 seconds of sleep. The killed child is still collected,
    // so Ended holds along with TimedOut.
    const CapturedRun run = RunAndCapture("/bin/sleep", {"60"}, {}, 100, 200);
    ASSERT_TRUE(run.Started);
    EXPECT_TRUE(run.TimedOut);
    EXPECT_TRUE(run.Exit.Ended);
    EXPECT_EQ(run.Exit.Signal, SIGKILL);
}

TEST(ProgramLauncher, FindsProgramsOnlyInAbsolutePathFolders) {
    EXPECT_EQ(FindProgramInPath("sh", "relative:/nonexistent:/bin"), "/bin/sh");
    EXPECT_EQ(FindProgramInPath("sh", "relative"), "");
    EXPECT_EQ(FindProgramInPath("../bin/sh", "/bin"), "");
}

} // namespace
} // namespace torvik

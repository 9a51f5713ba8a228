// The updater program: it waits while Torvik holds its instance lock, runs the installer by
// absolute path, and starts Torvik again from its own folder — also when the installer is
// missing. A copy of the updater runs beside a stand-in "Torvik" script in a scratch folder.

#include "support/ChildProcess.h"
#include "support/TempFolder.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace torvik {
namespace {

namespace fs = std::filesystem;

void WriteExecutable(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), 0700);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class UpdaterProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string built = std::string(TORVIK_BINARY_DIR) + "/src/ui/updater";
        if (!fs::exists(built))
            GTEST_SKIP() << "the updater is built with the desktop program";
        fs::create_directories(Program());
        fs::copy_file(built, Updater());
        ::chmod(Updater().c_str(), 0700);
        // The stand-in for Torvik records that it was started, and by which path.
        WriteExecutable(Program() + "/Torvik",
                        "#!/bin/sh\necho \"$0\" > \"" + (work_ / "restarted") + "\"\n");
        fs::create_directories(work_ / "runtime/torvik");
        ::chmod((work_ / "runtime").c_str(), 0700);
    }

    std::string Program() const { return work_ / "prefix"; }
    std::string Updater() const { return Program() + "/updater"; }
    std::string LockPath() const { return work_ / "runtime/torvik/Torvik Pro.lock"; }

    bool StartUpdater(test::ChildProcess& child, const std::vector<std::string>& args) {
        test::ChildLaunch launch;
        launch.Program = Updater();
        launch.Args = args;
        launch.Environment = std::vector<std::string>{"XDG_RUNTIME_DIR=" + (work_ / "runtime"),
                                                      "PATH=/usr/bin:/bin", "HOME=" + work_.Path()};
        launch.OutputPath = work_ / "updater.log";
        return child.Start(launch);
    }

    // Waits until path exists; false after the deadline.
    static bool WaitForFile(const std::string& path) {
        for (int i = 0; i < 3000 && !fs::exists(path); ++i)
            ::usleep(10000);
        return fs::exists(path);
    }

    test::TempFolder work_{"torvik-updater"};
};

TEST_F(UpdaterProgramTest, WaitsWhileTorvikHoldsItsLockThenInstallsAndRestartsTorvik) {
    const std::string installer = work_ / "setup dir/torvik97.exe";
    fs::create_directories(work_ / "setup dir");
    WriteExecutable(installer, "#!/bin/sh\necho installed > \"" + (work_ / "marker") + "\"\n");

    // Torvik's lock, held by the test.
    const int lock = ::open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, LockPath().c_str(), IN_OPEN), 0);

    test::ChildProcess updater;
    // A path with a blank that arrives split is still one file name.
    ASSERT_TRUE(StartUpdater(updater, {work_ / "setup", "dir/torvik97.exe"})) << updater.Error();

    // Two looks at the lock while it is taken: the updater is waiting, not installing.
    int opens = 0;
    while (opens < 2) {
        pollfd ready{watch, POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 30000), 1) << "the updater never looked at the lock";
        alignas(inotify_event) char buffer[4096];
        const ssize_t got = ::read(watch, buffer, sizeof buffer);
        ASSERT_GT(got, 0);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_OPEN)
                ++opens;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    EXPECT_FALSE(fs::exists(work_ / "marker"));
    EXPECT_FALSE(updater.Wait(0).has_value());
    ::close(watch);

    ::flock(lock, LOCK_UN);
    ::close(lock);
    ASSERT_EQ(updater.Wait(30000), 0);
    EXPECT_EQ(ReadFile(work_ / "marker"), "installed\n");
    ASSERT_TRUE(WaitForFile(work_ / "restarted"));
    EXPECT_EQ(ReadFile(work_ / "restarted"), Program() + "/Torvik\n");
}

TEST_F(UpdaterProgramTest, AMissingInstallerIsReportedAndTorvikStartsAllTheSame) {
    test::ChildProcess updater;
    ASSERT_TRUE(StartUpdater(updater, {work_ / "gone.exe"})) << updater.Error();
    ASSERT_EQ(updater.Wait(30000), 0);
    EXPECT_NE(ReadFile(work_ / "updater.log").find("Can't find update file"), std::string::npos);
    EXPECT_TRUE(WaitForFile(work_ / "restarted"));
}

TEST_F(UpdaterProgramTest, ARelativeInstallerPathIsNeverLookedUp) {
    WriteExecutable(work_ / "relative.exe",
                    "#!/bin/sh\necho ran > \"" + (work_ / "marker") + "\"\n");
    test::ChildProcess updater;
    ASSERT_TRUE(StartUpdater(updater, {"relative.exe"})) << updater.Error();
    ASSERT_EQ(updater.Wait(30000), 0);
    EXPECT_FALSE(fs::exists(work_ / "marker"));
    EXPECT_TRUE(WaitForFile(work_ / "restarted"));
}

} // namespace
} // namespace torvik

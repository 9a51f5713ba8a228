/*
 * Checks which folders are derived from the environment and what is created, repaired or refused
 * on disk. The environment is a fixed map and most paths lie in a scratch folder; the /tmp
 * fallback and the program path are taken from the real system. WriteText and ModeOf set up and
 * read back files and permissions, and DownloadFolderTest puts a shell script on PATH in place of
 * the desktop's helper.
 */
#include "platform/Paths.h"

#include "unit/platform/ScratchFolder.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace torvik {
namespace {

using test::FixedEnvironment;
using test::ScratchFolder;

void WriteText(const std::string& path, const std::string& text, mode_t mode = 0644) {
    // The temporary stream is closed at the end of this statement, before the mode is set and
    // before a script written here is run. The separate chmod gives the exact mode whatever the
    // umask.
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    // lstat looks at a link itself and not at its target. The mask drops the file type, so 040700
    // becomes 0700, and a missing path gives 0.
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(Paths, BaseFoldersFollowTheXdgVariablesAndIgnoreRelativeOnes) {
    ScratchFolder scratch;
    const std::string home = scratch / "home";
    struct Case {
        std::map<std::string, std::string> Environment;
        std::string Config;
        std::string Data;
    };
    // The second row has trailing slashes on HOME and XDG_CONFIG_HOME, which must not end up as
    // double slashes in the result. In the last row the empty XDG_DATA_HOME is treated like an
    // unset one.
    const Case cases[] = {
        {{{"HOME", home}}, home + "/.config/torvik", home + "/.local/share/torvik"},
        {{{"HOME", home + "/"},
          {"XDG_CONFIG_HOME", scratch / "cfg/"},
          {"XDG_DATA_HOME", scratch / "data"}},
         scratch / "cfg/torvik",
         scratch / "data/torvik"},
        // A relative value is invalid and falls back to the home folder.
        {{{"HOME", home}, {"XDG_CONFIG_HOME", "cfg"}, {"XDG_DATA_HOME", ""}},
         home + "/.config/torvik",
         home + "/.local/share/torvik"},
    };
    for (const Case& c : cases) {
        const EnvironmentLookup env = FixedEnvironment(c.Environment);
        EXPECT_EQ(ConfigFolder(env), c.Config);
        EXPECT_EQ(SettingsFile(env), c.Config + "/settings");
        EXPECT_EQ(DataFolder(env), c.Data);
        struct stat st {};
        EXPECT_EQ(::stat(c.Data.c_str(), &st), 0) << "the working folder is created on first use";
    }
}

TEST(Paths, RuntimeFolderIsCreatedPrivate) {
    ScratchFolder scratch;
    const RuntimeFolderResult folder =
        RuntimeFolder(FixedEnvironment({{"XDG_RUNTIME_DIR", scratch.Path()}}));
    ASSERT_TRUE(folder.Ok) << folder.Problem;
    EXPECT_EQ(folder.Path, scratch / "torvik");
    EXPECT_EQ(ModeOf(folder.Path), 0700u);
}

TEST(Paths, RuntimeFolderOfOursThatIsOpenToOthersIsClosed) {
    ScratchFolder scratch;
    ASSERT_EQ(::mkdir((scratch / "torvik").c_str(), 0700), 0);
    ::chmod((scratch / "torvik").c_str(), 0777);
    // The folder is ours but has mode 0777, set by chmod because mkdir's mode is narrowed by the
    // umask. It has to be tightened to 0700 and used, not refused.
    const RuntimeFolderResult folder =
        RuntimeFolder(FixedEnvironment({{"XDG_RUNTIME_DIR", scratch.Path()}}));
    ASSERT_TRUE(folder.Ok) << folder.Problem;
    EXPECT_EQ(ModeOf(folder.Path), 0700u);
}

TEST(Paths, RuntimeFolderThatIsALinkOrAFileIsRefused) {
    ScratchFolder scratch;
    ASSERT_EQ(::mkdir((scratch / "elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((scratch / "a").c_str(), 0700), 0);
    // The link leads to a private folder of our own, so only its being a link can cause the
    // refusal.
    ASSERT_EQ(::symlink((scratch / "elsewhere").c_str(), (scratch / "a/torvik").c_str()), 0);
    EXPECT_FALSE(RuntimeFolder(FixedEnvironment({{"XDG_RUNTIME_DIR", scratch / "a"}})).Ok);

    ASSERT_EQ(::mkdir((scratch / "b").c_str(), 0700), 0);
    WriteText(scratch / "b/torvik", "not a folder");
    const RuntimeFolderResult file =
        RuntimeFolder(FixedEnvironment({{"XDG_RUNTIME_DIR", scratch / "b"}}));
    EXPECT_FALSE(file.Ok);
    EXPECT_FALSE(file.Problem.empty());
}

TEST(Paths, RuntimeFolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    ScratchFolder scratch;
    const std::string folder = scratch / "torvik";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // The mode stays 0700, so the foreign owner is the only thing wrong with the folder.
    ASSERT_EQ(::chown(folder.c_str(), 54321, 54321), 0);
    const RuntimeFolderResult result =
        RuntimeFolder(FixedEnvironment({{"XDG_RUNTIME_DIR", scratch.Path()}}));
    EXPECT_FALSE(result.Ok);
    EXPECT_NE(result.Problem.find("another user"), std::string::npos) << result.Problem;
}

TEST(Paths, RuntimeFolderFallsBackToTmpWhenTheVariableIsUnset) {
    const std::string expected = "/tmp/torvik-" + std::to_string(::geteuid());
    struct stat st {};
    // A folder that was there before may be in use by a running program, so the test removes only
    // one it caused itself. rmdir also fails on a folder that is not empty.
    const bool existed = ::lstat(expected.c_str(), &st) == 0;
    const RuntimeFolderResult folder = RuntimeFolder(FixedEnvironment({}));
    EXPECT_EQ(folder.Path, expected);
    EXPECT_TRUE(folder.Ok) << folder.Problem;
    if (!existed)
        ::rmdir(expected.c_str());
}

class DownloadFolderTest : public ::testing::Test {
  protected:
    // Both folders must exist before a test body runs, since WriteText does not create parents. A
    // failed assertion in SetUp skips the body.
    void SetUp() override {
        ASSERT_EQ(::mkdir((scratch_ / "bin").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((scratch_ / "home").c_str(), 0700), 0);
    }
    // A stand-in for xdg-user-dir that prints answer for DOWNLOAD.
    void FakeUserDir(const std::string& script) {
        WriteText(scratch_ / "bin/xdg-user-dir", "#!/bin/sh\n" + script, 0755);
    }
    EnvironmentLookup Env() {
        // PATH holds only the scratch bin folder, so a helper installed on this machine is not
        // found.
        return FixedEnvironment({{"HOME", scratch_ / "home"}, {"PATH", scratch_ / "bin"}});
    }
    ScratchFolder scratch_;
};

TEST_F(DownloadFolderTest, TakesTheAnswerOfXdgUserDir) {
    // The script prints only when its first argument is DOWNLOAD; for anything else it fails
    // without output and the fallback would be returned. The trailing slash is trimmed and the
    // space is kept.
    FakeUserDir("[ \"$1\" = DOWNLOAD ] && echo '/srv/my downloads/'\n");
    EXPECT_EQ(DownloadFolder(Env()), "/srv/my downloads");
}

TEST_F(DownloadFolderTest, FallsBackToDownloadsInTheHomeFolder) {
    const std::string fallback = scratch_ / "home/Downloads";
    // No helper at all.
    EXPECT_EQ(DownloadFolder(Env()), fallback);
    // Unconfigured: the helper answers the home folder itself.
    FakeUserDir("echo \"$HOME\"\n");
    EXPECT_EQ(DownloadFolder(Env()), fallback);
    // Failing, relative or empty answers.
    FakeUserDir("echo /x; exit 1\n");
    // The script prints a usable absolute path but exits with 1, so the exit status outweighs the
    // output.
    EXPECT_EQ(DownloadFolder(Env()), fallback);
    FakeUserDir("echo relative/folder\n");
    EXPECT_EQ(DownloadFolder(Env()), fallback);
    FakeUserDir("true\n");
    EXPECT_EQ(DownloadFolder(Env()), fallback);
}

TEST(Paths, ProgramFolderIsTheFolderOfTheRunningProgram) {
    const std::string path = ProgramPath();
    ASSERT_FALSE(path.empty());
    // The expected name is that of the test executable, so renaming the build target breaks this
    // check.
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "test_unit_platform");
    EXPECT_EQ(ProgramFolder() + "/test_unit_platform", path);
}

TEST(Paths, LanguageFoldersSearchWorkingThenInstalledThenSourceFolder) {
    const std::vector<std::string> folders = LanguageFolders("/home/u/work", "/opt/torvik/bin");
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0], "/home/u/work/language");
    // The installed folder is found beside the program folder: the last part of /opt/torvik/bin
    // gives way to share/torvik/language.
    EXPECT_EQ(folders[1], "/opt/torvik/share/torvik/language");
    EXPECT_EQ(folders[2], std::string(TORVIK_SOURCE_DIR) + "/language");

    // The same folder reached twice is searched once.
    const std::vector<std::string> same =
        LanguageFolders(std::string(TORVIK_SOURCE_DIR), "/opt/torvik/bin");
    // The working folder is now the source folder, so the first and third candidates are equal and
    // two of three remain.
    EXPECT_EQ(same.size(), 2u);
}

TEST(Paths, CreatesMissingParentFolders) {
    ScratchFolder scratch;
    EXPECT_TRUE(CreateFolders(scratch / "a/b/c"));
    EXPECT_TRUE(CreateFolders(scratch / "a/b/c")); // already there
    WriteText(scratch / "file", "x");
    // A regular file stands in the middle of the path, so no folder can be made below it.
    EXPECT_FALSE(CreateFolders(scratch / "file/sub"));
    EXPECT_EQ(JoinPath("/a/", "/b"), "/a/b");
    EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
}

} // namespace
} // namespace torvik

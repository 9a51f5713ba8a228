/*
 * Switches autostart on and off inside a scratch folder and checks the desktop entry left on disk.
 * Tests that touch files take their environment from a fixed map, so the entry path comes from the
 * HOME or XDG_CONFIG_HOME given there and not from the user's session. ReadText and ExecLine pull
 * the launch line back out of the written entry, while the quoting rules are checked on
 * AutostartExecValue alone, without a file.
 */
#include "platform/Autostart.h"

#include "unit/platform/ScratchFolder.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace torvik {
namespace {

using test::FixedEnvironment;
using test::ScratchFolder;

// A file that cannot be opened reads as an empty string, so a missing entry shows up as a failed
// comparison in the caller.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ExecLine(const std::string& entry) {
    // The leading newline keeps keys that merely end in "Exec=", such as TryExec, from matching.
    const size_t start = entry.find("\nExec=");
    if (start == std::string::npos)
        return {};
    const size_t end = entry.find('\n', start + 1);
    // For "A\nExec=x\n" start is 1 and end is 8, so six characters from index 2 give "Exec=x".
    // Without a closing newline the count is huge and substr stops at the end of the text.
    return entry.substr(start + 1, end - start - 1);
}

TEST(Autostart, OnWritesTheEntryAndOffRemovesIt) {
    ScratchFolder scratch;
    const EnvironmentLookup env =
        FixedEnvironment({{"HOME", scratch / "home"}, {"XDG_CONFIG_HOME", scratch / "config"}});
    const std::string entry = scratch / "config/autostart/torvik.desktop";
    EXPECT_EQ(AutostartEntryPath(env), entry);
    EXPECT_FALSE(IsAutostartEnabled(env));

    ASSERT_TRUE(SetAutostart(true, env, "/opt/Torvik Apps/bin/Torvik"));
    EXPECT_TRUE(IsAutostartEnabled(env));
    const std::string text = ReadText(entry);
    // rfind limited to position 0 can only match at the very start, which makes this a prefix
    // test.
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_EQ(ExecLine(text), "Exec=\"/opt/Torvik Apps/bin/Torvik\" -autorun");

    ASSERT_TRUE(SetAutostart(false, env, "/opt/Torvik Apps/bin/Torvik"));
    EXPECT_FALSE(IsAutostartEnabled(env));
    struct stat st {};
    EXPECT_NE(::stat(entry.c_str(), &st), 0);
    EXPECT_TRUE(SetAutostart(false, env)) << "switching off what is off succeeds";
}

TEST(Autostart, EntryLivesUnderTheHomeConfigFolderWithoutXdgConfigHome) {
    ScratchFolder scratch;
    const EnvironmentLookup env = FixedEnvironment({{"HOME", scratch.Path()}});
    ASSERT_TRUE(SetAutostart(true, env, "/usr/bin/Torvik"));
    EXPECT_EQ(ExecLine(ReadText(scratch / ".config/autostart/torvik.desktop")),
              "Exec=/usr/bin/Torvik -autorun");
}

TEST(Autostart, ExecValueQuotesAndEscapesThePath) {
    struct Case {
        const char* Path;
        const char* Exec;
    };
    const Case cases[] = {
        {"/usr/bin/Torvik", "/usr/bin/Torvik -autorun"},
        {"/home/a b/Torvik", "\"/home/a b/Torvik\" -autorun"},
        // Inside quotes '"', '`', '$' and '\' get a backslash, and the value's own escaping
        // doubles every backslash once more.
        {"/x/$HOME/a\"b", "\"/x/\\\\$HOME/a\\\\\"b\" -autorun"},
        {"/x/back\\slash", "\"/x/back\\\\\\\\slash\" -autorun"},
        {"/x/100%/T", "/x/100%%/T -autorun"},
        {"/x/it's", "\"/x/it's\" -autorun"},
        {"relative/Torvik", ""},
        {"/x/new\nline", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AutostartExecValue(c.Path), c.Exec) << c.Path;
}

TEST(Autostart, EntrySwitchedOffByTheDesktopCountsAsDisabled) {
    ScratchFolder scratch;
    const EnvironmentLookup env = FixedEnvironment({{"XDG_CONFIG_HOME", scratch.Path()}});
    ASSERT_TRUE(SetAutostart(true, env, "/usr/bin/Torvik"));
    const std::string path = AutostartEntryPath(env);
    // The temporary stream closes at the end of the statement, so the line is on disk before the
    // next check reads the entry.
    std::ofstream(path, std::ios::app) << "Hidden=true\n";
    EXPECT_FALSE(IsAutostartEnabled(env));
    // A relative program path has no valid Exec value, so switching on has to report failure.
    EXPECT_FALSE(SetAutostart(true, env, "not/absolute"));
}

} // namespace
} // namespace torvik

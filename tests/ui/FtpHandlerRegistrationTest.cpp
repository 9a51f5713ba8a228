// "Torvik --register-ftp-handler": the hidden desktop entry it writes (checked by
// desktop-file-validate, for program paths with the characters the entry rules escape) and the
// default it sets through the real xdg-mime, read back with `xdg-mime query default`.

#include "ui/FtpHandlerRegistration.h"

#include "platform/ProgramLauncher.h"
#include "support/TempFolder.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <unistd.h>
#include <utility>
#include <vector>

namespace torvik {
namespace {

// Checks the text of the desktop entry and the registration itself by running the real desktop
// tools as child processes. Tests that register something first create a UserFolders, which points
// the home and XDG folders into a temporary folder, and keep it alive until the last query of the
// default handler. Tool looks the helper programs up, and its empty answer turns a test into a
// skip. ReadText gives an empty string for a file it cannot open, so an entry that was not written
// fails the comparison with the expected text.
std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The user's folders of one test, in the process environment while it lasts.
class UserFolders {
  public:
    // Saves all four variables before changing the first, so the destructor can put back exactly
    // what was there.
    UserFolders() {
        for (const char* name :
             {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CURRENT_DESKTOP"}) {
            const char* value = std::getenv(name);
            // The value is copied because a later setenv may invalidate the pointer from getenv.
            // The empty optional keeps "not set" apart from "set to an empty text".
            saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
        }
        ::setenv("HOME", folder_.Path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
        // xdg-mime's own rules, not a desktop's.
        ::unsetenv("XDG_CURRENT_DESKTOP");
    }
    // The body runs before the members are destroyed, so the environment no longer points into
    // folder_ when that goes away.
    ~UserFolders() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    const test::TempFolder& Folder() const { return folder_; }

  private:
    test::TempFolder folder_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Searches the fixed folders only when PATH is not set at all; a PATH that is set but empty is
// passed on as it is.
std::string Tool(const char* name) {
    const char* path = std::getenv("PATH");
    return FindProgramInPath(name, path ? path : "/usr/bin:/bin");
}

std::string DefaultFtpHandler() {
    const CapturedRun run = RunAndCapture(
        Tool("xdg-mime"), {"query", "default", "x-scheme-handler/ftp"}, {}, 4096, 20000);
    std::string answer = run.Output;
    // The tool ends its answer with a newline, so "x.desktop\n" becomes "x.desktop" and compares
    // equal to the id. The empty() test comes first because back() must not be called on an empty
    // string.
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == ' '))
        answer.pop_back();
    return answer;
}

TEST(FtpHandlerRegistration, EntryQuotesEveryProgramPathAsTheRulesWant) {
    if (Tool("desktop-file-validate").empty())
        GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed";
    struct Case {
        std::string Program;
        std::string Exec;
    };
    // Raw strings show the bytes as they stand in the file. "%" is doubled because it starts a
    // field code in Exec. Inside the quotes "$", the quote and the backquote take a backslash, and
    // the escaping of string values doubles that backslash, hence two before "$". One backslash in
    // the path becomes two by quoting and four by the string escaping.
    const Case cases[] = {
        {"/usr/bin/Torvik", R"(Exec="/usr/bin/Torvik" %U)"},
        {"/opt/My Programs/Torvik", R"(Exec="/opt/My Programs/Torvik" %U)"},
        {"/opt/100%/Torvik", R"(Exec="/opt/100%%/Torvik" %U)"},
        {"/opt/$HOME/Torvik", R"(Exec="/opt/\\$HOME/Torvik" %U)"},
        {"/opt/a\"b`c\\d/Torvik", R"(Exec="/opt/a\\"b\\`c\\\\d/Torvik" %U)"},
    };
    test::TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Program);
        const std::string entry = FtpHandlerDesktopEntry(c.Program);
        // The newlines on both sides make this a match of the whole line, so extra text before or
        // after Exec fails it.
        EXPECT_NE(entry.find("\n" + c.Exec + "\n"), std::string::npos) << entry;
        EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/ftp;\n"), std::string::npos);
        EXPECT_NE(entry.find("\nNoDisplay=true\n"), std::string::npos);
        const std::string file = folder / kFtpHandlerDesktopId;
        // The temporary stream is destroyed at the end of the statement, which writes and closes
        // the file before the validator opens it. Each case overwrites the same file.
        std::ofstream(file) << entry;
        const CapturedRun check =
            RunAndCapture(Tool("desktop-file-validate"), {file}, {}, 65536, 20000);
        ASSERT_TRUE(check.Started);
        // The output must be empty too, so a mere warning fails the case even when the exit code
        // is 0.
        EXPECT_TRUE(check.Exit.Exited && check.Exit.ExitCode == 0 && check.Output.empty())
            << check.Output;
    }
}

TEST(FtpHandlerRegistration, RegisteringMakesTheEntryTheDefaultForFtpLinks) {
    if (Tool("xdg-mime").empty())
        GTEST_SKIP() << "xdg-mime (xdg-utils) is not installed";
    // Has to exist before RegisterFtpHandler runs, otherwise the entry and the default would land
    // in the real user's folders.
    UserFolders user;
    const FtpHandlerResult result = RegisterFtpHandler("/usr/bin/Torvik");
    ASSERT_TRUE(result.Ok) << result.Message;
    // "data" is the folder UserFolders put into XDG_DATA_HOME, so the path shows that the variable
    // is followed.
    EXPECT_EQ(result.DesktopFile, user.Folder() / "data/applications/torvik-ftp.desktop");
    // The file equals the text whose form the validator test checks.
    EXPECT_EQ(ReadText(result.DesktopFile), FtpHandlerDesktopEntry("/usr/bin/Torvik"));
    EXPECT_EQ(DefaultFtpHandler(), kFtpHandlerDesktopId);

    // A second run changes nothing and still succeeds.
    EXPECT_TRUE(RegisterFtpHandler("/usr/bin/Torvik").Ok);
    EXPECT_EQ(DefaultFtpHandler(), kFtpHandlerDesktopId);
}

TEST(FtpHandlerRegistration, TheProgramRegistersItselfOnlyWhenAsked) {
    const std::string torvik = std::string(TORVIK_BINARY_DIR) + "/src/ui/Torvik";
    if (::access(torvik.c_str(), X_OK) != 0 || Tool("xdg-mime").empty())
        GTEST_SKIP() << "no built Torvik or no xdg-mime";
    // The started program is a separate process; its entry turning up below this folder shows that
    // it worked with these variables.
    UserFolders user;
    const CapturedRun run = RunAndCapture(torvik, {"--register-ftp-handler"}, {}, 65536, 60000);
    ASSERT_TRUE(run.Started);
    ASSERT_TRUE(run.Exit.Exited && run.Exit.ExitCode == 0) << run.Output;
    EXPECT_NE(run.Output.find("ftp:// addresses now open in Torvik"), std::string::npos)
        << run.Output;
    char resolved[4096];
    // The program enters its own path with links resolved, so the expected text needs the same
    // form. realpath wants a buffer of at least PATH_MAX bytes, which is 4096 on Linux.
    ASSERT_NE(::realpath(torvik.c_str(), resolved), nullptr);
    EXPECT_EQ(ReadText(user.Folder() / "data/applications/torvik-ftp.desktop"),
              FtpHandlerDesktopEntry(resolved));
    EXPECT_EQ(DefaultFtpHandler(), kFtpHandlerDesktopId);
}

} // namespace
} // namespace torvik

/*
 * Runs the start, save and close paths of Application against real files in a scratch folder, with
 * a console UI that records messages and window modes instead of showing them. A test first writes
 * language files, settings or histories, then builds an Application from StartupFolders::Options()
 * and calls Startup(), whose result tells whether the program runs, hands over to the updater or
 * fails. What was written is checked afterwards by reading the files again, often once the
 * Application has been shut down or destroyed. The UI object is declared before the Application
 * that refers to it, so that it lives longer. The close tests at the end use fake panes that write
 * into one shared log, which makes the order of calls visible.
 */
#include "app/Application.h"

#include "app/LanguageFormats.h"
#include "app/StartupMain.h"
#include "platform/ProgramLauncher.h"
#include "unit/platform/ScratchFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace torvik {
namespace {

using test::FixedEnvironment;
using test::ScratchFolder;

// A file that cannot be opened gives an empty string, not an error, so a comparison with expected
// non-empty bytes also proves that the file exists.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the mode is set. chmod() is not narrowed by the umask, which matters for the executable
    // updater.
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
}

bool Exists(const std::string& path) {
    // lstat() does not follow links, so even a dangling link counts as existing.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A language file named name with count strings; every string the program formats carries the
// conversions it expects, so only the count decides whether the file loads.
std::string LanguageFile(const std::string& name, int count) {
    std::string text = "; generated for a test\n" + name + "\n";
    for (int i = 0; i < count; ++i) {
        text += name + " string " + std::to_string(i);
        // For kinds "ds", string 5 of "English" would read "English string 5 %d %s". Because each
        // text carries its index, a test can tell from a message which string the program picked.
        if (const std::optional<std::string_view> kinds = DeclaredKinds(i)) {
            for (const char kind : *kinds)
                text += kind == 'd' ? " %d" : kind == 's' ? " %s" : " %f";
        }
        text += "\n";
    }
    return text;
}

// A user's folders in a scratch folder: home, config, data, runtime and the program's folder.
class StartupFolders {
  public:
    // Only these two folders are made up front; the helpers that write files create the parents
    // they need.
    StartupFolders() {
        std::filesystem::create_directories(scratch_ / "run");
        std::filesystem::create_directories(ProgramFolder());
    }

    std::map<std::string, std::string> Variables() const {
        return {{"HOME", scratch_ / "home"},
                {"XDG_CONFIG_HOME", scratch_ / "config"},
                {"XDG_DATA_HOME", scratch_ / "data"},
                {"XDG_RUNTIME_DIR", scratch_ / "run"}};
    }
    // The default place, used while no "Path" setting names another one.
    std::string WorkingFolder() const { return scratch_ / "data/torvik"; }
    std::string ProgramFolder() const { return scratch_ / "bin"; }
    std::string SettingsPath() const { return scratch_ / "config/torvik/settings"; }
    std::string HistoryPath() const { return WorkingFolder() + "/history.sav"; }
    std::string Scratch(const std::string& name) const { return scratch_ / name; }

    void AddLanguage(const std::string& file, const std::string& name, int count) const {
        WriteBytes(WorkingFolder() + "/language/" + file, LanguageFile(name, count));
    }
    // A stand-in updater that writes how it was called next to itself.
    void AddUpdater() const {
        // The script prints the number of its arguments and then each on a line of its own. One
        // argument "/a b" gives "1\n/a b\n", while a path split at its blank would give
        // "2\n/a\nb\n". Mode 0755 lets it be executed.
        WriteBytes(ProgramFolder() + "/updater",
                   "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + ProgramFolder() +
                       "/updater.called\"\n",
                   0755);
    }

    // Everything the start looks at is led into the scratch folder, so neither the user's own
    // settings nor languages installed on the machine can change a result.
    ApplicationOptions Options(std::vector<std::string> arguments = {}) const {
        ApplicationOptions options;
        options.Arguments = std::move(arguments);
        options.Environment = FixedEnvironment(Variables());
        options.ProgramFolder = ProgramFolder();
        options.LanguageSearch = [](const std::string& working) {
            return std::vector<std::string>{working + "/language"};
        };
        return options;
    }

    // A store of its own on the user's settings file, as the installer or a former run left it.
    std::unique_ptr<SettingsStore> Settings() const {
        // Each call opens a new store on the file. Tests use it as a temporary before the start,
        // so a value has to be on disk by the end of that statement, and again later to see what
        // was really written.
        return std::make_unique<SettingsStore>(SettingsPath());
    }

  private:
    ScratchFolder scratch_;
};

struct LanguageSetup {
    const char* File;
    const char* Name; // "": a file without a name line
    int Count;
};

void AddLanguages(const StartupFolders& folders, const std::vector<LanguageSetup>& languages) {
    for (const LanguageSetup& language : languages) {
        // Writes a comment and a blank line only, which leaves the loader no name to list the file
        // under.
        if (language.Name[0] == '\0')
            WriteBytes(folders.WorkingFolder() + "/language/" + language.File, "; nothing\n\n");
        else
            folders.AddLanguage(language.File, language.Name, language.Count);
    }
}

struct LanguageCase {
    const char* Name;
    std::vector<LanguageSetup> Languages;
    const char* Setting; // "Language"; nullptr: not set
    const char* Loaded;  // the language that runs; nullptr: the start fails
    const char* Fatal;   // the fatal message of a failed start
};

// The language named by the setting is tried first, then the first in the list, and nothing after
// that. A file loads only with exactly 617 strings: 616 and 618 are both turned down. If the first
// file is bad as well, the start fails even when a later one is good.
TEST(Startup, LoadsTheChosenLanguageOrFallsBackOrFailsWithItsFixedMessage) {
    const std::vector<LanguageSetup> two = {{"a.lng", "Alpha", 617}, {"b.lng", "Beta", 617}};
    // clang-format off
    const LanguageCase cases[] = {
        {"no language files", {}, nullptr, nullptr, kNoLanguageFilesText},
        {"only files without a name line", {{"a.lng", "", 0}}, nullptr, nullptr,
         kNoLanguageFilesText},
        {"the chosen language", two, "Beta", "Beta", nullptr},
        {"a setting naming no file takes the first", two, "Klingon", "Alpha", nullptr},
        {"the default English missing takes the first", two, nullptr, "Alpha", nullptr},
        {"616 strings fall back to the first", {{"a.lng", "Alpha", 617}, {"b.lng", "Beta", 616}},
         "Beta", "Alpha", nullptr},
        {"618 strings fall back to the first", {{"a.lng", "Alpha", 617}, {"b.lng", "Beta", 618}},
         "Beta", "Alpha", nullptr},
        {"neither the chosen nor the first loads",
         {{"a.lng", "Alpha", 616}, {"b.lng", "Beta", 10}}, "Beta", nullptr, kCantLoadLanguageText},
        {"a bad first file is not replaced by a later one",
         {{"a.lng", "Alpha", 616}, {"b.lng", "Beta", 617}}, "Alpha", nullptr,
         kCantLoadLanguageText},
    };
    // clang-format on
    for (const LanguageCase& c : cases) {
        SCOPED_TRACE(c.Name);
        StartupFolders folders;
        AddLanguages(folders, c.Languages);
        // Stored before the Application is built, so its own store finds the value in the file.
        if (c.Setting)
            folders.Settings()->SetLanguage(c.Setting);

        ConsoleStartupUi ui;
        Application application(folders.Options(), ui);
        const StartupResult result = application.Startup();
        if (c.Loaded) {
            EXPECT_EQ(result.Outcome, StartupOutcome::Run);
            const LanguageTable& language = application.Language();
            EXPECT_EQ(language.NameAt(language.CurrentIndex()), c.Loaded);
            EXPECT_EQ(language.StringCount(), LanguageTable::kStringCount);
            EXPECT_TRUE(ui.Fatals().empty());
        } else {
            EXPECT_EQ(result.Outcome, StartupOutcome::Fail);
            // This compares addresses, not text. It works because the rows use the constant
            // itself; a literal with the same words could compare unequal.
            EXPECT_EQ(result.Failure, c.Fatal == kNoLanguageFilesText
                                          ? StartupFailure::NoLanguageFiles
                                          : StartupFailure::NoLoadableLanguage);
            EXPECT_FALSE(ui.WindowMode().has_value()) << "no window after a failed start";
            ASSERT_EQ(ui.Fatals().size(), 1u);
            EXPECT_EQ(ui.Fatals()[0].Text, c.Fatal);
            EXPECT_EQ(ui.Fatals()[0].Title, kFatalErrorTitle);
        }
        // The fall-back never rewrites the user's choice.
        EXPECT_EQ(application.Settings().Language(), c.Setting ? c.Setting : "English");
        // Falling back is silent too: the rows with 616 or 618 strings run with "Alpha" and report
        // nothing.
        EXPECT_TRUE(ui.Errors().empty());
        application.Shutdown();
    }
}

struct ShowModeCase {
    std::vector<std::string> Arguments;
    int StartMinimized;
    ShowMode Mode;
};

// Hidden needs a command line of one argument that equals "-autorun" to the letter; another case,
// a trailing blank or a second argument spoils it. Hidden wins over StartMinimized, which counts
// only when the argument does not match.
TEST(Startup, HidesTheWindowOnlyForExactlyAutorunElseMinimizesWhenAsked) {
    // clang-format off
    const ShowModeCase cases[] = {
        {{}, 0, ShowMode::Normal},
        {{"-autorun"}, 0, ShowMode::Hidden},
        {{"-autorun"}, 1, ShowMode::Hidden},
        {{"-AUTORUN"}, 0, ShowMode::Normal},
        {{"-autorun", "x"}, 0, ShowMode::Normal},
        {{"-autorun "}, 0, ShowMode::Normal},
        {{"x", "-autorun"}, 1, ShowMode::Minimized},
        {{}, 1, ShowMode::Minimized},
    };
    // clang-format on
    for (const ShowModeCase& c : cases) {
        // The brackets make blanks visible in a failure message: "[-autorun ]" is not
        // "[-autorun]".
        std::string arguments;
        for (const std::string& argument : c.Arguments)
            arguments += "[" + argument + "]";
        SCOPED_TRACE(arguments + " StartMinimized=" + std::to_string(c.StartMinimized));
        StartupFolders folders;
        folders.AddLanguage("English.lng", "English", 617);
        folders.Settings()->SetStartMinimized(c.StartMinimized);

        ConsoleStartupUi ui;
        Application application(folders.Options(c.Arguments), ui);
        const StartupResult result = application.Startup();
        ASSERT_EQ(result.Outcome, StartupOutcome::Run);
        EXPECT_EQ(result.Mode, c.Mode);
        // The mode is checked twice, as returned to the caller and as passed to the UI.
        EXPECT_EQ(ui.WindowMode(), c.Mode);
        application.Shutdown();
    }
}

class StartupTest : public ::testing::Test {
  protected:
    // Without a loadable language the start fails early, so each test begins with one. A new
    // fixture per test also means new, empty folders.
    void SetUp() override { folders_.AddLanguage("English.lng", "English", 617); }
    StartupFolders folders_;
};

TEST_F(StartupTest, PendingInstallerIsHandedToTheUpdaterAndTheHistoriesStayUntouched) {
    folders_.AddUpdater();
    const std::string installer = folders_.Scratch("Update/torvik setup 1.2.run");
    folders_.Settings()->SetUpdateFile(installer);
    // The literals contain zero bytes, so their lengths are given by hand; without the 7 the
    // string would end after its first byte.
    const std::string history = std::string("\x01\0\0\0\x01\0u", 7) + std::string(8, '\0');
    WriteBytes(folders_.HistoryPath(), history);

    ConsoleStartupUi ui;
    {
        Application application(folders_.Options(), ui);
        const StartupResult result = application.Startup();
        ASSERT_EQ(result.Outcome, StartupOutcome::HandOver);
        ASSERT_GT(result.UpdaterPid, 0);
        // A marker: if the shutdown after a hand-over saved the histories, this entry would change
        // the file compared below.
        application.Histories().UrlHistory.Add("never saved");
        application.Shutdown();

        // The updater runs on its own, so its record is complete only once it has ended.
        const ProgramExit exit = WaitForProgram(result.UpdaterPid, 30000);
        ASSERT_TRUE(exit.Ended);
        EXPECT_EQ(exit.ExitCode, 0);
    }
    // Exactly one argument: the installer's path, blanks and all.
    EXPECT_EQ(ReadBytes(folders_.ProgramFolder() + "/updater.called"), "1\n" + installer + "\n");
    // The setting is cleared by the hand-over, so the same installer is not passed on again at the
    // next start.
    EXPECT_EQ(folders_.Settings()->UpdateFile(), "");
    EXPECT_FALSE(ui.WindowMode().has_value());
    EXPECT_EQ(ReadBytes(folders_.HistoryPath()), history);
}

// "Update/setup.run" reaches the updater as the working folder plus "/Update/setup.run", so the
// updater does not depend on the current directory.
TEST_F(StartupTest, RelativeInstallerNameIsTakenFromTheWorkingFolder) {
    folders_.AddUpdater();
    folders_.Settings()->SetUpdateFile("Update/setup.run");
    ConsoleStartupUi ui;
    Application application(folders_.Options(), ui);
    const StartupResult result = application.Startup();
    ASSERT_EQ(result.Outcome, StartupOutcome::HandOver);
    application.Shutdown();
    ASSERT_TRUE(WaitForProgram(result.UpdaterPid, 30000).Ended);
    EXPECT_EQ(ReadBytes(folders_.ProgramFolder() + "/updater.called"),
              "1\n" + folders_.WorkingFolder() + "/Update/setup.run\n");
}

TEST_F(StartupTest, UpdaterThatDoesNotStartIsReportedAndTheStartGoesOn) {
    folders_.Settings()->SetUpdateFile(folders_.Scratch("setup.run")); // no updater installed
    ConsoleStartupUi ui;
    Application application(folders_.Options(), ui);
    const StartupResult result = application.Startup();
    EXPECT_EQ(result.Outcome, StartupOutcome::Run);
    ASSERT_EQ(ui.Errors().size(), 1u);
    // The generated texts show the index: the message is string 598 and its title string 136.
    EXPECT_EQ(ui.Errors()[0].Text, "English string 598");
    EXPECT_EQ(ui.Errors()[0].Title, "English string 136");
    // The pending installer is gone: the next start does not try again.
    EXPECT_EQ(application.Settings().UpdateFile(), "");
}

// Both objects live in this process and share one runtime folder, which is how the second finds
// the first. Its outcome is Fail, but with a reason of its own and no message, since the user's
// request was taken over.
TEST_F(StartupTest, SecondStartHandsItsUrlsToTheFirstAndEndsQuietly) {
    ConsoleStartupUi firstUi;
    Application first(folders_.Options(), firstUi);
    ASSERT_EQ(first.Startup().Outcome, StartupOutcome::Run);

    ConsoleStartupUi secondUi;
    Application second(folders_.Options({"http://127.0.0.1/a.zip", "-autorun"}), secondUi);
    const StartupResult result = second.Startup();
    EXPECT_EQ(result.Outcome, StartupOutcome::Fail);
    EXPECT_EQ(result.Failure, StartupFailure::HandedToFirstInstance);
    EXPECT_TRUE(secondUi.Fatals().empty());
    EXPECT_FALSE(secondUi.WindowMode().has_value());
    second.Shutdown();

    const std::vector<InstanceMessage> messages = firstUi.InstanceMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].Raise);
    // Only the URL travels; "-autorun" is left out of the list.
    EXPECT_EQ(messages[0].Urls, (std::vector<std::string>{"http://127.0.0.1/a.zip"}));
}

TEST_F(StartupTest, FirstInstanceRefusesAPeerOfAnotherUser) {
    ApplicationOptions options = folders_.Options();
    // The second instance runs as the real user, so an expected id one higher can never match it.
    // The first then drops the message, and the second learns only that it got no answer.
    options.ExpectedPeerUid = static_cast<uint32_t>(::geteuid()) + 1;
    ConsoleStartupUi firstUi;
    Application first(std::move(options), firstUi);
    ASSERT_EQ(first.Startup().Outcome, StartupOutcome::Run);

    ConsoleStartupUi secondUi;
    Application second(folders_.Options({"http://127.0.0.1/a.zip"}), secondUi);
    EXPECT_EQ(second.Startup().Failure, StartupFailure::FirstInstanceNotAnswering);
    EXPECT_TRUE(firstUi.InstanceMessages().empty());
}

// The destructor alone must give up the claim of being the first instance. If it did not, the next
// start would hand itself to a program that has ended.
TEST_F(StartupTest, AfterTheFirstEndsTheNextStartRuns) {
    {
        ConsoleStartupUi ui;
        Application first(folders_.Options(), ui);
        ASSERT_EQ(first.Startup().Outcome, StartupOutcome::Run);
    } // destroyed without an explicit Shutdown
    ConsoleStartupUi ui;
    Application next(folders_.Options(), ui);
    EXPECT_EQ(next.Startup().Outcome, StartupOutcome::Run);
}

TEST_F(StartupTest, HistoriesAreLoadedAtStartAndSavedAtTheEnd) {
    // The file holds three lists, each a four-byte count followed by entries with a two-byte
    // length. This is 1 entry, length 3, "old" (4 + 2 + 3 = 9 bytes), then two empty lists of four
    // zero bytes each.
    WriteBytes(folders_.HistoryPath(),
               std::string("\x01\0\0\0\x03\0old", 9) + std::string(8, '\0'));
    {
        ConsoleStartupUi ui;
        Application application(folders_.Options(), ui);
        ASSERT_EQ(application.Startup().Outcome, StartupOutcome::Run);
        EXPECT_EQ(application.Histories().UrlHistory.Items(), (std::vector<std::string>{"old"}));
        application.Histories().FolderHistory.Add("/srv/files");
        application.Shutdown();
    }
    // The URL list comes back unchanged and the middle list stays empty. The folder added above is
    // in the last one: count 1, length 0x0A for the ten characters of "/srv/files", 16 bytes in
    // all.
    EXPECT_EQ(ReadBytes(folders_.HistoryPath()), std::string("\x01\0\0\0\x03\0old", 9) +
                                                     std::string(4, '\0') +
                                                     std::string("\x01\0\0\0\x0A\0/srv/files", 16));
}

TEST_F(StartupTest, DamagedHistoryFileIsReportedAndTheStartGoesOn) {
    // The count promises 2 entries but the file ends after one. What was read before the break is
    // kept, as the last check shows.
    WriteBytes(folders_.HistoryPath(), std::string("\x02\0\0\0\x03\0old", 9));
    ConsoleStartupUi ui;
    Application application(folders_.Options(), ui);
    ASSERT_EQ(application.Startup().Outcome, StartupOutcome::Run);
    ASSERT_EQ(ui.Errors().size(), 1u);
    EXPECT_EQ(ui.Errors()[0].Title, kHistoryErrorTitle);
    // rfind() with position 0 finds a match only at the start, so this means "begins with"; the
    // rest of the text may vary.
    EXPECT_EQ(ui.Errors()[0].Text.rfind(kHistoryLoadFailedText, 0), 0u);
    EXPECT_EQ(application.Histories().UrlHistory.Items(), (std::vector<std::string>{"old"}));
}

TEST_F(StartupTest, FailedStartWritesNoFile) {
    StartupFolders empty; // no language at all
    ConsoleStartupUi ui;
    {
        Application application(empty.Options(), ui);
        // Gives the shutdown something it could save, so a missing file means that a failed start
        // really writes nothing.
        application.Histories().UrlHistory.Add("x");
        ASSERT_EQ(application.Startup().Outcome, StartupOutcome::Fail);
        application.Shutdown();
    }
    EXPECT_FALSE(Exists(empty.HistoryPath()));
    EXPECT_FALSE(Exists(empty.SettingsPath()));
}

TEST_F(StartupTest, WindowThatCannotBeCreatedFailsTheStartSilently) {
    ConsoleStartupUi ui;
    // The language loads and the start gets as far as the window. Unlike a missing language, this
    // failure adds no message of its own.
    ui.SetCreatesWindow(false);
    {
        Application application(folders_.Options(), ui);
        const StartupResult result = application.Startup();
        EXPECT_EQ(result.Outcome, StartupOutcome::Fail);
        EXPECT_EQ(result.Failure, StartupFailure::MainWindowNotCreated);
    }
    EXPECT_TRUE(ui.Fatals().empty());
    EXPECT_TRUE(ui.Errors().empty());
    EXPECT_FALSE(Exists(folders_.HistoryPath()));
}

TEST_F(StartupTest, PathSettingChoosesTheWorkingFolder) {
    const std::string custom = folders_.Scratch("custom place");
    // The file name says English but the name inside is "Custom". The fixture's own "English"
    // still lies in the default folder, so a start that ignored the Path setting would load that
    // one and fail the last check.
    WriteBytes(custom + "/language/English.lng", LanguageFile("Custom", 617));
    // The slash at the end is taken off again: WorkingFolder() must equal the path without it, or
    // joined names would get two.
    folders_.Settings()->SetPath(custom + "/");
    ApplicationOptions options = folders_.Options();
    std::string searched;
    options.LanguageSearch = [&searched](const std::string& working) {
        searched = working;
        return std::vector<std::string>{working + "/language"};
    };
    ConsoleStartupUi ui;
    Application application(std::move(options), ui);
    ASSERT_EQ(application.Startup().Outcome, StartupOutcome::Run);
    EXPECT_EQ(application.WorkingFolder(), custom);
    EXPECT_EQ(searched, custom);
    EXPECT_EQ(application.WorkingFile("history.sav"), custom + "/history.sav");
    EXPECT_EQ(application.Language().NameAt(application.Language().CurrentIndex()), "Custom");
}

// The hooks must be set before Startup(), which calls the read. The write comes when the
// Application ends, here through its destructor, and is left out after a failed start.
TEST_F(StartupTest, UpdateCheckerSettingsAreReadAtStartAndWrittenBackUnlessTheStartFailed) {
    std::vector<std::string> calls;
    UpdateCheckerHooks hooks;
    hooks.ReadSettings = [&calls] { calls.push_back("read"); };
    hooks.WriteBackSettings = [&calls] { calls.push_back("write"); };
    {
        ConsoleStartupUi ui;
        Application application(folders_.Options(), ui);
        application.SetUpdateCheckerHooks(hooks);
        ASSERT_EQ(application.Startup().Outcome, StartupOutcome::Run);
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"read", "write"}));

    calls.clear();
    ConsoleStartupUi ui;
    ui.SetCreatesWindow(false);
    {
        Application application(folders_.Options(), ui);
        application.SetUpdateCheckerHooks(hooks);
        ASSERT_EQ(application.Startup().Outcome, StartupOutcome::Fail);
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"read"}));
}

TEST_F(StartupTest, ASettingsWriteProblemIsShownOnceUntilAWriteSucceeds) {
    ConsoleStartupUi ui;
    Application application(folders_.Options(), ui);
    SettingsStore& settings = application.Settings();
    // Startup() is not called in this test; problems reach the UI without it. This first write
    // also creates the settings file and its folder, which breakFile needs.
    settings.SetMaxSections(3);
    // The settings file replaced by a folder: every write fails alike.
    const auto breakFile = [this] {
        // A folder in the file's place stops root as well, which permission bits would not.
        std::filesystem::remove(folders_.SettingsPath());
        std::filesystem::create_directory(folders_.SettingsPath());
    };
    breakFile();
    // Three writes fail from here on, two single ones and the batch, yet only one message may come
    // of them.
    settings.SetTimeout(1000);
    settings.SetTimeout(2000);
    {
        const SettingsStore::Batch batch(settings);
        settings.SetReferer("http://referer.example/");
        settings.SetUseCookie(0);
    }
    ASSERT_EQ(ui.Errors().size(), 1u);
    EXPECT_EQ(ui.Errors()[0].Title, "Settings");
    EXPECT_EQ(ui.Errors()[0].Text.rfind("Torvik could not save your settings. ", 0), 0u);
    EXPECT_NE(ui.Errors()[0].Text.find(settings.WriteProblem()), std::string::npos);

    std::filesystem::remove(folders_.SettingsPath());
    settings.SetMaxSections(4); // a good write, with everything that failed before
    EXPECT_EQ(ui.Errors().size(), 1u);
    // The 2000 was refused by the disk earlier but kept in memory, so the good write for another
    // setting carries it along.
    EXPECT_EQ(folders_.Settings()->Timeout(), 2000);

    breakFile();
    // The good write in between ended the silence, so the same problem is reported again, making
    // two messages.
    settings.SetMaxSections(5);
    EXPECT_EQ(ui.Errors().size(), 2u);
}

// The whole save counts as one batch: values set by a step stay in memory until the last step is
// done, then go to disk together.
TEST_F(StartupTest, SaveAllWritesTheSettingsOfItsStepsOnce) {
    ConsoleStartupUi ui;
    Application application(folders_.Options(), ui);
    SettingsStore& settings = application.Settings();
    settings.SetMaxSections(3);
    // Starts at a value that is never stored, so a second step that did not run would be noticed.
    int seenOnDisk = -1;
    application.AddSaveStep("first", [&settings] {
        settings.SetMaxSections(7);
        return true;
    });
    application.AddSaveStep("second", [&] {
        // Reads the file through a store of its own; the application's store would already answer
        // 7.
        seenOnDisk = folders_.Settings()->MaxSections();
        settings.SetTimeout(4000);
        return true;
    });
    EXPECT_TRUE(application.SaveAll().empty());
    EXPECT_EQ(seenOnDisk, 3); // the first step's change waited for the end
    auto reread = folders_.Settings();
    EXPECT_EQ(reread->MaxSections(), 7);
    EXPECT_EQ(reread->Timeout(), 4000);
}

TEST_F(StartupTest, StartupOnlyProgramReportsWhatItDid) {
    // RunStartupOnly reads the process environment: point it at the scratch folders.
    const std::map<std::string, std::string> variables = folders_.Variables();
    // An empty optional means the variable was not set, so it can be unset again later instead of
    // being left empty.
    std::map<std::string, std::optional<std::string>> saved;
    for (const auto& [name, value] : variables) {
        const char* old = std::getenv(name.c_str());
        // The value is copied at once, because the setenv() that follows may invalidate the
        // pointer getenv() gave.
        saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    // Writable arrays, since argv is made of char*. The list ends with a null pointer that the
    // count of 2 leaves out, as for a real main().
    char program[] = "Torvik";
    char autorun[] = "-autorun";
    char* argv[] = {program, autorun, nullptr};
    testing::internal::CaptureStdout();
    const int code = RunStartupOnly(2, argv);
    const std::string output = testing::internal::GetCapturedStdout();
    // The environment belongs to the whole test process, so it is put back before the checks.
    for (const auto& [name, value] : saved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    EXPECT_EQ(code, 0);
    EXPECT_NE(output.find("Language: English (English.lng"), std::string::npos) << output;
    EXPECT_NE(output.find("Working folder: " + folders_.WorkingFolder() + "\n"), std::string::npos);
    EXPECT_NE(output.find("Show mode: hidden\n"), std::string::npos);
    EXPECT_TRUE(Exists(folders_.HistoryPath())) << "the shut-down saved the histories";
}

// ---- SaveAll and the close sequence ----

class FakePane : public Pane {
  public:
    // The log is kept by reference, so several panes write into one list and their calls can be
    // compared in order. The list must outlive the pane.
    FakePane(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    bool CanClose() override {
        log_.push_back("ask " + name_);
        return mayClose_;
    }
    void Shutdown() override { log_.push_back("shut " + name_); }
    bool Save() override {
        log_.push_back("save " + name_);
        return saves_;
    }
    void SetMayClose(bool may) { mayClose_ = may; }
    void SetSaves(bool saves) { saves_ = saves; }

  private:
    std::string name_;
    std::vector<std::string>& log_;
    bool mayClose_ = true;
    bool saves_ = true;
};

// Members are built in the order declared: the log before the panes that refer to it, and the
// application last, so it is also the first to be destroyed. Startup() is not called, as closing
// works without it.
class CloseSequenceTest : public ::testing::Test {
  protected:
    CloseSequenceTest() : application_(folders_.Options(), ui_) {
        // The order of adding is the order in which panes are saved, asked and shut down.
        application_.AddPane(downloads_);
        application_.AddPane(scheduler_);
        application_.AddSaveStep("main window", [this] {
            log_.push_back("save window");
            return true;
        });
        UpdateCheckerHooks hooks;
        hooks.StopActivity = [this] { log_.push_back("stop update checker"); };
        application_.SetUpdateCheckerHooks(hooks);
    }
    StartupFolders folders_;
    ConsoleStartupUi ui_;
    std::vector<std::string> log_;
    FakePane downloads_{"downloads", log_};
    FakePane scheduler_{"scheduler", log_};
    Application application_;
};

// Closing goes round by round, not pane by pane: all saves, then all questions, then the
// shutdowns, and the update checker last. No pane is shut down before every pane has agreed.
TEST_F(CloseSequenceTest, SavesAllThenAsksThenShutsThePanesDownInOrder) {
    EXPECT_EQ(application_.Close(false), Application::CloseResult::Closed);
    EXPECT_EQ(log_, (std::vector<std::string>{"save downloads", "save scheduler", "save window",
                                              "ask downloads", "ask scheduler", "shut downloads",
                                              "shut scheduler", "stop update checker"}));
    EXPECT_TRUE(application_.ArePanesShutDown());

    log_.clear();
    EXPECT_EQ(application_.Close(false), Application::CloseResult::AlreadyClosed);
    // Even a forced close leaves a closed application alone.
    EXPECT_EQ(application_.Close(true), Application::CloseResult::AlreadyClosed);
    EXPECT_TRUE(log_.empty()) << "a second close does nothing";
}

TEST_F(CloseSequenceTest, RefusalCancelsTheCloseAndForcedCloseDoesNotAsk) {
    scheduler_.SetMayClose(false);
    EXPECT_EQ(application_.Close(false), Application::CloseResult::Refused);
    // The refusal comes from the last pane asked. With nothing logged after it, the downloads
    // pane, which had agreed, was not shut down either.
    EXPECT_EQ(log_.back(), "ask scheduler");
    EXPECT_FALSE(application_.ArePanesShutDown());

    log_.clear();
    // The scheduler would still refuse, but a forced close skips the questions. The saves run
    // again, so a cancelled close does not make the next one skip them.
    EXPECT_EQ(application_.Close(true), Application::CloseResult::Closed);
    EXPECT_EQ(log_, (std::vector<std::string>{"save downloads", "save scheduler", "save window",
                                              "shut downloads", "shut scheduler",
                                              "stop update checker"}));
}

TEST_F(CloseSequenceTest, FailingSaveStepDoesNotStopTheOthers) {
    downloads_.SetSaves(false);
    const std::vector<std::string> failed = application_.SaveAll();
    EXPECT_EQ(log_, (std::vector<std::string>{"save downloads", "save scheduler", "save window"}));
    // Failed steps are returned by name. A pane is named by its place, counted from 1, so the
    // downloads pane, added first, is "pane 1".
    EXPECT_EQ(failed, (std::vector<std::string>{"pane 1"}));
}

} // namespace
} // namespace torvik

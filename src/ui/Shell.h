#pragma once
// The desktop's helpers: opening files, folders and web addresses with the user's programs
// (xdg-open, started with an argument vector and never through a shell), the folder chooser,
// and the help pages installed with the program, shown in the web browser.
// UI thread.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace torvik {

class LanguageTable;

// Starts program with arguments; true when it started. Replaceable for tests.
using ProgramStarter = std::function<bool(const QString& program, const QStringList& arguments)>;
// Empty: xdg-open from the PATH, as a child of ours whose end is watched on the UI thread
// (never waited for): when it cannot be started, or ends with a failure (xdg-open's exit
// status is not 0 when the desktop has no program for the file, or the file is missing), a
// message box says what could not be opened. A child that outlives the program is left alone.
void SetProgramStarter(ProgramStarter starter);
// The language of the messages above; null: English.
void SetShellLanguage(const LanguageTable* language);

// Opens a file with the program the desktop associates with it.
[[nodiscard]] bool ShellOpen(const QString& path);
// Opens a folder in the desktop's file manager.
[[nodiscard]] bool ShellExplore(const QString& folder);
// Opens a web address (or a mailto: link) in the user's browser; when none can be started, a
// message box titled "Failed to open URL" shows the address.
bool OpenUrl(const QString& url);

inline constexpr const char* kOpenUrlFailedTitle = "Failed to open URL";

// The folder browser: the chosen folder, or nothing when cancelled. With a root folder the
// choice must lie below it (a folder outside is refused and the browser goes back to the root).
[[nodiscard]] std::optional<QString> ChooseFolder(QWidget* owner, const QString& title,
                                                  const QString& initialFolder,
                                                  const QString& rootFolder = QString());

// The folders searched for the help pages, best first: "help" in the working folder, the
// installed share/torvik/help, and the source tree's help folder of this build.
[[nodiscard]] std::vector<std::string> HelpFolders(const std::string& workingFolder,
                                                   const std::string& programFolder);
// The absolute path of a help page ("index.html"), or empty when no folder holds it.
[[nodiscard]] std::string FindHelpPage(const std::vector<std::string>& folders,
                                       const std::string& page);
// Shows a help page in the browser; false when the page is not installed, which a message
// says as well.
bool ShowHelpPage(const std::vector<std::string>& folders, const std::string& page);

} // namespace torvik

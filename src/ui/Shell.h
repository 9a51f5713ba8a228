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

// Starts program with arguments, detached; true when it started. Replaceable for tests.
using ProgramStarter = std::function<bool(const QString& program, const QStringList& arguments)>;
void SetProgramStarter(ProgramStarter starter); // empty: QProcess::startDetached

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
// Shows a help page in the browser; false when the page is not installed (help then does
// nothing, as the program has no other help viewer).
bool ShowHelpPage(const std::vector<std::string>& folders, const std::string& page);

} // namespace torvik

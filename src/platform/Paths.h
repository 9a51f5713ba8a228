#pragma once
// Where Torvik keeps its files on a Linux desktop: the configuration folder with the settings
// store, the working folder with the state files ("downloads.sav", "history.sav", ...), the
// private runtime folder with the instance lock and the control socket, the user's download
// folder, the program's own folder and the folders searched for language files.
// Every function takes an environment lookup so that tests can pass their own values; the
// default reads the process environment.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace torvik {

// Answers the value of an environment variable, or nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The lookup of the process environment (getenv).
EnvironmentLookup ProcessEnvironment();

// The user's home folder: $HOME when absolute, else the password database entry.
std::string HomeFolder(const EnvironmentLookup& environment = ProcessEnvironment());

// $XDG_CONFIG_HOME/torvik, or ~/.config/torvik when the variable is unset or not absolute.
// Not created here: the settings store creates it when it first writes.
std::string ConfigFolder(const EnvironmentLookup& environment = ProcessEnvironment());

// The settings store file inside ConfigFolder().
std::string SettingsFile(const EnvironmentLookup& environment = ProcessEnvironment());

// The default working folder, $XDG_DATA_HOME/torvik (or ~/.local/share/torvik). The folder is
// created (0700) on first use; when that fails the path is still returned and the state files
// report their own errors.
std::string DataFolder(const EnvironmentLookup& environment = ProcessEnvironment());

struct RuntimeFolderResult {
    bool Ok = false;
    std::string Path;
    std::string Problem; // English text for the log and the fatal message when !Ok
};

// The private runtime folder: $XDG_RUNTIME_DIR/torvik, or /tmp/torvik-<uid> when the variable
// is unset. Created 0700 when missing; accepted only when it is a real folder (no symbolic
// link) owned by the effective user and closed to group and others. A folder of ours that is
// open to others is closed (0700); a folder of anybody else is refused.
[[nodiscard]] RuntimeFolderResult
RuntimeFolder(const EnvironmentLookup& environment = ProcessEnvironment());

// The user's download folder: what `xdg-user-dir DOWNLOAD` answers (started without a shell),
// else ~/Downloads. An answer equal to the home folder means "not configured".
std::string DownloadFolder(const EnvironmentLookup& environment = ProcessEnvironment());

// The folder of the running program (/proc/self/exe); empty when it cannot be read.
std::string ProgramFolder();

// The full path of the running program; empty when it cannot be read.
std::string ProgramPath();

// Folders searched for language files, best first: "language" in the working folder, the
// installed share/torvik/language beside the program's bin folder, and the source tree's
// language folder of this build. Duplicates are dropped.
std::vector<std::string> LanguageFolders(const std::string& workingFolder,
                                         const std::string& programFolder = ProgramFolder());

// Creates folder and its missing parents (each new one with the given mode). True when the
// folder exists afterwards.
[[nodiscard]] bool CreateFolders(const std::string& folder, unsigned mode = 0700);

// Joins a folder and a name with exactly one "/".
std::string JoinPath(const std::string& folder, const std::string& name);

} // namespace torvik

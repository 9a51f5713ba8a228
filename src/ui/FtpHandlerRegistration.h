#pragma once
// "Torvik --register-ftp-handler": makes Torvik the program that opens ftp:// links for this
// user, on request only (the installed desktop entry claims no address scheme). It writes a
// hidden desktop entry of its own, $XDG_DATA_HOME/applications/torvik-ftp.desktop, that starts
// this program with the address, and makes it the default for x-scheme-handler/ftp with
// `xdg-mime default` (started by path with an argument vector, never through a shell).
// Deleting that file and choosing another program undoes it.
//
// Thread contract: plain functions, any thread (they touch only the user's files and start
// xdg-mime).

#include <string>

namespace torvik {

inline constexpr const char* kFtpHandlerDesktopId = "torvik-ftp.desktop";

// The desktop entry that opens ftp:// addresses with the program at programPath. The path is
// quoted as the desktop entry rules want, whatever characters it holds.
std::string FtpHandlerDesktopEntry(const std::string& programPath);

struct FtpHandlerResult {
    bool Ok = false;
    std::string DesktopFile; // where the entry was written
    std::string Message;     // one English line for the terminal
};

// Writes the entry for programPath and makes it the default; the folders come from the process
// environment (XDG_DATA_HOME, HOME) and xdg-mime is looked up in PATH.
FtpHandlerResult RegisterFtpHandler(const std::string& programPath);

} // namespace torvik

#pragma once
// Starting Torvik when the user logs on: the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/torvik.desktop (or ~/.config/autostart/torvik.desktop), whose
// Exec line is the program's full path and "-autorun". The choice lives only in that entry;
// the general settings page shows IsAutostartEnabled and calls SetAutostart.
// Any thread (the entry is written atomically), normally the UI thread.

#include "platform/Paths.h"

#include <string>

namespace torvik {

// The path of our autostart entry.
std::string AutostartEntryPath(const EnvironmentLookup& environment = ProcessEnvironment());

// True when the entry exists and is not switched off by the desktop ("Hidden=true" or
// "X-GNOME-Autostart-enabled=false", which session settings write when the user disables it).
[[nodiscard]] bool IsAutostartEnabled(const EnvironmentLookup& environment = ProcessEnvironment());

// On: writes the entry (atomically) with programPath and "-autorun". Off: removes it; an entry
// that is already gone counts as success. False when the entry can't be written or removed, or
// when programPath is not absolute or holds control characters.
[[nodiscard]] bool SetAutostart(bool on,
                                const EnvironmentLookup& environment = ProcessEnvironment(),
                                const std::string& programPath = ProgramPath());

// The value of the Exec key for programPath, quoted and escaped as desktop entries require
// (also for tests). Empty when programPath can't be expressed.
std::string AutostartExecValue(const std::string& programPath);

} // namespace torvik

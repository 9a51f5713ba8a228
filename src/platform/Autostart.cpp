/*
 * Turns starting at logon on and off by writing or deleting one desktop entry, and reads the state
 * back from that same file. No state is kept in memory, so a change made by the desktop shows at
 * the next query. The program path passes through two layers of escaping before it reaches the
 * Exec line, and their order matters.
 */
#include "platform/Autostart.h"

#include "common/AtomicFile.h"
#include "common/Text.h"

#include <cerrno>
#include <unistd.h>

namespace torvik {
namespace {

constexpr std::string_view kAutorunArgument = "-autorun";

std::string ConfigHome(const EnvironmentLookup& environment) {
    const std::optional<std::string> base = environment("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored like an unset one; otherwise the entry's place would
    // depend on the working directory.
    if (base && !base->empty() && (*base)[0] == '/')
        return *base;
    return JoinPath(HomeFolder(environment), ".config");
}

// Characters that make an Exec argument need quotes.
bool IsReserved(char c) {
    static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#`()";
    return kReserved.find(c) != std::string_view::npos;
}

// One Exec argument: quoted when it holds a reserved character, with '"', '`', '$' and '\'
// escaped inside the quotes, and '%' doubled because Exec gives it a meaning of its own.
std::string QuoteArgument(std::string_view argument) {
    // An empty argument needs quotes too, or it would vanish from the command line.
    bool needsQuotes = argument.empty();
    for (const char c : argument)
        needsQuotes = needsQuotes || IsReserved(c);
    std::string out;
    if (needsQuotes)
        out += '"';
    for (const char c : argument) {
        if (needsQuotes && (c == '"' || c == '`' || c == '$' || c == '\\'))
            out += '\\';
        // Doubled with or without quotes: "/opt/50%/t" becomes "/opt/50%%/t".
        if (c == '%')
            out += '%';
        out += c;
    }
    if (needsQuotes)
        out += '"';
    return out;
}

// The string escapes of a desktop entry value come on top of the Exec quoting: a backslash is
// written twice again.
std::string EscapeValue(std::string_view value) {
    std::string out;
    for (const char c : value) {
        if (c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// Either key alone switches the entry off; without them it counts as on.
bool IsSwitchedOff(const std::string& entry) {
    bool inMainGroup = false;
    for (const std::string& rawLine : Split(entry, '\n')) {
        const std::string_view line = Trim(rawLine);
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // Each group header sets this anew, so keys of other groups, or before the first
            // header, are not considered.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup)
            continue;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = Trim(line.substr(0, equals));
        const std::string_view value = Trim(line.substr(equals + 1));
        if (key == "Hidden" && value == "true")
            return true;
        if (key == "X-GNOME-Autostart-enabled" && value == "false")
            return true;
    }
    return false;
}

} // namespace

std::string AutostartEntryPath(const EnvironmentLookup& environment) {
    return JoinPath(JoinPath(ConfigHome(environment), "autostart"), "torvik.desktop");
}

std::string AutostartExecValue(const std::string& programPath) {
    if (programPath.empty() || programPath[0] != '/')
        return {};
    for (const char c : programPath) {
        // Compared as unsigned, so bytes of UTF-8 names pass even where char is signed. A line
        // feed let through would end the Exec line and start another key.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return {};
    }
    // Quoting comes first because a reader undoes the value escapes before it splits arguments.
    // "/opt/a$b" is quoted as "/opt/a\$b" and written with two backslashes before the "$".
    return EscapeValue(QuoteArgument(programPath) + " " + std::string(kAutorunArgument));
}

bool IsAutostartEnabled(const EnvironmentLookup& environment) {
    const FileReadResult entry = ReadWholeFile(AutostartEntryPath(environment), 1024 * 1024);
    return entry.Ok && !IsSwitchedOff(entry.Data);
}

bool SetAutostart(bool on, const EnvironmentLookup& environment, const std::string& programPath) {
    const std::string path = AutostartEntryPath(environment);
    if (!on)
        return ::unlink(path.c_str()) == 0 || errno == ENOENT;

    // Built before anything is created, so a refused path leaves the disk and an existing entry
    // untouched.
    const std::string exec = AutostartExecValue(programPath);
    if (exec.empty())
        return false;
    if (!CreateFolders(JoinPath(ConfigHome(environment), "autostart"), 0700))
        return false;
    const std::string entry = "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Torvik\n"
                              "Comment=Download manager\n"
                              "Exec=" +
                              exec +
                              "\n"
                              "Icon=torvik\n"
                              "Terminal=false\n"
                              "X-GNOME-Autostart-enabled=true\n";
    // Replaces the whole entry, which also drops a "Hidden=true" the old one held.
    return WriteFileAtomically(path, entry, 0644).Ok;
}

} // namespace torvik

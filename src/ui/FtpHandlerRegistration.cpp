#include "ui/FtpHandlerRegistration.h"

#include "common/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/ProgramLauncher.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace torvik {
namespace {

constexpr int kXdgMimeTimeoutMs = 20000;

// A desktop entry's Exec argument: double-quoted with ", `, $ and \ escaped by a backslash;
// then the value's own escaping doubles every backslash, and a literal % is written %%.
std::string QuotedExecArgument(const std::string& argument) {
    // The first pass quotes the argument, the second escapes the finished value. A path /opt/a$b
    // becomes "/opt/a\$b" and then "/opt/a\\$b"; /opt/50% becomes "/opt/50%%".
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (const char c : quoted) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '%')
            value += "%%";
        else
            value += c;
    }
    return value;
}

std::string DataHome() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // An unset, empty or relative value is ignored, so the result is an absolute path whenever the
    // variable is used.
    if (data && data[0] == '/')
        return data;
    return HomeFolder() + "/.local/share";
}

} // namespace

std::string FtpHandlerDesktopEntry(const std::string& programPath) {
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=Torvik\n";
    text += "Comment=Download ftp:// addresses with Torvik\n";
    // The field code %U is appended after quoting; inside the quoted argument its percent sign
    // would be doubled and no address would be passed.
    text += "Exec=" + QuotedExecArgument(programPath) + " %U\n";
    text += "Icon=torvik\n";
    text += "Terminal=false\n";
    text += "NoDisplay=true\n";
    text += "MimeType=x-scheme-handler/ftp;\n";
    return text;
}

FtpHandlerResult RegisterFtpHandler(const std::string& programPath) {
    FtpHandlerResult result;
    const std::string folder = DataHome() + "/applications";
    result.DesktopFile = folder + "/" + kFtpHandlerDesktopId;
    if (!CreateFolders(folder, 0755)) {
        result.Message = "cannot create " + folder + ": " + std::strerror(errno);
        return result;
    }
    const FileWriteResult written =
        WriteFileAtomically(result.DesktopFile, FtpHandlerDesktopEntry(programPath), 0644);
    if (!written.Ok) {
        result.Message =
            "cannot write " + result.DesktopFile + ": " + std::strerror(written.ErrorNumber);
        return result;
    }
    // The fixed search list is used only when PATH is unset; a PATH that is set but empty is
    // passed on as it is.
    const char* path = std::getenv("PATH");
    const std::string xdgMime =
        FindProgramInPath("xdg-mime", path ? path : "/usr/local/bin:/usr/bin:/bin");
    if (xdgMime.empty()) {
        result.Message = "wrote " + result.DesktopFile +
                         ", but xdg-mime was not found to make it the default (install xdg-utils)";
        return result;
    }
    const CapturedRun run =
        RunAndCapture(xdgMime, {"default", kFtpHandlerDesktopId, "x-scheme-handler/ftp"}, {}, 4096,
                      kXdgMimeTimeoutMs);
    // Success needs a normal exit with code 0 within the time limit. On failure the written entry
    // stays in place, which is why the message says so.
    if (!run.Started || run.TimedOut || !run.Exit.Exited || run.Exit.ExitCode != 0) {
        result.Message =
            "wrote " + result.DesktopFile + ", but xdg-mime could not make it the default";
        return result;
    }
    result.Ok = true;
    result.Message = "ftp:// addresses now open in Torvik (" + result.DesktopFile + ")";
    return result;
}

} // namespace torvik

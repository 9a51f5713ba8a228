/*
 * Hands files, folders, web addresses and help pages to the desktop through xdg-open, and runs the
 * folder chooser. Requests to open something go through Start, which uses the replaceable starter
 * when one is set and otherwise spawns xdg-open itself. A failure can show at two moments: at
 * once, when the child cannot be started, or later, when OpenerWatch sees it end badly. A true
 * result therefore means started, not opened. The starter and the message language are
 * process-wide state, set through SetProgramStarter and SetShellLanguage.
 */
#include "ui/Shell.h"

#include "app/LanguageFormats.h"
#include "app/LanguageTable.h"
#include "platform/Paths.h"
#include "ui/ModalDialogs.h"
#include "ui/UiText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QUrl>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; the spawned child is given our environment through
// it.
extern char** environ;

#ifndef TORVIK_SOURCE_HELP_DIR
#define TORVIK_SOURCE_HELP_DIR ""
#endif

namespace torvik {
namespace {

ProgramStarter& Starter() {
    static ProgramStarter starter;
    return starter;
}

// Returns a reference to the pointer so that SetShellLanguage can assign it. The table is not
// owned and must stay valid until another one, or null, is set.
const LanguageTable*& ShellLanguage() {
    static const LanguageTable* language = nullptr;
    return language;
}

void SayNotOpened(const QString& what) {
    const LanguageTable* language = ShellLanguage();
    const std::string english = "Could not open \"%s\".";
    const std::string format = language ? language->Named("desk.open.failed", english) : english;
    const std::string title = language ? language->Named("desk.open.title", "Open") : "Open";
    ShowMessage(nullptr, MessageIcon::Error, ToQString(title),
                ToQString(FormatString(format, {ToStdString(what)})));
}

// Our xdg-open child until it ends: a pid descriptor becomes readable then, and the child is
// collected without waiting. Owned by the application object; closes its descriptor.
class OpenerWatch : public QObject {
  public:
    OpenerWatch(pid_t pid, int pidFd, QString what)
        : QObject(QCoreApplication::instance()), pid_(pid), pidFd_(pidFd), what_(std::move(what)) {
        setObjectName(QStringLiteral("OpenerWatch"));
        auto* notifier = new QSocketNotifier(pidFd_, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this, notifier] {
            // The descriptor stays readable once the child has ended, so the notifier is switched
            // off; otherwise it would fire again while the message box below runs its own event
            // loop.
            notifier->setEnabled(false);
            int status = 0;
            const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
            // Zero from waitpid with WNOHANG means the child has not ended yet, so watching goes
            // on.
            if (ended == 0) {
                notifier->setEnabled(true);
                return;
            }
            const bool opened = ended == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            // Deletion waits until control is back in the event loop that called this handler, so
            // what_ is still valid for the message shown after it.
            deleteLater();
            if (!opened)
                SayNotOpened(what_);
        });
    }
    ~OpenerWatch() override { ::close(pidFd_); }

  private:
    pid_t pid_;
    int pidFd_;
    QString what_;
};

// xdg-open with one argument, watched until it ends; false when it could not be started.
bool StartWatchedOpener(const QString& argument, const QString& what) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty())
        return false;
    // The two byte arrays own the text argv points to, so they must live until posix_spawn has
    // returned.
    const QByteArray path = program.toLocal8Bit();
    const QByteArray arg = argument.toLocal8Bit();
    char* argv[] = {const_cast<char*>(path.constData()), const_cast<char*>(arg.constData()),
                    nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Our blocked and caught signals are not the child's.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // The two signal sets take effect only with these flags; without them posix_spawn ignores
    // both.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // posix_spawn returns the error number itself and does not report through errno; pid is
    // meaningful only when the result is 0.
    const int spawned = ::posix_spawn(&pid, argv[0], nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        return false;
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // Without a pid descriptor (an old kernel) it runs on unwatched.
    if (pidFd < 0)
        return true;
    ::fcntl(pidFd, F_SETFD, FD_CLOEXEC);
    new OpenerWatch(pid, pidFd, what);
    return true;
}

// A starter that was set receives the program and the whole argument list. Without one, program is
// not used and only the first argument is passed on to xdg-open; what is the name shown if the
// child fails later.
bool Start(const QString& program, const QStringList& arguments, const QString& what) {
    if (Starter())
        return Starter()(program, arguments);
    return StartWatchedOpener(arguments.value(0), what);
}

// xdg-open takes a file name or a URL; a name starting with "-" would read as an option.
QString AsOpenArgument(const QString& path) {
    // With the current folder /home/me, "-notes.txt" becomes "/home/me/-notes.txt", which no
    // longer begins with a dash.
    if (path.startsWith('-'))
        return QDir::current().absoluteFilePath(path);
    return path;
}

bool IsBelow(const QString& folder, const QString& root) {
    const QString cleanFolder = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QString cleanRoot = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    // The slash keeps siblings apart: with the root /data/dl, /data/dl/a is below it but /data/dl2
    // is not. The root "/" needs its own test, because adding a slash gives "//", which no cleaned
    // path starts with.
    return cleanFolder == cleanRoot || cleanFolder.startsWith(cleanRoot + '/') || cleanRoot == "/";
}

} // namespace

void SetProgramStarter(ProgramStarter starter) {
    Starter() = std::move(starter);
}

void SetShellLanguage(const LanguageTable* language) {
    ShellLanguage() = language;
}

bool ShellOpen(const QString& path) {
    if (path.isEmpty())
        return false;
    if (Start(QStringLiteral("xdg-open"), {AsOpenArgument(path)}, path))
        return true;
    SayNotOpened(path);
    return false;
}

bool ShellExplore(const QString& folder) {
    if (folder.isEmpty())
        return false;
    // A folder opened with xdg-open goes to the file manager.
    if (Start(QStringLiteral("xdg-open"), {AsOpenArgument(folder)}, folder))
        return true;
    SayNotOpened(folder);
    return false;
}

bool OpenUrl(const QString& url) {
    const QUrl parsed(url, QUrl::TolerantMode);
    // An address without a scheme, such as a bare host name, is refused here and never reaches
    // xdg-open. The program gets the fully encoded form, while the message shows the text as it
    // was passed in.
    const bool started =
        parsed.isValid() && !parsed.scheme().isEmpty() &&
        Start(QStringLiteral("xdg-open"), {parsed.toString(QUrl::FullyEncoded)}, url);
    if (!started)
        ShowMessage(nullptr, MessageIcon::Error, QString::fromLatin1(kOpenUrlFailedTitle), url);
    return started;
}

std::optional<QString> ChooseFolder(QWidget* owner, const QString& title,
                                    const QString& initialFolder, const QString& rootFolder) {
    QFileDialog dialog(owner, title, initialFolder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (!rootFolder.isEmpty()) {
        // Only our own dialog can be kept below a root.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        if (!IsBelow(initialFolder, rootFolder))
            dialog.setDirectory(rootFolder);
        // This catches navigation inside the dialog: entering a folder outside the root sends the
        // user back to it.
        QObject::connect(&dialog, &QFileDialog::directoryEntered, &dialog,
                         [&dialog, rootFolder](const QString& folder) {
                             if (!IsBelow(folder, rootFolder))
                                 dialog.setDirectory(rootFolder);
                         });
    }
    // The accepted folder is checked again, since a path can also be typed without entering its
    // folder. A refused choice shows the same dialog again at the root; only cancelling or an
    // allowed folder ends the loop.
    for (;;) {
        if (RunModal(dialog) != QDialog::Accepted)
            return std::nullopt;
        const QStringList chosen = dialog.selectedFiles();
        if (chosen.isEmpty())
            return std::nullopt;
        const QString folder = QDir::cleanPath(chosen.first());
        if (rootFolder.isEmpty() || IsBelow(folder, rootFolder))
            return folder;
        dialog.setDirectory(rootFolder);
    }
}

std::vector<std::string> HelpFolders(const std::string& workingFolder,
                                     const std::string& programFolder) {
    std::vector<std::string> candidates;
    if (!workingFolder.empty())
        candidates.push_back(JoinPath(workingFolder, "help"));
    if (!programFolder.empty())
        candidates.push_back(JoinPath(programFolder, "../share/torvik/help"));
    const std::string sourceFolder = TORVIK_SOURCE_HELP_DIR;
    if (!sourceFolder.empty())
        candidates.push_back(sourceFolder);
    std::vector<std::string> folders;
    for (const std::string& candidate : candidates) {
        // Normalising works on the text alone, so the folders need not exist:
        // /usr/bin/../share/torvik/help becomes /usr/share/torvik/help. A candidate that then
        // equals an earlier one is dropped, and the earlier one keeps its better place.
        const std::string normal = std::filesystem::path(candidate).lexically_normal().string();
        bool known = false;
        for (const std::string& f : folders)
            known = known || f == normal;
        if (!known)
            folders.push_back(normal);
    }
    return folders;
}

std::string FindHelpPage(const std::vector<std::string>& folders, const std::string& page) {
    for (const std::string& folder : folders) {
        std::string path = JoinPath(folder, page);
        std::error_code error;
        // With the error code overload, a folder that is missing or cannot be read does not throw;
        // the search just moves on to the next one.
        if (std::filesystem::is_regular_file(path, error))
            return path;
    }
    return {};
}

bool ShowHelpPage(const std::vector<std::string>& folders, const std::string& page) {
    const std::string path = FindHelpPage(folders, page);
    if (path.empty()) {
        SayNotOpened(QString::fromStdString(page));
        return false;
    }
    const QString shown = QString::fromStdString(path);
    // The page goes out as a file URL, so AsOpenArgument is not needed; messages show the plain
    // path.
    if (Start(QStringLiteral("xdg-open"), {QUrl::fromLocalFile(shown).toString()}, shown))
        return true;
    SayNotOpened(shown);
    return false;
}

} // namespace torvik

#include "ui/Shell.h"

#include "platform/Paths.h"
#include "ui/ModalDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <filesystem>

#ifndef TORVIK_SOURCE_HELP_DIR
#define TORVIK_SOURCE_HELP_DIR ""
#endif

namespace torvik {
namespace {

ProgramStarter& Starter() {
    static ProgramStarter starter;
    return starter;
}

bool Start(const QString& program, const QStringList& arguments) {
    if (Starter())
        return Starter()(program, arguments);
    return QProcess::startDetached(program, arguments);
}

// xdg-open takes a file name or a URL; a name starting with "-" would read as an option.
QString AsOpenArgument(const QString& path) {
    if (path.startsWith('-'))
        return QDir::current().absoluteFilePath(path);
    return path;
}

bool IsBelow(const QString& folder, const QString& root) {
    const QString cleanFolder = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QString cleanRoot = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    return cleanFolder == cleanRoot || cleanFolder.startsWith(cleanRoot + '/') || cleanRoot == "/";
}

} // namespace

void SetProgramStarter(ProgramStarter starter) {
    Starter() = std::move(starter);
}

bool ShellOpen(const QString& path) {
    if (path.isEmpty())
        return false;
    return Start(QStringLiteral("xdg-open"), {AsOpenArgument(path)});
}

bool ShellExplore(const QString& folder) {
    if (folder.isEmpty())
        return false;
    // A folder opened with xdg-open goes to the file manager.
    return Start(QStringLiteral("xdg-open"), {AsOpenArgument(folder)});
}

bool OpenUrl(const QString& url) {
    const QUrl parsed(url, QUrl::TolerantMode);
    const bool started = parsed.isValid() && !parsed.scheme().isEmpty() &&
                         Start(QStringLiteral("xdg-open"), {parsed.toString(QUrl::FullyEncoded)});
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
        QObject::connect(&dialog, &QFileDialog::directoryEntered, &dialog,
                         [&dialog, rootFolder](const QString& folder) {
                             if (!IsBelow(folder, rootFolder))
                                 dialog.setDirectory(rootFolder);
                         });
    }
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
        const std::string path = JoinPath(folder, page);
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error))
            return path;
    }
    return {};
}

bool ShowHelpPage(const std::vector<std::string>& folders, const std::string& page) {
    const std::string path = FindHelpPage(folders, page);
    if (path.empty())
        return false;
    return Start(QStringLiteral("xdg-open"),
                 {QUrl::fromLocalFile(QString::fromStdString(path)).toString()});
}

} // namespace torvik

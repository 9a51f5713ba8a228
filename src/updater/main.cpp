// updater: installs a downloaded update of Torvik. Started by Torvik with the installer's path
// as its one argument, it waits until Torvik has quit, runs the installer and waits for it, and
// starts Torvik again. A missing installer is reported in a message box ("Can't find update
// file") and Torvik is started all the same. The exit code is always 0.

#include "updater/UpdaterSteps.h"

#include <QApplication>
#include <QMessageBox>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string OwnFolder() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    std::string folder(path, static_cast<size_t>(length));
    return folder.substr(0, folder.find_last_of('/'));
}

void ReportMissingInstaller(int argc, char** argv) {
    constexpr const char* kText = "Can't find update file";
    constexpr const char* kCaption = "Update error";
    std::fprintf(stderr, "%s: %s\n", kCaption, kText);
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        return;
    QApplication application(argc, argv);
    QMessageBox::critical(nullptr, QString::fromLatin1(kCaption), QString::fromLatin1(kText));
}

} // namespace

int main(int argc, char** argv) {
    using namespace torvik::updater;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    WaitUntilUnlocked(InstanceLockPath());
    if (!RunAndWait(InstallerPathFrom(arguments)))
        ReportMissingInstaller(argc, argv);
    StartDetached(TorvikPath(OwnFolder()));
    return 0;
}

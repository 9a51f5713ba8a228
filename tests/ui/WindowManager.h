#pragma once
// A window manager (openbox) on the test's X server, for the flows that should see windows as
// a user's desktop shows them: dialogs that come to the front, focus on the active window.
// Started only on the xcb platform when openbox is installed; stopped with the object.

#include "support/ChildProcess.h"

#include <QGuiApplication>
#include <filesystem>

namespace torvik::test {

class WindowManager {
  public:
    WindowManager() {
        if (QGuiApplication::platformName() != QLatin1String("xcb") ||
            !std::filesystem::exists("/usr/bin/openbox"))
            return;
        ChildLaunch launch;
        launch.Program = "/usr/bin/openbox";
        launch.Args = {"--sm-disable"};
        (void)process_.Start(launch);
    }

  private:
    ChildProcess process_;
};

} // namespace torvik::test

#pragma once
// PrivateSystemBus: a D-Bus daemon of the test's own on a socket in a temporary folder,
// standing in as the system bus ($DBUS_SYSTEM_BUS_ADDRESS points at it while it lives), with
// Debian's python3-dbusmock serving its templates (logind, networkmanager) on it. Tests talk to
// the mocked services with real messages; Python scripts (dbus-python) drive the mock's control
// interface. Header-only; for test programs that link sd-bus (through torvik_platform).
//
// Thread contract: one test thread owns it.

#include "support/ChildProcess.h"
#include "support/TempFolder.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace torvik::test {

class PrivateSystemBus {
  public:
    PrivateSystemBus() {
        const std::string config = folder_ / "bus.conf";
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
               "Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>system</type>"
               "<listen>unix:path="
            << (folder_ / "bus")
            << "</listen><auth>EXTERNAL</auth>"
               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        address_ = "unix:path=" + (folder_ / "bus");
        ChildLaunch launch;
        launch.Program = "/usr/bin/dbus-daemon";
        launch.Args = {"--nofork", "--config-file=" + config};
        launch.OutputPath = folder_ / "dbus.log";
        ok_ = daemon_.Start(launch);
        previous_ =
            std::getenv("DBUS_SYSTEM_BUS_ADDRESS") ? std::getenv("DBUS_SYSTEM_BUS_ADDRESS") : "";
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
        ok_ = ok_ && WaitUntil([this] { return ::access((folder_ / "bus").c_str(), F_OK) == 0; });
    }
    ~PrivateSystemBus() {
        mocks_.clear();
        if (previous_.empty())
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        else
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previous_.c_str(), 1);
    }
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    bool IsReady() const { return ok_; }
    const std::string& Address() const { return address_; }
    const std::string& Folder() const { return folder_.Path(); }

    // Starts `python3 -m dbusmock --system --template name` and waits until it owns busName.
    bool StartTemplate(const std::string& name, const std::string& busName) {
        auto mock = std::make_unique<ChildProcess>();
        ChildLaunch launch;
        launch.Program = "/usr/bin/python3";
        launch.Args = {"-m", "dbusmock", "--system", "--template", name};
        launch.OutputPath = folder_ / (name + ".log");
        if (!mock->Start(launch))
            return false;
        mocks_.push_back(std::move(mock));
        return WaitUntil([&] { return HasOwner(busName); });
    }

    // Runs a Python script with `bus` bound to the private system bus and `dbus` imported;
    // its exit status (0 on success). What it prints goes to the returned text.
    int RunPython(const std::string& body, std::string* output = nullptr) {
        const std::string script = folder_ / "control.py";
        std::ofstream(script) << "import dbus, sys\nbus = dbus.SystemBus()\n" << body << "\n";
        ChildLaunch launch;
        launch.Program = "/usr/bin/python3";
        launch.Args = {script};
        launch.OutputPath = folder_ / "control.out";
        ChildProcess python(launch);
        const std::optional<int> status = python.Wait(60000);
        if (output) {
            std::ifstream in(folder_ / "control.out");
            output->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return status.value_or(-1);
    }

    bool HasOwner(const std::string& busName) {
        sd_bus* bus = nullptr;
        if (sd_bus_open_system(&bus) < 0)
            return false;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int has = 0;
        if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s",
                               busName.c_str()) >= 0)
            (void)sd_bus_message_read(reply, "b", &has);
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        sd_bus_flush_close_unref(bus);
        return has != 0;
    }

    template <typename Condition>
    static bool WaitUntil(Condition condition, int timeoutMs = 30000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

  private:
    TempFolder folder_{"torvik-bus"};
    std::string address_;
    std::string previous_;
    ChildProcess daemon_;
    std::vector<std::unique_ptr<ChildProcess>> mocks_;
    bool ok_ = false;
};

} // namespace torvik::test

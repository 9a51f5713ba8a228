/*
 * Runs a private dbus-daemon and, if asked, a Python dbusmock service on it, then learns of Notify
 * calls by reading the mock's log file. Start works in a fixed order: configuration, daemon,
 * address, service, bus name. The address links the steps: it is read from the daemon's output,
 * passed to the service in its environment and used by WaitForName for its own connection. Files
 * in folder_ carry everything else between the processes and this object.
 */
#include "NotificationsMockBus.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <unistd.h>

#if TORVIK_TEST_HAVE_SDBUS
#include <systemd/sd-bus.h>
#endif

namespace torvik::test {
namespace {

constexpr const char* kDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kTemplate = "/usr/lib/python3/dist-packages/dbusmock/templates/"
                                  "notification_daemon.py";
constexpr auto kPollStep = std::chrono::milliseconds(20);

// A file that does not exist yet reads as empty, which the polling loops rely on.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Drops an inherited address before adding ours, so the child sees exactly one. rfind with
// position 0 matches only at the start of an entry, so "MY_DBUS_SESSION_BUS_ADDRESS=x" is kept.
std::vector<std::string> OurEnvironment(const std::string& address) {
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        if (text.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0)
            environment.push_back(text);
    }
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
    return environment;
}

} // namespace

// The template file shows that dbusmock is installed; Python reads it, so R_OK is enough.
bool NotificationsMockBus::IsAvailable() {
    return ::access(kDaemon, X_OK) == 0 && ::access(kPython, X_OK) == 0 &&
           ::access(kTemplate, R_OK) == 0;
}

NotificationsMockBus::NotificationsMockBus(bool withService) {
    running_ = Start(withService);
}

NotificationsMockBus::~NotificationsMockBus() {
    // The service stops first, while its bus is still there. After a failed start, or without a
    // service, a child that was never started is skipped.
    for (ChildProcess* child : {&service_, &daemon_}) {
        if (!child->IsStarted())
            continue;
        child->Signal(SIGTERM);
        if (!child->Wait(10000))
            child->Kill();
    }
}

bool NotificationsMockBus::Start(bool withService) {
    if (folder_.Path().empty()) {
        error_ = "no temporary folder";
        return false;
    }
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // daemon starts. With "unix:dir=" the daemon picks the socket name itself, which is why the
    // address must be read back.
    std::ofstream(folder_ / "session.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n  <type>session</type>\n"
           "  <listen>unix:dir="
        << folder_.Path()
        << "</listen>\n  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
           "  </policy>\n</busconfig>\n";
    ChildLaunch daemon;
    daemon.Program = kDaemon;
    // --nofork keeps the daemon our child. The address goes to descriptor 1, hence to its own
    // file, apart from the messages in daemon.log.
    daemon.Args = {"--config-file=" + (folder_ / "session.conf"), "--nofork", "--nosyslog",
                   "--print-address=1"};
    daemon.OutputPath = folder_ / "address";
    daemon.ErrorPath = folder_ / "daemon.log";
    if (!daemon_.Start(daemon)) {
        error_ = "dbus-daemon: " + daemon_.Error();
        return false;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    for (;;) {
        const std::string text = ReadAll(folder_ / "address");
        // The newline marks a whole address; without this check a half-written one could be taken.
        if (const size_t end = text.find('\n'); end != std::string::npos) {
            address_ = text.substr(0, end);
            break;
        }
        if (daemon_.Wait(0) || std::chrono::steady_clock::now() > deadline) {
            error_ = "dbus-daemon gave no address: " + ReadAll(folder_ / "daemon.log");
            return false;
        }
        std::this_thread::sleep_for(kPollStep);
    }
    if (!withService)
        return true;

    ChildLaunch service;
    service.Program = kPython;
    // --session makes dbusmock use the address from its environment; NotifyCalls parses calls.log.
    service.Args = {
        "-m",        "dbusmock",           "--session", "--template", "notification_daemon",
        "--logfile", folder_ / "calls.log"};
    service.Environment = OurEnvironment(address_);
    service.OutputPath = folder_ / "service.log";
    if (!service_.Start(service)) {
        error_ = "dbusmock: " + service_.Error();
        return false;
    }
    if (!WaitForName(kStartTimeoutMs)) {
        error_ = "the notification service did not come up: " + ReadAll(folder_ / "service.log");
        return false;
    }
    return true;
}

bool NotificationsMockBus::WaitForName(int timeoutMs) {
#if TORVIK_TEST_HAVE_SDBUS
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0)
        return false;
    bool owned = false;
    // The address is set explicitly because this process's own environment is left unchanged. As a
    // bus client, sd-bus sends the Hello call that the daemon demands first.
    if (sd_bus_set_address(bus, address_.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
        sd_bus_start(bus) >= 0) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Also ends when the service exits, so a crash is not waited out for the full timeout.
        while (!owned && std::chrono::steady_clock::now() < deadline && !service_.Wait(0)) {
            sd_bus_message* reply = nullptr;
            int has = 0;
            // The daemon itself answers NameHasOwner, so asking is valid before the service is up.
            // "b" is read into an int, as sd-bus requires.
            if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s",
                                   "org.freedesktop.Notifications") >= 0 &&
                sd_bus_message_read(reply, "b", &has) >= 0)
                owned = has != 0;
            sd_bus_message_unref(reply);
            if (!owned)
                std::this_thread::sleep_for(kPollStep);
        }
    }
    sd_bus_close_unref(bus);
    return owned;
#else
    (void)timeoutMs;
    error_ = "built without libsystemd";
    return false;
#endif
}

std::vector<std::string> NotificationsMockBus::NotifyCalls() const {
    std::vector<std::string> calls;
    std::istringstream log(ReadAll(folder_ / "calls.log"));
    // Each line: "<time> <method> <arguments...>".
    for (std::string line; std::getline(log, line);) {
        const size_t space = line.find(' ');
        // In "12.5 Notify app 0" the space is at 4, "Notify " fills 5 to 11 and the arguments
        // start at 12. The trailing space in the pattern rules out longer method names.
        if (space != std::string::npos && line.compare(space + 1, 7, "Notify ") == 0)
            calls.push_back(line.substr(space + 8));
    }
    return calls;
}

// count is the total since the service started, not new calls: after two calls, waiting for
// another takes 3. A count of 0 returns true at once.
bool NotificationsMockBus::WaitForNotifyCalls(size_t count, int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (NotifyCalls().size() < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(kPollStep);
    }
    return true;
}

} // namespace torvik::test

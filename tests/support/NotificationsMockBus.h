#pragma once
// NotificationsMockBus: a private session bus (the system's dbus-daemon with a configuration
// of its own in a temporary folder) with Debian's python3-dbusmock serving the
// notification_daemon template on it, so the program's real D-Bus code talks to a real
// org.freedesktop.Notifications service. Every method call the mock answers is logged to a
// file; NotifyCalls counts the Notify calls among them.
//
//   TORVIK_SKIP_WITHOUT_DBUSMOCK();
//   NotificationsMockBus bus;
//   ASSERT_TRUE(bus.IsRunning()) << bus.Error();
//   setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
//   ... ASSERT_TRUE(bus.WaitForNotifyCalls(1, 10000)); ...
//
// The constructor returns once the service owns its name; the destructor stops both programs.
// Thread contract: one test thread.

#include "ChildProcess.h"
#include "TempFolder.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#define TORVIK_SKIP_WITHOUT_DBUSMOCK()                                                             \
    do {                                                                                           \
        if (!::torvik::test::NotificationsMockBus::IsAvailable())                                  \
            GTEST_SKIP() << "dbus-daemon or python3-dbusmock is missing "                          \
                            "(scripts/install-deps.sh test installs them)";                        \
    } while (false)

namespace torvik::test {

class NotificationsMockBus {
  public:
    static constexpr int kStartTimeoutMs = 30000;
    static bool IsAvailable();

    // withService false: the bus alone, where nobody owns the notification name.
    explicit NotificationsMockBus(bool withService = true);
    ~NotificationsMockBus();
    NotificationsMockBus(const NotificationsMockBus&) = delete;
    NotificationsMockBus& operator=(const NotificationsMockBus&) = delete;

    bool IsRunning() const { return running_; }
    const std::string& Error() const { return error_; }
    // The bus address, for DBUS_SESSION_BUS_ADDRESS.
    const std::string& Address() const { return address_; }

    // The Notify calls the service has answered so far: each one's logged arguments.
    std::vector<std::string> NotifyCalls() const;
    // Waits until at least count Notify calls arrived, up to timeoutMs. It blocks the calling
    // thread: a window test waits with QTest::qWaitFor on NotifyCalls instead, so that the
    // window keeps working meanwhile.
    bool WaitForNotifyCalls(size_t count, int timeoutMs) const;

  private:
    bool Start(bool withService);
    bool WaitForName(int timeoutMs);

    TempFolder folder_{"torvik-dbus"};
    ChildProcess daemon_;
    ChildProcess service_;
    std::string address_;
    std::string error_;
    bool running_ = false;
};

} // namespace torvik::test

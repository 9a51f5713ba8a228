// Dial-up on NetworkManager, against Debian's python3-dbusmock NetworkManager template on a
// private system bus: the phonebook, dialling and hanging up, the connection-state rule and
// force online.

#include "connectivity/NetworkManagerDialUp.h"

#include "EnglishLanguage.h"
#include "platform/NetworkManagerClient.h"
#include "support/PrivateSystemBus.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace torvik {
namespace {

const char* kControl =
    "nm = 'org.freedesktop.NetworkManager'\n"
    "mock = dbus.Interface(bus.get_object(nm, '/org/freedesktop/NetworkManager'), "
    "'org.freedesktop.DBus.Mock')\n"
    "settings = dbus.Interface(bus.get_object(nm, '/org/freedesktop/NetworkManager/Settings'), "
    "nm + '.Settings')\n"
    "def add(name, kind, extra=None):\n"
    "    c = {'connection': dbus.Dictionary({'id': name, 'type': kind, 'uuid': name.replace(' ', "
    "'-')}, "
    "signature='sv')}\n"
    "    if extra: c.update(extra)\n"
    "    settings.AddConnection(dbus.Dictionary(c, signature='sa{sv}'))\n"
    "def bt(kind): return {'bluetooth': dbus.Dictionary({'type': kind}, signature='sv')}\n";

class NetworkManagerDialUpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bus_.IsReady());
        ASSERT_TRUE(bus_.StartTemplate("networkmanager", "org.freedesktop.NetworkManager"));
    }
    void Control(const std::string& script) {
        std::string out;
        ASSERT_EQ(bus_.RunPython(std::string(kControl) + script, &out), 0) << out;
    }
    int Calls(const std::string& method) {
        std::string out;
        EXPECT_EQ(bus_.RunPython(std::string(kControl) + "print(len(mock.GetMethodCalls('" +
                                     method + "')))",
                                 &out),
                  0);
        return std::atoi(out.c_str());
    }

    test::PrivateSystemBus bus_;
    NetworkManagerClient client_;
};

TEST_F(NetworkManagerDialUpTest, PhonebookHoldsDialUpKindsAndVpnsOnly) {
    EXPECT_FALSE(HasDialUpProfile(client_));
    Control("add('Home', '802-3-ethernet')\nadd('Office VPN', 'vpn')\nadd('Headset', 'bluetooth', "
            "bt('panu'))");
    // An Ethernet desktop with a VPN is still a LAN machine.
    EXPECT_FALSE(HasDialUpProfile(client_));
    Control("add('Modem', 'gsm')\nadd('Phone', 'bluetooth', bt('dun'))");
    EXPECT_TRUE(HasDialUpProfile(client_));
    NetworkManagerDialUp service(client_);
    DialUpDirectory directory(service);
    ASSERT_TRUE(directory.ListEntries());
    EXPECT_EQ(directory.Entries(), (std::vector<std::string>{"Office VPN", "Modem", "Phone"}));
}

struct Ending {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<int> result;
    Dialer::Callbacks Callbacks() {
        Dialer::Callbacks callbacks;
        callbacks.Finished = [this](int r) {
            std::lock_guard lock(mutex);
            result = r;
            changed.notify_all();
        };
        return callbacks;
    }
    bool Wait() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30),
                                [this] { return result.has_value(); });
    }
};

TEST_F(NetworkManagerDialUpTest, DialActivatesTheProfileAndHangUpDeactivatesIt) {
    Control("add('Modem', 'gsm')");
    NetworkManagerDialUp service(client_, 10);
    Ending ending;
    {
        Dialer dialer(service, test::EnglishLanguage(), DialParams{"Modem", 1, 0, 0, 0},
                      ending.Callbacks());
        ASSERT_TRUE(dialer.Open());
        ASSERT_TRUE(ending.Wait());
    }
    EXPECT_EQ(*ending.result, 1);
    DialUpDirectory directory(service);
    ASSERT_TRUE(directory.ListConnections());
    ASSERT_EQ(directory.Connections().size(), 1u);
    EXPECT_EQ(directory.Connections()[0].Entry, "Modem");
    service.HangUp(directory.Connections()[0].Handle);
    // The mock keeps an active connection without devices after its deactivation; what counts
    // is that NetworkManager was asked to take down that very connection.
    std::string out;
    ASSERT_EQ(bus_.RunPython(
                  std::string(kControl) +
                      "print([str(c[1][0]) for c in mock.GetMethodCalls('DeactivateConnection')])",
                  &out),
              0);
    EXPECT_EQ(out, "['/org/freedesktop/NetworkManager/ActiveConnection/0']\n");
}

TEST_F(NetworkManagerDialUpTest, RefusedActivationWithOneAttemptEndsInFailure) {
    Control("add('Modem', 'gsm')\n"
            "mock.AddMethod(nm, 'ActivateConnection', 'ooo', 'o', "
            "'raise dbus.exceptions.DBusException(\"no modem\", "
            "name=\"org.freedesktop.NetworkManager.Error.ConnectionActivationFailed\")')");
    NetworkManagerDialUp service(client_, 10);
    Ending ending;
    Dialer dialer(service, test::EnglishLanguage(), DialParams{"Modem", 1, 0, 0, 0},
                  ending.Callbacks());
    ASSERT_TRUE(dialer.Open());
    ASSERT_TRUE(ending.Wait());
    EXPECT_EQ(*ending.result, 2);
    EXPECT_EQ(Calls("ActivateConnection"), 1);
}

TEST_F(NetworkManagerDialUpTest, ForceOnlineAsksOnlyWhenOffline) {
    Control("add('Home', '802-3-ethernet')\nadd('Office VPN', 'vpn')\nadd('Modem', 'gsm')");
    EXPECT_FALSE(ForceOnline(client_)); // the template starts connected
    Control("mock.SetGlobalConnectionState(dbus.UInt32(20))");
    EXPECT_TRUE(ForceOnline(client_));
    // The next start attempt finds the profile coming up and does not ask again.
    EXPECT_FALSE(ForceOnline(client_));
    EXPECT_EQ(Calls("ActivateConnection"), 1);
    // The modem was asked for, not the VPN listed before it.
    std::string out;
    ASSERT_EQ(bus_.RunPython(std::string(kControl) +
                                 "print(str(mock.GetMethodCalls('ActivateConnection')[0][1][0]))",
                             &out),
              0);
    EXPECT_EQ(out, "/org/freedesktop/NetworkManager/Settings/2\n");
}

} // namespace
} // namespace torvik

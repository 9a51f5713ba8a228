#pragma once
// The kind of the machine's internet connection, read from its network interfaces: a PPP or
// mobile-broadband interface counts as a modem, any other up interface with an address as a
// local network, and remote access as installed when NetworkManager holds a profile of a modem
// kind (PPP, mobile broadband, Bluetooth dial-up) that it can bring up on demand. Callers hold a
// ConnectionState so tests can give them a fake.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace torvik {

constexpr uint32_t kConnectionModem = 0x01;
constexpr uint32_t kConnectionLan = 0x02;
constexpr uint32_t kConnectionRemoteAccessInstalled = 0x10;

struct ConnectionStatus {
    uint32_t Flags = 0;  // kConnection... bits
    bool Online = false; // some interface other than loopback is up with an address
};

// One network interface as the classification sees it.
struct NetworkInterface {
    std::string Name;
    bool Up = false; // administratively up and with a carrier
    bool Loopback = false;
    bool HasAddress = false; // an IPv4 or IPv6 address is assigned
    bool Modem = false;      // PPP or mobile broadband (WWAN)
};

// Pure rule from a list of interfaces: an interface counts only while it is up with an address.
[[nodiscard]] ConnectionStatus ClassifyConnection(const std::vector<NetworkInterface>& interfaces,
                                                  bool remoteAccessInstalled);

// Any thread; every query reads the system anew.
class ConnectionState {
  public:
    virtual ~ConnectionState() = default;
    [[nodiscard]] virtual ConnectionStatus Query() = 0;
};

// Where the system state is read; tests point it at folders of their own.
struct SystemConnectionPaths {
    std::string SysClassNet = "/sys/class/net";
    // Files whose presence shows NetworkManager: its D-Bus service and policy files named after
    // its bus name, its systemd unit, its program and its runtime folder.
    std::vector<std::string> NetworkManagerFiles = {
        "/run/NetworkManager",
        "/usr/share/dbus-1/system-services/org.freedesktop.NetworkManager.service",
        "/usr/share/dbus-1/system.d/org.freedesktop.NetworkManager.conf",
        "/etc/dbus-1/system.d/org.freedesktop.NetworkManager.conf",
        "/usr/lib/systemd/system/NetworkManager.service",
        "/lib/systemd/system/NetworkManager.service",
        "/usr/sbin/NetworkManager",
        "/usr/bin/NetworkManager",
    };
    // Whether a modem kind of profile exists; empty: NetworkManager is asked on the system bus.
    std::function<bool()> HasModemProfile;
};

// The interfaces of getifaddrs(), refined by their /sys/class/net entries.
class SystemConnectionState final : public ConnectionState {
  public:
    SystemConnectionState() = default;
    explicit SystemConnectionState(SystemConnectionPaths paths) : paths_(std::move(paths)) {}

    [[nodiscard]] ConnectionStatus Query() override;

    [[nodiscard]] std::vector<NetworkInterface> ListInterfaces() const;
    [[nodiscard]] bool IsNetworkManagerInstalled() const;
    [[nodiscard]] bool HasModemProfile() const;
    // Whether the named interface is PPP or WWAN according to its /sys/class/net entry.
    [[nodiscard]] bool IsModemInterface(const std::string& name) const;

  private:
    SystemConnectionPaths paths_;
};

} // namespace torvik

#pragma once
// NetworkManager on the system bus: its connection profiles, its active connections,
// activating and deactivating a profile, the activation state and the line speed of an active
// connection, and the machine's overall state. The dial-up layer builds its phonebook and its
// dialling on these operations.
//
// Thread contract: any thread; every call opens its own bus connection, so calls from the
// dialling thread and the user-interface thread never share sd-bus state.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace torvik {

// NetworkManager's NMActiveConnectionState.
enum class ActiveState : uint32_t {
    Unknown = 0,
    Activating = 1,
    Activated = 2,
    Deactivating = 3,
    Deactivated = 4,
};

struct NetworkProfile {
    std::string Path;          // settings object path
    std::string Id;            // the name the user gave it
    std::string Type;          // connection.type: "pppoe", "gsm", "cdma", "bluetooth", "vpn", ...
    std::string BluetoothType; // bluetooth.type ("dun", "panu") of a bluetooth profile
};

struct ActiveNetworkConnection {
    std::string Path;       // active connection object path
    std::string Id;         // the profile's name
    std::string Type;       // the profile's connection.type
    std::string Connection; // the profile's settings path
    ActiveState State = ActiveState::Unknown;
};

struct ActivationProgress {
    ActiveState State = ActiveState::Unknown;
    uint32_t DeviceState = 0; // NMDeviceState of its first device; 0 without one
    bool Gone = false;        // the active connection no longer exists
};

// Profiles that connect on demand, the phonebook of the dial-up layer: PPP (PPPoE), mobile
// broadband (GSM, CDMA), Bluetooth dial-up networking, and VPNs (including WireGuard).
[[nodiscard]] bool IsDialUpProfile(const NetworkProfile& profile);
// Only the modem kinds, without VPNs: what makes the machine one with remote access.
[[nodiscard]] bool IsModemProfile(const NetworkProfile& profile);

class NetworkConnections {
  public:
    virtual ~NetworkConnections() = default;
    [[nodiscard]] virtual std::optional<std::vector<NetworkProfile>> ListProfiles() = 0;
    [[nodiscard]] virtual std::optional<std::vector<ActiveNetworkConnection>> ListActive() = 0;
    // The active connection's path, or nothing with the error in *error.
    [[nodiscard]] virtual std::optional<std::string> Activate(const std::string& profilePath,
                                                              std::string* error) = 0;
    virtual bool Deactivate(const std::string& activePath, std::string* error) = 0;
    [[nodiscard]] virtual ActivationProgress Progress(const std::string& activePath) = 0;
    // Bits per second of the active connection's device, when the device tells it.
    [[nodiscard]] virtual std::optional<uint32_t> LineSpeed(const std::string& activePath) = 0;
    // NMState (70 = connected globally); nothing when NetworkManager does not answer.
    [[nodiscard]] virtual std::optional<uint32_t> GlobalState() = 0;
};

class NetworkManagerClient final : public NetworkConnections {
  public:
    std::optional<std::vector<NetworkProfile>> ListProfiles() override;
    std::optional<std::vector<ActiveNetworkConnection>> ListActive() override;
    std::optional<std::string> Activate(const std::string& profilePath,
                                        std::string* error) override;
    bool Deactivate(const std::string& activePath, std::string* error) override;
    ActivationProgress Progress(const std::string& activePath) override;
    std::optional<uint32_t> LineSpeed(const std::string& activePath) override;
    std::optional<uint32_t> GlobalState() override;
};

} // namespace torvik

/*
 * Talks to NetworkManager over the system bus: lists saved profiles and active connections, starts
 * and stops a connection, and reports its progress and line speed. Each client method opens its
 * own bus connection and keeps nothing between calls, so the caller carries the state as object
 * paths. A profile path from ListProfiles goes into Activate, and the active path that comes back
 * goes into Progress, LineSpeed and Deactivate. The property helpers turn a failed read into an
 * empty optional, and each method decides what that means.
 */
#include "platform/NetworkManagerClient.h"

#include "platform/LogindBus.h"

#include <cerrno>
#include <cstdlib>

namespace torvik {

namespace {

constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kManagerIface = "org.freedesktop.NetworkManager";
// Saved profiles are listed by this object, active connections by the manager object above.
constexpr const char* kSettingsPath = "/org/freedesktop/NetworkManager/Settings";
constexpr const char* kSettingsIface = "org.freedesktop.NetworkManager.Settings";
constexpr const char* kConnectionIface = "org.freedesktop.NetworkManager.Settings.Connection";
constexpr const char* kActiveIface = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kDeviceIface = "org.freedesktop.NetworkManager.Device";

// An empty optional means the read failed; a property that holds an empty string comes back as
// present but empty text.
std::optional<std::string> StringProperty(sd_bus* bus, const std::string& path, const char* iface,
                                          const char* name) {
    buswire::Error error;
    char* value = nullptr;
    if (sd_bus_get_property_string(bus, kService, path.c_str(), iface, name, error.Get(), &value) <
        0)
        return std::nullopt;
    std::string text = value ? value : "";
    // sd-bus hands over an allocated string that the caller owns, so it is freed once copied.
    free(value);
    return text;
}

std::optional<uint32_t> U32Property(sd_bus* bus, const std::string& path, const char* iface,
                                    const char* name) {
    buswire::Error error;
    uint32_t value = 0;
    // The 'u' makes sd-bus check the type, so a property of another type counts as a failure and
    // is not read into value.
    if (sd_bus_get_property_trivial(bus, kService, path.c_str(), iface, name, error.Get(), 'u',
                                    &value) < 0)
        return std::nullopt;
    return value;
}

// An "o" property.
std::optional<std::string> PathProperty(sd_bus* bus, const std::string& path, const char* iface,
                                        const char* name) {
    buswire::Error error;
    buswire::Message reply;
    if (sd_bus_get_property(bus, kService, path.c_str(), iface, name, error.Get(), reply.Out(),
                            "o") < 0)
        return std::nullopt;
    const char* value = nullptr;
    if (sd_bus_message_read(reply.Get(), "o", &value) < 0)
        return std::nullopt;
    // value points into the reply, which is released on return, so the text is copied.
    return std::string(value ? value : "");
}

// An "ao" property.
std::optional<std::vector<std::string>> PathsProperty(sd_bus* bus, const std::string& path,
                                                      const char* iface, const char* name) {
    buswire::Error error;
    buswire::Message reply;
    if (sd_bus_get_property(bus, kService, path.c_str(), iface, name, error.Get(), reply.Out(),
                            "ao") < 0)
        return std::nullopt;
    // sd_bus_get_property leaves the reply inside the variant.
    if (sd_bus_message_enter_container(reply.Get(), 'a', "o") < 0)
        return std::nullopt;
    std::vector<std::string> paths;
    const char* item = nullptr;
    // The read gives 0 at the end of the array, which ends the loop; each path is copied because
    // item points into the reply.
    while (sd_bus_message_read(reply.Get(), "o", &item) > 0)
        paths.emplace_back(item);
    return paths;
}

// Reads a{sa{sv}} settings, keeping connection.id, connection.type and bluetooth.type.
bool ReadProfileSettings(sd_bus_message* m, NetworkProfile& profile) {
    // The outer array maps a group name to an inner array of key and variant pairs. Every level
    // entered here has to be left again, innermost first, before the next entry can be read.
    if (sd_bus_message_enter_container(m, 'a', "{sa{sv}}") < 0)
        return false;
    while (sd_bus_message_enter_container(m, 'e', "sa{sv}") > 0) {
        const char* group = nullptr;
        if (sd_bus_message_read(m, "s", &group) < 0 ||
            sd_bus_message_enter_container(m, 'a', "{sv}") < 0)
            return false;
        const std::string groupName = group ? group : "";
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = nullptr;
            if (sd_bus_message_read(m, "s", &key) < 0)
                return false;
            const std::string keyName = key ? key : "";
            // Stays null for settings that are not kept, which sends their values to the skip
            // below.
            std::string* target = nullptr;
            if (groupName == "connection" && keyName == "id")
                target = &profile.Id;
            else if (groupName == "connection" && keyName == "type")
                target = &profile.Type;
            else if (groupName == "bluetooth" && keyName == "type")
                target = &profile.BluetoothType;
            const char* contents = nullptr;
            char type = 0;
            // Peeking at the variant first lets a wanted key with an unexpected value type be
            // passed over without failing the profile: a connection.id holding "s" is read, one
            // holding "u" is skipped and the field keeps its default.
            if (target && sd_bus_message_peek_type(m, &type, &contents) > 0 && type == 'v' &&
                contents && std::string(contents) == "s") {
                const char* value = nullptr;
                if (sd_bus_message_read(m, "v", "s", &value) < 0)
                    return false;
                *target = value ? value : "";
            } else if (sd_bus_message_skip(m, "v") < 0) {
                return false;
            }
            // sd-bus refuses to leave a container that has unread content, which is why unwanted
            // values are skipped and not just ignored.
            if (sd_bus_message_exit_container(m) < 0)
                return false;
        }
        // The first exit leaves the group's array of settings, the second the dictionary entry of
        // the group itself.
        if (sd_bus_message_exit_container(m) < 0 || sd_bus_message_exit_container(m) < 0)
            return false;
    }
    return sd_bus_message_exit_container(m) >= 0;
}

} // namespace

// Bluetooth needs the second check because the type alone does not tell: with bluetooth.type "dun"
// the profile counts, with "panu" it does not.
bool IsModemProfile(const NetworkProfile& profile) {
    return profile.Type == "pppoe" || profile.Type == "gsm" || profile.Type == "cdma" ||
           (profile.Type == "bluetooth" && profile.BluetoothType == "dun");
}

// Every modem profile is also a dial-up profile; VPN and WireGuard profiles are dial-up only.
bool IsDialUpProfile(const NetworkProfile& profile) {
    return IsModemProfile(profile) || profile.Type == "vpn" || profile.Type == "wireguard";
}

// An empty optional means the bus or the list could not be read, while an empty vector means that
// no profile was readable or none exists.
std::optional<std::vector<NetworkProfile>> NetworkManagerClient::ListProfiles() {
    buswire::Bus bus = buswire::Bus::System();
    if (!bus)
        return std::nullopt;
    buswire::Error error;
    buswire::Message reply;
    if (sd_bus_call_method(bus.Get(), kService, kSettingsPath, kSettingsIface, "ListConnections",
                           error.Get(), reply.Out(), "") < 0)
        return std::nullopt;
    if (sd_bus_message_enter_container(reply.Get(), 'a', "o") < 0)
        return std::nullopt;
    std::vector<std::string> paths;
    const char* item = nullptr;
    while (sd_bus_message_read(reply.Get(), "o", &item) > 0)
        paths.emplace_back(item);
    std::vector<NetworkProfile> profiles;
    for (const std::string& path : paths) {
        buswire::Error settingsError;
        buswire::Message settings;
        if (sd_bus_call_method(bus.Get(), kService, path.c_str(), kConnectionIface, "GetSettings",
                               settingsError.Get(), settings.Out(), "") < 0)
            continue; // a profile removed meanwhile
        NetworkProfile profile;
        profile.Path = path;
        // A profile whose settings cannot be read is left out, and the rest of the list is still
        // returned.
        if (ReadProfileSettings(settings.Get(), profile))
            profiles.push_back(std::move(profile));
    }
    return profiles;
}

std::optional<std::vector<ActiveNetworkConnection>> NetworkManagerClient::ListActive() {
    buswire::Bus bus = buswire::Bus::System();
    if (!bus)
        return std::nullopt;
    const auto paths = PathsProperty(bus.Get(), kManagerPath, kManagerIface, "ActiveConnections");
    if (!paths)
        return std::nullopt;
    std::vector<ActiveNetworkConnection> active;
    for (const std::string& path : *paths) {
        ActiveNetworkConnection connection;
        connection.Path = path;
        // Each property is a separate call, so the connection may end in between. Fields that can
        // no longer be read become empty text, or 0 for the state, and the entry stays in the
        // list.
        connection.Id = StringProperty(bus.Get(), path, kActiveIface, "Id").value_or("");
        connection.Type = StringProperty(bus.Get(), path, kActiveIface, "Type").value_or("");
        connection.Connection =
            PathProperty(bus.Get(), path, kActiveIface, "Connection").value_or("");
        connection.State = static_cast<ActiveState>(
            U32Property(bus.Get(), path, kActiveIface, "State").value_or(0));
        active.push_back(std::move(connection));
    }
    return active;
}

// Success means that NetworkManager accepted the request, not that the connection is up; the
// returned active path is what Progress needs to follow it.
std::optional<std::string> NetworkManagerClient::Activate(const std::string& profilePath,
                                                          std::string* errorText) {
    buswire::Bus bus = buswire::Bus::System();
    if (!bus) {
        if (errorText)
            *errorText = buswire::Error().Text(bus.OpenError());
        return std::nullopt;
    }
    buswire::Error error;
    buswire::Message reply;
    // No device and no specific object: NetworkManager picks what the profile needs.
    const int result =
        sd_bus_call_method(bus.Get(), kService, kManagerPath, kManagerIface, "ActivateConnection",
                           error.Get(), reply.Out(), "ooo", profilePath.c_str(), "/", "/");
    const char* active = nullptr;
    if (result < 0 || sd_bus_message_read(reply.Get(), "o", &active) < 0) {
        // When the call succeeded but its reply held no readable path, result is not negative and
        // error is empty, so -EBADMSG supplies the text.
        if (errorText)
            *errorText = error.Text(result < 0 ? result : -EBADMSG);
        return std::nullopt;
    }
    return std::string(active);
}

// Takes the active path that Activate returned or ListActive reported, not the path of the saved
// profile. errorText may be null and is written only when the call itself fails.
bool NetworkManagerClient::Deactivate(const std::string& activePath, std::string* errorText) {
    buswire::Bus bus = buswire::Bus::System();
    if (!bus)
        return false;
    buswire::Error error;
    const int result =
        sd_bus_call_method(bus.Get(), kService, kManagerPath, kManagerIface, "DeactivateConnection",
                           error.Get(), nullptr, "o", activePath.c_str());
    if (result < 0 && errorText)
        *errorText = error.Text(result);
    return result >= 0;
}

ActivationProgress NetworkManagerClient::Progress(const std::string& activePath) {
    ActivationProgress progress;
    buswire::Bus bus = buswire::Bus::System();
    // Without a bus nothing is known about the connection, so the defaults are returned and Gone
    // is not set.
    if (!bus)
        return progress;
    const auto state = U32Property(bus.Get(), activePath, kActiveIface, "State");
    // NetworkManager drops the object of an active connection once it has ended, so a State that
    // cannot be read is taken as the end of the connection.
    if (!state) {
        progress.Gone = true;
        return progress;
    }
    progress.State = static_cast<ActiveState>(*state);
    // Only the first device is looked at. DeviceState keeps its default while no device is
    // assigned yet, and becomes 0 when the device's state cannot be read.
    if (const auto devices = PathsProperty(bus.Get(), activePath, kActiveIface, "Devices");
        devices && !devices->empty())
        progress.DeviceState =
            U32Property(bus.Get(), devices->front(), kDeviceIface, "State").value_or(0);
    return progress;
}

// Gives bits per second, from the first device only. The wired speed is tried first: 1000 megabits
// become 1000000000, while 10000 would not fit in 32 bits and is capped at 0xFFFFFFFF.
std::optional<uint32_t> NetworkManagerClient::LineSpeed(const std::string& activePath) {
    buswire::Bus bus = buswire::Bus::System();
    if (!bus)
        return std::nullopt;
    const auto devices = PathsProperty(bus.Get(), activePath, kActiveIface, "Devices");
    if (!devices || devices->empty())
        return std::nullopt;
    // Wired and wireless devices report megabits (kilobits for Wi-Fi's bit rate).
    if (const auto wired = U32Property(bus.Get(), devices->front(),
                                       "org.freedesktop.NetworkManager.Device.Wired", "Speed");
        wired && *wired != 0)
        return *wired >= 4294 ? 0xFFFFFFFFu : *wired * 1000000u;
    // Reached when the device has no wired speed or reports 0. Kilobits are scaled by 1000, so
    // 866700 becomes 866700000, and from 4294967 upwards the result is capped.
    if (const auto wifi = U32Property(bus.Get(), devices->front(),
                                      "org.freedesktop.NetworkManager.Device.Wireless", "Bitrate");
        wifi && *wifi != 0)
        return *wifi >= 4294967 ? 0xFFFFFFFFu : *wifi * 1000u;
    // Devices that offer neither property, or report 0 for it, have no known speed, which differs
    // from a speed of zero.
    return std::nullopt;
}

// Returns NetworkManager's own state number unconverted; an empty optional means it could not be
// asked.
std::optional<uint32_t> NetworkManagerClient::GlobalState() {
    buswire::Bus bus = buswire::Bus::System();
    if (!bus)
        return std::nullopt;
    return U32Property(bus.Get(), kManagerPath, kManagerIface, "State");
}

} // namespace torvik

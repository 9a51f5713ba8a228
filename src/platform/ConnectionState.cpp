#include "platform/ConnectionState.h"

#include "common/AtomicFile.h"
#include "common/Text.h"
#include "platform/NetworkManagerClient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <map>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace torvik {
namespace {

// Link-local addresses come up on every cabled interface without any network behind it.
bool IsUsableAddress(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        const uint32_t host = ntohl(v4->sin_addr.s_addr);
        return (host & 0xFFFF0000u) != 0xA9FE0000u; // 169.254.0.0/16
    }
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        const uint8_t* bytes = v6->sin6_addr.s6_addr;
        return !(bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80); // fe80::/10
    }
    return false;
}

std::string ReadSmallFile(const std::string& path) {
    FileReadResult read = ReadWholeFile(path, 64 * 1024);
    return read.Ok ? std::move(read.Data) : std::string();
}

bool PathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

ConnectionStatus ClassifyConnection(const std::vector<NetworkInterface>& interfaces,
                                    bool remoteAccessInstalled) {
    ConnectionStatus status;
    if (remoteAccessInstalled)
        status.Flags |= kConnectionRemoteAccessInstalled;
    for (const NetworkInterface& nic : interfaces) {
        if (nic.Loopback || !nic.Up || !nic.HasAddress)
            continue;
        status.Online = true;
        status.Flags |= nic.Modem ? kConnectionModem : kConnectionLan;
    }
    return status;
}

ConnectionStatus SystemConnectionState::Query() {
    // NetworkManager alone does not make a dial-up machine: an Ethernet or Wi-Fi desktop has it
    // too. Remote access counts only with a profile of a modem kind to bring up.
    return ClassifyConnection(ListInterfaces(), IsNetworkManagerInstalled() && HasModemProfile());
}

bool SystemConnectionState::HasModemProfile() const {
    if (paths_.HasModemProfile)
        return paths_.HasModemProfile();
    NetworkManagerClient client;
    const auto profiles = client.ListProfiles();
    return profiles && std::any_of(profiles->begin(), profiles->end(), IsModemProfile);
}

std::vector<NetworkInterface> SystemConnectionState::ListInterfaces() const {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return {};
    // getifaddrs gives one row per address; gather them per interface name.
    std::map<std::string, NetworkInterface> byName;
    for (const ifaddrs* row = list; row; row = row->ifa_next) {
        if (!row->ifa_name)
            continue;
        NetworkInterface& nic = byName[row->ifa_name];
        nic.Name = row->ifa_name;
        const unsigned flags = row->ifa_flags;
        nic.Up = (flags & IFF_UP) && (flags & IFF_RUNNING);
        nic.Loopback = (flags & IFF_LOOPBACK) != 0;
        if (row->ifa_addr && IsUsableAddress(row->ifa_addr))
            nic.HasAddress = true;
    }
    ::freeifaddrs(list);

    std::vector<NetworkInterface> interfaces;
    interfaces.reserve(byName.size());
    for (auto& [name, nic] : byName) {
        nic.Modem = !nic.Loopback && IsModemInterface(name);
        interfaces.push_back(std::move(nic));
    }
    return interfaces;
}

bool SystemConnectionState::IsModemInterface(const std::string& name) const {
    // A name from the kernel never holds "/", but the sysfs path must stay below its folder.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return false;
    const std::string folder = paths_.SysClassNet + "/" + name;
    const std::string type(Trim(ReadSmallFile(folder + "/type")));
    if (type == std::to_string(ARPHRD_PPP))
        return true;
    for (const std::string& line : Split(ReadSmallFile(folder + "/uevent"), '\n'))
        if (Trim(line) == "DEVTYPE=wwan")
            return true;
    // Without sysfs (containers), the kernel's usual names still tell.
    return StartsWithIgnoreCase(name, "ppp") || StartsWithIgnoreCase(name, "wwan");
}

bool SystemConnectionState::IsNetworkManagerInstalled() const {
    for (const std::string& path : paths_.NetworkManagerFiles)
        if (PathExists(path))
            return true;
    return false;
}

} // namespace torvik

#include "platform/ConnectionState.h"

#include "common/AtomicFile.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace torvik {
namespace {

class TempFolder {
  public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "torvik-net-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// ASSERT_TRUE leaves only this helper, which must therefore return void; the calling test runs on
// with the failure recorded.
void WriteFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(WriteFileAtomically(path, text).Ok) << path;
}

// The parameter order differs from the order of the struct, which has loopback before address.
// Nic("lo", true, true, false, true) is up, has an address, is no modem and is loopback.
NetworkInterface Nic(const char* name, bool up, bool address, bool modem = false,
                     bool loopback = false) {
    return NetworkInterface{name, up, loopback, address, modem};
}

struct ClassifyCase {
    const char* Description;
    std::vector<NetworkInterface> Interfaces;
    bool NetworkManager;
    uint32_t Flags;
    bool Online;
};

TEST(ConnectionState, ClassifiesInterfacesByKindStateAndAddress) {
    const ClassifyCase cases[] = {
        {"nothing at all", {}, false, 0, false},
        {"loopback alone is not online", {Nic("lo", true, true, false, true)}, false, 0, false},
        {"cabled interface with an address",
         {Nic("lo", true, true, false, true), Nic("eth0", true, true)},
         false,
         kConnectionLan,
         true},
        {"interface up without an address", {Nic("eth0", true, false)}, false, 0, false},
        {"interface with an address but down", {Nic("eth0", false, true)}, false, 0, false},
        {"ppp link", {Nic("ppp0", true, true, true)}, false, kConnectionModem, true},
        {"modem and network card",
         {Nic("ppp0", true, true, true), Nic("eth0", true, true)},
         false,
         kConnectionModem | kConnectionLan,
         true},
        {"modem that is down",
         {Nic("wwan0", false, true, true), Nic("eth0", true, true)},
         false,
         kConnectionLan,
         true},
        {"NetworkManager on an offline machine",
         {Nic("eth0", true, false)},
         true,
         kConnectionRemoteAccessInstalled,
         false},
        {"NetworkManager with a network",
         {Nic("wlan0", true, true)},
         true,
         kConnectionRemoteAccessInstalled | kConnectionLan,
         true},
    };
    for (const ClassifyCase& c : cases) {
        const ConnectionStatus status = ClassifyConnection(c.Interfaces, c.NetworkManager);
        EXPECT_EQ(status.Flags, c.Flags) << c.Description;
        EXPECT_EQ(status.Online, c.Online) << c.Description;
    }
}

TEST(ConnectionState, TellsModemsFromTheirSysfsEntries) {
    TempFolder sys;
    WriteFile(sys.Path() + "/enp3s0/type", "1\n");
    WriteFile(sys.Path() + "/enp3s0/uevent", "INTERFACE=enp3s0\nIFINDEX=2\n");
    WriteFile(sys.Path() + "/dsl/type", "512\n"); // ARPHRD_PPP under a custom name
    WriteFile(sys.Path() + "/mbim/type", "65534\n");
    WriteFile(sys.Path() + "/mbim/uevent", "DEVTYPE=wwan\nINTERFACE=mbim\n");
    // Either file can mark a modem: dsl has only a type file, while mbim has a different type and
    // is recognised by DEVTYPE=wwan in its uevent. enp3s0 has both files and neither sign.
    SystemConnectionPaths paths;
    paths.SysClassNet = sys.Path();
    const SystemConnectionState state(paths);

    EXPECT_FALSE(state.IsModemInterface("enp3s0"));
    EXPECT_TRUE(state.IsModemInterface("dsl"));
    EXPECT_TRUE(state.IsModemInterface("mbim"));
    // No sysfs entry: the kernel's names still count.
    EXPECT_TRUE(state.IsModemInterface("ppp0"));
    EXPECT_FALSE(state.IsModemInterface("eth1"));
    // A name with a path in it is not a modem, even though dsl itself is one.
    EXPECT_FALSE(state.IsModemInterface("../dsl"));
}

TEST(ConnectionState, SeesNetworkManagerByAnyOfItsFiles) {
    TempFolder root;
    SystemConnectionPaths paths;
    paths.NetworkManagerFiles = {root.Path() + "/NetworkManager.service",
                                 root.Path() + "/org.freedesktop.NetworkManager.conf"};
    EXPECT_FALSE(SystemConnectionState(paths).IsNetworkManagerInstalled());
    // Only the second listed file is created, which shows that one match is enough.
    WriteFile(root.Path() + "/org.freedesktop.NetworkManager.conf", "<busconfig/>\n");
    EXPECT_TRUE(SystemConnectionState(paths).IsNetworkManagerInstalled());

    // With no files to look for, the flag must stay clear whatever is installed on this machine.
    paths.NetworkManagerFiles.clear();
    const ConnectionStatus status = SystemConnectionState(paths).Query();
    EXPECT_EQ(status.Flags & kConnectionRemoteAccessInstalled, 0u);
}

TEST(ConnectionState, ReportsTheLoopbackOfThisMachineAsLoopbackOnly) {
    const SystemConnectionState state;
    bool sawLoopback = false;
    for (const NetworkInterface& nic : state.ListInterfaces()) {
        if (nic.Name != "lo")
            continue;
        sawLoopback = true;
        EXPECT_TRUE(nic.Loopback);
        EXPECT_FALSE(nic.Modem);
    }
    // Without this check a list that lacks "lo" would pass, since the loop would have tested
    // nothing.
    EXPECT_TRUE(sawLoopback);
    // Whatever else this machine has, a query agrees with classifying what it lists.
    SystemConnectionPaths noManager;
    // An empty file list rules NetworkManager out, which matches the false passed to
    // ClassifyConnection below.
    noManager.NetworkManagerFiles.clear();
    SystemConnectionState plain(noManager);
    const ConnectionStatus expected = ClassifyConnection(plain.ListInterfaces(), false);
    const ConnectionStatus status = plain.Query();
    EXPECT_EQ(status.Online, expected.Online);
}

} // namespace
} // namespace torvik

namespace torvik {
namespace {

TEST(ConnectionState, RemoteAccessNeedsADialUpProfileBesidesNetworkManager) {
    TempFolder root;
    // The service file exists in both rounds, so only the answer of HasModemProfile can change the
    // flag.
    WriteFile(root.Path() + "/NetworkManager.service", "[Unit]\n");
    for (bool profile : {false, true}) {
        SCOPED_TRACE(profile);
        SystemConnectionPaths paths;
        paths.NetworkManagerFiles = {root.Path() + "/NetworkManager.service"};
        paths.HasModemProfile = [profile] { return profile; };
        const ConnectionStatus status = SystemConnectionState(paths).Query();
        EXPECT_EQ((status.Flags & kConnectionRemoteAccessInstalled) != 0, profile);
    }
}

} // namespace
} // namespace torvik

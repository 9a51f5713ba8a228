#pragma once
// The dial-up service on NetworkManager: the phonebook entries are its profiles that come up
// on demand (PPP, mobile broadband, Bluetooth dial-up networking and VPNs), the active
// connections are its active connections of those profiles, dialling activates a profile and
// hanging up deactivates it. The activation and device states of the active connection are the
// progress states; a failed activation is a dial error.
//
// Each dial is watched by a thread of its own that reads the activation state until it ends
// (connected, failed, or hung up); the threads are joined when the service goes.
// Thread contract: any thread.

#include "connectivity/DialUp.h"

#include <atomic>
#include <map>
#include <memory>
#include <thread>

namespace torvik {

class NetworkConnections;

// Whether the machine can dial at all: some profile of a modem kind exists. An ordinary
// desktop on Ethernet or Wi-Fi has none and counts as a LAN machine.
[[nodiscard]] bool HasDialUpProfile(NetworkConnections& network);

// Force online: when NetworkManager reports the machine offline and no modem profile is coming
// up, asks it to activate the first modem profile (PPP, mobile broadband, Bluetooth DUN);
// otherwise does nothing. True when an activation was asked for.
bool ForceOnline(NetworkConnections& network);

class NetworkManagerDialUp final : public DialUpService {
  public:
    // pollMs: how often a dial's state is read.
    explicit NetworkManagerDialUp(NetworkConnections& network, int pollMs = 100,
                                  int dialTimeoutMs = 120000);
    ~NetworkManagerDialUp() override;

    bool ListEntries(std::vector<std::string>& entries) override;
    bool ListConnections(std::vector<DialConnection>& connections) override;
    DialHandle Dial(const std::string& entry, Progress progress) override;
    void HangUp(DialHandle handle) override;
    std::optional<uint32_t> LineSpeed(DialHandle handle) override;

  private:
    struct DialRun {
        std::string Entry;
        std::string ActivePath; // guarded by mutex_
        std::atomic<bool> Stop{false};
        std::thread Thread;
    };
    void Watch(DialHandle handle, std::shared_ptr<DialRun> run, Progress progress);
    std::optional<std::string> ProfilePath(const std::string& entry);

    NetworkConnections& network_;
    const int pollMs_;
    const int dialTimeoutMs_;
    std::mutex mutex_;
    DialHandle nextHandle_ = 1;                           // guarded by mutex_
    std::map<DialHandle, std::shared_ptr<DialRun>> runs_; // guarded by mutex_
    // Handles of connections that were up already when listed, by active path.
    std::map<std::string, DialHandle> listed_; // guarded by mutex_
};

} // namespace torvik

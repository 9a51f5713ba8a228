/*
 * Carries out dials as activations of NetworkManager profiles, and can start a modem profile to
 * bring the machine online. Dial gives each dial a handle and a thread running Watch, which
 * activates the profile, polls its state and turns changes into progress calls. HangUp ends the
 * polling through the run's Stop flag and takes the connection down. mutex_ guards the runs, the
 * listed handles and each ActivePath; it is not held during calls to the network or to progress,
 * because the receiver may call back into this object.
 */
#include "connectivity/NetworkManagerDialUp.h"

#include "platform/NetworkManagerClient.h"

#include <algorithm>
#include <chrono>

namespace torvik {

namespace {

// A value of GlobalState(); the 70 in FromDeviceState belongs to the separate scale of device
// states.
constexpr uint32_t kConnectedGlobal = 70;

// NMDeviceState while activating, as the dial-up dialog shows progress.
DialState FromDeviceState(uint32_t state) {
    // Connected is not among the results: Watch reports it from the state of the activation
    // instead.
    switch (state) {
    case 40: // prepare
        return DialState::OpeningPort;
    case 50: // config
        return DialState::ConnectingDevice;
    case 60: // need auth
        return DialState::Authenticating;
    case 70: // ip config
    case 80: // ip check
    case 90: // secondaries
        return DialState::DeviceConnected;
    default:
        return DialState::Other;
    }
}

} // namespace

bool HasDialUpProfile(NetworkConnections& network) {
    // A failed listing gives false, the same answer as a list without a modem profile.
    const auto profiles = network.ListProfiles();
    return profiles && std::any_of(profiles->begin(), profiles->end(), IsModemProfile);
}

// Asks for the first modem profile in the list to be activated. True means the request was
// accepted, not that the machine is online yet; a global state that cannot be read gives false.
bool ForceOnline(NetworkConnections& network) {
    const auto state = network.GlobalState();
    if (!state || *state >= kConnectedGlobal)
        return false;
    const auto profiles = network.ListProfiles();
    if (!profiles)
        return false;
    // A VPN needs a line below it: only a modem kind of profile can bring the machine online.
    const auto it = std::find_if(profiles->begin(), profiles->end(), IsModemProfile);
    if (it == profiles->end())
        return false;
    // One request is enough: while one of these profiles is coming up (or up and the state not
    // yet updated), every later start attempt leaves it alone.
    if (const auto active = network.ListActive()) {
        // An active connection names its profile by path, so the kind is looked up in the list. If
        // the active connections cannot be read, the activation is still asked for.
        for (const ActiveNetworkConnection& connection : *active) {
            const auto profile =
                std::find_if(profiles->begin(), profiles->end(), [&](const NetworkProfile& p) {
                    return p.Path == connection.Connection;
                });
            if (profile != profiles->end() && IsModemProfile(*profile) &&
                (connection.State == ActiveState::Activating ||
                 connection.State == ActiveState::Activated))
                return false;
        }
    }
    std::string error;
    return network.Activate(it->Path, &error).has_value();
}

NetworkManagerDialUp::NetworkManagerDialUp(NetworkConnections& network, int pollMs,
                                           int dialTimeoutMs)
    : network_(network), pollMs_(pollMs), dialTimeoutMs_(dialTimeoutMs) {}

NetworkManagerDialUp::~NetworkManagerDialUp() {
    std::map<DialHandle, std::shared_ptr<DialRun>> runs;
    {
        // The runs are moved out and joined without the lock, because Watch takes mutex_ on its
        // way and a join under it could wait forever.
        std::lock_guard lock(mutex_);
        runs.swap(runs_);
    }
    for (auto& [handle, run] : runs) {
        // Watch sees Stop at its next test, so the join can last for one pollMs_ sleep or for a
        // call in flight. A connection that is already up is not taken down here.
        run->Stop = true;
        if (run->Thread.joinable())
            run->Thread.join();
    }
}

bool NetworkManagerDialUp::ListEntries(std::vector<std::string>& entries) {
    const auto profiles = network_.ListProfiles();
    if (!profiles)
        return false;
    entries.clear();
    for (const NetworkProfile& profile : *profiles)
        if (IsDialUpProfile(profile))
            entries.push_back(profile.Id);
    return true;
}

bool NetworkManagerDialUp::ListConnections(std::vector<DialConnection>& connections) {
    const auto profiles = network_.ListProfiles();
    // Both lists are fetched before mutex_ is taken, so a slow answer does not hold up Dial or
    // HangUp.
    const auto active = network_.ListActive();
    if (!profiles || !active)
        return false;
    connections.clear();
    std::lock_guard lock(mutex_);
    for (const ActiveNetworkConnection& connection : *active) {
        const auto profile =
            std::find_if(profiles->begin(), profiles->end(),
                         [&](const NetworkProfile& p) { return p.Path == connection.Connection; });
        if (profile == profiles->end() || !IsDialUpProfile(*profile))
            continue;
        // A new path is added with handle 0 and then draws a number from the counter that Dial
        // uses too. A known path keeps its handle, so repeated listings agree.
        DialHandle& handle = listed_[connection.Path];
        if (handle == 0)
            handle = nextHandle_++;
        connections.push_back({handle, connection.Id});
    }
    return true;
}

std::optional<std::string> NetworkManagerDialUp::ProfilePath(const std::string& entry) {
    const auto profiles = network_.ListProfiles();
    if (!profiles)
        return std::nullopt;
    // When two dial-up profiles share an Id, the first in the list is dialled.
    for (const NetworkProfile& profile : *profiles)
        if (IsDialUpProfile(profile) && profile.Id == entry)
            return profile.Path;
    return std::nullopt;
}

DialHandle NetworkManagerDialUp::Dial(const std::string& entry, Progress progress) {
    auto run = std::make_shared<DialRun>();
    run->Entry = entry;
    // Held until run->Thread is assigned, so the destructor cannot find a run whose thread is not
    // yet in place.
    std::lock_guard lock(mutex_);
    const DialHandle handle = nextHandle_++;
    runs_[handle] = run;
    run->Thread = std::thread(
        [this, handle, run, progress = std::move(progress)] { Watch(handle, run, progress); });
    return handle;
}

void NetworkManagerDialUp::Watch(DialHandle handle, std::shared_ptr<DialRun> run,
                                 Progress progress) {
    const auto report = [&](DialState state, uint32_t error) {
        // A report already past this test can still arrive after a hang-up; Dialer::Route drops it
        // by its handle.
        if (!run->Stop.load())
            progress(handle, state, error);
    };
    report(DialState::OpeningPort, 0);
    const auto profile = ProfilePath(run->Entry);
    if (!profile) {
        report(DialState::Other, kDialErrorHardware);
        return;
    }
    std::string error;
    const auto active = network_.Activate(*profile, &error);
    if (!active) {
        report(DialState::Other, kDialErrorOther);
        return;
    }
    {
        // ActivePath is stored before Stop is read, while HangUp sets Stop before it reads
        // ActivePath. Whichever comes second sees the other's value, so a hang-up in this gap
        // still takes the connection down.
        std::lock_guard lock(mutex_);
        run->ActivePath = *active;
    }
    if (run->Stop.load()) {
        // Hung up while the activation was asked for: take the connection down again.
        (void)network_.Deactivate(*active, &error);
        return;
    }
    // OpeningPort was reported above, so it is the starting value. Device states 40, 50, 50, 70,
    // 80 then give one ConnectingDevice and one DeviceConnected.
    DialState last = DialState::OpeningPort;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(dialTimeoutMs_);
    while (!run->Stop.load()) {
        const ActivationProgress now = network_.Progress(*active);
        if (now.Gone || now.State == ActiveState::Deactivated ||
            now.State == ActiveState::Deactivating) {
            report(DialState::Other, kDialErrorOther);
            return;
        }
        if (now.State == ActiveState::Activated) {
            report(DialState::Connected, 0);
            return;
        }
        const DialState state = FromDeviceState(now.DeviceState);
        if (state != DialState::Other && state != last) {
            last = state;
            report(state, 0);
        }
        // Tested after the state, so a line found up in the last poll still counts as connected.
        if (std::chrono::steady_clock::now() >= deadline) {
            (void)network_.Deactivate(*active, &error);
            report(DialState::Other, kDialErrorHardware);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs_));
    }
}

void NetworkManagerDialUp::HangUp(DialHandle handle) {
    std::string active;
    std::shared_ptr<DialRun> run;
    {
        std::lock_guard lock(mutex_);
        if (const auto it = runs_.find(handle); it != runs_.end()) {
            run = it->second;
            // The thread is told to stop but not joined: Dialer hangs up from inside a progress
            // call, so this may be that very thread.
            run->Stop = true;
            active = run->ActivePath;
        }
        // Handles from ListConnections have no run and are found here. An unknown handle leaves
        // the path empty, and nothing is taken down.
        for (const auto& [path, listed] : listed_)
            if (listed == handle)
                active = path;
    }
    if (!active.empty()) {
        std::string error;
        (void)network_.Deactivate(active, &error);
    }
}

std::optional<uint32_t> NetworkManagerDialUp::LineSpeed(DialHandle handle) {
    std::string active;
    {
        std::lock_guard lock(mutex_);
        // A run stays in runs_ after Watch has returned, so the speed can still be read once the
        // line is up. Until the activation is accepted, the path is empty and there is no speed.
        if (const auto it = runs_.find(handle); it != runs_.end())
            active = it->second->ActivePath;
    }
    if (active.empty())
        return std::nullopt;
    return network_.LineSpeed(active);
}

} // namespace torvik

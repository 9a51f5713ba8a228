#pragma once
// The records of the traffic usage modes: for each of the three modes (light, medium, heavy) the
// largest number of connections in all, of connections to one server, and the total speed.
// The download manager keeps the table; the network presets fill it.

#include <array>
#include <cstdint>

namespace torvik {

// All ones in a limit field: no limit.
constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

constexpr int kLightMode = 0;
constexpr int kMediumMode = 1;
constexpr int kHeavyMode = 2;
constexpr int kTrafficModeCount = 3;

struct TrafficUsageMode {
    uint32_t MaxConnections = kNoLimit; // also the most downloads that run at once
    uint32_t MaxPerServer = kNoLimit;
    uint32_t SpeedLimit = kNoLimit; // bytes per second shared by all running downloads

    friend bool operator==(const TrafficUsageMode&, const TrafficUsageMode&) = default;
};

// Indexed by kLightMode, kMediumMode, kHeavyMode.
using TrafficModeTable = std::array<TrafficUsageMode, kTrafficModeCount>;

} // namespace torvik

#pragma once
// The network optimization presets: for each of ten kinds of internet connection, values for
// the three traffic usage modes and the default number of sections of new downloads. They are
// applied from the network wizard and, on the first start, from the connection state.

#include "connectivity/TrafficUsageMode.h"

#include <optional>

namespace torvik {

class ConnectionState;
class SettingsStore;

constexpr int kConnectionTypeCount = 10;
// Preset indexes the first start chooses from.
constexpr int kPresetDialUp = 2; // "33.6K Modem"
constexpr int kPresetNoLan = 5;  // "256K DSL/Cable"
constexpr int kPresetLan = 9;    // "10M LAN"

struct ConnectionPreset {
    TrafficModeTable Modes; // the heavy mode's speed is never limited
    int MaxSections = 0;    // equals the heavy mode's connections per server
};

// The display name of a connection type ("56K Modem/ISDN"); empty outside 0..9. These names are
// fixed texts, the same in every language.
[[nodiscard]] const char* ConnectionTypeName(int index);

// The preset of a connection type; none outside 0..9.
[[nodiscard]] std::optional<ConnectionPreset> PresetAt(int index);

// Fills modes (and "MaxSections") from the preset of index when it is 0..9; for any index the
// heavy mode's speed limit becomes no limit and the index is written to "NOW".
void ApplyConnectionPreset(int index, TrafficModeTable& modes, SettingsStore& settings);

// The preset a first start takes for connection-state flags: a modem or installed remote access
// gives the dial-up preset, otherwise no local network gives the DSL preset, else the LAN one.
[[nodiscard]] int PresetForConnectionState(uint32_t flags);

// First filling: asks the connection state and applies the preset it calls for. Returns the
// index applied.
int ApplyFirstConnectionPreset(ConnectionState& state, TrafficModeTable& modes,
                               SettingsStore& settings);

} // namespace torvik

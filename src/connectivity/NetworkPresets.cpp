/*
 * Turns a connection type index into traffic limits and a section count, using one constant table.
 * PresetAt is the range check and the row expansion; ApplyConnectionPreset builds on it to fill
 * the caller's mode table and write the settings. On a first start, ApplyFirstConnectionPreset
 * picks the index from the connection-state flags and passes it through the same path.
 */
#include "connectivity/NetworkPresets.h"

#include "app/SettingsStore.h"
#include "platform/ConnectionState.h"

namespace torvik {
namespace {

struct PresetRow {
    const char* Name;
    TrafficUsageMode Light;
    TrafficUsageMode Medium;
    uint32_t HeavyConnections;
    uint32_t HeavyPerServer;
};

// The sections of a new download follow the heavy mode's connections per server.
constexpr PresetRow kPresets[kConnectionTypeCount] = {
    {"14.4K Modem", {1, 1, 200}, {1, 1, 800}, 3, 3},
    {"28.8K Modem", {1, 1, 400}, {2, 2, 1600}, 8, 4},
    {"33.6K Modem", {1, 1, 500}, {2, 2, 1900}, 12, 4},
    {"56K Modem/ISDN", {1, 1, 800}, {4, 2, 3000}, 16, 4},
    {"112K Dual ISDN", {4, 2, 3000}, {8, 3, 7000}, 16, 6},
    {"256K DSL/Cable", {6, 3, 6000}, {10, 5, 20000}, 20, 6},
    {"300K DSL/Cable", {6, 3, 7000}, {10, 5, 22000}, 20, 6},
    {"512K DSL/Cable", {6, 3, 8000}, {10, 5, 23000}, 25, 8},
    {"1.5M T1", {8, 4, 10000}, {12, 5, 27000}, 30, 12},
    {"10M LAN", {8, 4, 20000}, {12, 5, 37000}, 60, 30},
};

bool IsPresetIndex(int index) {
    return index >= 0 && index < kConnectionTypeCount;
}

} // namespace

const char* ConnectionTypeName(int index) {
    return IsPresetIndex(index) ? kPresets[index].Name : "";
}

std::optional<ConnectionPreset> PresetAt(int index) {
    if (!IsPresetIndex(index))
        return std::nullopt;
    const PresetRow& row = kPresets[index];
    ConnectionPreset preset;
    preset.Modes[kLightMode] = row.Light;
    preset.Modes[kMediumMode] = row.Medium;
    // Index 3 gives the heavy mode 16 connections, 4 per server and no speed limit, and so 4
    // sections.
    preset.Modes[kHeavyMode] = {row.HeavyConnections, row.HeavyPerServer, kNoLimit};
    preset.MaxSections = static_cast<int>(row.HeavyPerServer);
    return preset;
}

void ApplyConnectionPreset(int index, TrafficModeTable& modes, SettingsStore& settings) {
    // Declared before the first setter so that both setting writes fall within the batch's
    // lifetime.
    const SettingsStore::Batch batch(settings);
    if (const std::optional<ConnectionPreset> preset = PresetAt(index)) {
        modes = preset->Modes;
        settings.SetMaxSections(preset->MaxSections);
    }
    // Runs for an index without a preset too: index 10 leaves the other mode values and the
    // section count as they were.
    modes[kHeavyMode].SpeedLimit = kNoLimit;
    settings.SetNOW(index);
}

int PresetForConnectionState(uint32_t flags) {
    // Tested first, so a machine with both a modem and a local network gets the dial-up preset.
    if (flags & (kConnectionModem | kConnectionRemoteAccessInstalled))
        return kPresetDialUp;
    if (!(flags & kConnectionLan))
        return kPresetNoLan;
    return kPresetLan;
}

int ApplyFirstConnectionPreset(ConnectionState& state, TrafficModeTable& modes,
                               SettingsStore& settings) {
    const int index = PresetForConnectionState(state.Query().Flags);
    ApplyConnectionPreset(index, modes, settings);
    return index;
}

} // namespace torvik

#pragma once
// The table of the three traffic usage modes (light, medium, heavy) and which one is current,
// as the download manager applies them: stored as "TUM" (nine 32-bit words) and "CurrentTUM",
// filled from the network presets when no valid table is stored. Also the unit arithmetic of the
// page that edits the modes (speeds shown in bytes, KB or MB per second; minutes of autosave),
// which refuses results that do not fit their stored fields.

#include "app/SettingsStore.h"
#include "connectivity/TrafficUsageMode.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace torvik {

class ConnectionState;

// Owned by the download manager. Any thread: the scheduling pass, the speed distribution and
// the connection check read it while the window thread switches and edits the modes.
class TrafficModes {
  public:
    struct LoadOutcome {
        bool FirstFilling = false; // no valid "TUM": the modes came from a preset
        int Preset = -1;           // the preset applied by the first filling
    };

    // Every limit open and the heavy mode current, until Load.
    TrafficModes();

    // Reads "TUM" and "CurrentTUM". Without a stored table of exactly 36 bytes, asks the
    // connection state for the preset to apply (which writes "MaxSections" and "NOW") and stores
    // the new table at once.
    LoadOutcome Load(SettingsStore& settings, ConnectionState& connection);
    // Writes "TUM" and "CurrentTUM".
    void Store(SettingsStore& settings) const;

    [[nodiscard]] int Mode() const;
    // False (and no change) for a mode outside 0..2.
    [[nodiscard]] bool SetMode(int mode);
    [[nodiscard]] TrafficUsageMode Current() const;
    [[nodiscard]] TrafficUsageMode At(int mode) const; // the heavy mode outside 0..2
    [[nodiscard]] TrafficModeTable Table() const;
    // The heavy mode's speed is never limited, whatever the table says.
    void SetTable(const TrafficModeTable& table);

    // The network presets on this table.
    void ApplyConnectionPreset(int index, SettingsStore& settings);

    // The nine words of "TUM": light, medium, heavy, each maxConnections, maxPerServer,
    // speedLimit. A stored limit of 0 would stop every download for good, so it reads as 1.
    [[nodiscard]] static TrafficModeWords ToWords(const TrafficModeTable& table);
    [[nodiscard]] static TrafficModeTable FromWords(const TrafficModeWords& words);

  private:
    mutable std::mutex mutex_;
    TrafficModeTable table_; // guarded by mutex_
    int mode_ = kHeavyMode;  // guarded by mutex_
};

// Units of the speed box: bytes, kilobytes and megabytes per second (factors 1024).
constexpr int kSpeedUnitCount = 3;

struct ScaledSpeed {
    std::string Text; // "19.5"
    int Unit = 0;     // 0 bytes, 1 KB, 2 MB per second
};

// A speed as the page shows it: divided by 1024 while above 9999, with four significant digits
// above 999 and three below ("20000" shows as "19.5" KB/s, "4000" as "4000" bytes/s).
[[nodiscard]] ScaledSpeed ScaleSpeedForDisplay(uint32_t bytesPerSecond);

enum class NumberInputStatus {
    Ok,
    Empty, // nothing typed: the stored value stays
    NotANumber,
    Zero,     // refused: a limit of 0 would stop everything
    TooLarge, // refused: the result does not fit its field
};

struct NumberInput {
    NumberInputStatus Status = NumberInputStatus::Empty;
    uint32_t Value = 0; // when Ok
};

// A typed speed ("1.5", "1,5") times 1024 to the power of unit, cut to whole bytes. The result
// must stay below the all-ones value that means no limit.
[[nodiscard]] NumberInput SpeedFromText(std::string_view text, int unit);
// A typed count of connections: a whole number from 1 below the all-ones value.
[[nodiscard]] NumberInput CountFromText(std::string_view text);
// Autosave minutes to the milliseconds of "Autosave", which must fit its 32-bit signed value.
[[nodiscard]] NumberInput AutosaveMillisecondsFromMinutes(std::string_view text);

} // namespace torvik

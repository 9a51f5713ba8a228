/*
 * Keeps the table of traffic modes and the current mode under one mutex, and converts typed or
 * stored numbers into values the table can hold. Load builds a table from the settings or from a
 * preset and then publishes it together with the mode; readers get copies, so they never hold a
 * reference into guarded data. The parsing functions at the end share no state and report refusals
 * through a status rather than a changed value.
 */
#include "manager/TrafficModes.h"

#include "common/Text.h"
#include "connectivity/NetworkPresets.h"
#include "platform/ConnectionState.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace torvik {
namespace {

// The largest limit a user can set: all ones is the value for no limit.
constexpr uint32_t kLargestLimit = kNoLimit - 1;
constexpr uint32_t kMillisecondsPerMinute = 60000;
constexpr uint32_t kLargestAutosave = 0x7FFFFFFFu; // "Autosave" is a signed 32-bit value

bool IsMode(int mode) {
    return mode >= 0 && mode < kTrafficModeCount;
}

// Keeps a stored zero from becoming a limit that lets nothing through.
uint32_t AtLeastOne(uint32_t value) {
    return value == 0 ? 1 : value;
}

// Whole unsigned decimal number, blanks around it allowed.
NumberInput ParseWholeNumber(std::string_view text) {
    text = Trim(text);
    if (text.empty())
        return {NumberInputStatus::Empty, 0};
    uint64_t value = 0;
    // For an unsigned target from_chars takes no sign, so "-5" is not a number. It also stops at
    // the first foreign character, which is why the end is compared below: "12x" is refused, not
    // read as 12.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range)
        return {NumberInputStatus::TooLarge, 0};
    if (error != std::errc() || end != text.data() + text.size())
        return {NumberInputStatus::NotANumber, 0};
    if (value == 0)
        return {NumberInputStatus::Zero, 0};
    if (value > kLargestLimit)
        return {NumberInputStatus::TooLarge, 0};
    return {NumberInputStatus::Ok, static_cast<uint32_t>(value)};
}

} // namespace

TrafficModes::TrafficModes() = default;

// The settings and the connection state are used before the mutex is taken, so readers wait only
// for the final assignment. Table and mode change under one lock, so no reader sees a new table
// with an old mode.
TrafficModes::LoadOutcome TrafficModes::Load(SettingsStore& settings, ConnectionState& connection) {
    LoadOutcome outcome;
    const std::optional<TrafficModeWords> stored = settings.TrafficModes();
    int mode = settings.CurrentTUM();
    if (!IsMode(mode))
        mode = kDefaultCurrentTUM;

    TrafficModeTable table;
    if (stored) {
        table = FromWords(*stored);
    } else {
        outcome.FirstFilling = true;
        // Stored at once and in one write with the "MaxSections" the preset sets, so the two
        // agree on disk even when the program does not get to end normally.
        const SettingsStore::Batch batch(settings);
        outcome.Preset = ApplyFirstConnectionPreset(connection, table, settings);
        settings.SetTrafficModes(ToWords(table));
    }
    std::lock_guard lock(mutex_);
    table_ = table;
    mode_ = mode;
    return outcome;
}

// Copies both values under one lock so that they belong together, then writes them with the mutex
// released.
void TrafficModes::Store(SettingsStore& settings) const {
    TrafficModeTable table;
    int mode = kHeavyMode;
    {
        std::lock_guard lock(mutex_);
        table = table_;
        mode = mode_;
    }
    const SettingsStore::Batch batch(settings);
    settings.SetTrafficModes(ToWords(table));
    settings.SetCurrentTUM(mode);
}

int TrafficModes::Mode() const {
    std::lock_guard lock(mutex_);
    return mode_;
}

bool TrafficModes::SetMode(int mode) {
    if (!IsMode(mode))
        return false;
    std::lock_guard lock(mutex_);
    mode_ = mode;
    return true;
}

TrafficUsageMode TrafficModes::Current() const {
    std::lock_guard lock(mutex_);
    // The index needs no check here because SetMode and Load test a mode before storing it.
    return table_[static_cast<size_t>(mode_)];
}

TrafficUsageMode TrafficModes::At(int mode) const {
    std::lock_guard lock(mutex_);
    return table_[static_cast<size_t>(IsMode(mode) ? mode : kHeavyMode)];
}

TrafficModeTable TrafficModes::Table() const {
    std::lock_guard lock(mutex_);
    return table_;
}

void TrafficModes::SetTable(const TrafficModeTable& table) {
    std::lock_guard lock(mutex_);
    table_ = table;
    table_[kHeavyMode].SpeedLimit = kNoLimit;
}

void TrafficModes::ApplyConnectionPreset(int index, SettingsStore& settings) {
    TrafficModeTable table = Table();
    // The qualification is needed: inside the class the member of the same name hides the free
    // function. SetTable then lifts the heavy mode's speed limit again, whatever the preset wrote.
    torvik::ApplyConnectionPreset(index, table, settings);
    SetTable(table);
}

TrafficModeWords TrafficModes::ToWords(const TrafficModeTable& table) {
    TrafficModeWords words{};
    for (size_t m = 0; m < table.size(); ++m) {
        words[m * 3 + 0] = table[m].MaxConnections;
        // Three words per mode, so the medium mode (m = 1) fills words 3 to 5. FromWords must use
        // the same layout.
        words[m * 3 + 1] = table[m].MaxPerServer;
        words[m * 3 + 2] = table[m].SpeedLimit;
    }
    return words;
}

TrafficModeTable TrafficModes::FromWords(const TrafficModeWords& words) {
    TrafficModeTable table;
    for (size_t m = 0; m < table.size(); ++m) {
        table[m].MaxConnections = AtLeastOne(words[m * 3 + 0]);
        table[m].MaxPerServer = AtLeastOne(words[m * 3 + 1]);
        table[m].SpeedLimit = AtLeastOne(words[m * 3 + 2]);
    }
    // Overrides the ninth stored word, so its value has no effect.
    table[kHeavyMode].SpeedLimit = kNoLimit;
    return table;
}

ScaledSpeed ScaleSpeedForDisplay(uint32_t bytesPerSecond) {
    double value = bytesPerSecond;
    int unit = 0;
    // The unit check ends the loop at megabytes. The largest input, 4294967295, is divided twice
    // and shows as "4096" with unit 2.
    while (value > 9999 && unit + 1 < kSpeedUnitCount) {
        value /= 1024;
        ++unit;
    }
    char text[64];
    // With three digits %g would switch to an exponent and print 4000 as "4e+03", hence four above
    // 999. The decimal separator follows the C locale; SpeedFromText reads both point and comma.
    std::snprintf(text, sizeof text, "%.*g", value > 999 ? 4 : 3, value);
    return {text, unit};
}

NumberInput SpeedFromText(std::string_view text, int unit) {
    std::string number(Trim(text));
    if (number.empty())
        return {NumberInputStatus::Empty, 0};
    if (unit < 0 || unit >= kSpeedUnitCount)
        return {NumberInputStatus::NotANumber, 0};
    // Either decimal separator, whatever the locale.
    for (char& c : number)
        if (c == ',')
            c = '.';
    // from_chars would accept a leading minus, so signs are refused beforehand.
    if (number.front() == '-' || number.front() == '+')
        return {NumberInputStatus::NotANumber, 0};
    double value = 0;
    // The fixed format leaves the "e3" of "1e3" unread, and a second separator as in "1.234,5"
    // also stops the parse; the end check then refuses both. "inf" and "nan" do parse, so
    // finiteness is tested as well.
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value,
                                              std::chars_format::fixed);
    if (error == std::errc::result_out_of_range)
        return {NumberInputStatus::TooLarge, 0};
    if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(value))
        return {NumberInputStatus::NotANumber, 0};
    // "1.5" with unit 1 gives 1536. The range is checked while the value is still a double,
    // because converting one that does not fit to uint32_t is undefined.
    const double bytes = std::floor(value * std::pow(1024.0, unit));
    if (bytes > kLargestLimit)
        return {NumberInputStatus::TooLarge, 0};
    // Tested after rounding down, so a small positive entry counts as zero too: "0.0005" KB is
    // 0.512 bytes.
    if (bytes < 1)
        return {NumberInputStatus::Zero, 0};
    return {NumberInputStatus::Ok, static_cast<uint32_t>(bytes)};
}

NumberInput CountFromText(std::string_view text) {
    return ParseWholeNumber(text);
}

NumberInput AutosaveMillisecondsFromMinutes(std::string_view text) {
    NumberInput minutes = ParseWholeNumber(text);
    if (minutes.Status != NumberInputStatus::Ok)
        return minutes;
    // Multiplied in 64 bits, since 71583 minutes would wrap to 12704 ms in 32 bits and pass the
    // check. The largest accepted entry is 35791 minutes.
    const uint64_t ms = static_cast<uint64_t>(minutes.Value) * kMillisecondsPerMinute;
    if (ms > kLargestAutosave)
        return {NumberInputStatus::TooLarge, 0};
    return {NumberInputStatus::Ok, static_cast<uint32_t>(ms)};
}

} // namespace torvik

/*
 * Turns a mode's stored numbers into texts for the page, and typed texts back into numbers.
 * FieldsOf does the first; Validate does the second and writes to the table only when every field
 * is accepted. SwitchMode calls Validate before it moves on, because Validate works on the shown
 * mode.
 */
#include "ui/TrafficUsagePageModel.h"

#include "manager/TrafficModes.h"

namespace torvik {
namespace {

// A connection limit from its check box and edit.
bool ReadCount(bool limited, const std::string& text, uint32_t& value) {
    if (!limited) {
        value = kNoLimit;
        return true;
    }
    const NumberInput input = CountFromText(text);
    // value stays untouched on a refusal.
    if (input.Status != NumberInputStatus::Ok)
        return false;
    value = input.Value;
    return true;
}

} // namespace

TrafficUsagePageModel::TrafficUsagePageModel(const TrafficModeTable& table) : table_(table) {
    // Drops a speed limit that came in for the heavy mode, so Table does not hand it back.
    table_[kHeavyMode].SpeedLimit = kNoLimit;
}

TrafficModeFields TrafficUsagePageModel::FieldsOf(const TrafficUsageMode& mode, int index) {
    TrafficModeFields fields;
    fields.LimitConnections = mode.MaxConnections != kNoLimit;
    if (fields.LimitConnections)
        fields.Connections = std::to_string(mode.MaxConnections);
    fields.LimitPerServer = mode.MaxPerServer != kNoLimit;
    if (fields.LimitPerServer)
        fields.PerServer = std::to_string(mode.MaxPerServer);
    if (index == kHeavyMode) {
        fields.SpeedEditable = false;
        return fields;
    }
    const ScaledSpeed speed = ScaleSpeedForDisplay(mode.SpeedLimit);
    fields.Speed = speed.Text;
    fields.Unit = speed.Unit;
    return fields;
}

FormCheck TrafficUsagePageModel::Validate(const TrafficModeFields& typed) {
    // Works on a copy: good counts followed by a bad speed leave the stored mode as it was.
    TrafficUsageMode mode = table_[shownMode_];
    if (!ReadCount(typed.LimitConnections, typed.Connections, mode.MaxConnections))
        return FormCheck::NumberRefused(kConnectionsField);
    if (!ReadCount(typed.LimitPerServer, typed.PerServer, mode.MaxPerServer))
        return FormCheck::NumberRefused(kPerServerField);

    if (shownMode_ != kHeavyMode) {
        // Without a unit the text is read as unit 0, just to learn whether it is empty; an empty
        // text passes even then. "19.5" with unit 1 gives 19.5 * 1024 = 19968.
        const NumberInput speed = SpeedFromText(typed.Speed, typed.Unit < 0 ? 0 : typed.Unit);
        if (speed.Status != NumberInputStatus::Empty) {
            if (typed.Unit < 0 || typed.Unit >= kSpeedUnitCount)
                return FormCheck::Refused(kUnitField, kNoUnitString);
            if (speed.Status != NumberInputStatus::Ok)
                return FormCheck::NumberRefused(kSpeedField);
            mode.SpeedLimit = speed.Value;
        }
    } else {
        mode.SpeedLimit = kNoLimit;
    }
    table_[shownMode_] = mode;
    return FormCheck::Passed();
}

FormCheck TrafficUsagePageModel::SwitchMode(int mode, const TrafficModeFields& typed) {
    const FormCheck check = Validate(typed);
    if (!check.Ok)
        return check;
    // An index out of range keeps the shown mode, though the typed values are stored and the check
    // passes.
    if (mode >= 0 && mode < kTrafficModeCount)
        shownMode_ = mode;
    return check;
}

} // namespace torvik

#pragma once
// The rules of the "Traffic usage" page, without a window: which texts the page shows for a
// traffic usage mode, and what it accepts when the user leaves a mode, switches the mode box or
// applies. The page keeps a copy of the three modes and hands it back on Apply.
//
//   - A ticked connection box needs a whole number above 0; unticked means no limit.
//   - The speed of the light and medium modes is a decimal number times 1024 to the power of
//     the unit (b/s, Kb/s, Mb/s), cut to whole bytes; an empty text keeps the stored speed; no
//     unit is refused with language string 290; 0 (and anything unreadable or too large) is
//     refused with language string 289 formatted with 0.
//   - The heavy mode has no speed limit: its speed shows "Unlimited" and cannot be edited.
//   - Speeds show scaled: 20000 bytes per second read "19.5" with the second unit.
//
// Owned by the page; UI thread (any single thread).

#include "connectivity/TrafficUsageMode.h"
#include "ui/FormCheck.h"

#include <string>

namespace torvik {

// What the page shows for one mode, and what the user typed into it.
struct TrafficModeFields {
    bool LimitConnections = false;
    std::string Connections;
    bool LimitPerServer = false;
    std::string PerServer;
    bool SpeedEditable = true; // false for the heavy mode
    std::string Speed;         // empty for the heavy mode (the page shows "Unlimited")
    int Unit = 0;              // 0 b/s, 1 Kb/s, 2 Mb/s; -1 none selected

    bool operator==(const TrafficModeFields&) const = default;
};

class TrafficUsagePageModel {
  public:
    // FormCheck::Field values.
    static constexpr int kConnectionsField = 1;
    static constexpr int kPerServerField = 2;
    static constexpr int kSpeedField = 3;
    static constexpr int kUnitField = 4;

    // Opens on the light mode.
    explicit TrafficUsagePageModel(const TrafficModeTable& table);

    [[nodiscard]] int ShownMode() const { return shownMode_; }
    [[nodiscard]] TrafficModeFields Fields() const {
        return FieldsOf(table_[shownMode_], shownMode_);
    }
    [[nodiscard]] const TrafficModeTable& Table() const { return table_; }

    // Checks what was typed for the shown mode; when accepted, the mode takes it.
    [[nodiscard]] FormCheck Validate(const TrafficModeFields& typed);
    // Validates the shown mode, then shows mode; on a refusal the shown mode stays.
    [[nodiscard]] FormCheck SwitchMode(int mode, const TrafficModeFields& typed);

    [[nodiscard]] static TrafficModeFields FieldsOf(const TrafficUsageMode& mode, int index);

  private:
    TrafficModeTable table_;
    int shownMode_ = kLightMode;
};

} // namespace torvik

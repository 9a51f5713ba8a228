#pragma once
// The outcome of checking what a user typed into a dialog page: accepted, or refused with the
// message to show (a language string, with the number it is formatted with) and the field to
// select and focus. Plain data for the Qt-free form models and the pages that show them.

namespace torvik {

// Language strings of input refusals.
constexpr int kRefusalTitleString = 123;  // "Incorrect input"
constexpr int kNumberRefusedString = 289; // formatted with the smallest number refused
constexpr int kNoUnitString = 290;

struct FormCheck {
    bool Ok = true;
    int Field = 0;          // the model's field number; 0: none
    int MessageString = 0;  // shown with title kRefusalTitleString and a warning icon
    int FormatNumber = 0;   // the number MessageString is formatted with
    bool Formatted = false; // whether MessageString takes FormatNumber

    [[nodiscard]] static FormCheck Passed() { return {}; }
    [[nodiscard]] static FormCheck NumberRefused(int field) {
        return {false, field, kNumberRefusedString, 0, true};
    }
    [[nodiscard]] static FormCheck Refused(int field, int messageString) {
        return {false, field, messageString, 0, false};
    }
};

} // namespace torvik

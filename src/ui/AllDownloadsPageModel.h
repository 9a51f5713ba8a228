#pragma once
// The rules of the "All downloads" page, without a window: the autosave period shown in whole
// minutes and accepted as a whole number of minutes above 0 whose milliseconds fit the setting,
// what happens to the file of a deleted unfinished download ("DDR": ask, keep, delete), and
// whether completed downloads leave the list.
// Plain values; any single thread.

#include "ui/FormCheck.h"

#include <cstdint>
#include <string>

namespace torvik {

class SettingsStore;

// What the download manager keeps of the page.
struct AllDownloadsValues {
    uint32_t AutosaveMs = 600000;
    int DeleteFileChoice = 0; // 0 ask, 1 keep the file, 2 delete it
    bool AutoDeleteCompleted = false;

    bool operator==(const AllDownloadsValues&) const = default;
};

// What the page shows, and what the user typed.
struct AllDownloadsFields {
    std::string Minutes;
    int DeleteFileChoice = 0;
    bool AutoDeleteCompleted = false;

    bool operator==(const AllDownloadsFields&) const = default;
};

class AllDownloadsPageModel {
  public:
    static constexpr int kMinutesField = 1;
    static constexpr int kDeleteFileChoiceCount = 3;

    // "Autosave", "DDR" and "AutoDelCompleted"; values out of range read as their defaults.
    [[nodiscard]] static AllDownloadsValues Load(const SettingsStore& settings);
    static void Store(const AllDownloadsValues& values, SettingsStore& settings);

    // A period that is not a whole number of minutes shows rounded down, but never as 0.
    [[nodiscard]] static AllDownloadsFields Show(const AllDownloadsValues& values);
    // Accepted: values takes what was typed.
    [[nodiscard]] static FormCheck Apply(const AllDownloadsFields& typed,
                                         AllDownloadsValues& values);
};

} // namespace torvik

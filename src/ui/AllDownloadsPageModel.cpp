/*
 * Moves the page's three settings between the store, which keeps numbers, and the form, which has
 * the period as text in minutes. Load and Apply both turn a delete choice outside 0 to 2 into 0,
 * because Store writes what it gets without checking.
 */
#include "ui/AllDownloadsPageModel.h"

#include "app/SettingsStore.h"
#include "manager/TrafficModes.h"

#include <algorithm>

namespace torvik {
namespace {

constexpr uint32_t kMillisecondsPerMinute = 60000;

} // namespace

AllDownloadsValues AllDownloadsPageModel::Load(const SettingsStore& settings) {
    AllDownloadsValues values;
    const int autosave = settings.Autosave();
    // The setting is signed, so zero and negative periods are caught before the cast would make
    // them huge.
    values.AutosaveMs = autosave > 0 ? static_cast<uint32_t>(autosave) : kDefaultAutosave;
    const int choice = settings.DDR();
    values.DeleteFileChoice = choice >= 0 && choice < kDeleteFileChoiceCount ? choice : 0;
    values.AutoDeleteCompleted = settings.AutoDelCompleted() != 0;
    return values;
}

void AllDownloadsPageModel::Store(const AllDownloadsValues& values, SettingsStore& settings) {
    // Needs its name: an unnamed temporary would be destroyed before the first setter runs.
    const SettingsStore::Batch batch(settings);
    settings.SetAutosave(static_cast<int>(values.AutosaveMs));
    settings.SetDDR(values.DeleteFileChoice);
    settings.SetAutoDelCompleted(values.AutoDeleteCompleted ? 1 : 0);
}

AllDownloadsFields AllDownloadsPageModel::Show(const AllDownloadsValues& values) {
    // 150000 ms shows as 2, and 30000 ms as 1.
    AllDownloadsFields fields;
    // A period below a minute (written by hand) would show as 0, which the page refuses.
    const uint32_t minutes = std::max<uint32_t>(1, values.AutosaveMs / kMillisecondsPerMinute);
    fields.Minutes = std::to_string(minutes);
    fields.DeleteFileChoice = values.DeleteFileChoice;
    fields.AutoDeleteCompleted = values.AutoDeleteCompleted;
    return fields;
}

FormCheck AllDownloadsPageModel::Apply(const AllDownloadsFields& typed,
                                       AllDownloadsValues& values) {
    // Checked before the first assignment, so a refused period leaves values unchanged.
    const NumberInput period = AutosaveMillisecondsFromMinutes(typed.Minutes);
    if (period.Status != NumberInputStatus::Ok)
        return FormCheck::NumberRefused(kMinutesField);
    values.AutosaveMs = period.Value;
    values.DeleteFileChoice =
        typed.DeleteFileChoice >= 0 && typed.DeleteFileChoice < kDeleteFileChoiceCount
            ? typed.DeleteFileChoice
            : 0;
    values.AutoDeleteCompleted = typed.AutoDeleteCompleted;
    return FormCheck::Passed();
}

} // namespace torvik

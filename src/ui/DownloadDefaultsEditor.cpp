/*
 * Edits the defaults of new downloads by running the property sheet on temporary targets made from
 * the settings, and commits its edits only after OK.
 */
#include "ui/DownloadDefaultsEditor.h"

#include "manager/DownloadDefaults.h"
#include "ui/CDownloadPropertiesSheet.h"
#include "ui/ModalDialogs.h"

namespace torvik {

bool EditDownloadDefaults(QWidget* owner, SettingsStore& settings, const LanguageTable& language) {
    std::vector<PropertyTarget> targets = DefaultDownloadTargets(settings);
    CDownloadPropertiesSheet sheet(kDefaultSettingsTitle, language, owner);
    sheet.Init(targets, false);
    if (RunModal(sheet) != QDialog::Accepted)
        return false;
    // A failed commit gives false, just as a cancel does.
    return CommitDownloadDefaults(settings, std::move(targets), sheet.Result().Edits);
}

} // namespace torvik

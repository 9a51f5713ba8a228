#pragma once
// The "All downloads" page of the downloader options (dialog 155): the autosave period, what
// happens to the file of a deleted unfinished download, and the automatic removal of completed
// downloads. Its rules are those of AllDownloadsPageModel.
// UI thread only.

#include "ui/AllDownloadsPageModel.h"
#include "ui/PropertySheet.h"

#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;

namespace torvik {

class NumberEdit;

class AllDownloadsPage : public SheetPage {
    Q_OBJECT
  public:
    static constexpr int kGroupControl = 1143;
    static constexpr int kAutosaveLabelControl = 1112;
    static constexpr int kAutosaveEditControl = 1052;
    static constexpr int kAutosaveSpinControl = 1053;
    static constexpr int kMinutesLabelControl = 1144;
    static constexpr int kDeleteLabelControl = 1113;
    static constexpr int kDeleteBoxControl = 1033;
    static constexpr int kAutoDeleteControl = 1032;
    static constexpr int kTitleString = 366;

    AllDownloadsPage(const LanguageTable& language, const AllDownloadsValues& values,
                     std::function<void(const AllDownloadsValues&)> apply,
                     QWidget* parent = nullptr);

    int TitleString() const override { return kTitleString; }
    bool Apply() override;
    void Relabel() override;

    [[nodiscard]] AllDownloadsFields TypedFields() const;
    [[nodiscard]] const AllDownloadsValues& Values() const { return values_; }

  private:
    const LanguageTable& language_; // outlives every window
    AllDownloadsValues values_;
    std::function<void(const AllDownloadsValues&)> apply_;
    QGroupBox* group_;
    NumberEdit* minutes_;
    QComboBox* deleteBox_;
    QCheckBox* autoDelete_;
};

} // namespace torvik

#pragma once
// The "Traffic usage" page of the downloader options (dialog 154): the three traffic usage
// modes with their connection limits and speed limit, one mode at a time. Its rules are those
// of TrafficUsagePageModel; the page only shows the model and reports what the user typed.
// UI thread only.

#include "connectivity/TrafficUsageMode.h"
#include "ui/PropertySheet.h"
#include "ui/TrafficUsagePageModel.h"

#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace torvik {

class NumberEdit;

class TrafficUsagePage : public SheetPage {
    Q_OBJECT
  public:
    // Control ids of dialog 154.
    static constexpr int kGroupControl = 1142;
    static constexpr int kModeLabelControl = 1114;
    static constexpr int kModeBoxControl = 1048;
    static constexpr int kConnectionsCheckControl = 2034;
    static constexpr int kConnectionsEditControl = 1049;
    static constexpr int kConnectionsSpinControl = 1050;
    static constexpr int kPerServerCheckControl = 1035;
    static constexpr int kPerServerEditControl = 1016;
    static constexpr int kPerServerSpinControl = 1017;
    static constexpr int kSpeedLabelControl = 1051;
    static constexpr int kSpeedEditControl = 1024;
    static constexpr int kUnitBoxControl = 1036;
    static constexpr int kTitleString = 275;

    // apply receives the page's table when OK or Apply accepts it.
    TrafficUsagePage(const LanguageTable& language, const TrafficModeTable& table,
                     std::function<void(const TrafficModeTable&)> apply, QWidget* parent = nullptr);

    int TitleString() const override { return kTitleString; }
    bool Validate() override;
    bool Apply() override;
    void Relabel() override;

    [[nodiscard]] const TrafficUsagePageModel& Model() const { return model_; }
    // What the controls hold now.
    [[nodiscard]] TrafficModeFields TypedFields() const;

  private:
    void Show(int mode);
    void OnModeBoxChanged(int index);
    void UpdateEnabledStates();
    [[nodiscard]] QWidget* FieldWidget(int field) const;
    void MarkModified();

    const LanguageTable& language_; // outlives every window
    TrafficUsagePageModel model_;
    std::function<void(const TrafficModeTable&)> apply_;
    QGroupBox* group_;
    QLabel* modeLabel_;
    QComboBox* modeBox_;
    QCheckBox* connectionsCheck_;
    NumberEdit* connectionsEdit_;
    QCheckBox* perServerCheck_;
    NumberEdit* perServerEdit_;
    QLabel* speedLabel_;
    QLineEdit* speedEdit_;
    QComboBox* unitBox_;
    bool showing_ = false;
};

} // namespace torvik

/*
 * Shows one traffic mode of the model in the controls and hands back what the user typed. Show
 * fills the controls from the model's fields, TypedFields goes the other way, and the model judges
 * the result when the mode box changes, on Validate and on Apply. A refusal is shown with the
 * control that FieldWidget finds for it. While showing_ is set, changes made by code neither
 * switch the mode nor mark the page modified.
 */
#include "ui/TrafficUsagePage.h"

#include "app/LanguageTable.h"
#include "ui/Localize.h"
#include "ui/NumberEdit.h"
#include "ui/UiText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace torvik {
namespace {

constexpr int kSpinMinimum = 1;
constexpr int kSpinMaximum = 32767;
// The position in this list is the mode's index in the table, since the box index is passed to the
// model as the mode.
constexpr int kModeNames[] = {6, 7, 8};
// In the order of TrafficModeFields::Unit: the box index is the unit number.
constexpr int kUnitNames[] = {285, 286, 287};
constexpr int kPerSecondString = 288;
constexpr int kUnlimitedString = 361;

constexpr ControlText kTexts[] = {{TrafficUsagePage::kGroupControl, 356},
                                  {TrafficUsagePage::kModeLabelControl, 357},
                                  {TrafficUsagePage::kConnectionsCheckControl, 358},
                                  {TrafficUsagePage::kPerServerCheckControl, 359},
                                  {TrafficUsagePage::kSpeedLabelControl, 360}};

} // namespace

TrafficUsagePage::TrafficUsagePage(const LanguageTable& language, const TrafficModeTable& table,
                                   std::function<void(const TrafficModeTable&)> apply,
                                   QWidget* parent)
    : SheetPage(parent), language_(language), model_(table), apply_(std::move(apply)) {
    setObjectName(QStringLiteral("TrafficUsagePage"));
    group_ = new QGroupBox(this);
    modeLabel_ = new QLabel(group_);
    modeBox_ = new QComboBox(group_);
    connectionsCheck_ = new QCheckBox(group_);
    connectionsEdit_ = new NumberEdit(kSpinMinimum, kSpinMaximum, group_);
    perServerCheck_ = new QCheckBox(group_);
    perServerEdit_ = new NumberEdit(kSpinMinimum, kSpinMaximum, group_);
    speedLabel_ = new QLabel(group_);
    speedEdit_ = new QLineEdit(group_);
    unitBox_ = new QComboBox(group_);
    modeLabel_->setBuddy(modeBox_);
    speedLabel_->setBuddy(speedEdit_);

    // The ids must be set before Relabel and the help below, which name the controls by id.
    SetControlId(group_, kGroupControl);
    SetControlId(modeLabel_, kModeLabelControl);
    SetControlId(modeBox_, kModeBoxControl);
    SetControlId(connectionsCheck_, kConnectionsCheckControl);
    SetControlId(connectionsEdit_, kConnectionsEditControl);
    SetControlId(perServerCheck_, kPerServerCheckControl);
    SetControlId(perServerEdit_, kPerServerEditControl);
    SetControlId(speedLabel_, kSpeedLabelControl);
    SetControlId(speedEdit_, kSpeedEditControl);
    SetControlId(unitBox_, kUnitBoxControl);

    auto* grid = new QGridLayout(group_);
    grid->addWidget(modeLabel_, 0, 0);
    grid->addWidget(modeBox_, 0, 1, 1, 2);
    grid->addWidget(connectionsCheck_, 1, 0, 1, 2);
    grid->addWidget(connectionsEdit_, 1, 2);
    grid->addWidget(perServerCheck_, 2, 0, 1, 2);
    grid->addWidget(perServerEdit_, 2, 2);
    grid->addWidget(speedLabel_, 3, 0);
    grid->addWidget(speedEdit_, 3, 1);
    grid->addWidget(unitBox_, 3, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group_);
    layout->addStretch(1);

    // The boxes need their items before Show can select an index. No change handler is connected
    // yet.
    Relabel();
    new WhatsThisHelp(this, language_,
                      {{kModeLabelControl, 362},
                       {kModeBoxControl, 362},
                       {kConnectionsCheckControl, 363},
                       {kPerServerCheckControl, 364},
                       {kSpeedLabelControl, 365},
                       {kUnitBoxControl, 298}});

    connect(modeBox_, &QComboBox::currentIndexChanged, this,
            [this](int index) { OnModeBoxChanged(index); });
    // Also runs when Show sets the box: the edit is then enabled or disabled to match, but
    // MarkModified does nothing.
    connect(connectionsCheck_, &QCheckBox::toggled, this, [this] {
        UpdateEnabledStates();
        MarkModified();
    });
    connect(perServerCheck_, &QCheckBox::toggled, this, [this] {
        UpdateEnabledStates();
        MarkModified();
    });
    // textEdited reports typing but not setText, so filling the edits from the model does not mark
    // the page.
    for (QLineEdit* edit : {static_cast<QLineEdit*>(connectionsEdit_),
                            static_cast<QLineEdit*>(perServerEdit_), speedEdit_})
        connect(edit, &QLineEdit::textEdited, this, [this] { MarkModified(); });
    connect(unitBox_, &QComboBox::currentIndexChanged, this, [this] { MarkModified(); });

    Show(model_.ShownMode());
}

// Refills both boxes in the current language and selects the old indexes again. The numbers in the
// edits stay as typed; only the heavy mode's speed text is written anew, because it is itself a
// language string.
void TrafficUsagePage::Relabel() {
    LocalizeDialog(this, language_, kTexts);
    // Clearing and refilling a box moves its index to -1 and then to 0, which would otherwise look
    // like the user choosing mode 0. The old flag is put back at the end instead of a plain false,
    // so a caller that had set it keeps it.
    const bool wasShowing = showing_;
    showing_ = true;
    const int mode = modeBox_->currentIndex();
    modeBox_->clear();
    for (const int name : kModeNames)
        modeBox_->addItem(PlainText(language_, name));
    // The box has no index on the first call, from the constructor, so the model's mode is taken.
    modeBox_->setCurrentIndex(mode < 0 ? model_.ShownMode() : mode);
    const int unit = unitBox_->currentIndex();
    unitBox_->clear();
    for (const int name : kUnitNames)
        unitBox_->addItem(QStringLiteral("%1/%2").arg(PlainText(language_, name),
                                                      PlainText(language_, kPerSecondString)));
    // Puts back -1 as well: adding the first item selected it, but the heavy mode shows no unit.
    unitBox_->setCurrentIndex(unit);
    if (model_.ShownMode() == kHeavyMode)
        speedEdit_->setText(PlainText(language_, kUnlimitedString));
    showing_ = wasShowing;
}

// mode has to be the model's shown mode: it only sets the box, while the fields come from the
// model.
void TrafficUsagePage::Show(int mode) {
    // Showing a mode is not a change by the user.
    showing_ = true;
    const TrafficModeFields fields = model_.Fields();
    modeBox_->setCurrentIndex(mode);
    connectionsCheck_->setChecked(fields.LimitConnections);
    connectionsEdit_->setText(QString::fromStdString(fields.Connections));
    perServerCheck_->setChecked(fields.LimitPerServer);
    perServerEdit_->setText(QString::fromStdString(fields.PerServer));
    if (fields.SpeedEditable) {
        speedEdit_->setText(QString::fromStdString(fields.Speed));
        unitBox_->setCurrentIndex(fields.Unit);
    } else {
        speedEdit_->setText(PlainText(language_, kUnlimitedString));
        unitBox_->setCurrentIndex(-1);
    }
    UpdateEnabledStates();
    showing_ = false;
}

void TrafficUsagePage::UpdateEnabledStates() {
    connectionsEdit_->setEnabled(connectionsCheck_->isChecked());
    perServerEdit_->setEnabled(perServerCheck_->isChecked());
    const bool speed = model_.ShownMode() != kHeavyMode;
    speedLabel_->setEnabled(speed);
    speedEdit_->setEnabled(speed);
    unitBox_->setEnabled(speed);
}

TrafficModeFields TrafficUsagePage::TypedFields() const {
    TrafficModeFields fields;
    fields.LimitConnections = connectionsCheck_->isChecked();
    fields.Connections = ToStdString(connectionsEdit_->text());
    fields.LimitPerServer = perServerCheck_->isChecked();
    fields.PerServer = ToStdString(perServerEdit_->text());
    fields.SpeedEditable = model_.ShownMode() != kHeavyMode;
    // In the heavy mode the edit holds the word for "unlimited", not a number, so Speed is left
    // empty.
    if (fields.SpeedEditable)
        fields.Speed = ToStdString(speedEdit_->text());
    fields.Unit = unitBox_->currentIndex();
    return fields;
}

// Finds the control for the field number of a refusal; a number without a control gives nullptr.
QWidget* TrafficUsagePage::FieldWidget(int field) const {
    switch (field) {
    case TrafficUsagePageModel::kConnectionsField:
        return connectionsEdit_;
    case TrafficUsagePageModel::kPerServerField:
        return perServerEdit_;
    case TrafficUsagePageModel::kSpeedField:
        return speedEdit_;
    case TrafficUsagePageModel::kUnitField:
        return unitBox_;
    default:
        return nullptr;
    }
}

// The box already stands on the new mode here, while the controls and the model still hold the old
// one. SwitchMode therefore checks and stores the typed values for the old mode first, and only
// then does Show replace them.
void TrafficUsagePage::OnModeBoxChanged(int index) {
    // Leaves out changes made by code, an empty selection (-1) and a choice of the mode already
    // shown.
    if (showing_ || index < 0 || index == model_.ShownMode())
        return;
    const FormCheck check = model_.SwitchMode(index, TypedFields());
    if (!check.Ok) {
        // The box goes back to the mode whose values were refused.
        showing_ = true;
        modeBox_->setCurrentIndex(model_.ShownMode());
        showing_ = false;
        ShowFormRefusal(this, language_, check, FieldWidget(check.Field));
        return;
    }
    Show(model_.ShownMode());
}

// More than a check: accepted values go into the model's table, which Apply then hands out.
bool TrafficUsagePage::Validate() {
    const FormCheck check = model_.Validate(TypedFields());
    if (check.Ok)
        return true;
    ShowFormRefusal(this, language_, check, FieldWidget(check.Field));
    return false;
}

// Hands over the whole table, so values accepted earlier for the other modes go along with the
// shown one. An empty apply_ is allowed.
bool TrafficUsagePage::Apply() {
    if (!Validate())
        return false;
    if (apply_)
        apply_(model_.Table());
    return true;
}

void TrafficUsagePage::MarkModified() {
    if (!showing_)
        SetModified(true);
}

} // namespace torvik

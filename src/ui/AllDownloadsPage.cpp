/*
 * Shows the autosave period, the choice for files of deleted downloads and the automatic removal,
 * and hands accepted changes to a callback. The values given at construction pass through
 * AllDownloadsPageModel::Show into the controls, and an edit marks the page modified. Apply reads
 * the controls back with TypedFields, lets the model check them, and only then replaces values_
 * and calls apply_.
 */
#include "ui/AllDownloadsPage.h"

#include "ui/Localize.h"
#include "ui/NumberEdit.h"
#include "ui/UiText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace torvik {
namespace {

constexpr int kSpinMinimum = 1;
// 32767 minutes are 1,966,020,000 ms, which still fits the int the setting is stored as.
constexpr int kSpinMaximum = 32767;
// The position in this array is the DeleteFileChoice value, so order and length must match the
// model's three choices.
constexpr int kChoiceNames[] = {342, 372, 373}; // ask, keep the file, delete the file

// The labels, group and check box are created without text and get it from this table. The choice
// box is not listed, because Relabel refills its items itself.
constexpr ControlText kTexts[] = {{AllDownloadsPage::kAutosaveLabelControl, 368},
                                  {AllDownloadsPage::kGroupControl, 367},
                                  {AllDownloadsPage::kMinutesLabelControl, 369},
                                  {AllDownloadsPage::kDeleteLabelControl, 370},
                                  {AllDownloadsPage::kAutoDeleteControl, 371}};

} // namespace

AllDownloadsPage::AllDownloadsPage(const LanguageTable& language, const AllDownloadsValues& values,
                                   std::function<void(const AllDownloadsValues&)> apply,
                                   QWidget* parent)
    : SheetPage(parent), language_(language), values_(values), apply_(std::move(apply)) {
    setObjectName(QStringLiteral("AllDownloadsPage"));
    group_ = new QGroupBox(this);
    auto* autosaveLabel = new QLabel(group_);
    minutes_ = new NumberEdit(kSpinMinimum, kSpinMaximum, group_);
    auto* minutesLabel = new QLabel(group_);
    auto* deleteLabel = new QLabel(group_);
    deleteBox_ = new QComboBox(group_);
    autoDelete_ = new QCheckBox(group_);
    autosaveLabel->setBuddy(minutes_);
    deleteLabel->setBuddy(deleteBox_);

    // The ids must be set before Relabel, since kTexts names the controls by id.
    SetControlId(group_, kGroupControl);
    SetControlId(autosaveLabel, kAutosaveLabelControl);
    SetControlId(minutes_, kAutosaveEditControl);
    SetControlId(minutesLabel, kMinutesLabelControl);
    SetControlId(deleteLabel, kDeleteLabelControl);
    SetControlId(deleteBox_, kDeleteBoxControl);
    SetControlId(autoDelete_, kAutoDeleteControl);

    auto* grid = new QGridLayout(group_);
    grid->addWidget(autosaveLabel, 0, 0);
    grid->addWidget(minutes_, 0, 1);
    grid->addWidget(minutesLabel, 0, 2);
    grid->addWidget(deleteLabel, 1, 0);
    grid->addWidget(deleteBox_, 1, 1, 1, 2);
    grid->addWidget(autoDelete_, 2, 0, 1, 3);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group_);
    layout->addStretch(1);

    // Fills the choice box, so it must come before setCurrentIndex: in an empty box no index can
    // be selected.
    Relabel();
    const AllDownloadsFields fields = AllDownloadsPageModel::Show(values_);
    minutes_->setText(QString::fromStdString(fields.Minutes));
    deleteBox_->setCurrentIndex(fields.DeleteFileChoice);
    autoDelete_->setChecked(fields.AutoDeleteCompleted);

    new WhatsThisHelp(this, language_,
                      {{kAutosaveLabelControl, 374},
                       {kDeleteLabelControl, 375},
                       {kDeleteBoxControl, 375},
                       {kAutoDeleteControl, 376}});

    // Connected after the controls are filled, because currentIndexChanged and toggled also fire
    // for changes made by code and would mark a fresh page as modified.
    connect(minutes_, &QLineEdit::textEdited, this, [this] { SetModified(true); });
    connect(deleteBox_, &QComboBox::currentIndexChanged, this, [this] { SetModified(true); });
    connect(autoDelete_, &QCheckBox::toggled, this, [this] { SetModified(true); });
}

void AllDownloadsPage::Relabel() {
    LocalizeDialog(this, language_, kTexts);
    // Clearing the box loses the selection, so it is saved and restored. On the first call it is
    // -1, and the constructor selects the real choice afterwards.
    const int choice = deleteBox_->currentIndex();
    // Without the blocker, a mere language change would count as an edit.
    const QSignalBlocker blocker(deleteBox_);
    deleteBox_->clear();
    for (const int name : kChoiceNames)
        deleteBox_->addItem(PlainText(language_, name));
    deleteBox_->setCurrentIndex(choice);
}

AllDownloadsFields AllDownloadsPage::TypedFields() const {
    AllDownloadsFields fields;
    fields.Minutes = ToStdString(minutes_->text());
    fields.DeleteFileChoice = deleteBox_->currentIndex();
    fields.AutoDeleteCompleted = autoDelete_->isChecked();
    return fields;
}

bool AllDownloadsPage::Apply() {
    // The model works on a copy, so a refusal leaves values_ as last accepted.
    AllDownloadsValues values = values_;
    const FormCheck check = AllDownloadsPageModel::Apply(TypedFields(), values);
    if (!check.Ok) {
        // The minutes box is passed along because the period is the one field the model can
        // refuse.
        ShowFormRefusal(this, language_, check, minutes_);
        return false;
    }
    values_ = values;
    // The callback may be empty, and calling an empty std::function throws.
    if (apply_)
        apply_(values_);
    return true;
}

} // namespace torvik

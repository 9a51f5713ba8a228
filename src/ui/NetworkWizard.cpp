/*
 * Lets the user pick a connection type from a list and stores the row number as the setting. The
 * constructor builds the texts, list and buttons and selects the stored type; the Finish button
 * and a double click on a row both lead to OnFinish, which records the choice and accepts. Cancel
 * rejects without touching the settings. The list row and the stored number are the same index, so
 * the rows must stay in ConnectionTypeName order.
 */
#include "ui/NetworkWizard.h"

#include "app/SettingsStore.h"
#include "connectivity/NetworkPresets.h"
#include "ui/Localize.h"
#include "ui/UiText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace torvik {
namespace {

constexpr int kCaptionString = 404;
// The list is placed directly below the first of these texts, so their order shapes the layout.
constexpr int kTextStrings[] = {405, 406, 407};
constexpr int kFinishString = 408;
constexpr int kCancelString = 95;

} // namespace

NetworkWizard::NetworkWizard(QWidget* owner, const LanguageTable& language, SettingsStore& settings)
    : QDialog(owner), settings_(settings) {
    setObjectName(QStringLiteral("NetworkWizard"));
    setWindowTitle(PlainText(language, kCaptionString));
    auto* layout = new QVBoxLayout(this);
    int textControl = kFirstTextControl;
    for (const int text : kTextStrings) {
        auto* label = new QLabel(UiText(language, text), this);
        label->setWordWrap(true);
        SetControlId(label, textControl++);
        layout->addWidget(label);
        // This branch runs on the first pass and creates list_, which the code after the loop
        // relies on.
        if (text == kTextStrings[0]) {
            list_ = new QListWidget(this);
            SetControlId(list_, kListControl);
            for (int i = 0; i < kConnectionTypeCount; ++i)
                list_->addItem(QString::fromLatin1(ConnectionTypeName(i)));
            layout->addWidget(list_);
        }
    }
    const int stored = settings_.NOW();
    // A stored number outside the list falls back to the first row: with ten types, 9 selects the
    // last row, while 10 or -1 selects row 0.
    list_->setCurrentRow(stored >= 0 && stored < kConnectionTypeCount ? stored : 0);

    finish_ = new QPushButton(UiText(language, kFinishString), this);
    auto* cancel = new QPushButton(UiText(language, kCancelString), this);
    SetControlId(finish_, kFinishControl);
    SetControlId(cancel, kCancelControl);
    finish_->setDefault(true);
    connect(finish_, &QPushButton::clicked, this, [this] { OnFinish(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { OnFinish(); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(finish_);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    new WhatsThisHelp(this, language,
                      {{kListControl, 409}, {kFinishControl, 410}, {kCancelControl, 132}});
    KeepTitleWhole(this);
}

void NetworkWizard::OnFinish() {
    // currentRow is -1 when no row is current; the dialog then stays open and nothing is stored.
    const int row = list_->currentRow();
    if (row < 0 || row >= kConnectionTypeCount)
        return;
    // Set before accept, so ChosenIndex is already valid when the caller's exec returns or a
    // finished handler runs.
    chosen_ = row;
    settings_.SetNOW(row);
    accept();
}

} // namespace torvik

/*
 * Puts the choice of watched sources, file extensions and ALT key rule on one sheet page. A
 * MonitorValues copy fills the boxes at construction, TypedValues reads them back, and Apply
 * passes that result to a hook, so the page itself stores nothing. User edits go through
 * SetModified, which lets the surrounding sheet enable its Apply button. The bridge row works
 * apart from this: its button calls a hook at once, without waiting for OK or Apply, and then
 * refreshes the state text.
 */
#include "ui/MonitorPage.h"

#include "app/LanguageTable.h"
#include "ui/Localize.h"
#include "ui/ModalDialogs.h"
#include "ui/UiText.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace torvik {
namespace {

// Heads the warning about an empty extension list; the report on the bridge uses the page title
// instead.
constexpr int kInputTitleString = 123;

// Controls labelled from numbered strings. The extension box and the bridge state hold data, and
// the bridge button takes its text from a named string in Relabel, so those three are absent here.
constexpr ControlText kTexts[] = {
    {MonitorPage::kSourcesGroupControl, 378},   {MonitorPage::kBrowserControl, 379},
    {MonitorPage::kClipboardControl, 380},      {MonitorPage::kFilesGroupControl, 381},
    {MonitorPage::kMonitorListedControl, 382},  {MonitorPage::kIgnoreListedControl, 383},
    {MonitorPage::kExtensionsNoteControl, 385}, {MonitorPage::kAltGroupControl, 386},
    {MonitorPage::kAltUpControl, 387},          {MonitorPage::kAltDownControl, 388}};

} // namespace

// The order matters: Relabel writes to bridgeState_ and installBridge_, so the widgets must exist
// by then, and the values go in before the toggled connections so that filling the boxes does not
// mark the page as modified.
MonitorPage::MonitorPage(const LanguageTable& language, const MonitorValues& values,
                         MonitorPageHooks hooks, QWidget* parent)
    : SheetPage(parent), language_(language), hooks_(std::move(hooks)) {
    setObjectName(QStringLiteral("MonitorPage"));
    auto* sources = new QGroupBox(this);
    browser_ = new QCheckBox(sources);
    clipboard_ = new QCheckBox(sources);
    auto* files = new QGroupBox(this);
    // Radio buttons exclude each other among siblings, so each pair needs its own group box as
    // parent. With the page as common parent, choosing an ALT rule would clear the choice between
    // monitoring and ignoring.
    monitorListed_ = new QRadioButton(files);
    ignoreListed_ = new QRadioButton(files);
    extensions_ = new QLineEdit(files);
    auto* note = new QLabel(files);
    auto* alt = new QGroupBox(this);
    altUp_ = new QRadioButton(alt);
    altDown_ = new QRadioButton(alt);
    bridgeState_ = new QLabel(this);
    bridgeState_->setWordWrap(true);
    bridgeState_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    installBridge_ = new QPushButton(this);

    SetControlId(sources, kSourcesGroupControl);
    SetControlId(browser_, kBrowserControl);
    SetControlId(clipboard_, kClipboardControl);
    SetControlId(files, kFilesGroupControl);
    SetControlId(monitorListed_, kMonitorListedControl);
    SetControlId(ignoreListed_, kIgnoreListedControl);
    SetControlId(extensions_, kExtensionsControl);
    SetControlId(note, kExtensionsNoteControl);
    SetControlId(alt, kAltGroupControl);
    SetControlId(altUp_, kAltUpControl);
    SetControlId(altDown_, kAltDownControl);
    SetControlId(bridgeState_, kBridgeStateControl);
    SetControlId(installBridge_, kInstallBridgeControl);

    auto* sourcesLayout = new QVBoxLayout(sources);
    sourcesLayout->addWidget(browser_);
    sourcesLayout->addWidget(clipboard_);
    auto* filesLayout = new QVBoxLayout(files);
    filesLayout->addWidget(monitorListed_);
    filesLayout->addWidget(ignoreListed_);
    filesLayout->addWidget(extensions_);
    filesLayout->addWidget(note);
    auto* altLayout = new QVBoxLayout(alt);
    altLayout->addWidget(altUp_);
    altLayout->addWidget(altDown_);
    auto* bridgeRow = new QHBoxLayout;
    bridgeRow->addWidget(bridgeState_, 1);
    bridgeRow->addWidget(installBridge_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sources);
    layout->addWidget(files);
    layout->addWidget(alt);
    layout->addLayout(bridgeRow);
    layout->addStretch(1);

    browser_->setChecked(values.Browser);
    clipboard_->setChecked(values.Clipboard);
    (values.IgnoreListed ? ignoreListed_ : monitorListed_)->setChecked(true);
    extensions_->setText(QString::fromStdString(values.Extensions));
    (values.AltMustBeDown ? altDown_ : altUp_)->setChecked(true);
    Relabel();

    new WhatsThisHelp(this, language_,
                      {{kBrowserControl, 389},
                       {kClipboardControl, 390},
                       {kMonitorListedControl, 391},
                       {kIgnoreListedControl, 392},
                       {kExtensionsControl, 393},
                       {kAltUpControl, 394},
                       {kAltDownControl, 395}});

    // Switching a radio pair fires toggled twice, once for each button; SetModified drops the
    // second call because the flag is already set.
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
             browser_, clipboard_, monitorListed_, ignoreListed_, altUp_, altDown_})
        connect(button, &QAbstractButton::toggled, this, [this] { SetModified(true); });
    // textEdited reports user edits only, so a setText from code would not mark the page as
    // modified.
    connect(extensions_, &QLineEdit::textEdited, this, [this] { SetModified(true); });
    connect(installBridge_, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so without this hook the button does nothing.
        if (!hooks_.InstallBridge)
            return;
        const QString report = hooks_.InstallBridge();
        // Refreshed before the message, so the page already shows the new state behind the report.
        RefreshBridgeState();
        ShowMessage(this, MessageIcon::Information, PlainText(language_, kTitleString), report);
    });
}

// Also asks for the bridge state again, since that line comes from the hook and not from kTexts.
void MonitorPage::Relabel() {
    LocalizeDialog(this, language_, kTexts);
    installBridge_->setText(
        QString::fromStdString(language_.Named("monitor.install", "Register the browser bridge")));
    RefreshBridgeState();
}

void MonitorPage::RefreshBridgeState() {
    bridgeState_->setText(hooks_.BridgeState ? hooks_.BridgeState() : QString());
}

// One button of each radio pair is enough to read, as the other is its opposite.
MonitorValues MonitorPage::TypedValues() const {
    MonitorValues values;
    values.Browser = browser_->isChecked();
    values.Clipboard = clipboard_->isChecked();
    values.IgnoreListed = ignoreListed_->isChecked();
    values.Extensions = ToStdString(extensions_->text());
    values.AltMustBeDown = altDown_->isChecked();
    return values;
}

// The empty-list check sits here and not in Validate, so the user can visit other tabs with the
// box empty and is stopped only at OK or Apply. Returning false makes the sheet bring this tab to
// the front.
bool MonitorPage::Apply() {
    const MonitorValues values = TypedValues();
    if (values.Extensions.empty()) {
        ShowMessage(this, MessageIcon::Warning, PlainText(language_, kInputTitleString),
                    PlainText(language_, kEmptyExtensionsString));
        extensions_->setFocus();
        return false;
    }
    if (hooks_.Apply)
        hooks_.Apply(values);
    return true;
}

} // namespace torvik

#include "ui/ProgramSettingsSheet.h"

#include "app/LanguageTable.h"
#include "app/SettingsStore.h"
#include "platform/Autostart.h"
#include "ui/Localize.h"
#include "ui/ModalDialogs.h"
#include "ui/UiText.h"

#include <QCheckBox>
#include <QVBoxLayout>

namespace torvik {
namespace {

constexpr int kAutostartFailedString = 92;
constexpr int kErrorTitleString = 136;

constexpr ControlText kTexts[] = {{GeneralSettingsPage::kAutostartControl, 84},
                                  {GeneralSettingsPage::kStartMinimizedControl, 85},
                                  {GeneralSettingsPage::kMinToTrayControl, 86},
                                  {GeneralSettingsPage::kCloseAsMinimizeControl, 87}};

} // namespace

// The boxes are filled before toggled is connected, so that loading the current state does not
// mark the page as modified.
GeneralSettingsPage::GeneralSettingsPage(const LanguageTable& language, SettingsStore& settings,
                                         WindowBehaviour behaviour, EnvironmentLookup environment,
                                         std::string programPath,
                                         std::function<void(WindowBehaviour)> apply,
                                         QWidget* parent)
    : SheetPage(parent), language_(language), settings_(settings),
      environment_(std::move(environment)), programPath_(std::move(programPath)),
      apply_(std::move(apply)) {
    setObjectName(QStringLiteral("GeneralSettingsPage"));
    autostart_ = new QCheckBox(this);
    startMinimized_ = new QCheckBox(this);
    minToTray_ = new QCheckBox(this);
    closeAsMinimize_ = new QCheckBox(this);
    notifications_ = new QCheckBox(this);
    notifications_->setObjectName(QStringLiteral("NotificationsBox"));
    SetControlId(notifications_, kNotificationsControl);
    SetControlId(autostart_, kAutostartControl);
    SetControlId(startMinimized_, kStartMinimizedControl);
    SetControlId(minToTray_, kMinToTrayControl);
    SetControlId(closeAsMinimize_, kCloseAsMinimizeControl);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(autostart_);
    layout->addWidget(startMinimized_);
    layout->addWidget(minToTray_);
    layout->addWidget(closeAsMinimize_);
    layout->addWidget(notifications_);
    layout->addStretch(1);

    // Reads the member, since the environment parameter has already been moved from.
    // autostartShown_ keeps the result so that Apply can tell whether the user changed the box.
    autostartShown_ = IsAutostartEnabled(environment_);
    autostart_->setChecked(autostartShown_);
    startMinimized_->setChecked(settings_.StartMinimized() != 0);
    minToTray_->setChecked(behaviour.MinToTray);
    closeAsMinimize_->setChecked(behaviour.CloseAsMinimize);
    notifications_->setChecked(settings_.Notifications() != 0);
    Relabel();
    new WhatsThisHelp(this, language_,
                      {{kAutostartControl, 88},
                       {kStartMinimizedControl, 89},
                       {kMinToTrayControl, 90},
                       {kCloseAsMinimizeControl, 91}});

    for (QCheckBox* box :
         {autostart_, startMinimized_, minToTray_, closeAsMinimize_, notifications_})
        connect(box, &QCheckBox::toggled, this, [this] { SetModified(true); });
}

void GeneralSettingsPage::Relabel() {
    // The notification box is not in kTexts because its label comes from a named string with an
    // English fallback.
    LocalizeDialog(this, language_, kTexts);
    notifications_->setText(ToQString(language_.Named(
        "desk.settings.notify", "Show a desktop notice when a download completes or fails")));
}

bool GeneralSettingsPage::Apply() {
    const bool wanted = autostart_->isChecked();
    if (wanted != autostartShown_) {
        if (SetAutostart(wanted, environment_, programPath_)) {
            autostartShown_ = wanted;
        } else {
            const QSignalBlocker blocker(autostart_);
            autostart_->setChecked(autostartShown_);
            ShowMessage(this, MessageIcon::Error, PlainText(language_, kErrorTitleString),
                        PlainText(language_, kAutostartFailedString));
        }
    }
    const SettingsStore::Batch batch(settings_);
    settings_.SetStartMinimized(startMinimized_->isChecked() ? 1 : 0);
    settings_.SetNotifications(notifications_->isChecked() ? 1 : 0);
    if (apply_)
        apply_({closeAsMinimize_->isChecked(), minToTray_->isChecked()});
    return true;
}

ProgramSettingsSheet::ProgramSettingsSheet(QWidget* owner, const LanguageTable& language,
                                           SettingsStore& settings, WindowBehaviour behaviour,
                                           EnvironmentLookup environment, std::string programPath,
                                           std::function<void(WindowBehaviour)> apply,
                                           const std::vector<SheetPageFactory>& morePages)
    : PropertySheet(owner, language, kTitleString) {
    WriteSettingsTogether(settings);
    setObjectName(QStringLiteral("ProgramSettingsSheet"));
    general_ = new GeneralSettingsPage(language, settings, behaviour, std::move(environment),
                                       std::move(programPath), std::move(apply));
    AddPage(general_);
    for (const SheetPageFactory& factory : morePages)
        if (factory)
            if (SheetPage* page = factory(language))
                AddPage(page);
}

} // namespace torvik

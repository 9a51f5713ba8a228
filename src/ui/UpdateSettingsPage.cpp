/*
 * Edits the update checker's folder URL and its automatic flag. The constructor fills the controls
 * from the checker; later edits only mark the page as modified, and nothing reaches the checker
 * until Apply. Validate and Apply build the URL from the box in the same way, so the text that was
 * tested is the text that gets stored.
 */
#include "ui/UpdateSettingsPage.h"

#include "app/LanguageTable.h"
#include "net/Url.h"
#include "ui/ModalDialogs.h"
#include "ui/UiText.h"
#include "update/UpdateChecker.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace torvik {
namespace {

constexpr int kBadUrlString = 255;
constexpr int kInputTitleString = 123;
constexpr int kAutoString = 34;
constexpr std::string_view kUrlLabelKey = "update.folderLabel";
constexpr std::string_view kUrlLabelText = "Update folder:";
constexpr std::string_view kSystemNoteKey = "update.systemNote";
constexpr std::string_view kSystemNoteText =
    "This copy of Torvik belongs to the system's package manager. Torvik still tells you when "
    "a new version is out, but the package manager installs it.";

} // namespace

std::string UpdateFolderUrl(std::string text) {
    if (!text.empty() && text.back() != '/' && text.back() != '\\')
        text += '/';
    return text;
}

bool IsUpdateFolderUrl(const std::string& text) {
    Url url;
    return url.Parse(text) == InternetResult::Ok && !url.HostName().empty();
}

UpdateSettingsPage::UpdateSettingsPage(const LanguageTable& language, UpdateChecker& checker,
                                       QWidget* parent)
    : SheetPage(parent), language_(language), checker_(checker) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(ToQString(language.Named(kUrlLabelKey, kUrlLabelText)), this));
    url_ = new QLineEdit(ToQString(checker.Url()), this);
    url_->setWhatsThis(PlainText(language, 402));
    layout->addWidget(url_);
    auto_ = new QCheckBox(UiText(language, kAutoString), this);
    auto_->setChecked(checker.IsAuto());
    auto_->setWhatsThis(PlainText(language, 403));
    layout->addWidget(auto_);
    note_ = new QLabel(ToQString(language.Named(kSystemNoteKey, kSystemNoteText)), this);
    note_->setWordWrap(true);
    note_->setVisible(!checker.CanInstall());
    layout->addWidget(note_);
    layout->addStretch(1);
    // textEdited fires for the user's typing but not for setText, so Apply can rewrite the box
    // without marking the page again. toggled also fires for changes made in code, which is why it
    // is connected after the setChecked above.
    connect(url_, &QLineEdit::textEdited, this, [this] { SetModified(); });
    connect(auto_, &QCheckBox::toggled, this, [this] { SetModified(); });
}

bool UpdateSettingsPage::Validate() {
    const std::string url = UpdateFolderUrl(url_->text().trimmed().toStdString());
    if (IsUpdateFolderUrl(url))
        return true;
    ShowMessage(this, MessageIcon::Warning, PlainText(language_, kInputTitleString),
                PlainText(language_, kBadUrlString));
    url_->selectAll();
    url_->setFocus();
    return false;
}

bool UpdateSettingsPage::Apply() {
    // A direct call is checked too; on failure neither the URL nor the flag is stored and the page
    // stays modified.
    if (!Validate())
        return false;
    const std::string url = UpdateFolderUrl(url_->text().trimmed().toStdString());
    url_->setText(ToQString(url));
    checker_.SetUrl(url);
    checker_.SetAuto(auto_->isChecked());
    SetModified(false);
    return true;
}

} // namespace torvik

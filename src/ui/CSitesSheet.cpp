/*
 * Runs a one-page property sheet for adding or editing a site and returns the resulting record, or
 * nothing if it is cancelled. SiteForm turns a record into form values; CSitesPage shows them,
 * reads them back and has SiteForm turn them into a record again. Validate and Apply share Check,
 * and only Apply keeps the record, in result_. Groups are identified by row number throughout, so
 * the form's group names and the combo rows have to stay in step. A group created from the page is
 * saved even when the sheet is cancelled.
 */
#include "ui/CSitesSheet.h"

#include "app/HistoryList.h"
#include "app/LanguageTable.h"
#include "manager/GroupList.h"
#include "ui/GroupDialog.h"
#include "ui/Icons.h"
#include "ui/ModalDialogs.h"
#include "ui/UiText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace torvik {
namespace {

constexpr int kNewSiteTitle = 53;
constexpr int kSitePropertiesTitle = 54;

// Copies the names in index order. CSitesPage fills its combo by the same walk, so a GroupIndex
// means the same group to the form and to the combo.
std::vector<std::string> StoredGroupNames(const GroupList& groups) {
    std::vector<std::string> names;
    for (size_t i = 0; i < groups.Count(); ++i)
        names.push_back(groups.NameAt(i));
    return names;
}

} // namespace

// Builds the controls, fills them with Show, and only then connects them. The form, group list,
// language table and folder history are used again after construction, so they must live as long
// as the page.
CSitesPage::CSitesPage(SiteForm& form, const SiteFormValues& values, const SiteManager& sites,
                       std::optional<std::string> ownName, SiteRecord base, GroupList& groups,
                       const LanguageTable& language, const HistoryList& addresses,
                       HistoryList& folderHistory, QWidget* parent)
    : SheetPage(parent), form_(form), groupList_(groups), folderHistory_(folderHistory),
      sites_(sites), ownName_(std::move(ownName)), base_(std::move(base)), language_(language) {
    auto* layout = new QVBoxLayout(this);
    auto* nameRow = new QFormLayout;
    name_ = new QComboBox(this);
    name_->setEditable(true);
    name_->setObjectName("siteName");
    // Each history address passes through RemoveUrlCredentials first, so the drop-down offers that
    // result and not the raw history text.
    for (const std::string& item : addresses.Items())
        name_->addItem(ToQString(RemoveUrlCredentials(item)));
    name_->setWhatsThis(PlainText(language, 562));
    nameRow->addRow(PlainText(language, 549) + ":", name_);
    layout->addLayout(nameRow);

    login_ = new QGroupBox(UiText(language, 273), this);
    // Qt disables the fields inside a checkable group box while it is unchecked. Their text stays,
    // and Read still returns it.
    login_->setCheckable(true);
    login_->setObjectName("siteLogin");
    login_->setWhatsThis(PlainText(language, 244));
    auto* loginForm = new QFormLayout(login_);
    user_ = new QLineEdit(login_);
    user_->setObjectName("siteUser");
    user_->setWhatsThis(PlainText(language, 242));
    password_ = new QLineEdit(login_);
    password_->setObjectName("sitePassword");
    password_->setEchoMode(QLineEdit::Password);
    password_->setWhatsThis(PlainText(language, 243));
    loginForm->addRow(UiText(language, 230), user_);
    loginForm->addRow(UiText(language, 231), password_);
    layout->addWidget(login_);

    auto* limitRow = new QHBoxLayout;
    limit_ = new QCheckBox(UiText(language, 555), this);
    limit_->setObjectName("siteLimit");
    connections_ = new QSpinBox(this);
    connections_->setRange(0, kMaxSiteConnections);
    connections_->setObjectName("siteConnections");
    limit_->setWhatsThis(PlainText(language, 563));
    limitRow->addWidget(limit_);
    limitRow->addWidget(connections_);
    limitRow->addStretch();
    layout->addLayout(limitRow);

    auto* groupRow = new QHBoxLayout;
    group_ = new QCheckBox(UiText(language, 556), this);
    group_->setObjectName("siteGroup");
    group_->setWhatsThis(PlainText(language, 564));
    groups_ = new QComboBox(this);
    for (size_t i = 0; i < groups.Count(); ++i) {
        const std::string name = groups.NameAt(i);
        // One stored name is shown in the user's language instead, so the text of a row is not
        // always the group's name. That is why the row number is what gets passed on.
        groups_->addItem(name == kUndeletableGroupName ? PlainText(language, 106)
                                                       : ToQString(name));
    }
    auto* newGroup = new QToolButton(this);
    newGroup->setObjectName("siteNewGroup");
    newGroup->setIcon(ProgramIcon("create"));
    newGroup->setToolTip(PlainText(language, 107));
    newGroup->setWhatsThis(PlainText(language, 107));
    connect(newGroup, &QToolButton::clicked, this, [this] { CreateGroup(); });
    groupRow->addWidget(group_);
    groupRow->addWidget(groups_, 1);
    groupRow->addWidget(newGroup);
    layout->addLayout(groupRow);

    passive_ = new QCheckBox(UiText(language, 557), this);
    passive_->setObjectName("sitePassive");
    passive_->setWhatsThis(PlainText(language, 312));
    layout->addWidget(passive_);
    layout->addStretch();
    // Comes before the connections, so that filling the form does not mark the page as modified.
    Show(values);

    const auto changed = [this] { SetModified(); };
    connect(name_, &QComboBox::editTextChanged, this, changed);
    connect(login_, &QGroupBox::toggled, this, changed);
    // textEdited fires for typing but not for setText, so Show can refill the login fields without
    // marking the page. The name box and the toggles have no such filter: if Show changes one of
    // them later, the page counts as modified.
    connect(user_, &QLineEdit::textEdited, this, changed);
    connect(password_, &QLineEdit::textEdited, this, changed);
    connect(limit_, &QCheckBox::toggled, this, [this](bool on) {
        connections_->setEnabled(on);
        SetModified();
    });
    connect(connections_, &QSpinBox::valueChanged, this, changed);
    connect(group_, &QCheckBox::toggled, this, [this](bool on) {
        groups_->setEnabled(on);
        SetModified();
    });
    connect(groups_, &QComboBox::currentIndexChanged, this, changed);
    connect(passive_, &QCheckBox::toggled, this, changed);
}

// Opens the group dialog and selects the new group. Nothing changes on the page if the dialog is
// cancelled or holds no stored group.
void CSitesPage::CreateGroup() {
    GroupDialog dialog(groupList_, language_, folderHistory_, std::nullopt, this);
    if (RunModal(dialog) != QDialog::Accepted || !dialog.StoredGroup())
        return;
    // The form and the combo both receive the name, because they exchange groups by row number.
    // With rows 0 to 2 present, the new group becomes row 3 and is selected as count() - 1.
    form_.AddGroup(dialog.StoredGroup()->Name);
    groups_->addItem(ToQString(dialog.StoredGroup()->Name));
    groups_->setCurrentIndex(groups_->count() - 1);
    // If the box was unchecked, this also enables the combo through the toggled handler.
    group_->setChecked(true);
    groupCreated_ = true;
}

// Used for the first fill and again after each check. It sets the enabled state of the two
// dependent controls itself, because toggled is not yet connected the first time and later fires
// only when the check mark really changes.
void CSitesPage::Show(const SiteFormValues& values) {
    name_->setEditText(ToQString(values.Name));
    login_->setChecked(values.Login);
    user_->setText(ToQString(values.UserName));
    password_->setText(ToQString(values.Password));
    limit_->setChecked(values.Limit);
    connections_->setValue(values.MaxConnections);
    connections_->setEnabled(values.Limit);
    group_->setChecked(values.Group);
    groups_->setCurrentIndex(values.GroupIndex);
    groups_->setEnabled(values.Group);
    passive_->setChecked(values.FtpPassive);
}

SiteFormValues CSitesPage::Read() const {
    SiteFormValues values;
    values.Name = ToStdString(name_->currentText());
    values.Login = login_->isChecked();
    values.UserName = ToStdString(user_->text());
    values.Password = ToStdString(password_->text());
    values.Limit = limit_->isChecked();
    values.MaxConnections = connections_->value();
    values.Group = group_->isChecked();
    values.GroupIndex = groups_->currentIndex();
    values.FtpPassive = passive_->isChecked();
    return values;
}

// Reads the page, has the form turn it into a record and reports a refusal at the field concerned.
// Returns true if the values were accepted; the record is kept only when store is set.
bool CSitesPage::Check(bool store) {
    SiteFormValues values = Read();
    SiteRecord out;
    const std::optional<SiteFormRefusal> refusal =
        form_.Apply(values, sites_, ownName_, base_, out);
    // A typed URL leaves only its host in the box, and its login in the login fields.
    Show(values);
    if (refusal) {
        // The name box is the fallback for a refusal that names none of the three fields below.
        QWidget* field = name_;
        if (refusal->Field == SiteField::UserName)
            field = user_;
        else if (refusal->Field == SiteField::Limit)
            field = connections_;
        else if (refusal->Field == SiteField::Group)
            field = groups_;
        ShowMessage(this, MessageIcon::Warning, PlainText(language_, 123),
                    PlainText(language_, refusal->MessageString));
        field->setFocus();
        // Line edits get their text selected for retyping, as does the editor inside the name
        // combo. The spin box and the group combo only take the focus.
        if (auto* edit = qobject_cast<QLineEdit*>(field))
            edit->selectAll();
        else if (field == name_ && name_->lineEdit())
            name_->lineEdit()->selectAll();
        return false;
    }
    if (store)
        result_ = out;
    return true;
}

// A trial run: it may rewrite the fields and show a message, but leaves result_ alone.
bool CSitesPage::Validate() {
    return Check(false);
}

bool CSitesPage::Apply() {
    return Check(true);
}

void CSitesPage::Relabel() {}

// Without a record the sheet starts from the form's defaults for a new site, and ownName stays
// empty. With one, base starts as a full copy of it and goes to the form together with the edited
// values.
std::optional<SiteRecord> RunSiteSheet(QWidget* owner, const SiteManager& sites,
                                       const std::optional<SiteRecord>& record, GroupList& groups,
                                       int lastGroup, const LanguageTable& language,
                                       const HistoryList& addresses, HistoryList& folderHistory) {
    // Declared before the sheet, so it is destroyed after the sheet and outlasts the page that
    // uses it.
    SiteForm form(StoredGroupNames(groups), lastGroup);
    SiteRecord base;
    base.MaxConnections = kNoLimit;
    std::optional<std::string> ownName;
    SiteFormValues values = form.NewSite();
    if (record) {
        base = *record;
        ownName = record->Name;
        values = form.FromRecord(*record);
    }
    PropertySheet sheet(owner, language, record ? kSitePropertiesTitle : kNewSiteTitle);
    sheet.setObjectName("sitesSheet");
    auto* page = new CSitesPage(form, values, sites, ownName, base, groups, language, addresses,
                                folderHistory);
    sheet.AddPage(page);
    const bool accepted = RunModal(sheet) == QDialog::Accepted;
    // Placed before the cancel check on purpose: a group made on the page is already in the list,
    // and returning first would leave it unsaved. The outcome of the save is ignored and does not
    // affect the returned site.
    if (page->GroupCreated())
        static_cast<void>(groups.Save());
    if (!accepted)
        return std::nullopt;
    return page->Result();
}

} // namespace torvik

/*
 * Shows a group's name, folder, extensions and priority in widgets and keeps the edited state in a
 * form model. The constructor builds the widgets, gives them control ids, sets texts and help by
 * those ids, fills in the model's values and only then connects the edit signals. From there each
 * user edit goes straight into the model, and a name edit may bring back a changed folder. OK
 * commits the model to the group list; a refusal leaves the dialog open with the box concerned
 * focused.
 */
#include "ui/GroupDialog.h"

#include "app/HistoryList.h"
#include "app/LanguageTable.h"
#include "ui/Localize.h"
#include "ui/ModalDialogs.h"
#include "ui/Shell.h"
#include "ui/UiText.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace torvik {
namespace {
constexpr int kChooseFolderCaption = 126;
constexpr int kChooseFolderTip = 113;
// Added to a priority to get the language string of its name, so these strings must stay
// consecutive and in priority order.
constexpr int kPriorityNameFirst = 117;
} // namespace

GroupFormModel GroupDialog::MakeModel(GroupList& groups, const LanguageTable& language,
                                      std::optional<size_t> index) {
    const std::string other = language.Text(kUndeletableGroupDisplayString);
    // An index for which the model factory returns nothing falls through to the new-group form, so
    // the dialog always has a model.
    if (index)
        if (auto existing = GroupFormModel::ForExistingGroup(groups, *index, other))
            return std::move(*existing);
    return GroupFormModel::ForNewGroup(groups, other);
}

// The model is made in the initializer list because the window title, the first values and the
// initial focus below all come from it. The static MakeModel works on the parameters alone and so
// needs no finished dialog.
GroupDialog::GroupDialog(GroupList& groups, const LanguageTable& language,
                         HistoryList& folderHistory, std::optional<size_t> index, QWidget* owner)
    : QDialog(owner), groups_(groups), language_(language), folderHistory_(folderHistory),
      model_(MakeModel(groups, language, index)) {
    setObjectName(QStringLiteral("GroupDialog"));
    name_ = new QLineEdit(this);
    SetControlId(name_, kNameBox);
    folder_ = new QComboBox(this);
    folder_->setEditable(true);
    // Keeps Enter in the edit field from adding the typed text to the list; folders join the
    // history through accept.
    folder_->setInsertPolicy(QComboBox::NoInsert);
    SetControlId(folder_, kFolderBox);
    browse_ = new QToolButton(this);
    browse_->setIcon(QIcon::fromTheme(QStringLiteral("folder-open"),
                                      style()->standardIcon(QStyle::SP_DirOpenIcon)));
    browse_->setToolTip(PlainText(language_, kChooseFolderTip));
    SetControlId(browse_, kBrowseButton);
    extensions_ = new QLineEdit(this);
    SetControlId(extensions_, kExtensionsBox);
    priority_ = new QSlider(Qt::Horizontal, this);
    priority_->setRange(kLowestPriority, kHighestPriority);
    priority_->setPageStep(1);
    priority_->setTickPosition(QSlider::TicksBelow);
    SetControlId(priority_, kPrioritySlider);
    priorityLabel_ = new QLabel(this);
    SetControlId(priorityLabel_, kPriorityLabel);
    // Makes a label without text; LocalizeDialog fills it in later by its id. The buddy receives
    // the focus when the label's shortcut key is pressed.
    auto label = [this](int id, QWidget* buddy) {
        auto* l = new QLabel(this);
        SetControlId(l, id);
        if (buddy)
            l->setBuddy(buddy);
        return l;
    };
    auto* hint = label(kExtensionsHint, nullptr);
    hint->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
    SetControlId(ok, kOkButton);
    SetControlId(cancel, kCancelButton);
    ok->setText(UiText(language_, 94));
    cancel->setText(UiText(language_, 95));
    // The standard accepted signal leads to the overridden accept, so OK passes through the
    // model's checks before the dialog can close.
    connect(buttons, &QDialogButtonBox::accepted, this, &GroupDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &GroupDialog::reject);

    auto* grid = new QGridLayout;
    grid->addWidget(label(kNameLabel, name_), 0, 0);
    grid->addWidget(name_, 0, 1, 1, 2);
    grid->addWidget(label(kFolderLabel, folder_), 1, 0);
    grid->addWidget(folder_, 1, 1);
    grid->addWidget(browse_, 1, 2);
    grid->addWidget(label(kExtensionsLabel, extensions_), 2, 0);
    grid->addWidget(extensions_, 2, 1, 1, 2);
    grid->addWidget(hint, 3, 1, 1, 2);
    grid->addWidget(label(kPriorityTitle, priority_), 4, 0);
    grid->addWidget(priority_, 4, 1);
    grid->addWidget(priorityLabel_, 4, 2);
    grid->setColumnStretch(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);

    // Pairs of control id and language string. The controls are looked up among the dialog's
    // children, so all of them must exist and carry their ids by now.
    const ControlText texts[] = {{kNameLabel, 108},
                                 {kFolderLabel, 109},
                                 {kExtensionsLabel, 110},
                                 {kPriorityTitle, 111},
                                 {kExtensionsHint, 114}};
    LocalizeDialog(this, language_, texts, model_.TitleString());
    // Its constructor searches for the controls at once, so it too has to follow the SetControlId
    // calls. The dialog is its parent and deletes it.
    new WhatsThisHelp(this, language_,
                      {{kNameBox, 127},
                       {kFolderBox, 128},
                       {kBrowseButton, 129},
                       {kExtensionsBox, 130},
                       {kPrioritySlider, 131},
                       {kOkButton, 133},
                       {kCancelButton, 132}});

    // Adding the first item to the empty combo box makes it current and shows it in the edit
    // field, so the model's folder has to be set after this loop.
    for (const std::string& item : folderHistory_.Items())
        folder_->addItem(ToQString(item));
    folder_->setEditText(ToQString(model_.Folder()));
    name_->setText(ToQString(model_.ShownName()));
    name_->setReadOnly(model_.IsNameReadOnly());
    extensions_->setText(ToQString(model_.Extensions()));
    priority_->setValue(model_.Priority());
    // The slider's signal is not connected yet, so the label needs this first update by hand.
    UpdatePriorityLabel();

    // textEdited reports typing but not setText, so filling the box above did not count as an
    // edit. SetName may move the folder along with the name; the folder box is rewritten only when
    // its text really differs. setEditText raises no textEdited, so the model does not take that
    // new folder for the user's own choice.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
        model_.SetName(ToStdString(text));
        if (folder_->currentText() != ToQString(model_.Folder()))
            folder_->setEditText(ToQString(model_.Folder()));
    });
    // Only what the user types or picks makes the folder his own.
    connect(folder_->lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.SetFolder(ToStdString(text)); });
    // activated comes from a user's pick and not from a change of index in code.
    connect(folder_, &QComboBox::activated, this,
            [this](int index) { model_.SetFolder(ToStdString(folder_->itemText(index))); });
    connect(extensions_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.SetExtensions(ToStdString(text)); });
    connect(priority_, &QSlider::valueChanged, this, [this](int value) {
        model_.SetPriority(value);
        UpdatePriorityLabel();
    });
    connect(browse_, &QToolButton::clicked, this, [this] { Browse(); });

    if (model_.InitialFocus() == GroupFormField::Folder)
        folder_->setFocus(Qt::OtherFocusReason);
    else
        name_->setFocus(Qt::OtherFocusReason);
}

void GroupDialog::UpdatePriorityLabel() {
    // With the first name at 117, a priority of 2 shows string 119.
    priorityLabel_->setText(PlainText(language_, kPriorityNameFirst + model_.Priority()));
}

void GroupDialog::Browse() {
    QString start = folder_->currentText();
    // Trailing separators are cut off the start folder, but one character is always left:
    // "/home/a//" becomes "/home/a", while "/" stays the root.
    while (start.size() > 1 && (start.endsWith('/') || start.endsWith('\\')))
        start.chop(1);
    const auto chosen = ChooseFolder(this, PlainText(language_, kChooseFolderCaption), start);
    // A cancelled choice leaves both the box and the model as they were.
    if (!chosen)
        return;
    folder_->setEditText(*chosen);
    // Setting the text in code does not trigger the textEdited handler, so the model has to be
    // told separately.
    model_.SetFolder(ToStdString(*chosen));
}

void GroupDialog::accept() {
    // Commit checks the form and stores the group in one call. The outcome holds either a refusal
    // with its message and field, or whether the group was stored. Both failure paths return
    // before QDialog::accept, so the dialog stays open and the user can correct the input and
    // press OK again.
    const GroupFormModel::CommitOutcome outcome = model_.Commit(groups_);
    if (outcome.Refusal) {
        ShowMessage(this, MessageIcon::Warning, PlainText(language_, kGroupRefusalTitle),
                    PlainText(language_, outcome.Refusal->MessageNumber));
        if (outcome.Refusal->Focus == GroupFormField::Folder) {
            folder_->lineEdit()->selectAll();
            folder_->setFocus(Qt::OtherFocusReason);
        } else {
            name_->selectAll();
            name_->setFocus(Qt::OtherFocusReason);
        }
        return;
    }
    if (!outcome.Stored) {
        // A name that cannot name a group (a backslash or a control character in it).
        ShowMessage(this, MessageIcon::Warning, PlainText(language_, kGroupRefusalTitle),
                    PlainText(language_, kGroupNameTakenMessage));
        name_->selectAll();
        name_->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The history and the stored copy are updated before QDialog::accept, because that call ends
    // the dialog and its caller may then read StoredGroup.
    folderHistory_.Add(outcome.Folder);
    stored_ = model_.Result();
    QDialog::accept();
}

} // namespace torvik

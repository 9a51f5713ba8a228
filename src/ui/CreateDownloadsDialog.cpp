/*
 * Builds a dialog over a model of files and folders plus shared download choices, and keeps the
 * two in step. The constructor makes one tree node per model item, fills the controls from the
 * model and only then connects signals, whose handlers write user edits straight back into the
 * model. ShowTicks and ShowChoices copy the other way; while they run, showing_ keeps the tree,
 * folder and priority handlers from taking these updates for user edits. OK goes through accept,
 * which closes the dialog only when the model raises no refusal.
 */
#include "ui/CreateDownloadsDialog.h"

#include "app/HistoryList.h"
#include "app/LanguageTable.h"
#include "ui/CreateDownloadDialog.h"
#include "ui/GroupDialog.h"
#include "ui/Localize.h"
#include "ui/ModalDialogs.h"
#include "ui/Shell.h"
#include "ui/UiText.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace torvik {
namespace {
constexpr int kChooseFolderCaption = 257;
// Priority names are consecutive language strings counted from this number: a priority of 2 shows
// string 119.
constexpr int kPriorityNameFirst = 117;
// Data role under which a tree node keeps the index of its model item, so a handler can get from
// the node back to the model.
constexpr int kItemIndexRole = Qt::UserRole + 1;
} // namespace

// The model, groups, language table and folder history are held by reference, so they must outlive
// the dialog.
CreateDownloadsDialog::CreateDownloadsDialog(CreateDownloadsModel& model, GroupList& groups,
                                             const LanguageTable& language,
                                             HistoryList& folderHistory, QWidget* owner)
    : QDialog(owner), model_(model), groups_(groups), language_(language),
      folderHistory_(folderHistory) {
    setObjectName(QStringLiteral("CreateDownloadsDialog"));
    tree_ = new QTreeWidget(this);
    SetControlId(tree_, kTree);
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon fileIcon = style()->standardIcon(QStyle::SP_FileIcon);
    const auto& modelItems = model_.Items();
    // A parent must come before its children in the model's list: a child with Parent 0 is built
    // under items_[0], which exists only because item 0 was pushed in an earlier pass. The pushes
    // also keep items_[i] matched to model item i, which ShowTicks relies on.
    for (size_t i = 0; i < modelItems.size(); ++i) {
        const CreateDownloadsModel::Item& item = modelItems[i];
        // The node adds itself to its parent node or to the tree, which then owns it; items_ only
        // borrows the pointers.
        QTreeWidgetItem* node =
            item.Parent ? new QTreeWidgetItem(items_[*item.Parent]) : new QTreeWidgetItem(tree_);
        node->setText(0, ToQString(item.Name));
        node->setIcon(0, item.HasChildren ? folderIcon : fileIcon);
        node->setData(0, kItemIndexRole, static_cast<qulonglong>(i));
        // The flag alone draws no check box; one appears when ShowTicks first sets a check state.
        node->setFlags(node->flags() | Qt::ItemIsUserCheckable);
        items_.push_back(node);
    }
    tree_->expandAll();

    select_ = new QPushButton(this);
    SetControlId(select_, kSelectContent);
    unselect_ = new QPushButton(this);
    SetControlId(unselect_, kUnselectContent);
    group_ = new QComboBox(this);
    SetControlId(group_, kGroupList);
    auto* newGroup = new QToolButton(this);
    newGroup->setIcon(QIcon::fromTheme(QStringLiteral("folder-new"),
                                       style()->standardIcon(QStyle::SP_FileDialogNewFolder)));
    SetControlId(newGroup, kNewGroupButton);
    folder_ = new QComboBox(this);
    folder_->setEditable(true);
    // Without this, pressing Enter in the box would add the typed text to the drop-down list.
    folder_->setInsertPolicy(QComboBox::NoInsert);
    // The history is the drop-down list; what is typed stays as typed.
    folder_->setCompleter(nullptr);
    SetControlId(folder_, kFolderBox);
    auto* pickFolder = new QToolButton(this);
    pickFolder->setIcon(QIcon::fromTheme(QStringLiteral("folder-open"),
                                         style()->standardIcon(QStyle::SP_DirOpenIcon)));
    SetControlId(pickFolder, kFolderButton);
    priority_ = new QSlider(Qt::Horizontal, this);
    // The range must be set before ShowChoices sets a value, because a slider clamps values to its
    // current range.
    priority_->setRange(kLowestPriority, kHighestPriority);
    priority_->setPageStep(1);
    priority_->setTickPosition(QSlider::TicksBelow);
    SetControlId(priority_, kPrioritySlider);
    priorityLabel_ = new QLabel(this);
    SetControlId(priorityLabel_, kPriorityLabel);
    // Labels start without text; the id given here is what links each one to its row in the texts
    // table below.
    auto label = [this](int id) {
        auto* l = new QLabel(this);
        SetControlId(l, id);
        return l;
    };

    auto* startFrame = new QGroupBox(this);
    SetControlId(startFrame, kStartFrame);
    start_ = new QButtonGroup(this);
    auto* startLayout = new QHBoxLayout(startFrame);
    for (auto [mode, id] : {std::pair{StartMode::Automatically, kAutomaticallyRadio},
                            std::pair{StartMode::Manually, kManuallyRadio},
                            std::pair{StartMode::Scheduled, kScheduleRadio}}) {
        auto* radio = new QRadioButton(startFrame);
        SetControlId(radio, id);
        // The start mode doubles as the button id, so a click reports the mode directly and a mode
        // finds its radio button.
        start_->addButton(radio, static_cast<int>(mode));
        startLayout->addWidget(radio);
    }
    auto* scheduleButton = new QToolButton(startFrame);
    scheduleButton->setIcon(
        QIcon::fromTheme(QStringLiteral("appointment-new"),
                         style()->standardIcon(QStyle::SP_FileDialogDetailedView)));
    SetControlId(scheduleButton, kScheduleButton);
    startLayout->addWidget(scheduleButton);
    startLayout->addStretch(1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(UiText(language_, 94));
    buttons->button(QDialogButtonBox::Cancel)->setText(UiText(language_, 95));
    // The button box does not close the dialog itself; OK reaches the accept override, which may
    // keep it open.
    connect(buttons, &QDialogButtonBox::accepted, this, &CreateDownloadsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CreateDownloadsDialog::reject);

    auto* content = new QHBoxLayout;
    content->addWidget(select_);
    content->addWidget(unselect_);
    content->addStretch(1);
    auto* grid = new QGridLayout;
    grid->addWidget(label(kGroupLabel), 0, 0);
    grid->addWidget(group_, 0, 1);
    grid->addWidget(newGroup, 0, 2);
    grid->addWidget(label(kFolderLabel), 1, 0);
    grid->addWidget(folder_, 1, 1);
    grid->addWidget(pickFolder, 1, 2);
    grid->addWidget(label(kPriorityTitle), 2, 0);
    grid->addWidget(priority_, 2, 1);
    grid->addWidget(priorityLabel_, 2, 2);
    grid->setColumnStretch(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label(kTreeLabel));
    layout->addWidget(tree_, 1);
    layout->addLayout(content);
    layout->addLayout(grid);
    layout->addWidget(startFrame);
    layout->addWidget(buttons);

    const ControlText texts[] = {{kFolderLabel, 233},        {kStartFrame, 235},
                                 {kAutomaticallyRadio, 236}, {kManuallyRadio, 237},
                                 {kScheduleRadio, 238},      {kGroupLabel, 232},
                                 {kPriorityTitle, 239},      {kTreeLabel, 367},
                                 {kSelectContent, 607},      {kUnselectContent, 608}};
    LocalizeDialog(this, language_, texts, kCreateDownloadsTitle);
    new WhatsThisHelp(this, language_,
                      {{kTree, 609},
                       {kSelectContent, 610},
                       {kUnselectContent, 611},
                       {kGroupList, 245},
                       {kNewGroupButton, 246},
                       {kFolderBox, 247},
                       {kFolderButton, 249},
                       {kAutomaticallyRadio, 251},
                       {kManuallyRadio, 252},
                       {kPrioritySlider, 253},
                       {kScheduleRadio, 254}});

    // Adding the first entry to an empty box also puts it in the edit field. ShowChoices then
    // replaces it with the model's folder, and since editTextChanged is not connected yet, the
    // history entry never reaches the model.
    for (const std::string& item : model_.FolderHistoryItems())
        folder_->addItem(ToQString(item));
    ShowTicks();
    ShowChoices();
    if (QAbstractButton* button = start_->button(static_cast<int>(model_.Choices().Mode())))
        button->setChecked(true);
    UpdateContentButtons();

    // itemChanged fires for check states set by code as well as by the user, hence the guard.
    connect(tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
        if (showing_)
            return;
        model_.SetTicked(item->data(0, kItemIndexRole).toULongLong(),
                         item->checkState(0) == Qt::Checked);
    });
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { UpdateContentButtons(); });
    // Works on the current node, not on a selection. One call can change many items in the model,
    // so all ticks are read back afterwards. The buttons' lambdas copy this helper because it is
    // local to the constructor.
    const auto changeContent = [this](bool ticked) {
        QTreeWidgetItem* current = tree_->currentItem();
        if (!current)
            return;
        model_.SetContentTicked(current->data(0, kItemIndexRole).toULongLong(), ticked);
        ShowTicks();
    };
    connect(select_, &QPushButton::clicked, this, [changeContent] { changeContent(true); });
    connect(unselect_, &QPushButton::clicked, this, [changeContent] { changeContent(false); });
    // activated fires only for a user's pick, so setCurrentIndex in ShowChoices does not come back
    // here. The folder and priority are redrawn along with the group.
    connect(group_, &QComboBox::activated, this, [this](int index) {
        model_.Choices().SelectGroup(index);
        ShowChoices();
    });
    connect(folder_, &QComboBox::editTextChanged, this, [this](const QString& text) {
        if (!showing_)
            model_.Choices().SetFolder(ToStdString(text));
    });
    connect(priority_, &QSlider::valueChanged, this, [this](int value) {
        if (showing_)
            return;
        model_.Choices().SetPriority(value);
        UpdatePriorityLabel();
    });
    connect(start_, &QButtonGroup::idClicked, this,
            [this](int id) { model_.Choices().SetMode(static_cast<StartMode>(id)); });
    // A new group joins the choices only if its dialog was accepted and really stored one;
    // ShowChoices then lists it.
    connect(newGroup, &QToolButton::clicked, this, [this] {
        GroupDialog dialog(groups_, language_, folderHistory_, std::nullopt, this);
        if (RunModal(dialog) == QDialog::Accepted && dialog.StoredGroup()) {
            model_.AddCreatedGroup(*dialog.StoredGroup());
            ShowChoices();
        }
    });
    connect(pickFolder, &QToolButton::clicked, this, [this] {
        const auto chosen =
            ChooseFolder(this, PlainText(language_, kChooseFolderCaption), folder_->currentText());
        if (chosen) {
            folder_->setEditText(*chosen);
            // setEditText signals only when the text changes, so the folder is also passed on
            // directly, which covers picking the one already shown.
            model_.Choices().SetFolder(ToStdString(*chosen));
        }
    });
    connect(scheduleButton, &QToolButton::clicked, this, [this] {
        if (const auto start = EditScheduledStart(this, language_, model_.Choices().Start())) {
            model_.Choices().ConfirmScheduledStart(*start);
            // Checking the button in code does not emit idClicked, so SetMode is not called here;
            // the model hears of the start through ConfirmScheduledStart. Cancelling leaves both
            // the model and the radio buttons as they were.
            if (QAbstractButton* button = start_->button(static_cast<int>(StartMode::Scheduled)))
                button->setChecked(true);
        }
    });
}

void CreateDownloadsDialog::ShowTicks() {
    // showing_ is a plain flag, not a counter: an early return before it is cleared would make
    // later user edits go unnoticed, and a nested ShowChoices would clear it too soon.
    showing_ = true;
    const auto& items = model_.Items();
    for (size_t i = 0; i < items.size() && i < items_.size(); ++i)
        items_[i]->setCheckState(0, items[i].Ticked ? Qt::Checked : Qt::Unchecked);
    showing_ = false;
}

void CreateDownloadsDialog::ShowChoices() {
    showing_ = true;
    const NewDownloadChoices& choices = model_.Choices();
    // The list is rebuilt only when the number of entries differs, for instance when 4 are shown
    // and a created group makes 5. Refilling resets the current index, so the selection is set
    // afterwards.
    if (group_->count() != static_cast<int>(choices.GroupBoxItems().size())) {
        group_->clear();
        for (const std::string& item : choices.GroupBoxItems())
            group_->addItem(ToQString(item));
    }
    group_->setCurrentIndex(choices.SelectedGroup());
    // Setting the text moves the cursor to the end and drops the selection, so an unchanged folder
    // is left alone.
    if (folder_->currentText() != ToQString(choices.Folder()))
        folder_->setEditText(ToQString(choices.Folder()));
    priority_->setValue(choices.Priority());
    showing_ = false;
    // The slider's handler returned early while showing_ was set, so the label is updated here.
    UpdatePriorityLabel();
}

void CreateDownloadsDialog::UpdateContentButtons() {
    QTreeWidgetItem* current = tree_->currentItem();
    // With no current node the test stops at the null pointer and both buttons are disabled.
    const bool folder =
        current && model_.CanChangeContent(current->data(0, kItemIndexRole).toULongLong());
    select_->setEnabled(folder);
    unselect_->setEnabled(folder);
}

void CreateDownloadsDialog::UpdatePriorityLabel() {
    // Reads the priority from the model, not the slider, so the model must be updated first.
    priorityLabel_->setText(PlainText(language_, kPriorityNameFirst + model_.Choices().Priority()));
}

void CreateDownloadsDialog::accept() {
    // A returned refusal carries the language string to show. The folder text is then selected and
    // focused so that typing replaces it, and the dialog stays open with its edits kept.
    if (const auto refusal = model_.Accept()) {
        ShowMessage(this, MessageIcon::Warning, PlainText(language_, kInputRefusalTitle),
                    PlainText(language_, refusal->MessageNumber));
        folder_->lineEdit()->selectAll();
        folder_->setFocus(Qt::OtherFocusReason);
        return;
    }
    QDialog::accept();
}

} // namespace torvik

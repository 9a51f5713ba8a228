/*
 * Builds and runs the dialog in which a new download is entered. The model holds the values: the
 * widgets pass what the user enters to it, and the Show functions copy its state back into the
 * widgets. Because some Qt signals also fire when the program sets a value, showing_ marks such
 * updates and their handlers then do nothing. Sub-dialogs for groups, folders, schedules and
 * advanced properties run modally on top and hand their results to the model. OK closes the dialog
 * only when the model accepts the input; otherwise the refusal is shown and the field concerned
 * gets the focus.
 */
#include "ui/CreateDownloadDialog.h"

#include "app/HistoryList.h"
#include "app/LanguageTable.h"
#include "app/SettingsStore.h"
#include "engine/Download.h"
#include "manager/DownloadPropertiesModel.h"
#include "ui/CDownloadPropertiesSheet.h"
#include "ui/GroupDialog.h"
#include "ui/Localize.h"
#include "ui/ModalDialogs.h"
#include "ui/Shell.h"
#include "ui/UiText.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace torvik {
namespace {

constexpr int kChooseFolderCaption = 257;
// The priority's number is added to this to find its name: priority 2 uses string 119.
constexpr int kPriorityNameFirst = 117;
constexpr int kCommentHeader = 148;
constexpr int kUrlLabelString = 259;

QString Q(const std::string& text) {
    return ToQString(text);
}

// Fields go through unchanged, without a time zone conversion of their own. QDateTime holds
// milliseconds, so finer fractions do not survive the way there and back.
QDateTime ToDateTime(FileTime local) {
    const LocalFields f = ToLocalFields(local);
    return QDateTime(QDate(f.Year, f.Month, f.Day),
                     QTime(f.Hour, f.Minute, f.Second, f.Milliseconds));
}

FileTime FromDateTime(const QDateTime& time) {
    LocalFields f;
    f.Year = time.date().year();
    f.Month = time.date().month();
    f.Day = time.date().day();
    // Qt counts Monday as 1 to Sunday as 7; the remainder turns Sunday into 0 and leaves Monday to
    // Saturday at 1 to 6.
    f.DayOfWeek = time.date().dayOfWeek() % 7;
    f.Hour = time.time().hour();
    f.Minute = time.time().minute();
    f.Second = time.time().second();
    f.Milliseconds = time.time().msec();
    return FromLocalFields(f);
}

// The style's standard picture serves where the desktop's icon theme lacks the name. The caller
// still has to put the button into a layout and connect it.
QToolButton* IconButton(QWidget* parent, int controlId, const char* theme,
                        QStyle::StandardPixmap fallback) {
    auto* button = new QToolButton(parent);
    button->setIcon(
        QIcon::fromTheme(QString::fromLatin1(theme), parent->style()->standardIcon(fallback)));
    SetControlId(button, controlId);
    return button;
}

} // namespace

// Returns a copy of start in which only NextRun differs, or nothing when the user cancels. The
// dialog lives on the stack and owns its widgets, so the time is read before the function returns.
std::optional<ScheduledStart> EditScheduledStart(QWidget* owner, const LanguageTable& language,
                                                 const ScheduledStart& start) {
    QDialog dialog(owner);
    dialog.setObjectName(QStringLiteral("ScheduledStartDialog"));
    dialog.setWindowTitle(PlainText(language, kScheduleSheetTitle));
    KeepTitleWhole(&dialog);
    auto* when = new QDateTimeEdit(ToDateTime(start.NextRun), &dialog);
    when->setCalendarPopup(true);
    when->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(UiText(language, 94));
    buttons->button(QDialogButtonBox::Cancel)->setText(UiText(language, 95));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(when);
    layout->addWidget(buttons);
    if (RunModal(dialog) != QDialog::Accepted)
        return std::nullopt;
    ScheduledStart chosen = start;
    // Seconds and milliseconds stay as they were; the user sets the minute.
    QDateTime picked = when->dateTime();
    // The display format shows no seconds, so they are taken from the old time: 10:15:42 changed
    // to 11:20 becomes 11:20:42.
    const QTime old = ToDateTime(start.NextRun).time();
    picked.setTime(QTime(picked.time().hour(), picked.time().minute(), old.second(), old.msec()));
    chosen.NextRun = FromDateTime(picked);
    return chosen;
}

CreateDownloadDialog::CreateDownloadDialog(CreateDownloadModel& model, GroupList& groups,
                                           const LanguageTable& language, SettingsStore& settings,
                                           HistoryList& folderHistory, QWidget* owner)
    : QDialog(owner), model_(model), groups_(groups), language_(language), settings_(settings),
      folderHistory_(folderHistory) {
    setObjectName(QStringLiteral("CreateDownloadDialog"));
    // EditSchedule calls whatever editor is stored here and skips the editing when there is none.
    // The lambda captures this, so it must not outlive the dialog.
    scheduleEditor_ = [this](QWidget* parent, const ScheduledStart& start) {
        return EditScheduledStart(parent, language_, start);
    };
    // Gives a widget its control id and returns it with its own type. The text and help tables
    // further down refer to controls by these ids, so a widget without one cannot be named there.
    auto make = [this](auto* widget, int id) {
        SetControlId(widget, id);
        return widget;
    };
    // The buddy receives the focus when the label's mnemonic key is pressed. The label that shows
    // the priority's name passes null, as it is a value and not a caption.
    auto label = [this, &make](int id, QWidget* buddy) {
        auto* l = make(new QLabel(this), id);
        if (buddy)
            l->setBuddy(buddy);
        return l;
    };

    url_ = make(new QComboBox(this), kUrlBox);
    url_->setEditable(true);
    url_->setInsertPolicy(QComboBox::NoInsert);
    // The history is the drop-down list; what is typed stays as typed.
    url_->setCompleter(nullptr);
    url_->setMinimumContentsLength(50);
    login_ = make(new QCheckBox(this), kLoginCheck);
    user_ = make(new QLineEdit(this), kUserBox);
    password_ = make(new QLineEdit(this), kPasswordBox);
    password_->setEchoMode(QLineEdit::Password);
    userLabel_ = label(kUserLabel, user_);
    passwordLabel_ = label(kPasswordLabel, password_);
    group_ = make(new QComboBox(this), kGroupList);
    auto* newGroup =
        IconButton(this, kNewGroupButton, "folder-new", QStyle::SP_FileDialogNewFolder);
    folder_ = make(new QComboBox(this), kFolderBox);
    folder_->setEditable(true);
    folder_->setInsertPolicy(QComboBox::NoInsert);
    // The history is the drop-down list; what is typed stays as typed.
    folder_->setCompleter(nullptr);
    auto* pickFolder = IconButton(this, kFolderButton, "folder-open", QStyle::SP_DirOpenIcon);
    saveAs_ = make(new QLineEdit(this), kSaveAsBox);
    comment_ = make(new QLineEdit(this), kCommentBox);
    commentLabel_ = label(kCommentLabel, comment_);
    checksum_ = make(new QLineEdit(this), kChecksumBox);
    checksum_->setPlaceholderText(QStringLiteral("sha256=…"));
    QLabel* checksumLabel = label(kChecksumLabel, checksum_);
    priority_ = make(new QSlider(Qt::Horizontal, this), kPrioritySlider);
    priority_->setRange(kLowestPriority, kHighestPriority);
    // Qt's default page step is 10; with 1, a click beside the handle or a page key moves by a
    // single priority.
    priority_->setPageStep(1);
    priority_->setTickPosition(QSlider::TicksBelow);
    priorityLabel_ = label(kPriorityLabel, nullptr);

    auto* startFrame = make(new QGroupBox(this), kStartFrame);
    start_ = new QButtonGroup(this);
    auto* automatically = make(new QRadioButton(startFrame), kAutomaticallyRadio);
    auto* manually = make(new QRadioButton(startFrame), kManuallyRadio);
    auto* scheduled = make(new QRadioButton(startFrame), kScheduleRadio);
    // The button ids are the StartMode values themselves, so a clicked id can be cast back to a
    // mode and StartButton can look a mode up. A new mode needs its button added here.
    start_->addButton(automatically, static_cast<int>(StartMode::Automatically));
    start_->addButton(manually, static_cast<int>(StartMode::Manually));
    start_->addButton(scheduled, static_cast<int>(StartMode::Scheduled));
    auto* scheduleButton = IconButton(startFrame, kScheduleButton, "appointment-new",
                                      QStyle::SP_FileDialogDetailedView);
    auto* startLayout = new QHBoxLayout(startFrame);
    startLayout->addWidget(automatically);
    startLayout->addWidget(manually);
    startLayout->addWidget(scheduled);
    startLayout->addWidget(scheduleButton);
    startLayout->addStretch(1);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QDialogButtonBox::Ok);
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    // The text comes from the table of control texts below. The action role keeps the button box
    // from treating a click as accepting or rejecting.
    QPushButton* advanced = buttons->addButton(QString(), QDialogButtonBox::ActionRole);
    SetControlId(ok, kOkButton);
    SetControlId(cancel, kCancelButton);
    SetControlId(advanced, kAdvancedButton);
    ok->setText(UiText(language_, 94));
    ok->setDefault(true);

    auto* grid = new QGridLayout;
    // The grid has four columns, and row advances only with the last widget of each line. A new
    // line must follow this, or its widgets land on top of the next one.
    int row = 0;
    grid->addWidget(label(kUrlLabel, url_), row, 0);
    grid->addWidget(url_, row++, 1, 1, 3);
    grid->addWidget(login_, row++, 0, 1, 4);
    grid->addWidget(userLabel_, row, 0);
    grid->addWidget(user_, row, 1);
    grid->addWidget(passwordLabel_, row, 2);
    grid->addWidget(password_, row++, 3);
    grid->addWidget(label(kGroupLabel, group_), row, 0);
    grid->addWidget(group_, row, 1, 1, 2);
    grid->addWidget(newGroup, row++, 3, Qt::AlignLeft);
    grid->addWidget(label(kFolderLabel, folder_), row, 0);
    grid->addWidget(folder_, row, 1, 1, 2);
    grid->addWidget(pickFolder, row++, 3, Qt::AlignLeft);
    grid->addWidget(label(kSaveAsLabel, saveAs_), row, 0);
    grid->addWidget(saveAs_, row++, 1, 1, 3);
    grid->addWidget(commentLabel_, row, 0);
    grid->addWidget(comment_, row++, 1, 1, 3);
    grid->addWidget(checksumLabel, row, 0);
    grid->addWidget(checksum_, row++, 1, 1, 3);
    grid->addWidget(label(kPriorityTitle, priority_), row, 0);
    grid->addWidget(priority_, row, 1, 1, 2);
    grid->addWidget(priorityLabel_, row++, 3);
    grid->addWidget(startFrame, row++, 0, 1, 4);
    grid->setColumnStretch(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);

    // Pairs a control id with the number of its language string. The widgets named here must
    // already exist with their ids when LocalizeDialog runs.
    const ControlText texts[] = {
        {kLoginCheck, 229},         {kUserLabel, 230},           {kPasswordLabel, 231},
        {kFolderLabel, 233},        {kSaveAsLabel, 234},         {kStartFrame, 235},
        {kAutomaticallyRadio, 236}, {kManuallyRadio, 237},       {kScheduleRadio, 238},
        {kGroupLabel, 232},         {kPriorityTitle, 239},       {kAdvancedButton, 240},
        {kCancelButton, 95},        {kUrlLabel, kUrlLabelString}};
    LocalizeDialog(this, language_, texts, kCreateDownloadTitle);
    // The comment label reuses a string without a colon and adds it here, and the checksum label
    // is looked up by key instead of number, so neither is in the table above.
    commentLabel_->setText(UiText(language_, kCommentHeader) + QStringLiteral(":"));
    checksumLabel->setText(Q(language_.Named(kChecksumLabelText.Key, kChecksumLabelText.English)));
    new WhatsThisHelp(this, language_,
                      {{kUrlBox, 241},
                       {kUserBox, 242},
                       {kPasswordBox, 243},
                       {kLoginCheck, 244},
                       {kGroupList, 245},
                       {kNewGroupButton, 246},
                       {kFolderBox, 247},
                       {kCommentBox, 248},
                       {kFolderButton, 249},
                       {kSaveAsBox, 250},
                       {kAutomaticallyRadio, 251},
                       {kManuallyRadio, 252},
                       {kPrioritySlider, 253},
                       {kScheduleRadio, 254},
                       {kScheduleButton, 254}});

    // The lists of the two boxes, then what the model shows.
    showing_ = true;
    // Adding the first item to an empty combo box makes it current and puts its text into the edit
    // field. Index -1 below undoes that for the address, and ShowChoices replaces the folder's
    // text.
    for (const std::string& item : model_.UrlHistoryItems())
        url_->addItem(Q(item));
    for (const std::string& item : model_.FolderHistoryItems())
        folder_->addItem(Q(item));
    url_->setCurrentIndex(-1);
    url_->setEditText(Q(model_.UrlText()));
    // With the whole address selected, typing or pasting replaces it at once.
    url_->lineEdit()->selectAll();
    // Must be cleared before ShowChoices, which sets the flag itself and leaves it false at the
    // end.
    showing_ = false;
    ShowChoices();
    ShowLogin();
    ShowStartMode();

    // The connections are made only after the first filling, so building the dialog writes nothing
    // back to the model. An edited address is followed by a fresh display of choices and login,
    // but the address box itself is not rewritten, which would move the cursor.
    connect(url_, &QComboBox::editTextChanged, this, [this](const QString& text) {
        if (showing_)
            return;
        model_.EditUrl(ToStdString(text));
        ShowChoices();
        ShowLogin();
    });
    // clicked, textEdited, activated and idClicked report only what the user does, not setChecked
    // or setText. These handlers therefore need no showing_ test; switching one to toggled or
    // textChanged would make ShowLogin write back into the model.
    connect(login_, &QCheckBox::clicked, this, [this](bool checked) {
        model_.SetLoginWanted(checked);
        ShowLogin();
    });
    connect(user_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.SetUserName(ToStdString(text)); });
    connect(password_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.SetPassword(ToStdString(text)); });
    connect(group_, &QComboBox::activated, this, [this](int index) {
        model_.PickGroup(index);
        ShowChoices();
    });
    // editTextChanged also fires when ShowChoices sets the folder, hence the test. Without it, a
    // folder coming from the model would be entered again as if the user had typed it.
    connect(folder_, &QComboBox::editTextChanged, this, [this](const QString& text) {
        if (!showing_)
            model_.Choices().SetFolder(ToStdString(text));
    });
    connect(saveAs_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.SetSaveAs(ToStdString(text)); });
    connect(comment_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.SetComment(ToStdString(text)); });
    connect(checksum_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.SetChecksumBox(ToStdString(text)); });
    // valueChanged covers dragging, keys and the wheel, but also setValue in ShowChoices, which
    // the flag filters out.
    connect(priority_, &QSlider::valueChanged, this, [this](int value) {
        if (showing_)
            return;
        model_.Choices().SetPriority(value);
        UpdatePriorityLabel();
    });
    connect(start_, &QButtonGroup::idClicked, this,
            [this](int id) { model_.Choices().SetMode(static_cast<StartMode>(id)); });
    connect(newGroup, &QToolButton::clicked, this, [this] { NewGroup(); });
    connect(pickFolder, &QToolButton::clicked, this, [this] { PickFolder(); });
    connect(scheduleButton, &QToolButton::clicked, this, [this] { EditSchedule(); });
    connect(advanced, &QPushButton::clicked, this, [this] { Advanced(); });
    // OK and Cancel are connected by their clicks, not by the button box's accepted and rejected
    // signals. Connecting those as well would run accept twice for one click.
    connect(ok, &QPushButton::clicked, this, &CreateDownloadDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &CreateDownloadDialog::reject);

    // Set before the dialog is shown, because changing window flags hides a window that is already
    // visible.
    if (model_.StaysOnTop()) {
        // Caught by a monitor: it must be seen even while the program is in the background.
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }
    url_->setFocus(Qt::OtherFocusReason);
}

// Returns null when no button carries the mode's id; the callers test for that.
QAbstractButton* CreateDownloadDialog::StartButton(StartMode mode) const {
    return start_->button(static_cast<int>(mode));
}

// Copies group, folder and priority from the model into the widgets. The flag is cleared at the
// end, not restored, so a caller that sets showing_ itself loses it here.
void CreateDownloadDialog::ShowChoices() {
    showing_ = true;
    const NewDownloadChoices& choices = model_.Choices();
    // The list is refilled only when its length differs, for example when a new group turns 4
    // items into 5. Names are not compared, so code that changes them without changing the count
    // must empty the box first.
    if (group_->count() != static_cast<int>(choices.GroupBoxItems().size())) {
        group_->clear();
        for (const std::string& item : choices.GroupBoxItems())
            group_->addItem(Q(item));
    }
    group_->setCurrentIndex(choices.SelectedGroup());
    // Setting the text resets cursor and selection, so equal text is left alone.
    if (folder_->currentText() != Q(choices.Folder()))
        folder_->setEditText(Q(choices.Folder()));
    priority_->setValue(choices.Priority());
    showing_ = false;
    // The slider's handler does nothing while showing_ is set, so the name beside it has to be
    // refreshed here.
    UpdatePriorityLabel();
}

// Runs again after each change of the address, so unchanged texts are not set anew. The labels are
// enabled and disabled together with their boxes.
void CreateDownloadDialog::ShowLogin() {
    login_->setChecked(model_.LoginWanted());
    if (user_->text() != Q(model_.UserName()))
        user_->setText(Q(model_.UserName()));
    if (password_->text() != Q(model_.Password()))
        password_->setText(Q(model_.Password()));
    const bool enabled = model_.LoginFieldsEnabled();
    for (QWidget* widget :
         {static_cast<QWidget*>(user_), static_cast<QWidget*>(password_),
          static_cast<QWidget*>(userLabel_), static_cast<QWidget*>(passwordLabel_)})
        widget->setEnabled(enabled);
}

// The button group is exclusive, so checking one button unchecks the others. Checking it from code
// does not emit idClicked, and the model is not written.
void CreateDownloadDialog::ShowStartMode() {
    if (QAbstractButton* button = StartButton(model_.Choices().Mode()))
        button->setChecked(true);
}

// Reads the priority from the model, so the model must be updated before this call, as the
// slider's handler does.
void CreateDownloadDialog::UpdatePriorityLabel() {
    priorityLabel_->setText(PlainText(language_, kPriorityNameFirst + model_.Choices().Priority()));
}

// A refusal brings either its own text or the number of a language string; the text wins when it
// is not empty. The focus is set after the message is closed, since the message window takes it
// while open, and the field's content is selected so that typing replaces it.
void CreateDownloadDialog::Refuse(const InputRefusal& refusal) {
    ShowMessage(this, MessageIcon::Warning, PlainText(language_, kInputRefusalTitle),
                refusal.Text.empty() ? PlainText(language_, refusal.MessageNumber)
                                     : Q(refusal.Text));
    switch (refusal.Focus) {
    case CreateDownloadField::Url:
        url_->lineEdit()->selectAll();
        url_->setFocus(Qt::OtherFocusReason);
        break;
    case CreateDownloadField::UserName:
        user_->selectAll();
        user_->setFocus(Qt::OtherFocusReason);
        break;
    case CreateDownloadField::Folder:
        folder_->lineEdit()->selectAll();
        folder_->setFocus(Qt::OtherFocusReason);
        break;
    case CreateDownloadField::Checksum:
        checksum_->selectAll();
        checksum_->setFocus(Qt::OtherFocusReason);
        break;
    }
}

void CreateDownloadDialog::NewGroup() {
    GroupDialog dialog(groups_, language_, folderHistory_, std::nullopt, this);
    // Both conditions are needed before the group is dereferenced: the dialog must be accepted and
    // must hold a stored group. Cancelling leaves the choices as they were.
    if (RunModal(dialog) != QDialog::Accepted || !dialog.StoredGroup())
        return;
    model_.AddCreatedGroup(*dialog.StoredGroup());
    ShowChoices();
}

void CreateDownloadDialog::PickFolder() {
    const auto chosen =
        ChooseFolder(this, PlainText(language_, kChooseFolderCaption), folder_->currentText());
    if (!chosen)
        return;
    // The edit handler passes on a folder only if the text really changes, so the model is also
    // told directly.
    folder_->setEditText(*chosen);
    model_.Choices().SetFolder(ToStdString(*chosen));
}

void CreateDownloadDialog::EditSchedule() {
    if (scheduleEditor_) {
        // The editor starts from the model's current start. Only a confirmed result is stored,
        // after which the radio buttons are read from the model again; cancelling changes neither.
        if (const auto start = scheduleEditor_(this, model_.Choices().Start())) {
            model_.Choices().ConfirmScheduledStart(*start);
            ShowStartMode();
        }
    }
    // The focus goes to the Schedule button after a cancelled edit too. Focusing it does not
    // select that mode.
    if (QAbstractButton* button = StartButton(StartMode::Scheduled))
        button->setFocus(Qt::OtherFocusReason);
}

void CreateDownloadDialog::Advanced() {
    // The address and login must pass before the property sheet opens, because the sheet is built
    // from the model's template download.
    if (const auto refusal = model_.CheckUrlAndLogin()) {
        Refuse(*refusal);
        return;
    }
    // A reference, not a copy: committed edits change the model's own template download.
    Download& download = model_.TemplateDownload();
    CDownloadPropertiesSheet sheet(kAdvancedSheetTitle, language_, this);
    // Just one download is given to the sheet, which is why the first entry of the edits is the
    // one committed below.
    sheet.Init({TargetOfDownload(download)}, false);
    if (RunModal(sheet) != QDialog::Accepted)
        return;
    const PropertiesApplyResult& result = sheet.Result();
    // An accepted sheet may hold no edits, and front() on an empty list is undefined. Each report
    // from the commit gets its own message, and the dialog stays open afterwards.
    if (!result.Edits.empty())
        for (const std::string& report :
             CommitEdits(download, result.Edits.front(), settings_, language_))
            ShowMessage(this, MessageIcon::Error, PlainText(language_, kPropertyReportTitle),
                        Q(report));
    // The sheet works on the same download, so the model takes up its login again before the boxes
    // are refreshed; otherwise they could show the values from before the sheet.
    model_.ShowDownloadLogin();
    ShowLogin();
}

// Overrides QDialog's accept so that the model decides first. After a refusal the dialog stays
// open with everything the user typed; only the base call ends the modal run with Accepted.
void CreateDownloadDialog::accept() {
    if (const auto refusal = model_.Accept()) {
        Refuse(*refusal);
        return;
    }
    QDialog::accept();
}

} // namespace torvik

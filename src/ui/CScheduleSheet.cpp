/*
 * Builds a tabbed dialog over one scheduled task and turns what the user leaves in its controls
 * back into that task. The constructor fills each tab from the plain field structs that ShowWhat,
 * ShowWhen and ShowAdvanced derive from task_. On OK, accept gathers the controls into the same
 * kind of structs and passes them to the Apply functions, which work on a copy. A refusal goes
 * through Refuse, which brings up the tab and field concerned and leaves task_ as it was. Combo
 * rows, radio buttons and stacked pages are matched to enum values by position alone, so the order
 * in which they are added matters.
 */
#include "ui/CScheduleSheet.h"

#include "app/LanguageFormats.h"
#include "app/LanguageTable.h"
#include "ui/ModalDialogs.h"
#include "ui/UiText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <algorithm>

namespace torvik {

namespace {

// Listed in TaskAction order: a row in the action combo is cast straight to a TaskAction and back,
// so moving an entry here would attach its text to another action.
constexpr int kActionStrings[kTaskActionCount] = {466, 45, 46, 79, 80, 467, 468, 469, 470, 471};
// The stacked pages of the what page: one per group of controls.
enum WhatStack {
    // The values are QStackedWidget indexes, so BuildWhatPage has to add its pages in this same
    // order, starting with the blank one at 0.
    NoControlsPage = 0,
    ProgramPage,
    ListsPage,
    DialPage,
    HangUpPage,
    ModePage,
    ShutdownPage
};

// Maps an action to its stacked page. StartListed and StopListed share one page because both work
// on a list of downloads; actions without a case get the blank page.
int StackOf(TaskAction action) {
    switch (action) {
    case TaskAction::LaunchProgram:
        return ProgramPage;
    case TaskAction::StartListed:
    case TaskAction::StopListed:
        return ListsPage;
    case TaskAction::DialUp:
        return DialPage;
    case TaskAction::HangUp:
        return HangUpPage;
    case TaskAction::ChangeTrafficMode:
        return ModePage;
    case TaskAction::ShutDown:
        return ShutdownPage;
    default:
        return NoControlsPage;
    }
}

// Makes a spin box for 0 to 32767. The range has to be set before the value, because a new
// QSpinBox stops at 99 and would cut a stored 500 down to that.
QSpinBox* NumberBox(QWidget* parent, int value) {
    auto* box = new QSpinBox(parent);
    box->setRange(0, 32767);
    box->setValue(value);
    return box;
}

// Goes through local calendar fields, so the pickers show local time. Anything finer than a second
// is dropped.
QDateTime ToQt(FileTime time) {
    const LocalFields f = ToLocalFields(time);
    return QDateTime(QDate(f.Year, f.Month, f.Day), QTime(f.Hour, f.Minute, f.Second));
}

// The reverse of ToQt: the date and time are taken as local and joined into one FileTime.
FileTime FromQt(const QDate& date, const QTime& time) {
    LocalFields f;
    f.Year = date.year();
    f.Month = date.month();
    f.Day = date.day();
    f.Hour = time.hour();
    f.Minute = time.minute();
    f.Second = time.second();
    return FromLocalFields(f);
}

} // namespace

// Takes its own copies of the task, downloads and entries, but keeps only a reference to the
// language table, which must outlive the sheet. The tabs are built here once, from task_ as passed
// in.
CScheduleSheet::CScheduleSheet(const LanguageTable& language, Kind kind, ScheduleTask task,
                               std::vector<DownloadRow> downloads, std::vector<std::string> entries,
                               QWidget* parent)
    : QDialog(parent), language_(language), kind_(kind), task_(std::move(task)),
      downloads_(std::move(downloads)), entries_(std::move(entries)) {
    setObjectName(QStringLiteral("ScheduleSheet"));
    setWindowTitle(PlainText(language, kind == Kind::NewTask      ? kNewTitle
                                       : kind == Kind::Properties ? kPropertiesTitle
                                                                  : kScheduleTitle));
    // Sorting comes before the pages are built, because ShowWhat and both entry combos read
    // entries_ and should see the same order.
    std::sort(entries_.begin(), entries_.end());
    tabs_ = new QTabWidget(this);
    // Without this tab the when page moves from index 1 to index 0, which accept allows for when
    // it names the page to return to. The what controls also stay null in that case, so ReadWhat
    // must not be called.
    if (kind != Kind::ScheduleDownloads)
        tabs_->addTab(BuildWhatPage(), PlainText(language, 411));
    tabs_->addTab(BuildWhenPage(), PlainText(language, 412));
    tabs_->addTab(BuildAdvancedPage(), PlainText(language, 240));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(UiText(language, 94));
    buttons->button(QDialogButtonBox::Cancel)->setText(UiText(language, 95));
    connect(buttons, &QDialogButtonBox::accepted, this, &CScheduleSheet::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    layout->addWidget(buttons);
}

// Builds the action combo and one stacked page per group of controls. All pages are created and
// filled at once, whatever the action is, so switching actions only changes which page shows and
// text typed on another page is kept.
QWidget* CScheduleSheet::BuildWhatPage() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("WhatPage"));
    action_ = new QComboBox(page);
    action_->setObjectName(QStringLiteral("TaskAction"));
    action_->setWhatsThis(PlainText(language_, 495));
    for (int string : kActionStrings)
        action_->addItem(PlainText(language_, string));
    stack_ = new QStackedWidget(page);
    // The blank page at index 0, for actions that take no arguments.
    stack_->addWidget(new QWidget(stack_));

    const WhatFields shown = ShowWhat(task_, entries_);
    // Launch a program.
    auto* programPage = new QWidget(stack_);
    auto* programForm = new QGridLayout(programPage);
    program_ = new QLineEdit(ToQString(shown.Program), programPage);
    program_->setObjectName(QStringLiteral("TaskProgram"));
    program_->setWhatsThis(PlainText(language_, 490));
    auto* browse = new QPushButton(QStringLiteral("..."), programPage);
    browse->setWhatsThis(PlainText(language_, 491));
    arguments_ = new QLineEdit(ToQString(shown.Arguments), programPage);
    arguments_->setObjectName(QStringLiteral("TaskArguments"));
    arguments_->setWhatsThis(PlainText(language_, 492));
    programForm->addWidget(program_, 0, 0);
    programForm->addWidget(browse, 0, 1);
    programForm->addWidget(arguments_, 1, 0, 1, 2);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString filter = ToQString(FormatString(
            "%s (*.com; *.exe)|*.com;*.exe|%s (*.*)|*.*||",
            {language_.TextWithoutAmpersands(474), language_.TextWithoutAmpersands(475)}));
        Q_UNUSED(filter); // executables on Linux have no extension: every file is offered
        // The path is replaced only when the dialog is accepted with a file selected; cancelling
        // keeps what was typed.
        QFileDialog dialog(this);
        dialog.setFileMode(QFileDialog::ExistingFile);
        if (RunModal(dialog) == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            program_->setText(dialog.selectedFiles().front());
    });
    stack_->addWidget(programPage);

    // Start or stop listed downloads.
    auto* listsPage = new QWidget(stack_);
    auto* listsLayout = new QVBoxLayout(listsPage);
    upper_ = new QListWidget(listsPage);
    upper_->setObjectName(QStringLiteral("TaskDownloads"));
    upper_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    upper_->setWhatsThis(PlainText(language_, 486));
    lower_ = new QListWidget(listsPage);
    lower_->setObjectName(QStringLiteral("OtherDownloads"));
    lower_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lower_->setWhatsThis(PlainText(language_, 487));
    auto* up = new QPushButton(QStringLiteral("\u2191"), listsPage);
    up->setObjectName(QStringLiteral("MoveIntoTask"));
    up->setWhatsThis(PlainText(language_, 488));
    auto* down = new QPushButton(QStringLiteral("\u2193"), listsPage);
    down->setObjectName(QStringLiteral("MoveOutOfTask"));
    down->setWhatsThis(PlainText(language_, 489));
    // The download's Id travels with its row under Qt::UserRole. ReadWhat reads it from there, so
    // a row can move between the lists without any other bookkeeping. Giving the item its list as
    // parent appends it and makes the list its owner.
    const auto add = [](QListWidget* list, const DownloadRow& row) {
        auto* item = new QListWidgetItem(ToQString(row.Url), list);
        item->setData(Qt::UserRole, row.Id);
    };
    // The outer loop runs over the task's ids, so the upper list keeps the task's order and not
    // that of downloads_. With ids 7, 3 and downloads 3, 5, 7, the upper list shows 7, 3 and the
    // lower one 5. An id with no matching download gets no row, so ReadWhat will not return it.
    for (uint32_t id : shown.Ids)
        for (const DownloadRow& row : downloads_)
            if (row.Id == id)
                add(upper_, row);
    for (const DownloadRow& row : downloads_)
        if (std::find(shown.Ids.begin(), shown.Ids.end(), row.Id) == shown.Ids.end())
            add(lower_, row);
    auto* moves = new QHBoxLayout;
    moves->addWidget(up);
    moves->addWidget(down);
    listsLayout->addWidget(upper_);
    listsLayout->addLayout(moves);
    listsLayout->addWidget(lower_);
    // Nothing is selected at first, so both buttons start disabled; from then on each follows the
    // selection in the list it takes rows from.
    up->setEnabled(false);
    down->setEnabled(false);
    connect(lower_, &QListWidget::itemSelectionChanged, this,
            [this, up] { up->setEnabled(!lower_->selectedItems().isEmpty()); });
    connect(upper_, &QListWidget::itemSelectionChanged, this,
            [this, down] { down->setEnabled(!upper_->selectedItems().isEmpty()); });
    connect(up, &QPushButton::clicked, this, [this] { MoveRows(lower_, upper_); });
    connect(down, &QPushButton::clicked, this, [this] { MoveRows(upper_, lower_); });
    stack_->addWidget(listsPage);

    // Dial up.
    auto* dialPage = new QWidget(stack_);
    auto* dialForm = new QGridLayout(dialPage);
    dialEntry_ = new QComboBox(dialPage);
    dialEntry_->setWhatsThis(PlainText(language_, 212));
    // Created without a parent because its page does not exist yet, while the loop below fills
    // both entry combos together. It is handed to the hang-up page further down.
    hangUpEntry_ = new QComboBox;
    for (const std::string& entry : entries_) {
        dialEntry_->addItem(ToQString(entry));
        hangUpEntry_->addItem(ToQString(entry));
    }
    // On a combo that is not editable, setCurrentText selects a matching row and otherwise changes
    // nothing. An entry no longer in entries_ therefore leaves the first row selected.
    dialEntry_->setCurrentText(ToQString(shown.DialEntry));
    attemptsBox_ = new QCheckBox(dialPage);
    attemptsBox_->setChecked(shown.AttemptsChecked);
    attemptsBox_->setWhatsThis(PlainText(language_, 480));
    attempts_ = NumberBox(dialPage, static_cast<int>(shown.Attempts));
    pauseBox_ = new QCheckBox(dialPage);
    pauseBox_->setChecked(shown.PauseChecked);
    pauseBox_->setWhatsThis(PlainText(language_, 481));
    pause_ = NumberBox(dialPage, static_cast<int>(shown.Pause));
    speedBox_ = new QCheckBox(dialPage);
    speedBox_->setChecked(shown.SpeedChecked);
    speedBox_->setWhatsThis(PlainText(language_, 482));
    speed_ = new QComboBox(dialPage);
    speed_->addItems({QStringLiteral("28.8K"), QStringLiteral("33.6K"), QStringLiteral("56K")});
    speed_->setCurrentIndex(shown.SpeedIndex);
    speed_->setWhatsThis(PlainText(language_, 483));
    tryAgain_ = new QCheckBox(dialPage);
    tryAgain_->setChecked(shown.TryAgainChecked);
    tryAgain_->setWhatsThis(PlainText(language_, 484));
    noMoreThanBox_ = new QCheckBox(UiText(language_, 466), dialPage);
    noMoreThanBox_->setChecked(shown.NoMoreThanChecked);
    noMoreThanBox_->setWhatsThis(PlainText(language_, 485));
    noMoreThan_ = NumberBox(dialPage, static_cast<int>(shown.NoMoreThan));
    dialForm->addWidget(dialEntry_, 0, 0, 1, 2);
    dialForm->addWidget(attemptsBox_, 1, 0);
    dialForm->addWidget(attempts_, 1, 1);
    dialForm->addWidget(pauseBox_, 2, 0);
    dialForm->addWidget(pause_, 2, 1);
    dialForm->addWidget(speedBox_, 3, 0);
    dialForm->addWidget(speed_, 3, 1);
    dialForm->addWidget(tryAgain_, 4, 0);
    dialForm->addWidget(noMoreThanBox_, 5, 0);
    dialForm->addWidget(noMoreThan_, 5, 1);
    stack_->addWidget(dialPage);

    // Hang up.
    auto* hangUpPage = new QWidget(stack_);
    auto* hangUpLayout = new QVBoxLayout(hangUpPage);
    allConnections_ = new QCheckBox(UiText(language_, 499), hangUpPage);
    allConnections_->setChecked(shown.AllConnections);
    allConnections_->setWhatsThis(PlainText(language_, 496));
    // From here the page owns the combo and deletes it with the rest of the sheet.
    hangUpEntry_->setParent(hangUpPage);
    hangUpEntry_->setCurrentText(ToQString(shown.HangUpEntry));
    hangUpEntry_->setWhatsThis(PlainText(language_, 497));
    hangUpLayout->addWidget(allConnections_);
    hangUpLayout->addWidget(hangUpEntry_);
    stack_->addWidget(hangUpPage);

    // Traffic mode.
    auto* modePage = new QWidget(stack_);
    auto* modeLayout = new QVBoxLayout(modePage);
    mode_ = new QComboBox(modePage);
    for (int string : {6, 7, 8})
        mode_->addItem(PlainText(language_, string));
    // The stored number is used directly as the row, and ReadWhat stores the row as the number, so
    // the order of the three strings above is part of the data. The shutdown kind below works the
    // same way.
    mode_->setCurrentIndex(static_cast<int>(shown.TrafficMode));
    mode_->setWhatsThis(PlainText(language_, 479));
    modeLayout->addWidget(mode_);
    stack_->addWidget(modePage);

    // Shut down.
    auto* shutdownPage = new QWidget(stack_);
    auto* shutdownLayout = new QVBoxLayout(shutdownPage);
    shutdownKind_ = new QComboBox(shutdownPage);
    for (int string : {423, 424, 425})
        shutdownKind_->addItem(PlainText(language_, string));
    shutdownKind_->setCurrentIndex(static_cast<int>(shown.ShutdownKind));
    shutdownKind_->setWhatsThis(PlainText(language_, 493));
    force_ = new QCheckBox(shutdownPage);
    force_->setChecked(shown.Force);
    force_->setWhatsThis(PlainText(language_, 494));
    shutdownLayout->addWidget(shutdownKind_);
    shutdownLayout->addWidget(force_);
    stack_->addWidget(shutdownPage);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(action_);
    layout->addWidget(stack_, 1);
    connect(action_, &QComboBox::currentIndexChanged, this,
            [this](int index) { ShowAction(index); });
    // Setting the index emits the signal only if the row changes. Adding items already selected
    // row 0, so a task whose action is 0 would emit nothing; the direct call covers that case. For
    // other actions ShowAction runs twice, which does no harm because its message is shown once at
    // most.
    action_->setCurrentIndex(static_cast<int>(task_.Action));
    ShowAction(static_cast<int>(task_.Action));
    return page;
}

// Brings up the page for the chosen row and handles the two actions that need an entry to work
// with. It runs on each change of the combo and once directly while the page is built.
void CScheduleSheet::ShowAction(int index) {
    // The clamp keeps the cast within the ten actions; the -1 that a combo reports for no
    // selection becomes 0.
    const auto action = static_cast<TaskAction>(std::clamp(index, 0, 9));
    stack_->setCurrentIndex(StackOf(action));
    const bool needsEntries = action == TaskAction::DialUp || action == TaskAction::HangUp;
    // With no entries the dial-up or hang-up page is disabled, and nothing enables it again, since
    // entries_ does not change while the sheet is open. The flag keeps the message from coming
    // back each time the user switches to one of these two actions.
    if (needsEntries && entries_.empty()) {
        stack_->currentWidget()->setEnabled(false);
        if (!noEntriesShown_) {
            noEntriesShown_ = true;
            ShowMessage(this, MessageIcon::Error, PlainText(language_, 136),
                        PlainText(language_, 216));
        }
    }
}

// Moves the selected rows to the end of the other list. selectedItems returns a separate list, so
// taking items out during the loop is fine. takeItem gives up ownership of the item and addItem
// passes it to the target list; a taken item that was not added again would leak.
void CScheduleSheet::MoveRows(QListWidget* from, QListWidget* to) {
    for (QListWidgetItem* item : from->selectedItems()) {
        from->takeItem(from->row(item));
        to->addItem(item);
    }
}

// Fills the page from ShowWhen first and connects the change handlers last. Connecting earlier
// would let the initial setChecked and setValue calls mark the timing as changed before the user
// had touched anything.
QWidget* CScheduleSheet::BuildWhenPage() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("WhenPage"));
    const WhenFields shown = ShowWhen(task_);
    auto* grid = new QGridLayout(page);
    time_ = new QTimeEdit(ToQt(shown.Time).time(), page);
    time_->setObjectName(QStringLiteral("TaskTime"));
    time_->setDisplayFormat(QStringLiteral("HH:mm"));
    time_->setWhatsThis(PlainText(language_, 517));
    grid->addWidget(new QLabel(UiText(language_, 500), page), 0, 0);
    grid->addWidget(time_, 0, 1);
    const int kindStrings[4] = {501, 502, 503, 504};
    const int kindHelp[4] = {518, 520, 528, 530};
    for (int k = 0; k < 4; ++k) {
        // The four buttons share a parent, so Qt keeps them exclusive. Their position in whenKind_
        // is the WhenKind value, which ReadWhen relies on.
        whenKind_[static_cast<size_t>(k)] =
            new QRadioButton(UiText(language_, kindStrings[k]), page);
        whenKind_[static_cast<size_t>(k)]->setWhatsThis(PlainText(language_, kindHelp[k]));
    }
    whenKind_[static_cast<size_t>(shown.Kind)]->setChecked(true);
    date_ = new QDateEdit(ToQt(shown.Date).date(), page);
    date_->setObjectName(QStringLiteral("TaskDate"));
    date_->setCalendarPopup(true);
    date_->setWhatsThis(PlainText(language_, 519));
    grid->addWidget(whenKind_[0], 1, 0);
    grid->addWidget(date_, 1, 1);
    grid->addWidget(whenKind_[1], 2, 0);
    auto* daysRow = new QHBoxLayout;
    for (int d = 0; d < 7; ++d) {
        // Label, help text and Days slot all run in step with d: for d = 3 they are string 430,
        // help 524 and Days[3].
        auto* box = new QCheckBox(PlainText(language_, 427 + d), page);
        box->setChecked(shown.Days[static_cast<size_t>(d)]);
        box->setWhatsThis(PlainText(language_, 521 + d));
        days_[static_cast<size_t>(d)] = box;
        daysRow->addWidget(box);
    }
    grid->addLayout(daysRow, 2, 1);
    grid->addWidget(whenKind_[2], 3, 0);
    number_ = NumberBox(page, static_cast<int>(shown.Number));
    unit_ = new QComboBox(page);
    for (int string : {510, 511, 512})
        unit_->addItem(PlainText(language_, string));
    // Turns minutes per unit into a row: 1440 gives row 2, 60 gives row 1 and any other value row
    // 0. ReadWhen undoes this with its units table, so the two must change together.
    unit_->setCurrentIndex(shown.UnitMinutes == 1440 ? 2 : shown.UnitMinutes == 60 ? 1 : 0);
    unit_->setWhatsThis(PlainText(language_, 529));
    auto* periodRow = new QHBoxLayout;
    periodRow->addWidget(number_);
    periodRow->addWidget(unit_);
    grid->addLayout(periodRow, 3, 1);
    grid->addWidget(whenKind_[3], 4, 0);
    event_ = new QComboBox(page);
    for (int string : {438, 439, 440, 441, 513, 514})
        event_->addItem(PlainText(language_, string));
    event_->setCurrentIndex(shown.EventIndex);
    event_->setWhatsThis(PlainText(language_, 531));
    grid->addWidget(event_, 4, 1);
    minutes_ = NumberBox(page, static_cast<int>(shown.Minutes));
    minutes_->setWhatsThis(PlainText(language_, 532));
    lowSpeed_ = NumberBox(page, static_cast<int>(shown.LowSpeed));
    lowSpeed_->setWhatsThis(PlainText(language_, 533));
    grid->addWidget(new QLabel(UiText(language_, 505), page), 5, 0);
    grid->addWidget(minutes_, 5, 1);
    grid->addWidget(new QLabel(UiText(language_, 506), page), 6, 0);
    grid->addWidget(lowSpeed_, 6, 1);
    // Minutes apply to rows 4 and 5 of the event combo, the low speed to row 4 alone. Choosing row
    // 5 thus enables the first box and disables the second, and rows 0 to 3 disable both. Disabled
    // boxes keep their values and are still read.
    const auto eventControls = [this] {
        minutes_->setEnabled(event_->currentIndex() >= 4);
        lowSpeed_->setEnabled(event_->currentIndex() == 4);
    };
    // Called once by hand because the event row was set before the connection below existed.
    eventControls();
    connect(event_, &QComboBox::currentIndexChanged, this, eventControls);
    // Anything touched on this page re-times the task.
    const auto changed = [this] { whenChanged_ = true; };
    connect(time_, &QTimeEdit::timeChanged, this, changed);
    connect(date_, &QDateEdit::dateChanged, this, changed);
    for (QRadioButton* radio : whenKind_)
        connect(radio, &QRadioButton::toggled, this, changed);
    for (QCheckBox* box : days_)
        connect(box, &QCheckBox::toggled, this, changed);
    connect(number_, &QSpinBox::valueChanged, this, changed);
    connect(unit_, &QComboBox::currentIndexChanged, this, changed);
    connect(event_, &QComboBox::currentIndexChanged, this, changed);
    connect(minutes_, &QSpinBox::valueChanged, this, changed);
    connect(lowSpeed_, &QSpinBox::valueChanged, this, changed);
    return page;
}

// Builds the confirmation controls from ShowAdvanced. Nothing here is connected to whenChanged_,
// so editing this page alone does not count as a change of timing.
QWidget* CScheduleSheet::BuildAdvancedPage() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("AdvancedPage"));
    const AdvancedFields shown = ShowAdvanced(task_);
    confirm_ = new QCheckBox(UiText(language_, 534), page);
    confirm_->setChecked(shown.Confirm);
    confirm_->setWhatsThis(PlainText(language_, 537));
    wait_ = new QCheckBox(UiText(language_, 535), page);
    wait_->setChecked(shown.Wait);
    wait_->setWhatsThis(PlainText(language_, 538));
    seconds_ = NumberBox(page, static_cast<int>(shown.Seconds));
    auto* layout = new QGridLayout(page);
    layout->addWidget(confirm_, 0, 0, 1, 3);
    layout->addWidget(wait_, 1, 0);
    layout->addWidget(seconds_, 1, 1);
    layout->addWidget(new QLabel(UiText(language_, 536), page), 1, 2);
    // Row 2 is empty and takes the spare height, which keeps the controls at the top.
    layout->setRowStretch(2, 1);
    return page;
}

// Collects the controls of all stacked pages, not just the one in view, and leaves it to ApplyWhat
// to judge them by Action. It needs the what page to have been built.
WhatFields CScheduleSheet::ReadWhat() const {
    WhatFields f;
    f.Action = static_cast<TaskAction>(action_->currentIndex());
    f.Program = ToStdString(program_->text());
    f.Arguments = ToStdString(arguments_->text());
    // Reading from the top row down makes the order of the list the order of the ids.
    for (int row = 0; row < upper_->count(); ++row)
        f.Ids.push_back(upper_->item(row)->data(Qt::UserRole).toUInt());
    f.DialEntry = ToStdString(dialEntry_->currentText());
    f.AttemptsChecked = attemptsBox_->isChecked();
    f.Attempts = static_cast<uint32_t>(attempts_->value());
    f.PauseChecked = pauseBox_->isChecked();
    f.Pause = static_cast<uint32_t>(pause_->value());
    f.SpeedChecked = speedBox_->isChecked();
    f.SpeedIndex = speed_->currentIndex();
    f.TryAgainChecked = tryAgain_->isChecked();
    f.NoMoreThanChecked = noMoreThanBox_->isChecked();
    f.NoMoreThan = static_cast<uint32_t>(noMoreThan_->value());
    f.AllConnections = allConnections_->isChecked();
    f.HangUpEntry = ToStdString(hangUpEntry_->currentText());
    f.TrafficMode = static_cast<uint32_t>(mode_->currentIndex());
    f.ShutdownKind = static_cast<uint32_t>(shutdownKind_->currentIndex());
    f.Force = force_->isChecked();
    return f;
}

// Takes a snapshot of the when page without checking it; ApplyWhen decides what is acceptable.
WhenFields CScheduleSheet::ReadWhen() const {
    WhenFields f;
    for (size_t k = 0; k < whenKind_.size(); ++k)
        if (whenKind_[k]->isChecked())
            f.Kind = static_cast<WhenKind>(k);
    // Date is midnight of the picked day, while Time holds the same day with the picked time of
    // day. With 14:30 in the time box the two are 14 hours and 30 minutes apart, unless the clocks
    // change in between.
    f.Date = FromQt(date_->date(), QTime(0, 0));
    f.Time = FromQt(date_->date(), time_->time());
    for (size_t d = 0; d < 7; ++d)
        f.Days[d] = days_[d]->isChecked();
    f.Number = static_cast<uint32_t>(number_->value());
    const uint32_t units[3] = {1, 60, 1440};
    // Row 0, 1 or 2 becomes 1, 60 or 1440 minutes. The clamp keeps a combo with no selection,
    // index -1, from reading before the array.
    f.UnitMinutes = units[std::clamp(unit_->currentIndex(), 0, 2)];
    f.EventIndex = event_->currentIndex();
    f.Minutes = static_cast<uint32_t>(minutes_->value());
    f.LowSpeed = static_cast<uint32_t>(lowSpeed_->value());
    return f;
}

// Returns true when the page was refused, which tells accept to stop, and false when there is
// nothing to report. page is a tab index, and field may be null when no single control is to
// blame.
bool CScheduleSheet::Refuse(const SheetRefusal& refusal, QWidget* field, int page) {
    if (!refusal.Refused())
        return false;
    // A refusal whose String is not positive shows no message but still moves to the tab and stops
    // the OK. String 289 is the one that takes an argument, so it is formatted with 0 instead of
    // being shown as it stands.
    if (refusal.String > 0) {
        const std::string text = refusal.String == 289
                                     ? FormatText(language_, 289, {0})
                                     : language_.TextWithoutAmpersands(refusal.String);
        ShowMessage(this, refusal.Caption == 136 ? MessageIcon::Error : MessageIcon::Warning,
                    PlainText(language_, refusal.Caption), ToQString(text));
    }
    // The tab is switched first, so that the field taking the focus is on the page in view.
    // Selecting the number lets the user type a new one straight over it.
    tabs_->setCurrentIndex(page);
    if (field) {
        field->setFocus();
        if (auto* box = qobject_cast<QSpinBox*>(field))
            box->selectAll();
    }
    return true;
}

// Overrides the dialog's own accept so that OK closes the sheet only after the pages have been
// applied without a refusal.
void CScheduleSheet::accept() {
    // Pages apply in order; a refusing page stores nothing and the sheet stays open.
    ScheduleTask edited = task_;
    if (kind_ != Kind::ScheduleDownloads) {
        const SheetRefusal what = ApplyWhat(ReadWhat(), !entries_.empty(), edited);
        // Translates the model's field name into the spin box to focus; other fields give null,
        // and then only the tab is brought up.
        QWidget* field = what.Field == SheetField::Attempts     ? static_cast<QWidget*>(attempts_)
                         : what.Field == SheetField::Pause      ? static_cast<QWidget*>(pause_)
                         : what.Field == SheetField::NoMoreThan ? static_cast<QWidget*>(noMoreThan_)
                                                                : nullptr;
        if (Refuse(what, field, 0))
            return;
    }
    const SheetRefusal when = ApplyWhen(ReadWhen(), edited);
    if (Refuse(when,
               when.Field == SheetField::Period    ? static_cast<QWidget*>(number_)
               : when.Field == SheetField::Minutes ? static_cast<QWidget*>(minutes_)
                                                   : nullptr,
               kind_ == Kind::ScheduleDownloads ? 0 : 1))
        return;
    ApplyAdvanced(
        {confirm_->isChecked(), wait_->isChecked(), static_cast<uint32_t>(seconds_->value())},
        edited);
    // Stored before the base accept, which closes the dialog and emits its signals, so that anyone
    // reading Task() from then on gets the edited version.
    task_ = std::move(edited);
    QDialog::accept();
}

} // namespace torvik

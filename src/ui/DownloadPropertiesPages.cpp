/*
 * Builds the six pages of the download property sheet over one shared DownloadPropertiesModel.
 * Each constructor creates controls with ids, lays them out, connects them to the model's page
 * state, installs the help table and then calls Relabel and ShowModel. User edits go straight into
 * the model, and most of them then run UpdateEnabling, which asks the model what may be edited.
 * ShowModel copies the other way, from model to controls. The connections use signals raised by
 * user action, or check showing_, so filling the controls does not write back into the model.
 */
#include "ui/DownloadPropertiesPages.h"

#include "app/LanguageFormats.h"
#include "app/LanguageTable.h"
#include "manager/GroupList.h"
#include "ui/Localize.h"
#include "ui/ModalDialogs.h"
#include "ui/NumberEdit.h"
#include "ui/UiText.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

namespace torvik {
namespace {

constexpr int kPriorityNameFirst = 117;
constexpr int kCommentHeader = 148;
// The order matters: the position in this array is the list index that the model stores for the
// unit.
constexpr int kSizeUnitStrings[] = {285, 286, 287};
constexpr int kPerSecondString = 288;
constexpr int kAskString = 342;
constexpr int kStopString = 51;

// The id is what the help tables, the Relabel tables and ShowRefusal use to name a control, so a
// widget made without it would miss its text and help.
template <typename T> T* Make(QWidget* parent, int controlId) {
    T* widget = new T(parent);
    SetControlId(widget, controlId);
    return widget;
}

// Needed beside Make because NumberEdit takes its bounds before the parent.
NumberEdit* MakeNumber(QWidget* parent, int controlId, int minimum, int maximum) {
    auto* edit = new NumberEdit(minimum, maximum, parent);
    SetControlId(edit, controlId);
    return edit;
}

QString Q(const std::string& text) {
    return ToQString(text);
}

// setText does not raise textEdited, so showing a value does not write it back through Bind.
void SetLine(QLineEdit* edit, const TextBox& box) {
    edit->setText(Q(box.Text));
}

// A line edit whose every edit goes into a text box of the model.
void Bind(QLineEdit* edit, TextBox& box, const std::function<void()>& changed) {
    // The box is captured by reference: the model's page state must stay at the same address for
    // as long as the control lives. The control is also the context object, so the connection ends
    // with it.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [&box, changed](const QString& text) {
        box.Text = ToStdString(text);
        changed();
    });
}

void Bind(TriStateCheckBox* check, CheckBox& box, const std::function<void()>& changed) {
    // clicked comes from the user and follows nextCheckState, so GetTriState already reads the new
    // state. SetTriState does not raise it.
    QObject::connect(check, &QCheckBox::clicked, check, [check, &box, changed] {
        box.State = check->GetTriState();
        changed();
    });
}

void Bind(QComboBox* list, Choice& choice, const std::function<void()>& changed) {
    // activated is raised by a user's pick, even of the item already shown, and not by clear or
    // setCurrentIndex. Refilling a list therefore leaves the model's index alone.
    QObject::connect(list, &QComboBox::activated, list, [&choice, changed](int index) {
        choice.Index = index;
        changed();
    });
}

// Null entries in the list are skipped.
void SetEnabled(std::initializer_list<QWidget*> widgets, bool enabled) {
    for (QWidget* widget : widgets)
        if (widget)
            widget->setEnabled(enabled);
}

// With a buddy, the mnemonic in the label's text moves the focus to that control.
QLabel* MakeLabel(QWidget* parent, int controlId, QWidget* buddy = nullptr) {
    auto* label = Make<QLabel>(parent, controlId);
    if (buddy)
        label->setBuddy(buddy);
    return label;
}

} // namespace

// ---- TriStateCheckBox ----------------------------------------------------------------------

TriStateCheckBox::TriStateCheckBox(QWidget* parent) : QCheckBox(parent) {}

// The third state is switched on for Mixed alone. With it left on, Qt's own click cycle would lead
// from Unchecked to the mixed state.
void TriStateCheckBox::SetTriState(TriState state) {
    switch (state) {
    case TriState::Mixed:
        setTristate(true);
        setCheckState(Qt::PartiallyChecked);
        break;
    case TriState::Checked:
        setTristate(false);
        setCheckState(Qt::Checked);
        break;
    case TriState::Unchecked:
        setTristate(false);
        setCheckState(Qt::Unchecked);
        break;
    }
}

TriState TriStateCheckBox::GetTriState() const {
    switch (checkState()) {
    case Qt::PartiallyChecked:
        return TriState::Mixed;
    case Qt::Checked:
        return TriState::Checked;
    case Qt::Unchecked:
        return TriState::Unchecked;
    }
    // Reached only by a value outside the three states; it counts as Unchecked.
    return TriState::Unchecked;
}

// Runs on each click, before clicked is raised. From Mixed the clicks go to Unchecked, then
// Checked, then Unchecked again; the user cannot return to Mixed, which only SetTriState can show.
void TriStateCheckBox::nextCheckState() {
    if (checkState() == Qt::PartiallyChecked) {
        setTristate(false);
        setCheckState(Qt::Unchecked);
        return;
    }
    setTristate(false);
    QCheckBox::nextCheckState();
}

// ---- Page base -----------------------------------------------------------------------------

DownloadPropertiesPage::DownloadPropertiesPage(DownloadPropertiesModel& model,
                                               const LanguageTable& language, QWidget* parent)
    : QWidget(parent), model_(model), language_(language) {}

void DownloadPropertiesPage::InstallHelp(std::vector<HelpTopic> table) {
    new WhatsThisHelp(this, language_, std::move(table));
}

// The message comes first and the focus second, since the message box takes the focus while it is
// open. A line edit also gets its text selected, so typing replaces the refused value. If no
// control has the id, the message is all that happens.
void DownloadPropertiesPage::ShowRefusal(const PropertyRefusal& refusal) {
    ShowMessage(this, MessageIcon::Warning, PlainText(language_, refusal.TitleString),
                Q(refusal.Message));
    if (QWidget* control = FindControl(this, refusal.ControlId)) {
        if (auto* edit = qobject_cast<QLineEdit*>(control))
            edit->selectAll();
        control->setFocus(Qt::OtherFocusReason);
    }
}

// ---- General -------------------------------------------------------------------------------

CDownloadProperties_GeneralPage::CDownloadProperties_GeneralPage(DownloadPropertiesModel& model,
                                                                 const LanguageTable& language,
                                                                 QWidget* parent)
    : DownloadPropertiesPage(model, language, parent) {
    using namespace general_page;
    url_ = Make<QLineEdit>(this, kUrlBox);
    file_ = Make<QLineEdit>(this, kFileBox);
    urlLabel_ = MakeLabel(this, kUrlLabel, url_);
    fileLabel_ = MakeLabel(this, kFileLabel, file_);
    group_ = Make<QComboBox>(this, kGroupList);
    comment_ = Make<QLineEdit>(this, kCommentBox);
    commentLabel_ = MakeLabel(this, kCommentLabel, comment_);
    priority_ = new QSlider(Qt::Horizontal, this);
    SetControlId(priority_, kPrioritySlider);
    // The slider's value is the model's priority position itself, with no conversion. The page
    // step of 1 makes a click beside the handle move by a single priority.
    priority_->setRange(kLowestPriority, kHighestPriority);
    priority_->setPageStep(1);
    priority_->setTickPosition(QSlider::TicksBelow);
    priorityLabel_ = MakeLabel(this, kPriorityLabel);

    auto* form = new QGridLayout(this);
    form->addWidget(urlLabel_, 0, 0);
    form->addWidget(url_, 0, 1, 1, 2);
    form->addWidget(fileLabel_, 1, 0);
    form->addWidget(file_, 1, 1, 1, 2);
    form->addWidget(MakeLabel(this, kGroupLabel, group_), 2, 0);
    form->addWidget(group_, 2, 1, 1, 2);
    form->addWidget(commentLabel_, 3, 0);
    form->addWidget(comment_, 3, 1, 1, 2);
    form->addWidget(MakeLabel(this, kPriorityTitleLabel, priority_), 4, 0);
    form->addWidget(priority_, 4, 1);
    form->addWidget(priorityLabel_, 4, 2);
    form->setRowStretch(5, 1);
    form->setColumnStretch(1, 1);

    GeneralPageState& page = model_.General();
    // The callbacks are empty because no edit on this page enables or disables another control.
    Bind(url_, page.Url, [] {});
    Bind(file_, page.FileName, [] {});
    Bind(group_, page.Group, [] {});
    Bind(comment_, page.Comment, [] {});
    // valueChanged covers keys and wheel as well as dragging, but setValue raises it too. Without
    // the showing_ test, filling the page would call MovePriority as if the user had moved the
    // slider.
    connect(priority_, &QSlider::valueChanged, this, [this](int value) {
        if (showing_)
            return;
        model_.General().MovePriority(value);
        UpdatePriorityLabel();
    });
    // A label and its control share a help number, so asking about either gives the same text.
    InstallHelp({{kUrlBox, 241},
                 {kUrlLabel, 241},
                 {kFileBox, 261},
                 {kFileLabel, 261},
                 {kGroupLabel, 245},
                 {kGroupList, 245},
                 {kCommentLabel, 248},
                 {kCommentBox, 248},
                 {kPrioritySlider, 253},
                 {kPriorityTitleLabel, 253}});
    Relabel();
    ShowModel();
}

void CDownloadProperties_GeneralPage::ShowModel() {
    showing_ = true;
    const GeneralPageState& page = model_.General();
    SetLine(url_, page.Url);
    SetLine(file_, page.FileName);
    // The address and file name can be edited only when the model says the page stands for a
    // single download; their labels are greyed with them.
    SetEnabled({url_, file_, urlLabel_, fileLabel_}, page.Single);
    // Cleared first because ShowModel can run again on a filled list. The group index must be set
    // after the names are in, as an empty list cannot select anything.
    group_->clear();
    for (const std::string& name : page.GroupNames)
        group_->addItem(Q(name));
    group_->setCurrentIndex(page.Group.Index);
    SetLine(comment_, page.Comment);
    priority_->setValue(page.PriorityPosition);
    showing_ = false;
    // Called directly because the slider's handler returned early while showing_ was set, and
    // raises no signal at all when the value is unchanged.
    UpdatePriorityLabel();
}

void CDownloadProperties_GeneralPage::UpdatePriorityLabel() {
    const GeneralPageState& page = model_.General();
    // The names are consecutive language strings in the order of the slider positions: position 2
    // shows string 117 + 2 = 119. The label stays empty while the model has no priority to name.
    priorityLabel_->setText(page.PriorityLabelShown
                                ? PlainText(language_, kPriorityNameFirst + page.PriorityPosition)
                                : QString());
}

void CDownloadProperties_GeneralPage::Relabel() {
    using namespace general_page;
    const ControlText texts[] = {
        {kUrlLabel, 259}, {kFileLabel, 260}, {kGroupLabel, 232}, {kPriorityTitleLabel, 239}};
    LocalizeDialog(this, language_, texts);
    // This text is taken from a string that is used without a colon, so the colon is added here
    // and the label is left out of the table above.
    commentLabel_->setText(UiText(language_, kCommentHeader) + QStringLiteral(":"));
    // The priority's name is a language string as well and has to follow a change of language.
    UpdatePriorityLabel();
}

// ---- Authorization -------------------------------------------------------------------------

CDownloadProperties_AuthorizationPage::CDownloadProperties_AuthorizationPage(
    DownloadPropertiesModel& model, const LanguageTable& language, QWidget* parent)
    : DownloadPropertiesPage(model, language, parent) {
    using namespace authorization_page;
    login_ = Make<TriStateCheckBox>(this, kLoginBox);
    user_ = Make<QLineEdit>(this, kUserBox);
    password_ = Make<QLineEdit>(this, kPasswordBox);
    // This masks the display only; the typed text goes into the model unchanged.
    password_->setEchoMode(QLineEdit::Password);
    userLabel_ = MakeLabel(this, kUserLabel, user_);
    passwordLabel_ = MakeLabel(this, kPasswordLabel, password_);

    auto* layout = new QGridLayout(this);
    layout->addWidget(login_, 0, 0, 1, 2);
    layout->addWidget(userLabel_, 1, 0);
    layout->addWidget(user_, 1, 1);
    layout->addWidget(passwordLabel_, 2, 0);
    layout->addWidget(password_, 2, 1);
    layout->setRowStretch(3, 1);
    layout->setColumnStretch(1, 1);

    AuthorizationPageState& page = model_.Authorization();
    // Every edit asks the model again, so the rule for the login fields stays in
    // LoginFieldsEnabled and is not repeated here.
    const auto changed = [this] { UpdateEnabling(); };
    Bind(login_, page.Login, changed);
    Bind(user_, page.UserName, changed);
    Bind(password_, page.Password, changed);
    InstallHelp({{kUserLabel, 242},
                 {kUserBox, 242},
                 {kPasswordLabel, 243},
                 {kPasswordBox, 243},
                 {kLoginBox, 244}});
    Relabel();
    ShowModel();
}

void CDownloadProperties_AuthorizationPage::ShowModel() {
    const AuthorizationPageState& page = model_.Authorization();
    login_->SetTriState(page.Login.State);
    SetLine(user_, page.UserName);
    SetLine(password_, page.Password);
    UpdateEnabling();
}

// Disabling greys the fields but keeps their text, in the controls and in the model.
void CDownloadProperties_AuthorizationPage::UpdateEnabling() {
    SetEnabled({user_, password_, userLabel_, passwordLabel_}, model_.LoginFieldsEnabled());
}

void CDownloadProperties_AuthorizationPage::Relabel() {
    using namespace authorization_page;
    // Strings 230, 231 and 273 also label the login fields of the Proxy page, so changing one of
    // them changes both pages.
    const ControlText texts[] = {{kUserLabel, 230}, {kPasswordLabel, 231}, {kLoginBox, 273}};
    LocalizeDialog(this, language_, texts);
}

// ---- Connection ----------------------------------------------------------------------------

CDownloadProperties_ConnectionPage::CDownloadProperties_ConnectionPage(
    DownloadPropertiesModel& model, const LanguageTable& language, QWidget* parent)
    : DownloadPropertiesPage(model, language, parent) {
    using namespace connection_page;
    // Pause, attempts and sections start at 1, so zero lies outside their range; the timeout has a
    // minimum of its own.
    pause_ = MakeNumber(this, kPauseBox, 1, kSpinMaximum);
    limitAttempts_ = Make<TriStateCheckBox>(this, kAttemptsCheck);
    attempts_ = MakeNumber(this, kAttemptsBox, 1, kSpinMaximum);
    timeout_ = MakeNumber(this, kTimeoutBox, kMinimumTimeoutSeconds, kSpinMaximum);
    // The minimum size and the speed limit are plain line edits: no range is set on the control,
    // and the text reaches the model as typed.
    minSize_ = Make<QLineEdit>(this, kMinSizeBox);
    minSizeUnit_ = Make<QComboBox>(this, kMinSizeUnit);
    maxSections_ = MakeNumber(this, kMaxSectionsBox, 1, kSpinMaximum);
    limitTraffic_ = Make<TriStateCheckBox>(this, kLimitCheck);
    trafficLimit_ = Make<QLineEdit>(this, kLimitBox);
    trafficUnit_ = Make<QComboBox>(this, kLimitUnit);
    ignore_ = Make<TriStateCheckBox>(this, kIgnoreCheck);

    // The input controls were created as children of the page. Adding them to a frame's layout
    // makes Qt move them under the frame, so disabling a frame would disable them too.
    auto* attempts = Make<QGroupBox>(this, kAttemptsFrame);
    auto* attemptsLayout = new QGridLayout(attempts);
    attemptsLayout->addWidget(MakeLabel(attempts, kPauseLabel, pause_), 0, 0);
    attemptsLayout->addWidget(pause_, 0, 1);
    attemptsLayout->addWidget(limitAttempts_, 1, 0);
    attemptsLayout->addWidget(attempts_, 1, 1);
    attemptsLayout->addWidget(MakeLabel(attempts, kTimeoutLabel, timeout_), 2, 0);
    attemptsLayout->addWidget(timeout_, 2, 1);

    auto* sections = Make<QGroupBox>(this, kSectionsFrame);
    auto* sectionsLayout = new QGridLayout(sections);
    sectionsLayout->addWidget(MakeLabel(sections, kMinSizeLabel, minSize_), 0, 0);
    sectionsLayout->addWidget(minSize_, 0, 1);
    sectionsLayout->addWidget(minSizeUnit_, 0, 2);
    sectionsLayout->addWidget(MakeLabel(sections, kMaxSectionsLabel, maxSections_), 1, 0);
    sectionsLayout->addWidget(maxSections_, 1, 1);

    auto* traffic = Make<QGroupBox>(this, kTrafficFrame);
    auto* trafficLayout = new QGridLayout(traffic);
    // In spite of its name, kSpeedFrame belongs to a plain label that spans the three columns.
    trafficLayout->addWidget(MakeLabel(traffic, kSpeedFrame), 0, 0, 1, 3);
    trafficLayout->addWidget(limitTraffic_, 1, 0);
    trafficLayout->addWidget(trafficLimit_, 1, 1);
    trafficLayout->addWidget(trafficUnit_, 1, 2);
    trafficLayout->addWidget(ignore_, 2, 0, 1, 3);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(attempts);
    layout->addWidget(sections);
    layout->addWidget(traffic);
    layout->addStretch(1);

    // The bindings below keep references into this state, so the model may change its values but
    // must not replace the object.
    ConnectionPageState& page = model_.Connection();
    const auto changed = [this] { UpdateEnabling(); };
    Bind(pause_, page.PauseSeconds, changed);
    Bind(limitAttempts_, page.LimitAttempts, changed);
    Bind(attempts_, page.Attempts, changed);
    Bind(timeout_, page.TimeoutSeconds, changed);
    Bind(minSize_, page.MinSize, changed);
    Bind(minSizeUnit_, page.MinSizeUnit, changed);
    Bind(maxSections_, page.MaxSections, changed);
    Bind(limitTraffic_, page.LimitTraffic, changed);
    Bind(trafficLimit_, page.TrafficLimit, changed);
    Bind(trafficUnit_, page.TrafficUnit, changed);
    Bind(ignore_, page.IgnoreRestrictions, changed);
    InstallHelp({{kPauseLabel, 291},
                 {kPauseBox, 291},
                 {kAttemptsCheck, 292},
                 {kAttemptsBox, 292},
                 {kTimeoutLabel, 293},
                 {kTimeoutBox, 293},
                 {kMinSizeLabel, 294},
                 {kMinSizeBox, 294},
                 {kMaxSectionsLabel, 295},
                 {kMaxSectionsBox, 295},
                 {kLimitCheck, 296},
                 {kLimitBox, 296},
                 {kIgnoreCheck, 297},
                 {kMinSizeUnit, 298},
                 {kLimitUnit, 298}});
    // The order is needed: Relabel fills the unit lists, and ShowModel then selects the model's
    // units in them. The other way round, the indexes would be set on empty lists and be lost.
    Relabel();
    ShowModel();
}

// Rebuilds both unit lists in the current language and keeps the selection. The indexes are saved
// first because clear resets them and adding to an empty list selects its first item. On the first
// run they are -1, which leaves nothing selected until ShowModel sets the model's units.
void CDownloadProperties_ConnectionPage::FillUnits() {
    const int minIndex = minSizeUnit_->currentIndex();
    const int speedIndex = trafficUnit_->currentIndex();
    minSizeUnit_->clear();
    trafficUnit_->clear();
    for (int unit : kSizeUnitStrings) {
        minSizeUnit_->addItem(PlainText(language_, unit));
        // Both lists share one order: index 1 is string 286 as a size, and string 286, a slash and
        // string 288 as a speed. The ampersands go because a list item would show them as
        // characters.
        trafficUnit_->addItem(
            ToQString(FormatString("%s/%s", {language_.TextWithoutAmpersands(unit),
                                             language_.TextWithoutAmpersands(kPerSecondString)})));
    }
    minSizeUnit_->setCurrentIndex(minIndex);
    trafficUnit_->setCurrentIndex(speedIndex);
}

void CDownloadProperties_ConnectionPage::ShowModel() {
    const ConnectionPageState& page = model_.Connection();
    SetLine(pause_, page.PauseSeconds);
    limitAttempts_->SetTriState(page.LimitAttempts.State);
    SetLine(attempts_, page.Attempts);
    SetLine(timeout_, page.TimeoutSeconds);
    SetLine(minSize_, page.MinSize);
    // Unit indexes are set without a signal to the model, so a unit the model leaves open with -1
    // stays open until the user picks one.
    minSizeUnit_->setCurrentIndex(page.MinSizeUnit.Index);
    SetLine(maxSections_, page.MaxSections);
    limitTraffic_->SetTriState(page.LimitTraffic.State);
    SetLine(trafficLimit_, page.TrafficLimit);
    trafficUnit_->setCurrentIndex(page.TrafficUnit.Index);
    ignore_->SetTriState(page.IgnoreRestrictions.State);
    UpdateEnabling();
}

// Three separate rules of the model: the attempts value, the limit box itself, and the limit's
// value with its unit. The other controls on the page are not touched here.
void CDownloadProperties_ConnectionPage::UpdateEnabling() {
    SetEnabled({attempts_}, model_.AttemptsEnabled());
    SetEnabled({limitTraffic_}, model_.LimitTrafficEnabled());
    SetEnabled({trafficLimit_, trafficUnit_}, model_.TrafficValueEnabled());
}

void CDownloadProperties_ConnectionPage::Relabel() {
    using namespace connection_page;
    const ControlText texts[] = {
        {kTrafficFrame, 275}, {kAttemptsFrame, 276}, {kPauseLabel, 277},   {kAttemptsCheck, 278},
        {kTimeoutLabel, 279}, {kSectionsFrame, 146}, {kMinSizeLabel, 280}, {kMaxSectionsLabel, 281},
        {kSpeedFrame, 282},   {kLimitCheck, 283},    {kIgnoreCheck, 284}};
    LocalizeDialog(this, language_, texts);
    // LocalizeDialog works from control ids, which list items do not have, so the lists are
    // refilled separately.
    FillUnits();
}

// ---- Protocol ------------------------------------------------------------------------------

CDownloadProperties_ProtocolPage::CDownloadProperties_ProtocolPage(DownloadPropertiesModel& model,
                                                                   const LanguageTable& language,
                                                                   QWidget* parent)
    : DownloadPropertiesPage(model, language, parent) {
    using namespace protocol_page;
    agent_ = Make<QComboBox>(this, kAgentList);
    agent_->setEditable(true);
    // Without this, pressing Enter would add the typed name to the list.
    agent_->setInsertPolicy(QComboBox::NoInsert);
    // These names do not come from the language table, so they are added once here and not in
    // Relabel.
    for (const AgentName& name : kAgentNames)
        agent_->addItem(QString::fromUtf8(name.Shown));
    referer_ = Make<QLineEdit>(this, kRefererBox);
    http11_ = Make<TriStateCheckBox>(this, kHttp11Check);
    cookie_ = Make<TriStateCheckBox>(this, kCookieCheck);
    passive_ = Make<TriStateCheckBox>(this, kPassiveCheck);
    asciiExts_ = Make<QLineEdit>(this, kExtensionsBox);
    transfer_ = new QButtonGroup(this);
    auto* binary = Make<QRadioButton>(this, kBinaryRadio);
    auto* ascii = Make<QRadioButton>(this, kAsciiRadio);
    // This text is set here because the Relabel table has no entry for the button.
    ascii->setText(QStringLiteral("ASCII"));
    auto* byExtension = Make<QRadioButton>(this, kByExtensionRadio);
    // The button ids are the values stored in TransferType.Index: 0 binary, 1 ASCII, 2 by
    // extension. Changing them would change what the model reads.
    transfer_->addButton(binary, 0);
    transfer_->addButton(ascii, 1);
    transfer_->addButton(byExtension, 2);

    auto* form = new QFormLayout;
    form->addRow(MakeLabel(this, kAgentLabel, agent_), agent_);
    form->addRow(MakeLabel(this, kRefererLabel, referer_), referer_);
    auto* ftp = Make<QGroupBox>(this, kTransferFrame);
    auto* ftpLayout = new QGridLayout(ftp);
    ftpLayout->addWidget(binary, 0, 0, 1, 2);
    ftpLayout->addWidget(ascii, 1, 0, 1, 2);
    ftpLayout->addWidget(byExtension, 2, 0);
    ftpLayout->addWidget(asciiExts_, 2, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(http11_);
    layout->addWidget(cookie_);
    layout->addWidget(passive_);
    layout->addWidget(ftp);
    layout->addStretch(1);

    ProtocolPageState& page = model_.Protocol();
    const auto changed = [this] { UpdateEnabling(); };
    // The agent can be typed or picked, and editTextChanged reports both. It also fires when
    // ShowModel sets the text, hence the showing_ test. The model receives the text, not the list
    // index.
    connect(agent_, &QComboBox::editTextChanged, this, [this](const QString& text) {
        if (!showing_)
            model_.Protocol().Agent.Text = ToStdString(text);
    });
    Bind(referer_, page.Referer, changed);
    Bind(http11_, page.UseHttp11, changed);
    Bind(cookie_, page.UseCookie, changed);
    Bind(passive_, page.PassiveMode, changed);
    Bind(asciiExts_, page.AsciiExts, changed);
    // idClicked is raised by clicks and not by setChecked, so ShowModel needs no guard for these
    // buttons.
    connect(transfer_, &QButtonGroup::idClicked, this, [this](int id) {
        model_.Protocol().TransferType.Index = id;
        UpdateEnabling();
    });
    InstallHelp({{kAgentLabel, 308},
                 {kAgentList, 308},
                 {kRefererLabel, 309},
                 {kRefererBox, 309},
                 {kHttp11Check, 310},
                 {kCookieCheck, 311},
                 {kPassiveCheck, 312},
                 {kBinaryRadio, 313},
                 {kAsciiRadio, 314},
                 {kByExtensionRadio, 315},
                 {kExtensionsBox, 315}});
    Relabel();
    ShowModel();
}

void CDownloadProperties_ProtocolPage::ShowModel() {
    showing_ = true;
    const ProtocolPageState& page = model_.Protocol();
    // The current item is cleared before the text is set; otherwise an item picked earlier would
    // stay current beneath a different text. Both calls change the edit text, which is why
    // showing_ is set.
    agent_->setCurrentIndex(-1);
    agent_->setEditText(Q(page.Agent.Text));
    SetLine(referer_, page.Referer);
    http11_->SetTriState(page.UseHttp11.State);
    cookie_->SetTriState(page.UseCookie.State);
    passive_->SetTriState(page.PassiveMode.State);
    // An exclusive group does not let its checked button be unchecked. With the rule off for a
    // moment, index 1 leaves just ASCII checked, and an index that matches no button clears all
    // three.
    transfer_->setExclusive(false);
    for (QAbstractButton* button : transfer_->buttons())
        button->setChecked(transfer_->id(button) == page.TransferType.Index);
    transfer_->setExclusive(true);
    SetLine(asciiExts_, page.AsciiExts);
    showing_ = false;
    UpdateEnabling();
}

void CDownloadProperties_ProtocolPage::UpdateEnabling() {
    // Asked again after each click on a transfer type, since the extension list depends on the
    // page's current choice.
    asciiExts_->setEnabled(model_.AsciiExtsEnabled());
}

void CDownloadProperties_ProtocolPage::Relabel() {
    using namespace protocol_page;
    const ControlText texts[] = {
        {kAgentLabel, 300},   {kRefererLabel, 301},  {kHttp11Check, 302}, {kCookieCheck, 303},
        {kPassiveCheck, 304}, {kTransferFrame, 305}, {kBinaryRadio, 306}, {kByExtensionRadio, 307}};
    LocalizeDialog(this, language_, texts);
}

// ---- Proxy ---------------------------------------------------------------------------------

CDownloadProperties_ProxyPage::CDownloadProperties_ProxyPage(DownloadPropertiesModel& model,
                                                             const LanguageTable& language,
                                                             QWidget* parent)
    : DownloadPropertiesPage(model, language, parent) {
    using namespace proxy_page;
    access_ = new QButtonGroup(this);
    auto* system = Make<QRadioButton>(this, kSystemRadio);
    auto* manual = Make<QRadioButton>(this, kManualRadio);
    auto* direct = Make<QRadioButton>(this, kDirectRadio);
    // As on the Protocol page, the ids are the stored values: 0 system, 1 manual, 2 direct.
    access_->addButton(system, 0);
    access_->addButton(manual, 1);
    access_->addButton(direct, 2);
    protocol_ = Make<QComboBox>(this, kProtocolList);
    address_ = Make<QLineEdit>(this, kAddressBox);
    port_ = Make<QLineEdit>(this, kPortBox);
    needLogin_ = Make<TriStateCheckBox>(this, kLoginBox);
    user_ = Make<QLineEdit>(this, kUserBox);
    password_ = Make<QLineEdit>(this, kPasswordBox);
    password_->setEchoMode(QLineEdit::Password);

    auto* settings = Make<QGroupBox>(this, kSettingsFrame);
    auto* settingsLayout = new QVBoxLayout(settings);
    settingsLayout->addWidget(system);
    settingsLayout->addWidget(manual);
    settingsLayout->addWidget(direct);

    auto* manualFrame = Make<QGroupBox>(this, kManualFrame);
    auto* grid = new QGridLayout(manualFrame);
    QLabel* protocolLabel = MakeLabel(manualFrame, kProtocolLabel, protocol_);
    QLabel* addressLabel = MakeLabel(manualFrame, kAddressLabel, address_);
    QLabel* portLabel = MakeLabel(manualFrame, kPortLabel, port_);
    QLabel* userLabel = MakeLabel(manualFrame, kUserLabel, user_);
    QLabel* passwordLabel = MakeLabel(manualFrame, kPasswordLabel, password_);
    grid->addWidget(protocolLabel, 0, 0);
    grid->addWidget(protocol_, 0, 1, 1, 3);
    grid->addWidget(addressLabel, 1, 0);
    grid->addWidget(address_, 1, 1);
    grid->addWidget(portLabel, 1, 2);
    grid->addWidget(port_, 1, 3);
    grid->addWidget(needLogin_, 2, 0, 1, 4);
    grid->addWidget(userLabel, 3, 0);
    grid->addWidget(user_, 3, 1, 1, 3);
    grid->addWidget(passwordLabel, 4, 0);
    grid->addWidget(password_, 4, 1, 1, 3);
    grid->setColumnStretch(1, 1);
    // Two lists because two rules apply: the login box follows the manual settings, while the user
    // and password fields follow ProxyLoginEnabled. A control added to the frame must join one of
    // them to be greyed with the rest.
    manualControls_ = {protocol_,     address_,     port_,    needLogin_,
                       protocolLabel, addressLabel, portLabel};
    loginControls_ = {user_, password_, userLabel, passwordLabel};

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(settings);
    layout->addWidget(manualFrame);
    layout->addStretch(1);

    ProxyPageState& page = model_.Proxy();
    const auto changed = [this] { UpdateEnabling(); };
    connect(access_, &QButtonGroup::idClicked, this, [this](int id) {
        model_.Proxy().AccessType.Index = id;
        UpdateEnabling();
    });
    // Not bound with Bind, because the model can refuse the change and must be asked before the
    // index counts.
    connect(protocol_, &QComboBox::activated, this, [this](int index) { OnProtocolChosen(index); });
    Bind(address_, page.Address, changed);
    Bind(port_, page.Port, changed);
    Bind(needLogin_, page.NeedLogin, changed);
    Bind(user_, page.UserName, changed);
    Bind(password_, page.Password, changed);
    // Raised when Enter is pressed or the focus leaves the box. Each keystroke is in the model by
    // then, so ProxyAddressLeft sees the whole address. It may change the address and the port,
    // and the result is copied back into the boxes.
    connect(address_, &QLineEdit::editingFinished, this, [this] {
        model_.ProxyAddressLeft();
        const ProxyPageState& shown = model_.Proxy();
        // Setting the text resets the cursor and the undo history, so it is done only when the
        // model's text differs.
        if (address_->text() != Q(shown.Address.Text))
            address_->setText(Q(shown.Address.Text));
        if (port_->text() != Q(shown.Port.Text))
            port_->setText(Q(shown.Port.Text));
    });
    InstallHelp({{kSystemRadio, 326},
                 {kManualRadio, 327},
                 {kDirectRadio, 328},
                 {kProtocolLabel, 329},
                 {kProtocolList, 329},
                 {kAddressLabel, 330},
                 {kAddressBox, 330},
                 {kPortLabel, 331},
                 {kPortBox, 331},
                 {kLoginBox, 332},
                 {kUserLabel, 242},
                 {kUserBox, 242},
                 {kPasswordLabel, 243},
                 {kPasswordBox, 243}});
    Relabel();
    ShowModel();
}

void CDownloadProperties_ProxyPage::ShowModel() {
    const ProxyPageState& page = model_.Proxy();
    // Exclusivity is lifted so that an access type matching none of the buttons can leave them all
    // unchecked.
    access_->setExclusive(false);
    for (QAbstractButton* button : access_->buttons())
        button->setChecked(access_->id(button) == page.AccessType.Index);
    access_->setExclusive(true);
    protocol_->clear();
    // One item per entry in the same order, so the list index is the index into Entries, and
    // Current can be used directly below.
    for (const ProxyEntry& entry : page.Entries) {
        switch (entry.Protocol) {
        case static_cast<uint32_t>(Protocol::Http):
            protocol_->addItem(QStringLiteral("HTTP"));
            break;
        case static_cast<uint32_t>(Protocol::Https):
            protocol_->addItem(QStringLiteral("HTTPS"));
            break;
        // Any protocol other than HTTP and HTTPS is shown as FTP.
        default:
            protocol_->addItem(QStringLiteral("FTP"));
            break;
        }
    }
    protocol_->setCurrentIndex(page.Current);
    ShowEntryFields();
}

// Apart from ShowModel so that a change of protocol refreshes just these fields, without
// rebuilding the list the user is working in.
void CDownloadProperties_ProxyPage::ShowEntryFields() {
    const ProxyPageState& page = model_.Proxy();
    SetLine(address_, page.Address);
    SetLine(port_, page.Port);
    needLogin_->SetTriState(page.NeedLogin.State);
    SetLine(user_, page.UserName);
    SetLine(password_, page.Password);
    UpdateEnabling();
}

void CDownloadProperties_ProxyPage::OnProtocolChosen(int index) {
    // On a refusal the list goes back to the entry the model still holds, before the message
    // shows; setCurrentIndex does not raise activated, so this method is not entered again.
    // Otherwise the page state now holds the new entry's values, and the existing bindings write
    // to that entry's fields.
    if (const auto refusal = model_.SelectProxyProtocol(index)) {
        protocol_->setCurrentIndex(model_.Proxy().Current);
        ShowRefusal(*refusal);
        return;
    }
    ShowEntryFields();
}

// The model gives the two answers separately; nothing here combines them, so ProxyLoginEnabled has
// to take the manual setting into account itself if the login depends on it.
void CDownloadProperties_ProxyPage::UpdateEnabling() {
    const bool manual = model_.ProxyFieldsEnabled();
    for (QWidget* widget : manualControls_)
        widget->setEnabled(manual);
    const bool login = model_.ProxyLoginEnabled();
    for (QWidget* widget : loginControls_)
        widget->setEnabled(login);
}

void CDownloadProperties_ProxyPage::Relabel() {
    using namespace proxy_page;
    const ControlText texts[] = {{kSettingsFrame, 317}, {kSystemRadio, 318},  {kManualRadio, 319},
                                 {kDirectRadio, 320},   {kManualFrame, 321},  {kProtocolLabel, 299},
                                 {kAddressLabel, 322},  {kPortLabel, 323},    {kLoginBox, 273},
                                 {kUserLabel, 230},     {kPasswordLabel, 231}};
    LocalizeDialog(this, language_, texts);
}

// ---- Miscellaneous -------------------------------------------------------------------------

CDownloadProperties_MiscPage::CDownloadProperties_MiscPage(DownloadPropertiesModel& model,
                                                           const LanguageTable& language,
                                                           QWidget* parent)
    : DownloadPropertiesPage(model, language, parent) {
    using namespace misc_page;
    alreadyExist_ = Make<QComboBox>(this, kAlreadyExistList);
    reserve_ = Make<TriStateCheckBox>(this, kReserveCheck);
    useAddExt_ = Make<TriStateCheckBox>(this, kAddExtCheck);
    addExt_ = Make<QLineEdit>(this, kAddExtBox);
    noRestart_ = Make<TriStateCheckBox>(this, kNoRestartCheck);
    sizeChange_ = Make<QComboBox>(this, kSizeChangeList);
    notFound_ = Make<TriStateCheckBox>(this, kNotFoundCheck);
    accessDenied_ = Make<TriStateCheckBox>(this, kAccessDeniedCheck);

    auto* file = Make<QGroupBox>(this, kFileFrame);
    auto* fileLayout = new QGridLayout(file);
    fileLayout->addWidget(MakeLabel(file, kAlreadyExistLabel, alreadyExist_), 0, 0);
    fileLayout->addWidget(alreadyExist_, 0, 1);
    fileLayout->addWidget(reserve_, 1, 0, 1, 2);
    fileLayout->addWidget(useAddExt_, 2, 0);
    fileLayout->addWidget(addExt_, 2, 1);
    auto* resume = Make<QGroupBox>(this, kResumeFrame);
    auto* resumeLayout = new QGridLayout(resume);
    resumeLayout->addWidget(noRestart_, 0, 0, 1, 2);
    resumeLayout->addWidget(MakeLabel(resume, kSizeChangeLabel, sizeChange_), 1, 0);
    resumeLayout->addWidget(sizeChange_, 1, 1);
    auto* errors = Make<QGroupBox>(this, kErrorsFrame);
    auto* errorsLayout = new QHBoxLayout(errors);
    errorsLayout->addWidget(notFound_);
    errorsLayout->addWidget(accessDenied_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(file);
    layout->addWidget(resume);
    layout->addWidget(errors);
    layout->addStretch(1);

    // The two lists are bound by index, so their meaning rests on the item order in FillLists.
    MiscPageState& page = model_.Misc();
    const auto changed = [this] { UpdateEnabling(); };
    Bind(alreadyExist_, page.OnAlreadyExist, changed);
    Bind(reserve_, page.ReserveDiskSpace, changed);
    Bind(useAddExt_, page.UseAddExt, changed);
    Bind(addExt_, page.AddExt, changed);
    Bind(noRestart_, page.DontRestart, changed);
    Bind(sizeChange_, page.OnSizeChange, changed);
    Bind(notFound_, page.StopOnNotFound, changed);
    Bind(accessDenied_, page.StopOnAccessDenied, changed);
    InstallHelp({{kAlreadyExistLabel, 349},
                 {kAlreadyExistList, 349},
                 {kReserveCheck, 350},
                 {kAddExtCheck, 351},
                 {kAddExtBox, 351},
                 {kNoRestartCheck, 352},
                 {kSizeChangeLabel, 353},
                 {kSizeChangeList, 353},
                 {kNotFoundCheck, 354},
                 {kAccessDeniedCheck, 355}});
    // Relabel has to come first here too, as it fills the two choice lists in which ShowModel
    // selects.
    Relabel();
    ShowModel();
}

void CDownloadProperties_MiscPage::FillLists() {
    // Saved before clear drops the selection, and restored below so that relabelling does not
    // change what the user sees.
    const int existIndex = alreadyExist_->currentIndex();
    const int sizeIndex = sizeChange_->currentIndex();
    alreadyExist_->clear();
    // Index 0 is the ask entry, and the following ones match the button numbers of the file-exists
    // dialog: index 2 is string 344, the same as its button 2, and stop is 4.
    for (int text : {kAskString, 343, 344, 345, kStopString})
        alreadyExist_->addItem(PlainText(language_, text));
    sizeChange_->clear();
    // The same scheme for the size-changed dialog, which has one choice fewer, so stop is index 3
    // here.
    for (int text : {kAskString, 346, 347, kStopString})
        sizeChange_->addItem(PlainText(language_, text));
    alreadyExist_->setCurrentIndex(existIndex);
    sizeChange_->setCurrentIndex(sizeIndex);
}

void CDownloadProperties_MiscPage::ShowModel() {
    const MiscPageState& page = model_.Misc();
    // Neither index raises activated, so selecting them here leaves the model unchanged.
    alreadyExist_->setCurrentIndex(page.OnAlreadyExist.Index);
    reserve_->SetTriState(page.ReserveDiskSpace.State);
    useAddExt_->SetTriState(page.UseAddExt.State);
    SetLine(addExt_, page.AddExt);
    noRestart_->SetTriState(page.DontRestart.State);
    sizeChange_->setCurrentIndex(page.OnSizeChange.Index);
    notFound_->SetTriState(page.StopOnNotFound.State);
    accessDenied_->SetTriState(page.StopOnAccessDenied.State);
    UpdateEnabling();
}

// The text box needs both the model's permission and a ticked box. With permission given and the
// box Mixed, the box can be clicked but its text stays disabled; without permission both are
// disabled.
void CDownloadProperties_MiscPage::UpdateEnabling() {
    const bool enabled = model_.AddExtEnabled();
    useAddExt_->setEnabled(enabled);
    addExt_->setEnabled(enabled && model_.Misc().UseAddExt.State == TriState::Checked);
}

void CDownloadProperties_MiscPage::Relabel() {
    using namespace misc_page;
    const ControlText texts[] = {{kFileFrame, 334},
                                 {kAlreadyExistLabel, 335},
                                 {kReserveCheck, 336},
                                 {kAddExtCheck, 337},
                                 {kResumeFrame, 338},
                                 {kNoRestartCheck, 339},
                                 {kSizeChangeLabel, 340},
                                 {kErrorsFrame, 341},
                                 // The two refusals by their result texts.
                                 {kNotFoundCheck, 161},
                                 {kAccessDeniedCheck, 157}};
    LocalizeDialog(this, language_, texts);
    // The list items are language strings without control ids, so they are rebuilt after the
    // labels.
    FillLists();
}

} // namespace torvik

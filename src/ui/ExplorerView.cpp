/*
 * Shows the folders and files of a remote site in a list with an address box above and a log
 * below, and hands chosen files or folders on as downloads. Commands go through CommandState,
 * which decides what is allowed, to calls on the SiteExplorer engine. The engine's notices are
 * queued to the UI thread, where OnNotice writes the log and FillList rebuilds the rows from the
 * engine's current listing. Login questions travel the same way, but the asking thread waits for
 * the answer. While a selection is being collected, collecting_ keeps the list still and most
 * commands disabled.
 */
#include "ui/ExplorerView.h"

#include "app/HistoryList.h"
#include "app/LanguageFormats.h"
#include "app/LanguageTable.h"
#include "app/SettingsStore.h"
#include "app/TextFormats.h"
#include "common/Text.h"
#include "explorer/ExplorerLog.h"
#include "explorer/SelectionCollector.h"
#include "ui/CMainFrame.h"
#include "ui/ColouredList.h"
#include "ui/CommandIds.h"
#include "ui/Icons.h"
#include "ui/LogList.h"
#include "ui/ModalDialogs.h"
#include "ui/PropertySheet.h"
#include "ui/Splitter.h"
#include "ui/UiText.h"
#include "ui/WaitDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <future>

namespace torvik {
namespace {

// Numbers of texts in the language table. CreateMenu uses 72 as a plain number for its settings
// item, so a change of kSettingsTitleString does not reach the menu.
constexpr int kAddressLabelString = 539;
constexpr int kCollectingString = 540;
constexpr int kLoginTitleString = 579;
constexpr int kIncorrectUrlString = 171;
constexpr int kSettingsTitleString = 72;
constexpr int kProtocolPageString = 299;
constexpr int kLogMenuString = 58;

// Copies the settings once, when the engine is created. Later changes in the store do not reach
// the engine through this copy, which is why ProtocolPage::Apply also sets the engine directly.
ExplorerConfig ConfigFrom(const SettingsStore& settings) {
    ExplorerConfig config;
    config.RetriesTimeMs = settings.RetriesTime();
    config.MaxAttempts = settings.MaxAttempts();
    // Negative settings become 0 before the cast; a plain cast to uint32_t would turn -1 into
    // 4294967295. The timeout below is treated alike.
    config.AccessType = static_cast<uint32_t>(std::max(0, settings.InternetAccessType()));
    config.Agent = settings.Agent();
    config.TimeoutMs = static_cast<uint32_t>(std::max(0, settings.Timeout()));
    config.HttpProxy = settings.HttpProxyName();
    config.HttpProxyUser = settings.HttpProxyUserName();
    config.HttpProxyPassword = settings.HttpProxyPassword();
    config.HttpsProxy = settings.HttpsProxyName();
    config.HttpsProxyUser = settings.HttpsProxyUserName();
    config.HttpsProxyPassword = settings.HttpsProxyPassword();
    config.FtpProxy = settings.FtpProxyName();
    config.FtpProxyUser = settings.FtpProxyUserName();
    config.FtpProxyPassword = settings.FtpProxyPassword();
    config.RetrieveInfo = settings.RetreiveInfoWhileGettingList() != 0;
    config.FtpPassive = settings.HFEFPM() != 0;
    return config;
}

// Applied to every address before it goes into the history or the address box, so that a login
// typed as part of a URL is neither stored nor displayed.
std::string WithoutLogin(const std::string& text) {
    return RemoveUrlCredentials(text);
}

// The login dialog of the explorer: title 579 with the location, user and password.
class LoginDialog : public QDialog {
  public:
    LoginDialog(QWidget* owner, const LanguageTable& language, const std::string& location,
                const ExplorerLogin& current)
        : QDialog(owner) {
        setObjectName("explorerLogin");
        setWindowTitle(ToQString(FormatText(language, kLoginTitleString, {location})));
        auto* form = new QFormLayout(this);
        user_ = new QLineEdit(ToQString(current.UserName), this);
        user_->setObjectName("loginUser");
        password_ = new QLineEdit(ToQString(current.Password), this);
        password_->setObjectName("loginPassword");
        password_->setEchoMode(QLineEdit::Password);
        form->addRow(UiText(language, 230), user_);
        form->addRow(UiText(language, 231), password_);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        form->addRow(buttons);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        // With a user name already known, usually only the password needs correcting, so it gets
        // the focus and is selected: the first key typed replaces it.
        if (!current.UserName.empty()) {
            password_->setFocus();
            password_->selectAll();
        }
    }
    // Reads the fields as they are now, so it must be called while the dialog still exists. The
    // caller uses it only after the dialog was accepted.
    ExplorerLogin Login() const {
        return {ToStdString(user_->text()), ToStdString(password_->text())};
    }

  private:
    QLineEdit* user_;
    QLineEdit* password_;
};

// The "Protocol" page of the explorer settings.
class ProtocolPage : public SheetPage {
  public:
    ProtocolPage(SettingsStore& settings, SiteExplorer& engine)
        : settings_(settings), engine_(engine) {
        auto* layout = new QVBoxLayout(this);
        auto* http = new QGroupBox("HTTP", this);
        auto* httpLayout = new QVBoxLayout(http);
        retrieve_ = new QCheckBox("Retreive size and last modified date of files", http);
        retrieve_->setObjectName("retrieveInfo");
        // The boxes start from the engine's present state rather than from the store. They are set
        // before the toggled signals are connected below, so filling the page does not mark it as
        // modified.
        retrieve_->setChecked(engine.RetrieveInfo());
        httpLayout->addWidget(retrieve_);
        httpLayout->addWidget(
            new QLabel("Using of this parameter may dramatically decrease speed", http));
        auto* ftp = new QGroupBox("FTP", this);
        auto* ftpLayout = new QVBoxLayout(ftp);
        passive_ = new QCheckBox("Use passive mode", ftp);
        passive_->setObjectName("passiveMode");
        passive_->setChecked(engine.FtpPassive());
        ftpLayout->addWidget(passive_);
        layout->addWidget(http);
        layout->addWidget(ftp);
        layout->addStretch();
        connect(retrieve_, &QCheckBox::toggled, this, [this] { SetModified(); });
        connect(passive_, &QCheckBox::toggled, this, [this] { SetModified(); });
    }
    int TitleString() const override { return kProtocolPageString; }
    // Writes each choice twice: to the store for the next start, and to the running engine, which
    // read the store only at its creation.
    bool Apply() override {
        const SettingsStore::Batch batch(settings_);
        settings_.SetRetreiveInfoWhileGettingList(retrieve_->isChecked() ? 1 : 0);
        settings_.SetHFEFPM(passive_->isChecked() ? 1 : 0);
        engine_.SetRetrieveInfo(retrieve_->isChecked());
        engine_.SetFtpPassive(passive_->isChecked());
        return true;
    }

  private:
    SettingsStore& settings_;
    SiteExplorer& engine_;
    QCheckBox* retrieve_;
    QCheckBox* passive_;
};

} // namespace

// The view owns the engine. Both hooks are set here, before CreateViewWindow has made any widget,
// so the code they reach has to cope with a null log_, files_ or window_.
ExplorerView::ExplorerView(Options options) : options_(std::move(options)) {
    engine_ = std::make_unique<SiteExplorer>(ConfigFrom(*options_.Settings), options_.Sites);
    std::weak_ptr<bool> alive = alive_;
    // The callback may run on a thread other than the UI thread, so it touches no widget and only
    // queues a copy of the notice. The weak pointer is tested twice: here before this is used, and
    // again on delivery, because the view can go away while the notice waits in the queue.
    engine_->SetCallback([this, alive](const ExplorerNotice& notice) {
        if (alive.expired())
            return;
        QMetaObject::invokeMethod(
            this,
            [this, alive, notice] {
                if (!alive.expired())
                    OnNotice(notice);
            },
            Qt::QueuedConnection);
    });
    // The asker blocks its calling thread until there is an answer or a stop. It must not be
    // called on the UI thread, which would then wait for a dialog that only its own event loop can
    // open.
    engine_->SetLoginAsker([this](const std::string& location, const ExplorerLogin& current,
                                  const std::atomic<bool>& stop) {
        return AskLoginOnUiThread(location, current, stop);
    });
}

ExplorerView::~ExplorerView() {
    // Dropping alive_ comes first, so that notices and login questions still queued find it
    // expired. The callback is then removed before the engine is stopped, so the stop itself
    // reports nothing to a view that is half gone.
    alive_.reset();
    engine_->SetCallback({});
    engine_->Stop(true);
}

// Returns the login entered, or nothing when the user cancels or stop is set. An AskLogin given in
// the options replaces the dialog and runs directly on the calling thread.
std::optional<ExplorerLogin> ExplorerView::AskLoginOnUiThread(const std::string& location,
                                                              const ExplorerLogin& current,
                                                              const std::atomic<bool>& stop) {
    if (options_.AskLogin)
        return options_.AskLogin(location, current, stop);
    // The promise and the flag are shared because either side may finish first: after a stop this
    // function returns while the queued call, or an open dialog, still holds them and sets its
    // answer later.
    auto answer = std::make_shared<std::promise<std::optional<ExplorerLogin>>>();
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    std::future<std::optional<ExplorerLogin>> future = answer->get_future();
    std::weak_ptr<bool> alive = alive_;
    QMetaObject::invokeMethod(
        this,
        [this, alive, answer, abandoned, location, current] {
            // A stop before the dialog came up: nobody waits for it any more.
            if (alive.expired() || abandoned->load()) {
                answer->set_value(std::nullopt);
                return;
            }
            LoginDialog dialog(window_ ? window_->window() : nullptr, *options_.Language, location,
                               current);
            const bool accepted = RunModal(dialog) == QDialog::Accepted;
            answer->set_value(accepted ? std::optional<ExplorerLogin>(dialog.Login())
                                       : std::nullopt);
        },
        Qt::QueuedConnection);
    // The dialog runs on the UI thread; a stop ends the wait (the answer then goes nowhere).
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        if (stop.load()) {
            abandoned->store(true);
            return std::nullopt;
        }
    return future.get();
}

QWidget* ExplorerView::CreateViewWindow(QWidget* host) {
    const LanguageTable& language = *options_.Language;
    window_ = new QWidget(host);
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(PlainText(language, kAddressLabelString), window_));
    address_ = new QComboBox(window_);
    address_->setObjectName("explorerAddress");
    address_->setEditable(true);
    // With another policy Qt would add the typed text to the drop-down list on Enter, login
    // included. The entries come only from FillAddressBox, which strips it.
    address_->setInsertPolicy(QComboBox::NoInsert);
    address_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    bar->addWidget(address_, 1);
    go_ = new QToolButton(window_);
    go_->setObjectName("explorerGo");
    go_->setIcon(ProgramIcon("start"));
    bar->addWidget(go_);
    layout->addLayout(bar);
    FillAddressBox();
    connect(go_, &QToolButton::clicked, this, [this] { GoToAddress(); });
    connect(address_->lineEdit(), &QLineEdit::returnPressed, this, [this] { GoToAddress(); });

    splitter_ = new Splitter(Qt::Vertical, "HFE_FL_L", window_);
    files_ = new ColouredList(splitter_);
    files_->setObjectName("explorerFiles");
    files_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    files_->SetColumns({{PlainText(language, 142), 300},
                        {PlainText(language, 143), 80},
                        {PlainText(language, 152), 170}});
    // The order is fixed by the image numbers FillList gives to the rows: 0 and 1 for folders with
    // and without InfoOk, 2 and 3 for files likewise, 4 for the ".." row.
    files_->Model().SetImages({ProgramIcon("view-explorer"), ProgramIcon("log-error"),
                               ProgramIcon("log-file"), ProgramIcon("log-error"),
                               ProgramIcon("refresh")});
    files_->LoadLayout(*options_.Settings, kFileListName);
    log_ = new LogList(language, splitter_);
    log_->setObjectName("explorerLog");
    log_->LoadLayout(*options_.Settings, kLogName);
    splitter_->AddPane(files_);
    splitter_->AddPane(log_);
    splitter_->Restore(*options_.Settings);
    log_->setVisible(options_.Settings->HFELog() != 0);
    layout->addWidget(splitter_, 1);

    files_->setContextMenuPolicy(Qt::CustomContextMenu);
    // A scroll area reports the position relative to its viewport. Mapping it from files_ instead
    // would shift the menu by the height of the header.
    connect(files_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { ShowMenuAt(files_->viewport()->mapToGlobal(at)); });
    // The clicked index is not used: OpenSelected works on the selection and does nothing unless
    // exactly one row is selected.
    connect(files_, &QAbstractItemView::doubleClicked, this, [this] { OpenSelected(); });
    files_->installEventFilter(this);
    return window_;
}

// Enter opens a single folder or the ".." row and otherwise acts as the download command, which
// OnCommand ignores when it is disabled, for example with nothing selected. Returning true keeps
// the key from the list's own handling.
bool ExplorerView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == files_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            const std::vector<int> rows = SelectedRows();
            const std::optional<ListEntry> entry =
                rows.size() == 1 ? RowEntry(rows[0]) : std::nullopt;
            if (rows.size() == 1 && (IsParentRow(rows[0]) || (entry && entry->IsFolder)))
                OpenSelected();
            else
                OnCommand(kCmdDownload);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void ExplorerView::FillAddressBox() {
    const QString typed = address_->currentText();
    address_->clear();
    for (const std::string& item : options_.Addresses->Items())
        address_->addItem(ToQString(WithoutLogin(item)));
    if (address_->count() == 0)
        address_->setEditText("ftp://");
    else
        address_->setCurrentIndex(0);
    static_cast<void>(typed);
}

void ExplorerView::GoToAddress() {
    std::string text(Trim(ToStdString(address_->currentText())));
    if (text.empty())
        return;
    if (text.back() != '/' && text.back() != '\\')
        text += '/';
    // The history never keeps a login.
    options_.Addresses->Add(WithoutLogin(text));
    FillAddressBox();
    address_->setEditText(ToQString(WithoutLogin(text)));
    // An operation still running is stopped before the new one starts. Go gets the text as typed,
    // with its login; only the history and the box got the stripped form.
    if (engine_->IsBusy())
        engine_->Stop(true);
    static_cast<void>(engine_->Go(text));
}

std::vector<ViewPane::ToolButton> ExplorerView::ToolButtons() const {
    return {{kCmdDownload, 50, "download"}, {kCmdStop, 51, "stop"}, {kCmdRefresh, 52, "refresh"}};
}

std::vector<ViewPane::MenuItem> ExplorerView::ViewMenuItems() const {
    return {{kLogMenuString}};
}

bool ExplorerView::IsViewMenuItemChecked(size_t) const {
    return options_.Settings->HFELog() != 0;
}

// Flips the stored setting first, so the choice also holds when the window does not exist yet:
// CreateViewWindow reads it when it makes the log.
void ExplorerView::OnViewMenuItem(size_t) {
    const bool shown = options_.Settings->HFELog() == 0;
    options_.Settings->SetHFELog(shown ? 1 : 0);
    if (log_ != nullptr)
        log_->setVisible(shown);
}

// Runs on the UI thread through the queued call. Lines are added to the log even while it is
// hidden, so showing it later reveals what happened before.
void ExplorerView::OnNotice(const ExplorerNotice& notice) {
    if (log_ != nullptr) {
        for (const ExplorerLogLine& line : ExplorerLogLines(notice, *options_.Language)) {
            LogRow row;
            row.Text = line.Text;
            row.Background = line.Background;
            row.Time = LocalNow();
            row.Image = line.Image;
            log_->AddLogRow(row);
        }
    }
    // During a collection the engine visits other folders; refilling then would replace the list
    // the user made the selection in. Collect brings the list up to date when it ends.
    if (RefreshesList(notice.Event) && !collecting_)
        FillList();
}

// Empties the list and fills it from the engine's current listing. Without a connection, a good
// result or a listing it stays empty, and the address box keeps its text, so a mistyped address
// can be corrected.
void ExplorerView::FillList() {
    if (files_ == nullptr)
        return;
    files_->Model().Clear();
    rows_.clear();
    parentRow_ = false;
    std::shared_ptr<const FileListing> listing = engine_->Current();
    if (!engine_->IsConnected() || engine_->ResultCode() != InternetResult::Ok || !listing)
        return;
    rows_ = listing->Entries();
    // Folders come first, then names regardless of letter case: "b.txt", "Docs", "A.txt" become
    // "Docs", "A.txt", "b.txt". The stable sort leaves names that differ only in case in the order
    // of the listing.
    std::stable_sort(rows_.begin(), rows_.end(), [](const ListEntry& a, const ListEntry& b) {
        if (a.IsFolder != b.IsFolder)
            return a.IsFolder;
        return ToLowerAscii(a.Name) < ToLowerAscii(b.Name);
    });
    // The ".." row exists only in the list's model, not in rows_, so parentRow_ must be set
    // together with it: RowEntry relies on it to shift the numbers.
    if (!engine_->IsAtRoot()) {
        parentRow_ = true;
        ColouredRow up;
        up.Cells = {"..", QString(), QString()};
        up.Image = 4;
        files_->Model().AppendRow(std::move(up));
    }
    for (const ListEntry& entry : rows_) {
        ColouredRow row;
        row.Cells = {
            ToQString(entry.Name), entry.HasSize() ? ToQString(SizeText(entry.Size)) : QString(),
            entry.HasModified()
                ? ToQString(FormatDate(entry.Modified) + " " + FormatTime(entry.Modified, true))
                : QString()};
        row.Image = entry.IsFolder ? (entry.InfoOk ? 0 : 1) : (entry.InfoOk ? 2 : 3);
        files_->Model().AppendRow(std::move(row));
    }
    address_->setEditText(ToQString(WithoutLogin(engine_->CurrentUrl())));
}

bool ExplorerView::IsParentRow(int row) const {
    return parentRow_ && row == 0;
}

// Turns a list row into its entry. With a ".." row, list row 3 is rows_[2]; without one it is
// rows_[3]. The ".." row itself and numbers out of range give nothing.
std::optional<ListEntry> ExplorerView::RowEntry(int row) const {
    if (IsParentRow(row) || row < 0)
        return std::nullopt;
    const size_t index = static_cast<size_t>(row - (parentRow_ ? 1 : 0));
    if (index >= rows_.size())
        return std::nullopt;
    return rows_[index];
}

std::vector<int> ExplorerView::SelectedRows() const {
    std::vector<int> rows;
    if (files_ == nullptr || files_->selectionModel() == nullptr)
        return rows;
    for (const QModelIndex& index : files_->selectionModel()->selectedRows())
        rows.push_back(index.row());
    // Qt returns the rows in the order of the selection, not of the list. Sorting makes a download
    // take the entries in the order shown.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void ExplorerView::SelectRows(const std::vector<int>& rows) {
    files_->clearSelection();
    for (const int row : rows)
        files_->selectionModel()->select(files_->Model().index(row, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Returns nothing for a command that is not this view's, 0 for one that is disabled now, and
// kCommandEnabled otherwise. OnCommand depends on the difference between the first two.
std::optional<int> ExplorerView::CommandState(int command) const {
    const std::vector<int> rows = SelectedRows();
    const bool busy = engine_->IsBusy() || collecting_;
    const bool current = engine_->Current() != nullptr;
    const bool withParent =
        std::any_of(rows.begin(), rows.end(), [this](int r) { return IsParentRow(r); });
    switch (command) {
    // Open is enabled only for one folder or the ".." row. A double click on a file still works,
    // because it calls OpenSelected directly, which downloads files.
    case kCmdOpen: {
        const std::optional<ListEntry> entry = rows.size() == 1 ? RowEntry(rows[0]) : std::nullopt;
        return rows.size() == 1 && (IsParentRow(rows[0]) || (entry && entry->IsFolder)) && !busy
                   ? kCommandEnabled
                   : 0;
    }
    case kCmdUp:
        return current && !busy && !engine_->IsAtRoot() ? kCommandEnabled : 0;
    case kCmdStop:
        return engine_->IsBusy() ? kCommandEnabled : 0;
    case kCmdRefresh:
        return current && !busy ? kCommandEnabled : 0;
    // The ".." row has no entry to download, so a selection that includes it disables the command
    // as a whole rather than leaving that row out.
    case kCmdDownload:
        return !rows.empty() && !withParent && !busy ? kCommandEnabled : 0;
    case kCmdSettings:
        return kCommandEnabled;
    case kCmdDisconnect:
        return engine_->IsConnected() ? kCommandEnabled : 0;
    case kCmdGo:
        return kCommandEnabled;
    default:
        return std::nullopt;
    }
}

bool ExplorerView::OnCommand(int command) {
    // The state is checked again here since toolbar, menu and keyboard all end up in this method.
    // An unknown command gives -1 and false; a known but disabled one is swallowed with true.
    const int state = CommandState(command).value_or(-1);
    if (state < 0)
        return false;
    if ((state & kCommandEnabled) == 0)
        return true;
    switch (command) {
    case kCmdOpen:
        OpenSelected();
        break;
    case kCmdUp:
        static_cast<void>(engine_->Up());
        break;
    case kCmdStop:
        engine_->Stop(false);
        break;
    case kCmdRefresh:
        // The old rows go at once, so nothing outdated can be selected while the folder is read
        // again. The notices of the refresh fill the list through OnNotice.
        files_->Model().Clear();
        static_cast<void>(engine_->Refresh());
        break;
    case kCmdDownload:
        Download();
        break;
    case kCmdSettings:
        ShowSettings();
        break;
    case kCmdDisconnect:
        engine_->Disconnect();
        FillList();
        break;
    case kCmdGo:
        GoToAddress();
        break;
    default:
        return false;
    }
    return true;
}

// Checks for a running operation itself, because the double click and the Enter key do not come
// through OnCommand.
void ExplorerView::OpenSelected() {
    const std::vector<int> rows = SelectedRows();
    if (rows.size() != 1 || engine_->IsBusy() || collecting_)
        return;
    if (IsParentRow(rows[0])) {
        static_cast<void>(engine_->Up());
        return;
    }
    const std::optional<ListEntry> entry = RowEntry(rows[0]);
    if (!entry)
        return;
    if (!entry->IsFolder) {
        Download();
        return;
    }
    // By the entry's own URL: a listed name never walks out of its folder.
    const ExplorerLogin login = engine_->LoginInUse();
    static_cast<void>(engine_->Go(entry->Url, login.UserName, login.Password));
}

// One single file goes straight to CreateDownload with its URL. A folder, or several entries of
// either kind, first has to be expanded by Collect.
void ExplorerView::Download() {
    std::vector<ListEntry> selection;
    for (const int row : SelectedRows()) {
        if (IsParentRow(row))
            return;
        if (std::optional<ListEntry> entry = RowEntry(row))
            selection.push_back(*entry);
    }
    if (selection.empty())
        return;
    if (selection.size() == 1 && !selection[0].IsFolder) {
        const bool created = options_.CreateDownload && options_.CreateDownload(selection[0].Url);
        if (!created && !options_.CreateDownload)
            ShowMessage(window_ ? window_->window() : nullptr, MessageIcon::Error,
                        PlainText(*options_.Language, kErrorTitleString),
                        PlainText(*options_.Language, kIncorrectUrlString));
        return;
    }
    Collect(selection);
}

void ExplorerView::Collect(const std::vector<ListEntry>& selection) {
    // Set before the engine starts to move, and cleared only after the wait dialog has returned,
    // so that notices handled in between leave the list alone.
    collecting_ = true;
    const bool retrieveInfo = engine_->RetrieveInfo();
    // Size and date requests are switched off for the collection only. The user's choice is kept
    // in retrieveInfo and put back below; the settings store is not touched.
    engine_->SetRetrieveInfo(false);
    // Taken before the collector uses the same engine, since CurrentUrl may be another folder
    // afterwards. It serves both as the base of the collected tree and as the place to return to.
    const std::string base = engine_->CurrentUrl();
    // The work holds its own copy of the selection and a share of the result, so neither depends
    // on the local variables of this call.
    auto result = std::make_shared<CollectResult>();
    SiteExplorer& engine = *engine_;
    const int outcome = RunWithWaitDialog(
        window_ ? window_->window() : nullptr, *options_.Language,
        PlainText(*options_.Language, kCollectingString),
        [&engine, selection, result](WaitContext& context) {
            SelectionCollector collector(engine);
            *result =
                collector.Collect(selection, [&context] { return context.IsCancelRequested(); });
            if (result->Cancelled)
                context.AcknowledgeCancel();
        },
        true);
    engine_->SetRetrieveInfo(retrieveInfo);
    collecting_ = false;
    // A cancelled or empty collection opens no dialog. collecting_ is already false here, which
    // the Go below needs: otherwise OnNotice would skip the refill and the list would not follow.
    if (outcome == kWaitFinished && !result->Cancelled && !result->Tree.empty() &&
        options_.CreateDownloads)
        options_.CreateDownloads(base, result->Tree);
    // Back to the folder the selection was made in (from the cache).
    if (engine_->IsConnected() && !base.empty()) {
        const ExplorerLogin login = engine_->LoginInUse();
        static_cast<void>(engine_->Go(base, login.UserName, login.Password));
    } else {
        FillList();
    }
}

void ExplorerView::ShowSettings() {
    PropertySheet sheet(window_ ? window_->window() : nullptr, *options_.Language,
                        kSettingsTitleString);
    sheet.setObjectName("explorerSettings");
    sheet.AddPage(new ProtocolPage(*options_.Settings, *engine_));
    static_cast<void>(RunModal(sheet));
}

// The items get their enabled state once, at creation, so the menu is meant to be shown right
// away. OnCommand checks the state again when an item is chosen.
QMenu* ExplorerView::CreateMenu(QWidget* parent) {
    const LanguageTable& language = *options_.Language;
    auto* menu = new QMenu(UiText(language, 41), parent);
    menu->setObjectName("explorerMenu");
    const auto add = [&](int command, int text) {
        QAction* action = menu->addAction(UiText(language, text));
        action->setData(command);
        action->setEnabled((CommandState(command).value_or(0) & kCommandEnabled) != 0);
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
        return action;
    };
    add(kCmdOpen, 63);
    add(kCmdUp, 69);
    menu->addSeparator();
    add(kCmdStop, 51);
    add(kCmdRefresh, 52);
    add(kCmdDisconnect, 70);
    menu->addSeparator();
    QAction* download = add(kCmdDownload, 71);
    QFont bold = download->font();
    bold.setBold(true);
    download->setFont(bold);
    menu->setDefaultAction(download);
    menu->addSeparator();
    add(kCmdSettings, 72);
    return menu;
}

void ExplorerView::ShowMenuAt(const QPoint& position) {
    QMenu* menu = CreateMenu(files_);
    // popup() returns at once, so the menu cannot be deleted here; it deletes itself on closing.
    // Without this, each opening would leave another menu as a child of files_.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(position);
}

// Removes the callback before stopping, so no further notices are posted from the stop. The
// widgets stay, and Save can still read their layout.
void ExplorerView::Shutdown() {
    engine_->SetCallback({});
    engine_->Stop(true);
}

// Each part may be null when the view was never opened; then there is no layout to store and the
// saved one stays as it was.
bool ExplorerView::Save() {
    if (files_ != nullptr)
        files_->SaveLayout(*options_.Settings, kFileListName);
    if (log_ != nullptr)
        log_->SaveLayout(*options_.Settings, kLogName);
    if (splitter_ != nullptr)
        splitter_->Store(*options_.Settings);
    return true;
}

} // namespace torvik

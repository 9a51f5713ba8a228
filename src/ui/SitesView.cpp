/*
 * Shows the sites as a list and lets the user create, edit, delete and mark them temporary. The
 * data stays in options_.Sites; the view keeps only rowNames_, the name behind each row, and looks
 * the records up by it when an action needs them. Menu, toolbar commands, keys and double click
 * lead to the same methods, which change the sites and then call Refill. Changes made elsewhere
 * arrive through the notifier, possibly on another thread, and become a queued Refill. Until
 * CreateViewWindow has made the list, refilling and relabelling do nothing.
 */
#include "ui/SitesView.h"

#include "app/HistoryList.h"
#include "app/LanguageTable.h"
#include "app/SettingsStore.h"
#include "manager/GroupList.h"
#include "ui/CMainFrame.h"
#include "ui/CSitesSheet.h"
#include "ui/ColouredList.h"
#include "ui/CommandIds.h"
#include "ui/Icons.h"
#include "ui/ModalDialogs.h"
#include "ui/UiText.h"

#include <QAction>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QVBoxLayout>

namespace torvik {
namespace {

constexpr int kConfirmDeleteString = 139;
constexpr int kConfirmTitleString = 141;

// Two connections with a limit of 5 read "2/5"; without a limit they read "2/+".
QString ConnectionsText(const SiteRecord& site) {
    const QString limit = site.MaxConnections == kNoLimit ? QStringLiteral("+")
                                                          : QString::number(site.MaxConnections);
    return QString::number(site.Connections) + "/" + limit;
}

} // namespace

SitesView::SitesView(Options options) : options_(std::move(options)) {
    // The notice may come from the manager's thread while the view goes: the guard's lock
    // keeps the view alive for the moment a refill is posted.
    std::shared_ptr<NoticeGuard> guard = guard_;
    // The lambda holds its own reference to the guard, so the mutex and the flags outlive the view
    // if a notice is still running.
    options_.Sites->SetNotifier([this, guard](SiteNotice, const SiteRecord&) {
        std::lock_guard lock(guard->Mutex);
        // Pending merges bursts: if fifty notices come before the UI thread gets its turn, the
        // first posts a refill and the other forty-nine return here.
        if (!guard->Alive || guard->Pending.exchange(true))
            return;
        // Passing this as the context makes Qt drop the queued call if the view is destroyed
        // before it runs.
        QMetaObject::invokeMethod(
            this,
            [this, guard] {
                // Cleared before the refill, not after: a change that arrives while the rows are
                // being built then posts another refill instead of being lost.
                guard->Pending.store(false);
                Refill();
            },
            Qt::QueuedConnection);
    });
    // A message number other than 0 means that loading the sites left something to report; any
    // detail text follows below the message.
    if (options_.Loaded && options_.Loaded->MessageNumber != 0) {
        QString text = PlainText(*options_.Language, options_.Loaded->MessageNumber);
        if (!options_.Loaded->Problem.empty())
            text += "\n\n" + ToQString(options_.Loaded->Problem);
        ShowMessage(nullptr, MessageIcon::Error, PlainText(*options_.Language, kErrorTitleString),
                    text);
    }
    if (CMainFrame* frame = options_.Frame)
        frame->SetCommandHandler(kCmdAddSite, {[this] { NewSite(); }, {}});
}

SitesView::~SitesView() {
    // The notifier is removed first. A notice already inside the lambda either posts its refill
    // before the lock below is obtained, or finds Alive false and returns.
    options_.Sites->SetNotifier({});
    {
        std::lock_guard lock(guard_->Mutex);
        guard_->Alive = false;
    }
    if (CMainFrame* frame = options_.Frame)
        frame->SetCommandHandler(kCmdAddSite, {});
}

QWidget* SitesView::CreateViewWindow(QWidget* host) {
    window_ = new QWidget(host);
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    list_ = new ColouredList(window_);
    list_->setObjectName("sitesList");
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->Model().SetImages({ProgramIcon("view-sites"), ProgramIcon("log-step")});
    layout->addWidget(list_);
    // Sets the columns, so they are in place before the saved layout is loaded into the list.
    Relabel();
    list_->LoadLayout(*options_.Settings, kListName);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { ShowMenuAt(list_->viewport()->mapToGlobal(at)); });
    connect(list_, &QAbstractItemView::doubleClicked, this, [this] { EditSelected(); });
    list_->installEventFilter(this);
    Refill();
    return window_;
}

// Handles the list's Delete and Enter keys. Returning true keeps the key from the list; other
// events take the normal path.
bool SitesView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Delete) {
            DeleteSelected();
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            EditSelected();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void SitesView::Relabel() {
    if (list_ == nullptr)
        return;
    const LanguageTable& language = *options_.Language;
    list_->SetColumns({{PlainText(language, 549), 200},
                       {PlainText(language, 550), 80},
                       {PlainText(language, 551), 100},
                       {PlainText(language, 552), 100}});
}

void SitesView::OnLanguageChanged() {
    Relabel();
    Refill();
}

void SitesView::Refill() {
    if (list_ == nullptr)
        return;
    // The selection is remembered by name, and before anything changes, because SelectedSites
    // pairs the selected row numbers with the old rowNames_.
    std::vector<std::string> selected;
    for (const SiteRecord& site : SelectedSites())
        selected.push_back(site.Name);
    std::vector<ColouredRow> rows;
    std::vector<std::string> names;
    for (const SiteRecord& site : options_.Sites->Sites()) {
        ColouredRow row;
        QString group;
        // A site without a default group leaves the cell empty. The undeletable group is stored
        // under a fixed name and shown in the current language.
        if (site.DefaultGroup)
            group = *site.DefaultGroup == kUndeletableGroupName ? PlainText(*options_.Language, 106)
                                                                : ToQString(*site.DefaultGroup);
        row.Cells = {ToQString(site.Name), ConnectionsText(site),
                     ToQString(site.UserName.value_or("")), group};
        // An index into the images given to the model in CreateViewWindow: 1 marks a temporary
        // site.
        row.Image = site.Temporary != 0 ? 1 : 0;
        rows.push_back(std::move(row));
        names.push_back(site.Name);
    }
    // The same sites in the same order (a recount): rows change in place, so the selection
    // and the scroll position stay.
    if (names == rowNames_) {
        for (size_t i = 0; i < rows.size(); ++i)
            list_->Model().SetRow(static_cast<int>(i), std::move(rows[i]));
        return;
    }
    // A site was added, removed, renamed or moved, so the list is rebuilt. rowNames_ must change
    // together with the rows, as row i stands for rowNames_[i].
    list_->Model().Clear();
    rowNames_ = std::move(names);
    for (ColouredRow& row : rows)
        list_->Model().AppendRow(std::move(row));
    // Matching by name lets the selection follow a site to its new row; a deleted or renamed site
    // drops out of it.
    for (size_t i = 0; i < rowNames_.size(); ++i)
        if (std::find(selected.begin(), selected.end(), rowNames_[i]) != selected.end())
            list_->selectionModel()->select(list_->Model().index(static_cast<int>(i), 0),
                                            QItemSelectionModel::Select |
                                                QItemSelectionModel::Rows);
}

// Returns copies of the current records, so callers can go on using them after the list is
// refilled. A row whose site no longer exists is skipped, so the result can be shorter than the
// selection.
std::vector<SiteRecord> SitesView::SelectedSites() const {
    std::vector<SiteRecord> sites;
    if (list_ == nullptr || list_->selectionModel() == nullptr)
        return sites;
    for (const QModelIndex& index : list_->selectionModel()->selectedRows()) {
        const auto row = static_cast<size_t>(index.row());
        if (row < rowNames_.size())
            if (std::optional<SiteRecord> site = options_.Sites->FindSite(rowNames_[row]))
                sites.push_back(*site);
    }
    return sites;
}

bool SitesView::AllSelectedTemporary() const {
    const std::vector<SiteRecord> sites = SelectedSites();
    // An empty selection must not count as "all temporary", or the menu item would be ticked with
    // nothing selected.
    if (sites.empty())
        return false;
    for (const SiteRecord& site : sites)
        if (site.Temporary == 0)
            return false;
    return true;
}

std::vector<ViewPane::ToolButton> SitesView::ToolButtons() const {
    return {{kCmdViewCreate, 53, "create"}, {kCmdSiteProperties, 54, "properties"}};
}

// An empty result means the command is not one of this view's; 0 means it is, but cannot be used
// now. Properties needs exactly one site, while deleting and the temporary mark take one or more.
std::optional<int> SitesView::CommandState(int command) const {
    const size_t selected = SelectedSites().size();
    switch (command) {
    case kCmdViewCreate:
        return kCommandEnabled;
    case kCmdDeleteSite:
        return selected > 0 ? kCommandEnabled : 0;
    case kCmdTemporary:
        return (selected > 0 ? kCommandEnabled : 0) |
               (AllSelectedTemporary() ? kCommandChecked : 0);
    case kCmdSiteProperties:
        return selected == 1 ? kCommandEnabled : 0;
    default:
        return std::nullopt;
    }
}

// Does not look at CommandState; the methods that work on the selection check it themselves and
// return when it does not fit. False tells the caller that the command was not handled here.
bool SitesView::OnCommand(int command) {
    switch (command) {
    case kCmdViewCreate:
        NewSite();
        return true;
    case kCmdDeleteSite:
        DeleteSelected();
        return true;
    case kCmdTemporary:
        ToggleTemporary();
        return true;
    case kCmdSiteProperties:
        EditSelected();
        return true;
    default:
        return false;
    }
}

QMenu* SitesView::CreateMenu(QWidget* parent) {
    const LanguageTable& language = *options_.Language;
    auto* menu = new QMenu(UiText(language, kMenuTitleString), parent);
    menu->setObjectName("sitesMenu");
    const auto add = [&](int command, int text, const QString& key, const char* icon) {
        // The text after the tab is only displayed and sets no shortcut on the action; Del and
        // Enter work through eventFilter.
        QAction* action = menu->addAction(UiText(language, text) + key);
        if (icon != nullptr)
            action->setIcon(ProgramIcon(icon));
        action->setData(command);
        // The state is read once, while the menu is built, so ShowMenuAt makes a new menu each
        // time.
        const int state = CommandState(command).value_or(0);
        action->setEnabled((state & kCommandEnabled) != 0);
        if (command == kCmdTemporary) {
            action->setCheckable(true);
            action->setChecked((state & kCommandChecked) != 0);
        }
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
    };
    add(kCmdViewCreate, 53, "\tCtrl+I", "create");
    add(kCmdDeleteSite, 73, "\tDel", nullptr);
    add(kCmdTemporary, 74, QString(), nullptr);
    add(kCmdSiteProperties, 54, "\tEnter", "properties");
    return menu;
}

void SitesView::ShowMenuAt(const QPoint& position) {
    QMenu* menu = CreateMenu(list_);
    // popup returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(position);
}

void SitesView::NewSite() {
    // The main window's "add site" command can arrive before the view has a window; the sheet then
    // opens without an owner.
    QWidget* owner = window_ ? window_->window() : nullptr;
    const std::optional<SiteRecord> site = RunSiteSheet(
        owner, *options_.Sites, std::nullopt, *options_.Groups, options_.Settings->LastGrp(),
        *options_.Language, *options_.Addresses, *options_.FolderHistory);
    if (!site)
        return;
    options_.Sites->AddSite(*site);
    Refill();
}

void SitesView::EditSelected() {
    const std::vector<SiteRecord> selected = SelectedSites();
    if (selected.size() != 1)
        return;
    QWidget* owner = window_ ? window_->window() : nullptr;
    const std::optional<SiteRecord> site = RunSiteSheet(
        owner, *options_.Sites, selected[0], *options_.Groups, options_.Settings->LastGrp(),
        *options_.Language, *options_.Addresses, *options_.FolderHistory);
    if (!site)
        return;
    // The site is looked up by the name it had before editing, since the sheet may have changed
    // it. When the update is refused, the user is told that the name is taken.
    if (!options_.Sites->UpdateSite(selected[0].Name, *site))
        ShowMessage(owner, MessageIcon::Warning, PlainText(*options_.Language, 123),
                    PlainText(*options_.Language, kSiteNameTakenString));
    Refill();
}

void SitesView::DeleteSelected() {
    // The records are fetched before the question is asked. A queued refill can change the
    // selection while the box is open, but exactly the sites chosen before it are deleted.
    const std::vector<SiteRecord> selected = SelectedSites();
    if (selected.empty())
        return;
    QWidget* owner = window_ ? window_->window() : nullptr;
    const int answer = ShowMessage(
        owner, MessageIcon::Question, PlainText(*options_.Language, kConfirmTitleString),
        PlainText(*options_.Language, kConfirmDeleteString), QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    for (const SiteRecord& site : selected)
        static_cast<void>(options_.Sites->DeleteSite(site.Name));
    Refill();
}

void SitesView::ToggleTemporary() {
    const std::vector<SiteRecord> selected = SelectedSites();
    if (selected.empty())
        return;
    // Decided once for the whole selection: with one temporary site among three, all three become
    // temporary; a second call makes all three normal again.
    const bool makeTemporary = !AllSelectedTemporary();
    for (const SiteRecord& site : selected)
        static_cast<void>(options_.Sites->SetTemporary(site.Name, makeTemporary));
    Refill();
}

bool SitesView::Save() {
    // The column layout can be stored only if the list was ever made; the sites are saved in
    // either case.
    if (list_ != nullptr)
        list_->SaveLayout(*options_.Settings, kListName);
    const SitesSaveResult saved = options_.Sites->SaveSites();
    if (saved.Ok)
        return true;
    // A failure that brings no message number of its own gets the general "save failed" text.
    QString text =
        PlainText(*options_.Language,
                  saved.MessageNumber != 0 ? saved.MessageNumber : kSitesSaveFailedMessage);
    if (!saved.Problem.empty())
        text += "\n\n" + ToQString(saved.Problem);
    ShowMessage(window_ ? window_->window() : nullptr, MessageIcon::Error,
                PlainText(*options_.Language, kErrorTitleString), text);
    return false;
}

} // namespace torvik

/*
 * Shows the downloads beside a groups tree, with a log and sections map below, and turns menus,
 * keys, drops and caught URLs into calls on the manager inside DownloadsCore. rows_, rowTexts_ and
 * the list model run in parallel, and rowIndex_ leads from an entry to its row. Manager notices
 * are queued under a mutex and applied on the UI thread, while a timer refreshes running rows. The
 * constructor opens the core, CreateViewWindow builds the widgets, and Shutdown stores layouts and
 * waits for the workers before the destructor releases entries and core.
 */
#include "ui/DownloadsView.h"

#include "app/HistoryList.h"
#include "app/LanguageFormats.h"
#include "app/LanguageTable.h"
#include "app/SettingsStore.h"
#include "common/Text.h"
#include "engine/DownloadLog.h"
#include "engine/OutputFile.h"
#include "manager/CreateDownloadModel.h"
#include "manager/CreateDownloadsModel.h"
#include "manager/DownloadManager.h"
#include "manager/DownloadPropertiesModel.h"
#include "manager/GroupList.h"
#include "net/Url.h"
#include "platform/Paths.h"
#include "ui/CDownloadPropertiesSheet.h"
#include "ui/CMainFrame.h"
#include "ui/ColouredList.h"
#include "ui/CommandIds.h"
#include "ui/CreateDownloadDialog.h"
#include "ui/CreateDownloadsDialog.h"
#include "ui/DownloadDefaultsEditor.h"
#include "ui/DownloadsViewIcons.h"
#include "ui/DroppedUrls.h"
#include "ui/GroupDialog.h"
#include "ui/LogList.h"
#include "ui/ModalDialogs.h"
#include "ui/MonitorHub.h"
#include "ui/SectionsMapWidget.h"
#include "ui/Shell.h"
#include "ui/Splitter.h"
#include "ui/UiText.h"
#include "ui/ViewState.h"
#include "ui/ViewTable.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <algorithm>
#include <set>
#include <thread>

namespace torvik {
namespace {

// What the new-download models work with: the core's lists, histories, settings and texts.
NewDownloadServices NewDownloadServicesOf(DownloadsCore& core) {
    // The struct holds bare pointers into the core, so a model made from it must not outlive the
    // core. The callers here keep the model as a local for one dialog run.
    NewDownloadServices services;
    services.Context = &core.Context();
    services.Groups = &core.Groups();
    services.Sites = &core.Sites();
    services.Histories = &core.Histories();
    services.Settings = &core.Settings();
    services.Language = &core.Language();
    return services;
}

QString ColumnHeader(const LanguageTable& language, int column) {
    // The first columns take consecutive language strings, so column 2 reads
    // kFirstColumnHeaderString + 2. The later columns have no place in that run of numbers and get
    // their title from ColumnTitle.
    if (column < kNumberedColumnCount)
        return PlainText(language, kFirstColumnHeaderString + column);
    return ToQString(ColumnTitle(language, static_cast<RowColumn>(column)));
}

// Data slots of a tree item: its kind and its group name. Selection, filter and menus read these
// and not the visible text, which changes with the language.
constexpr int kKindRole = Qt::UserRole + 1;
constexpr int kGroupRole = Qt::UserRole + 2;
constexpr int kGroupsTreeMenuItem = 55;
constexpr int kLowerPaneMenuItem = 56;
constexpr int kDefaultTreeWidth = 150;
// The longest a closing view waits for the downloads to stop (the UI keeps running meanwhile).
constexpr int kShutdownWaitMs = 60000;

QString Q(const std::string& text) {
    return ToQString(text);
}

// Keys of the downloads list: Insert, Del and Enter.
class ListKeys : public QObject {
  public:
    // The callback's answer becomes the filter's: true swallows the key so the list does not act
    // on it too, false passes it on to the list.
    ListKeys(QObject* parent, std::function<bool(int)> command)
        : QObject(parent), command_(std::move(command)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            // Paste is tested before the plain keys because a platform can bind it to Shift+Insert
            // as well. key() is Key_Insert then, and the switch below would open the create dialog
            // instead.
            if (static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste))
                return command_(kCmdPaste);
            switch (static_cast<QKeyEvent*>(event)->key()) {
            case Qt::Key_Insert:
                return command_(kCmdDownloadsCreate);
            case Qt::Key_Delete:
                return command_(kCmdDownloadsDelete);
            case Qt::Key_Return:
            case Qt::Key_Enter:
                return command_(kCmdDownloadsProperties);
            default:
                break;
            }
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<bool(int)> command_;
};

} // namespace

// ---- Making ----------------------------------------------------------------------------------

std::unique_ptr<DownloadsView> DownloadsView::Create(const ViewContext& context) {
    // Sites, Protector and Connection are left null here, so the core makes its own. The download
    // and configuration folders are derived from the frame's environment lookup, not from the
    // process directly.
    Options options;
    options.Core.Settings = &context.App.Settings();
    options.Core.Language = &context.App.Language();
    options.Core.Histories = &context.App.Histories();
    options.Core.WorkingFolder = context.App.WorkingFolder();
    const EnvironmentLookup& environment = context.Frame.Environment();
    options.Core.DownloadFolder = DownloadFolder(environment);
    options.Core.ConfigFolder = ConfigFolder(environment);
    options.Frame = &context.Frame;
    return std::make_unique<DownloadsView>(std::move(options));
}

// Opens the core before any window exists, which is why the messages have no owner. A failed open
// leaves opened_ false: the object lives on, but its commands are off, its timer is not started
// and the frame gets no hooks.
DownloadsView::DownloadsView(Options options) : options_(std::move(options)) {
    core_ = std::make_unique<DownloadsCore>(options_.Core, nullptr);
    const DownloadsCore::OpenResult opened = core_->Open();
    const QString title = PlainText(core_->Language(), kCoreErrorTitleString);
    if (!opened.Message.empty())
        ShowMessage(nullptr, MessageIcon::Error, title, Q(opened.Message));
    if (!opened.Warning.empty())
        ShowMessage(nullptr, MessageIcon::Error, title, Q(opened.Warning));
    opened_ = opened.Ok;

    SettingsStore& settings = core_->Settings();
    groupsTreeShown_ = settings.AllGroups() != 0;
    lowerPaneShown_ = settings.DLInfo() != 0;

    // The notifier and the hooks below capture this, so the destructor has to clear them before it
    // takes the members apart.
    core_->Manager().SetNotifier(
        [this](const EntryRef& entry, ManagerEvent event) { OnNotice(entry, event); });
    if (CMainFrame* frame = options_.Frame)
        core_->Manager().SetSaveAllPoster([frame] { frame->PostCommand(kCmdSaveAll); });

    // What the list already was at the start is not news.
    for (const EntryRef& entry : core_->Manager().Entries()) {
        Download& download = entry->GetDownload();
        finishes_.Seed(entry.Get(), {download.IsComplete(), download.IsWorkerActive()});
    }

    refreshTimer_.setInterval(options_.RefreshMs);
    connect(&refreshTimer_, &QTimer::timeout, this, [this] { Refresh(); });
    if (opened_)
        InstallFrameHooks();
}

DownloadsView::~DownloadsView() {
    // The frame's handlers captured this view and its manager. They are replaced by empty ones
    // first, so a command that comes during or after the teardown finds nothing to call.
    if (CMainFrame* frame = options_.Frame) {
        for (int command :
             {kCmdCreateDownload, kCmdStartAll, kCmdStopAll, kCmdDefaultDownloadSettings})
            frame->SetCommandHandler(command, {});
        frame->SetTrafficModeHooks({});
    }
    // The hub's callbacks lead into CreateDownload and OfferUrl, so it goes while the core is
    // still whole.
    monitors_.reset();
    refreshTimer_.stop();
    core_->Manager().SetNotifier({});
    core_->Manager().SetSaveAllPoster({});
    // The rows hold entries: they go before the manager, which must release the last holders.
    rows_.clear();
    rowIndex_.clear();
    logEntry_.Reset();
    {
        // Queued notices hold entry references just as the rows do, so they too must let go before
        // the manager does its own cleaning up.
        std::lock_guard lock(noticeMutex_);
        notices_.clear();
    }
    core_.reset();
}

void DownloadsView::InstallFrameHooks() {
    CMainFrame* frame = options_.Frame;
    if (!frame)
        return;
    DownloadManager& manager = core_->Manager();
    frame->SetCommandHandler(kCmdCreateDownload, {[this] { (void)CreateDownload({}, false); }, {}});
    frame->SetCommandHandler(kCmdStartAll, {[this, &manager] {
                                                // The finish watch is rearmed before the start,
                                                // because a short download could otherwise end while
                                                // the watch still holds the outcome of its previous
                                                // run.
                                                RearmFinishes(manager.Entries());
                                                manager.StartAllDownloads();
                                            },
                                            {}});
    frame->SetCommandHandler(kCmdStopAll, {[this, &manager] {
                                               // The user's stop is noted before the manager is
                                               // asked to stop, so the watch already knows the
                                               // reason when a worker ends straight away.
                                               for (const EntryRef& entry : manager.Entries())
                                                   finishes_.NoteUserStop(entry.Get());
                                               manager.StopAllDownloads();
                                           },
                                           {}});
    frame->SetCommandHandler(kCmdDefaultDownloadSettings, {[this] { EditDefaults(); }, {}});
    // Modes points into the manager and the lambdas hold it by reference, so these hooks are valid
    // only as long as core_ lives; the destructor swaps in empty ones.
    TrafficModeHooks hooks;
    hooks.Modes = &manager.Modes();
    hooks.SetMode = [&manager](int mode) { manager.SetTrafficMode(mode); };
    hooks.TableChanged = [&manager] { manager.DistributeSpeed(); };
    hooks.ListSettingsChanged = [&manager](const AllDownloadsValues& values) {
        manager.SetAutosavePeriod(values.AutosaveMs);
        manager.SetDeleteFileChoice(static_cast<DeleteFileChoice>(values.DeleteFileChoice));
        manager.SetAutoDeleteCompleted(values.AutoDeleteCompleted);
    };
    frame->SetTrafficModeHooks(std::move(hooks));
    connect(frame, &CMainFrame::OfferUrls, this,
            [this](const QStringList& urls) { OnOfferedUrls(urls); });
    // The first callback answers whether a download was made. When it only queues the URL it
    // answers false at once, and the outcome of the later dialog is not reported back. The second
    // callback just queues.
    monitors_ = std::make_unique<MonitorHub>(
        frame, core_->Settings(), core_->Language(),
        [this](const std::string& url, const CatchContext& context) {
            // The clipboard's catch waits its turn behind a dialog that is open already.
            if (createDialogsOpen_ > 0 || !offeredUrls_.empty()) {
                OfferUrl(url, context);
                return false;
            }
            return CreateDownload(url, true, context);
        },
        [this](const std::string& url, const CatchContext& context) { OfferUrl(url, context); });
    // Dropped URLs are handled as one batch and may share a single list dialog, while the URLs
    // offered above are queued and get one dialog each.
    connect(frame, &CMainFrame::UrlsDropped, this, [this](const QStringList& urls) {
        std::vector<std::string> list;
        for (const QString& url : urls)
            list.push_back(ToStdString(url));
        (void)AddUrls(list);
    });
    // URLs that arrived before the view was there.
    QTimer::singleShot(0, this, [this, frame] { OnOfferedUrls(frame->TakeOfferedUrls()); });
}

QWidget* DownloadsView::CreateViewWindow(QWidget* host) {
    BuildWindow(host);
    return window_;
}

// Builds from the inside out: list and lower tabs go into the vertical splitter, which then stands
// beside the tree in the horizontal one. Signals are connected only after every widget exists,
// because handlers such as OnTreeSelection reach on to the list, the log and the map.
void DownloadsView::BuildWindow(QWidget* host) {
    const LanguageTable& language = core_->Language();
    SettingsStore& settings = core_->Settings();
    window_ = new QWidget(host);
    window_->setObjectName(QStringLiteral("DownloadsView"));
    // The core was made with a null owner because there was no window yet; from here on the
    // questions' dialogs belong to this one.
    core_->SetDialogOwner(window_);

    tree_ = new QTreeWidget(window_);
    tree_->setObjectName(QStringLiteral("DownloadsGroups"));
    tree_->setHeaderHidden(true);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);

    list_ = new ColouredList(window_);
    list_->setObjectName(QStringLiteral("DownloadsList"));
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->header()->setSectionsMovable(true);
    std::vector<ListColumn> columns;
    columns.reserve(kRowColumnCount);
    for (int c = 0; c < kRowColumnCount; ++c)
        columns.push_back({ColumnHeader(language, c), kInitialColumnWidths[c]});
    list_->SetColumns(std::move(columns));
    // Room for a size of four digits and its unit ("2930 Kb", "28.6 Mb").
    const int sizeColumn = static_cast<int>(RowColumn::Size);
    // The width is measured in the list's own font, plus 16 pixels of margin, and the larger of it
    // and the initial width is taken. The stored layout is loaded after this, so a width the user
    // has chosen can still win.
    const int sizeWidth = list_->fontMetrics().horizontalAdvance(QStringLiteral("8888 Kb")) + 16;
    list_->header()->resizeSection(sizeColumn,
                                   std::max(list_->header()->sectionSize(sizeColumn), sizeWidth));
    list_->Model().SetImages(DownloadRowIcons());
    (void)list_->LoadLayout(settings, kDownloadsListLayout);

    lowerTabs_ = new QTabWidget(window_);
    QFont tabFont(QStringLiteral("Arial"));
    tabFont.setPixelSize(15);
    lowerTabs_->tabBar()->setFont(tabFont);
    log_ = new LogList(language, lowerTabs_);
    log_->setObjectName(QStringLiteral("DownloadsLog"));
    for (int c = 0; c < 3; ++c)
        log_->header()->resizeSection(c, kLogColumnWidths[c]);
    (void)log_->LoadLayout(settings, kDownloadsLogLayout);
    map_ = new SectionsMapWidget(lowerTabs_);
    lowerTabs_->addTab(log_, QString());
    lowerTabs_->addTab(map_, QString());

    inner_ = new Splitter(Qt::Vertical, kDownloadsSplitter, window_);
    inner_->AddPane(list_);
    inner_->AddPane(lowerTabs_);
    inner_->Restore(settings);

    outer_ = new QSplitter(Qt::Horizontal, window_);
    outer_->addWidget(tree_);
    outer_->addWidget(inner_);
    outer_->setStretchFactor(0, 0);
    outer_->setStretchFactor(1, 1);
    outer_->setChildrenCollapsible(false);
    const std::optional<QSize> treeSize = StoredWindowSize(settings, kDownloadsGroupsPane);
    const int treeWidth = treeSize ? treeSize->width() : kDefaultTreeWidth;
    // 800 is only a nominal total. A stored tree width of 200 gives 200 and 600, which the
    // splitter scales to its real size; a tree stored at 800 or wider still leaves the other pane
    // 1.
    outer_->setSizes({treeWidth, std::max(1, 800 - treeWidth)});

    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(outer_);
    tree_->setVisible(groupsTreeShown_);
    lowerTabs_->setVisible(lowerPaneShown_);

    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { OnTreeSelection(); });
    connect(tree_, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& point) {
        // The item under the pointer is made current first, since the menu's commands act on
        // shownKind_ and shownGroup_. A click on empty space keeps the selection and yields a menu
        // for no item.
        QTreeWidgetItem* item = tree_->itemAt(point);
        if (item)
            tree_->setCurrentItem(item);
        QMenu* menu = CreateTreeMenu(tree_, item);
        // popup returns at once, so no code here can delete the menu afterwards; it has to delete
        // itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(tree_->viewport()->mapToGlobal(point));
    });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
        QMenu* menu = CreateListMenu(list_);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(list_->viewport()->mapToGlobal(point));
    });
    connect(list_, &QAbstractItemView::doubleClicked, this,
            [this] { (void)OnCommand(kCmdDownloadsProperties); });
    // The selection model belongs to the model now set in the view. Setting another model would
    // bring a new one, and this connection would have to be made again.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { ShowSelectedEntry(); });
    // The entry's stored log is emptied together with the visible list; otherwise selecting the
    // download again would bring the old lines back through ShowLog.
    connect(log_, &LogList::ClearRequested, this, [this] {
        if (logEntry_)
            logEntry_->SetLog({});
        log_->Clear();
        logLinesShown_ = 0;
    });
    // The filter is a child of list_ and goes with it. Paste is dealt with here because OnCommand
    // has no case for it.
    list_->installEventFilter(new ListKeys(list_, [this](int command) {
        if (command == kCmdPaste) {
            (void)PasteUrls();
            return true;
        }
        return OnCommand(command);
    }));

    Relabel();
    RebuildTree();
    if (opened_)
        refreshTimer_.start();
}

// ---- ViewPane --------------------------------------------------------------------------------

std::vector<ViewPane::ToolButton> DownloadsView::ToolButtons() const {
    return {{kCmdDownloadsCreate, 44, "create"},
            {kCmdDownloadsStart, 45, "start"},
            {kCmdDownloadsStop, 46, "stop"},
            {kCmdDownloadsSchedule, 47, "schedule"}};
}

// The position in this list is the index the two methods below receive, so the order must agree
// with kViewItemGroupsTree and kViewItemLowerPane.
std::vector<ViewPane::MenuItem> DownloadsView::ViewMenuItems() const {
    return {{kGroupsTreeMenuItem}, {kLowerPaneMenuItem}};
}

bool DownloadsView::IsViewMenuItemChecked(size_t index) const {
    return index == kViewItemGroupsTree ? groupsTreeShown_ : lowerPaneShown_;
}

void DownloadsView::OnViewMenuItem(size_t index) {
    SettingsStore& settings = core_->Settings();
    if (index == kViewItemGroupsTree) {
        // Flag and setting change even when there is no window yet; BuildWindow applies the flag
        // once the panes exist.
        groupsTreeShown_ = !groupsTreeShown_;
        settings.SetAllGroups(groupsTreeShown_ ? 1 : 0);
        if (tree_)
            tree_->setVisible(groupsTreeShown_);
    } else if (index == kViewItemLowerPane) {
        lowerPaneShown_ = !lowerPaneShown_;
        settings.SetDLInfo(lowerPaneShown_ ? 1 : 0);
        if (lowerTabs_)
            lowerTabs_->setVisible(lowerPaneShown_);
    }
}

MenuState DownloadsView::ListMenuState() const {
    // Each selected entry is boiled down to three facts, from which DownloadsMenuState works out
    // the menu. The view then adds its own vetoes: no scheduler or no selection, and an open that
    // failed.
    std::vector<SelectedEntryFacts> facts;
    for (const EntryRef& entry : SelectedEntries()) {
        Download& download = entry->GetDownload();
        facts.push_back(
            {download.IsWorkerActive(), IsCompleted(download), entry->StartFlag() != 0});
    }
    MenuState state = DownloadsMenuState(facts);
    // Scheduling a download is the scheduler's; without it the command stays off.
    if (!scheduleDownloads_ || facts.empty())
        state.Disabled.insert(kCmdDownloadsSchedule);
    if (!opened_)
        for (int command : kDownloadsMenuCommands)
            state.Disabled.insert(command);
    return state;
}

// An empty answer means the command is not this view's; a value, even 0, means it is. OnCommand
// builds on that difference.
std::optional<int> DownloadsView::CommandState(int command) const {
    const auto bits = [](const MenuState& state, int id) {
        return (state.IsEnabled(id) ? kCommandEnabled : 0) |
               (state.IsChecked(id) ? kCommandChecked : 0);
    };
    if (std::find(std::begin(kDownloadsMenuCommands), std::end(kDownloadsMenuCommands), command) !=
        std::end(kDownloadsMenuCommands))
        return bits(ListMenuState(), command);
    if (std::find(std::begin(kGroupsMenuCommands), std::end(kGroupsMenuCommands), command) !=
        std::end(kGroupsMenuCommands)) {
        // Group commands depend on the item shown in the tree. After a failed open the kind counts
        // as None, and creating a group is switched off explicitly besides.
        MenuState state = GroupsMenuState(opened_ ? shownKind_ : TreeItemKind::None);
        if (!opened_)
            state.Disabled.insert(kCmdGroupCreate);
        return bits(state, command);
    }
    return std::nullopt;
}

// The result tells whether the command belongs to this view, not whether it did anything: a known
// but disabled command returns true. The state is worked out afresh on each call, so the Del key
// obeys the same limits as the greyed menu item.
bool DownloadsView::OnCommand(int command) {
    if (!opened_ || shuttingDown_)
        return false;
    const std::optional<int> state = CommandState(command);
    if (!state)
        return false;
    if (!(*state & kCommandEnabled))
        return true;
    switch (command) {
    case kCmdDownloadsCreate:
        (void)CreateDownload({}, false);
        break;
    case kCmdDownloadsSchedule: {
        // The scheduler gets ids, not entry references. The list is refilled afterwards because
        // both the row texts and the Scheduled item's filter depend on what was scheduled.
        std::vector<uint32_t> ids;
        for (const EntryRef& entry : SelectedEntries())
            ids.push_back(entry->Id());
        if (scheduleDownloads_)
            scheduleDownloads_(ids);
        Refill();
        break;
    }
    case kCmdDownloadsStart:
        StartSelected();
        break;
    case kCmdDownloadsStop:
        StopSelected();
        break;
    case kCmdDownloadsDelete:
        DeleteSelected();
        break;
    case kCmdDownloadsStartAutomatically:
        ToggleStartAutomatically();
        break;
    case kCmdDownloadsProperties:
        ShowProperties();
        break;
    case kCmdDownloadsLaunchFile:
        LaunchFile();
        break;
    case kCmdDownloadsOpenFolder:
        OpenFolder();
        break;
    case kCmdGroupCreate:
        CreateGroup();
        break;
    case kCmdGroupProperties:
        EditGroup();
        break;
    case kCmdGroupDelete:
        DeleteGroup();
        break;
    case kCmdGroupStartAll:
        StartShown();
        break;
    case kCmdGroupStopAll:
        StopShown();
        break;
    case kCmdGroupDeleteAll:
        DeleteShown();
        break;
    case kCmdGroupDeleteSuccessful:
        DeleteShownSuccessful();
        break;
    case kCmdGroupOpenFolder:
        OpenGroupFolder();
        break;
    default:
        return false;
    }
    return true;
}

void DownloadsView::OnLanguageChanged() {
    Relabel();
}

// Serves the first labelling at the end of BuildWindow as well as a change of language. Without a
// window there is nothing to do, as a later build reads the language then in force.
void DownloadsView::Relabel() {
    if (!window_)
        return;
    const LanguageTable& language = core_->Language();
    for (int c = 0; c < kRowColumnCount; ++c)
        list_->Model().SetColumnTitle(c, ColumnHeader(language, c));
    lowerTabs_->setTabText(0, PlainText(language, kLogTabString));
    lowerTabs_->setTabText(1, PlainText(language, kSectionsMapTabString));
    log_->Relabel();
    // Tree texts are set nowhere but in RebuildTree, so a new language means a new tree; the
    // selected item is found again by its kind and group.
    RebuildTree();
}

void DownloadsView::Shutdown() {
    if (shuttingDown_)
        return;
    // The flag goes up first because the nested event loop below still delivers events. Commands,
    // notices, timer ticks and offered URLs all test it and turn back.
    shuttingDown_ = true;
    refreshTimer_.stop();
    SettingsStore& settings = core_->Settings();
    if (window_) {
        list_->SaveLayout(settings, kDownloadsListLayout);
        log_->SaveLayout(settings, kDownloadsLogLayout);
        inner_->Store(settings);
        // The width is stored only while the tree is visible, so closing with a hidden tree keeps
        // the width stored earlier.
        if (tree_->isVisible())
            SaveWindowSize(*tree_, settings, kDownloadsGroupsPane);
    }
    if (!opened_)
        return;
    core_->PrepareShutdown();
    // Wait for the downloads to stop while the window keeps answering: a helper thread waits
    // for the workers' ends and then ends the loop (a quit posted before the loop runs is
    // handled when it does).
    if (!core_->Manager().AllWorkersEnded()) {
        QEventLoop loop;
        // The wait is bounded by kShutdownWaitMs, 60 seconds, so exec returns even if a worker
        // does not end by then. The thread uses loop by reference, hence the join before loop
        // leaves its scope.
        std::thread waiter([this, &loop] {
            (void)core_->Manager().WaitAllWorkersEnded(kShutdownWaitMs);
            QMetaObject::invokeMethod(
                &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
        });
        loop.exec();
        waiter.join();
    }
    const QString title = PlainText(core_->Language(), kCoreErrorTitleString);
    // The lists are saved only after the wait, so that what the workers changed while stopping
    // gets into the files. Each failure is shown, and the closing goes on.
    for (const std::string& failure : core_->Save())
        ShowMessage(DialogOwner(), MessageIcon::Error, title, Q(failure));
}

// Answers true when there is nothing to save: after a failed open, or once Shutdown has taken over
// the saving. A caller can therefore read false as a real failure, which has already been shown to
// the user.
bool DownloadsView::Save() {
    if (!opened_ || shuttingDown_)
        return true;
    SettingsStore& settings = core_->Settings();
    if (window_) {
        list_->SaveLayout(settings, kDownloadsListLayout);
        log_->SaveLayout(settings, kDownloadsLogLayout);
        inner_->Store(settings);
        if (tree_->isVisible())
            SaveWindowSize(*tree_, settings, kDownloadsGroupsPane);
    }
    const std::vector<std::string> failures = core_->Save();
    const QString title = PlainText(core_->Language(), kCoreErrorTitleString);
    for (const std::string& failure : failures)
        ShowMessage(DialogOwner(), MessageIcon::Error, title, Q(failure));
    return failures.empty();
}

// Gives the top-level window around the view, so a dialog is modal to the whole frame and not to a
// pane inside it. Before BuildWindow it is null.
QWidget* DownloadsView::DialogOwner() const {
    if (window_)
        return window_->window();
    return nullptr;
}

// ---- Groups tree -----------------------------------------------------------------------------

void DownloadsView::RebuildTree() {
    if (!tree_)
        return;
    const LanguageTable& language = core_->Language();
    // The items are about to be destroyed, so the selection is kept as kind and name;
    // SelectTreeItem looks for the matching new item at the end.
    const TreeItemKind keepKind = shownKind_;
    const std::string keepGroup = shownGroup_;
    // Clearing and filling can move the current item, and each such move would refill the whole
    // list through OnTreeSelection. With signals blocked, the one call in SelectTreeItem does it
    // once.
    const QSignalBlocker blocker(tree_);
    tree_->clear();
    QFont bold = tree_->font();
    bold.setBold(true);
    auto add = [&](QTreeWidgetItem* parent, const QString& text, TreeItemKind kind,
                   const std::string& group, TreeIcon icon, bool isBold) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
        item->setText(0, text);
        item->setIcon(0, DownloadsTreeIcon(icon));
        item->setData(0, kKindRole, static_cast<int>(kind));
        item->setData(0, kGroupRole, Q(group));
        if (isBold)
            item->setFont(0, bold);
        return item;
    };
    QTreeWidgetItem* groups = add(nullptr, PlainText(language, kGroupsItemString),
                                  TreeItemKind::GroupsRoot, {}, TreeIcon::Root, true);
    // The undeletable group is passed over here and added after the loop, so it stands last. It
    // shows a translated name but carries its fixed internal name as data, which keeps the filter
    // independent of the language.
    for (const DownloadGroup& group : core_->Groups().Groups())
        if (!group.Undeletable)
            add(groups, Q(group.Name), TreeItemKind::Group, group.Name, TreeIcon::Group, false);
    add(groups, PlainText(language, kUndeletableGroupDisplayString), TreeItemKind::OtherGroup,
        std::string(kUndeletableGroupName), TreeIcon::Group, true);
    QTreeWidgetItem* states = add(nullptr, PlainText(language, kStatesItemString),
                                  TreeItemKind::StatesRoot, {}, TreeIcon::Root, true);
    add(states, PlainText(language, kCompletedItemString), TreeItemKind::Completed, {},
        TreeIcon::Completed, false);
    add(states, PlainText(language, kRunningItemString), TreeItemKind::Running, {},
        TreeIcon::Running, false);
    add(states, PlainText(language, kStoppedItemString), TreeItemKind::Stopped, {},
        TreeIcon::Stopped, false);
    add(states, PlainText(language, kScheduledItemString), TreeItemKind::Scheduled, {},
        TreeIcon::Scheduled, false);
    tree_->expandAll();
    // A group that was deleted meanwhile is no longer found, and the selection falls back to the
    // groups' root. Either way OnTreeSelection runs and the list is refilled.
    if (!SelectTreeItem(keepKind, keepGroup))
        (void)SelectTreeItem(TreeItemKind::GroupsRoot);
    FitTreeWidth();
}

void DownloadsView::FitTreeWidth() {
    if (!tree_ || !outer_)
        return;
    // The names of the groups and states of the language shown stay whole: the tree is never
    // narrower than they need (up to a limit; a longer group name is cut and shows whole in its
    // tip).
    for (QTreeWidgetItemIterator it(tree_); *it; ++it)
        (*it)->setToolTip(0, (*it)->text(0));
    // What the item delegate asks for, indentation and pictures included.
    const int needed = static_cast<const QAbstractItemView*>(tree_)->sizeHintForColumn(0);
    // The cast above is needed because QTreeView redeclares sizeHintForColumn as protected; the
    // call is virtual, so the tree's own version still runs.
    constexpr int kMostTreeWidth = 320;
    const int frame = 2 * tree_->frameWidth() + 4;
    // With a hint of 180 and a frame of 1 pixel the minimum becomes 180 + 2 + 4 = 186; a hint of
    // 400 is held at 320. It is only a minimum, so the user can still drag the tree wider.
    tree_->setMinimumWidth(std::min(needed + frame, kMostTreeWidth));
}

// Takes the first item of the given kind. The name is compared only for ordinary groups, because
// every other kind stands in the tree just once. False means that no such item exists and the
// selection is unchanged.
bool DownloadsView::SelectTreeItem(TreeItemKind kind, const std::string& group) {
    if (!tree_)
        return false;
    QTreeWidgetItemIterator it(tree_);
    for (; *it; ++it) {
        QTreeWidgetItem* item = *it;
        if (static_cast<TreeItemKind>(item->data(0, kKindRole).toInt()) != kind)
            continue;
        if (kind == TreeItemKind::Group &&
            !GroupNamesEqual(ToStdString(item->data(0, kGroupRole).toString()), group))
            continue;
        // OnTreeSelection is called by hand in both branches: making the current item current
        // again emits nothing, and in the other branch the signal is blocked so the list is not
        // refilled twice.
        if (tree_->currentItem() == item) {
            OnTreeSelection();
        } else {
            const QSignalBlocker blocker(tree_);
            tree_->setCurrentItem(item);
            OnTreeSelection();
        }
        return true;
    }
    return false;
}

void DownloadsView::OnTreeSelection() {
    QTreeWidgetItem* item = tree_->currentItem();
    if (!item)
        return;
    // These two fields are the filter that Shows applies, so they must be set before Refill. With
    // no current item the old filter stays in force.
    shownKind_ = static_cast<TreeItemKind>(item->data(0, kKindRole).toInt());
    shownGroup_ = ToStdString(item->data(0, kGroupRole).toString());
    Refill();
}

QMenu* DownloadsView::CreateTreeMenu(QWidget* parent, QTreeWidgetItem* item) {
    const LanguageTable& language = core_->Language();
    // The kind comes from the item the caller passes, so a null item gives the menu for None even
    // while another item is still selected in the tree.
    const TreeItemKind kind =
        item ? static_cast<TreeItemKind>(item->data(0, kKindRole).toInt()) : TreeItemKind::None;
    MenuState state = GroupsMenuState(opened_ ? kind : TreeItemKind::None);
    auto* menu = new QMenu(parent);
    for (size_t i = 0; i < std::size(kGroupsMenuCommands); ++i) {
        // Commands and strings are parallel arrays: string i labels command i, so an entry added
        // to one needs its partner at the same index in the other.
        const int command = kGroupsMenuCommands[i];
        QAction* action = menu->addAction(UiText(language, kGroupsMenuStrings[i]));
        action->setData(command);
        action->setEnabled(state.IsEnabled(command) && opened_);
        // The action goes through OnCommand, which tests the state again; downloads may have
        // started or ended while the menu was open.
        connect(action, &QAction::triggered, this, [this, command] { (void)OnCommand(command); });
        if (command == kCmdGroupProperties)
            menu->setDefaultAction(action);
        if (command == kCmdGroupDelete || command == kCmdGroupDeleteSuccessful)
            menu->addSeparator();
    }
    return menu;
}

// ---- Rows ------------------------------------------------------------------------------------

bool DownloadsView::Shows(DownloadEntry& entry) const {
    // An entry that has left the manager's list is refused whatever the filter says, so a late
    // notice cannot bring its row back.
    if (!entry.IsListed())
        return false;
    Download& download = entry.GetDownload();
    EntryFilterFacts facts;
    facts.Group = entry.Group();
    facts.Running = download.IsWorkerActive();
    facts.Complete = IsCompleted(download);
    // The manager is asked about the schedule only while the Scheduled item is shown; for every
    // other item the fact is simply false and the query is spared.
    facts.Scheduled =
        shownKind_ == TreeItemKind::Scheduled && core_->Manager().IsDownloadScheduled(entry.Id());
    return ItemShowsEntry(shownKind_, shownGroup_, facts);
}

DownloadRowTexts DownloadsView::TextsOf(DownloadEntry& entry) const {
    return MakeRowTexts(TakeRowFacts(entry, core_->Manager().IsDownloadScheduled(entry.Id())),
                        &core_->Language());
}

void DownloadsView::Refill() {
    if (!list_)
        return;
    // rowIndex_ is keyed by plain pointers that the references in rows_ keep alive, so both are
    // emptied together. The selection goes with the model's rows, and ShowSelectedEntry then
    // brings the lower pane into line.
    rows_.clear();
    rowIndex_.clear();
    rowTexts_.clear();
    list_->Model().Clear();
    for (const EntryRef& entry : core_->Manager().Entries())
        if (Shows(*entry))
            AppendRow(entry);
    ShowSelectedEntry();
}

// An entry that already has a row is left alone, so a download reported both by the create dialog
// and by a notice still gets one row.
void DownloadsView::AddRow(const EntryRef& entry) {
    if (!entry || RowOf(entry.Get()) >= 0)
        return;
    AppendRow(entry);
}

void DownloadsView::AppendRow(const EntryRef& entry) {
    // The index is taken before the push: with three rows present the new one gets 3. Cache and
    // model then receive an empty row each, which the forced update fills.
    rowIndex_[entry.Get()] = RowCount();
    rows_.push_back(entry);
    rowTexts_.emplace_back();
    list_->Model().AppendRow({});
    UpdateRow(static_cast<int>(rows_.size()) - 1, true);
}

void DownloadsView::RemoveRow(int row) {
    if (row < 0 || row >= RowCount())
        return;
    // A reference of its own keeps the entry alive after its row is erased; the comparison with
    // logEntry_ at the end still needs it.
    const EntryRef entry = rows_[static_cast<size_t>(row)];
    rowIndex_.erase(entry.Get());
    rows_.erase(rows_.begin() + row);
    // Rows behind the gap move up by one and their index entries are rewritten. Removing row 2 of
    // 5 turns the old rows 3 and 4 into 2 and 3.
    for (size_t i = static_cast<size_t>(row); i < rows_.size(); ++i)
        rowIndex_[rows_[i].Get()] = static_cast<int>(i);
    rowTexts_.erase(rowTexts_.begin() + row);
    list_->Model().RemoveRow(row);
    if (entry == logEntry_)
        ShowSelectedEntry();
}

void DownloadsView::UpdateRow(int row, bool force) {
    if (row < 0 || row >= RowCount())
        return;
    DownloadRowTexts texts = TextsOf(*rows_[static_cast<size_t>(row)]);
    DownloadRowTexts& shown = rowTexts_[static_cast<size_t>(row)];
    // The new texts are compared with those last given to the model, so a row without changes
    // causes no repainting. force is for a new row, whose cached texts are still defaults that the
    // comparison must not trust.
    if (!force && texts == shown)
        return;
    ColouredRow coloured;
    for (const std::string& cell : texts.Cells)
        coloured.Cells.push_back(Q(cell));
    coloured.Image = static_cast<int>(texts.Image);
    list_->Model().SetRow(row, std::move(coloured));
    shown = std::move(texts);
}

void DownloadsView::RetestEntry(const EntryRef& entry) {
    if (!entry || !list_)
        return;
    const int row = RowOf(entry.Get());
    // Old row and filter result together decide: the entry appears, disappears, or stays and gets
    // new texts. Call this after any change that can carry an entry across the filter, such as a
    // start while Stopped is shown.
    const bool shows = Shows(*entry);
    if (row < 0 && shows)
        AddRow(entry);
    else if (row >= 0 && !shows)
        RemoveRow(row);
    else if (row >= 0)
        UpdateRow(row);
}

EntryRef DownloadsView::RowEntry(int row) const {
    if (row < 0 || row >= RowCount())
        return {};
    return rows_[static_cast<size_t>(row)];
}

int DownloadsView::RowOf(const DownloadEntry* entry) const {
    const auto found = rowIndex_.find(entry);
    return found == rowIndex_.end() ? -1 : found->second;
}

std::vector<std::string> DownloadsView::RowCells(int row) const {
    std::vector<std::string> cells;
    if (row < 0 || row >= RowCount())
        return cells;
    // The cells are read back from the model and not from rowTexts_, so the answer is what the
    // list really displays.
    const ColouredListModel& model = list_->Model();
    for (int c = 0; c < kRowColumnCount; ++c)
        cells.push_back(ToStdString(model.data(model.index(row, c), Qt::DisplayRole).toString()));
    return cells;
}

int DownloadsView::RowImageOf(int row) const {
    if (row < 0 || row >= RowCount())
        return -1;
    return list_->Model().Row(row).Image;
}

void DownloadsView::SelectRows(const std::vector<int>& rows) {
    // All ranges are gathered and applied in one step, so the selection changes once and not row
    // by row. Rows out of range are left out. NoUpdate then moves the current index without
    // touching that selection.
    QItemSelection selection;
    const ColouredListModel& model = list_->Model();
    for (int row : rows)
        if (row >= 0 && row < RowCount())
            selection.select(model.index(row, 0), model.index(row, kRowColumnCount - 1));
    list_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (!rows.empty() && rows.front() >= 0 && rows.front() < RowCount())
        list_->selectionModel()->setCurrentIndex(model.index(rows.front(), 0),
                                                 QItemSelectionModel::NoUpdate);
}

std::vector<EntryRef> DownloadsView::SelectedEntries() const {
    std::vector<EntryRef> entries;
    if (!list_)
        return entries;
    std::vector<int> rows;
    // Qt promises no order for selectedRows, so the numbers are sorted and the entries come out
    // from top to bottom, the order in which they are then started or deleted. The result holds
    // references, so it outlives rows that vanish while a dialog is open.
    for (const QModelIndex& index : list_->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    for (int row : rows)
        if (row >= 0 && row < RowCount())
            entries.push_back(rows_[static_cast<size_t>(row)]);
    return entries;
}

std::vector<EntryRef> DownloadsView::ShownEntries() const {
    // The copy is what lets callers loop over the entries while RetestEntry or RemoveRow changes
    // rows_.
    return rows_;
}

QMenu* DownloadsView::CreateListMenu(QWidget* parent) {
    const LanguageTable& language = core_->Language();
    const MenuState state = ListMenuState();
    auto* menu = new QMenu(parent);
    for (size_t i = 0; i < std::size(kDownloadsMenuCommands); ++i) {
        const int command = kDownloadsMenuCommands[i];
        // Qt shows the part behind a tab in the shortcut column but binds no key to it. The keys
        // themselves are caught by ListKeys, so the two must be changed together.
        QString text = UiText(language, kDownloadsMenuStrings[i]);
        if (command == kCmdDownloadsCreate)
            text += QStringLiteral("\tInsert");
        else if (command == kCmdDownloadsDelete)
            text += QStringLiteral("\tDel");
        else if (command == kCmdDownloadsProperties)
            text += QStringLiteral("\tEnter");
        QAction* action = menu->addAction(text);
        action->setData(command);
        action->setEnabled(state.IsEnabled(command));
        if (command == kCmdDownloadsStartAutomatically) {
            action->setCheckable(true);
            action->setChecked(state.IsChecked(command));
        }
        if (command == kCmdDownloadsProperties)
            menu->setDefaultAction(action);
        connect(action, &QAction::triggered, this, [this, command] { (void)OnCommand(command); });
        if (command == kCmdDownloadsSchedule || command == kCmdDownloadsDelete ||
            command == kCmdDownloadsStartAutomatically)
            menu->addSeparator();
    }
    return menu;
}

// ---- Lower pane ------------------------------------------------------------------------------

void DownloadsView::ShowSelectedEntry() {
    if (!list_)
        return;
    EntryRef entry;
    // The current row counts only if it is selected too, because a Ctrl+click can leave the
    // current index on a row it has just deselected. With rows 1, 4 and 6 selected and 4 then
    // deselected, the entry of row 1 is shown.
    const QModelIndex current = list_->selectionModel()->currentIndex();
    const std::vector<EntryRef> selected = SelectedEntries();
    if (current.isValid() && current.row() < RowCount() &&
        list_->selectionModel()->isRowSelected(current.row(), QModelIndex()))
        entry = rows_[static_cast<size_t>(current.row())];
    else if (!selected.empty())
        entry = selected.front();
    // For the same entry nothing is reloaded, so the log keeps its place; new lines reach it
    // through AppendLog.
    if (entry == logEntry_)
        return;
    logEntry_ = entry;
    if (entry) {
        ShowLog(*entry);
    } else {
        log_->Clear();
        logLinesShown_ = 0;
    }
    UpdateMap();
}

void DownloadsView::ShowLog(DownloadEntry& entry) {
    log_->Clear();
    const std::vector<LogRecord> records = entry.Log();
    for (const LogRecord& record : records)
        log_->AddLogRow(
            {record.Text, record.Background, record.TextColour, record.Time, record.Image});
    logLinesShown_ = records.size();
}

void DownloadsView::AppendLog(DownloadEntry& entry, size_t lines) {
    const std::vector<LogRecord> records = entry.Log();
    // The last records are the new ones: with 10 in the log and 3 to add, indexes 7 to 9. The log
    // may have been cleared since the lines were counted, and without the limit the unsigned
    // subtraction below would wrap around.
    lines = std::min(lines, records.size());
    for (size_t i = records.size() - lines; i < records.size(); ++i) {
        const LogRecord& record = records[i];
        log_->AddLogRow(
            {record.Text, record.Background, record.TextColour, record.Time, record.Image});
    }
    logLinesShown_ += lines;
}

void DownloadsView::UpdateMap() {
    if (!map_)
        return;
    if (!logEntry_) {
        map_->Clear();
        return;
    }
    std::vector<SectionRecord> sections = logEntry_->GetDownload().GetDownloader().Sections();
    // The total is worked out before the sections are moved into the map. Where no total can be
    // given, the map is told kUnknownSize.
    const std::optional<uint64_t> total = SectionsTotalSize(sections);
    map_->SetSections(total ? static_cast<int64_t>(*total) : kUnknownSize, std::move(sections));
}

// ---- Notices and the timer -------------------------------------------------------------------

void DownloadsView::OnNotice(const EntryRef& entry, ManagerEvent event) {
    if (!entry || event == ManagerEvent::NothingRunning)
        return;
    {
        std::lock_guard lock(noticeMutex_);
        // Notices are merged per entry: several changes and five log lines of one download become
        // a single record with Changed set and LogLines at 5. The reference stored in it keeps the
        // map's key pointer valid.
        PendingNotice& pending = notices_[entry.Get()];
        pending.Entry = entry;
        switch (event) {
        case ManagerEvent::EntryChanged:
            pending.Changed = true;
            break;
        case ManagerEvent::LogAppended:
            ++pending.LogLines;
            break;
        case ManagerEvent::AutoDeleting:
            pending.Removing = true;
            break;
        case ManagerEvent::FileNameChanged:
            pending.FileName = true;
            pending.Changed = true;
            break;
        case ManagerEvent::NothingRunning:
            break;
        }
        // One posted call serves every notice until ApplyNotices lowers the flag. Flag and map
        // change under the same lock; otherwise a notice could be queued just as the pass ends and
        // wait there with no call to come.
        if (noticePosted_)
            return;
        noticePosted_ = true;
    }
    // A burst of notices becomes one pass on the UI thread.
    QMetaObject::invokeMethod(
        this, [this] { ApplyNotices(); }, Qt::QueuedConnection);
}

void DownloadsView::ApplyNotices() {
    // Swapping keeps the lock short. Notices that arrive during the work land in the emptied map
    // and, with the flag down again, post a call of their own.
    std::map<DownloadEntry*, PendingNotice> notices;
    {
        std::lock_guard lock(noticeMutex_);
        notices.swap(notices_);
        noticePosted_ = false;
    }
    if (shuttingDown_ || !list_)
        return;
    for (auto& [key, pending] : notices) {
        const EntryRef& entry = pending.Entry;
        // A removal overrides whatever else was noted. The watch and the error texts are keyed by
        // address, which a later entry could get again, so both must forget this one. RowOf gives
        // -1 for an entry the filter hides, and RemoveRow ignores that.
        if (pending.Removing) {
            finishes_.Forget(entry.Get());
            lastErrors_.erase(entry.Get());
            RemoveRow(RowOf(entry.Get()));
            continue;
        }
        // Errors are read before WatchFinish runs, so a failure notified in this same pass can
        // already name its reason.
        if (pending.LogLines > 0)
            NoteLoggedErrors(*entry, pending.LogLines);
        if (pending.Changed) {
            RetestEntry(entry);
            WatchFinish(entry);
        }
        if (entry == logEntry_) {
            if (pending.LogLines > 0)
                AppendLog(*entry, pending.LogLines);
            UpdateMap();
        }
    }
}

void DownloadsView::Refresh() {
    if (shuttingDown_ || !list_)
        return;
    QElapsedTimer timer;
    timer.start();
    if (options_.Frame) {
        // The summary covers the running downloads of the whole list, not just those the tree item
        // lets through.
        int running = 0;
        uint64_t speed = 0;
        for (const EntryRef& entry : core_->Manager().Entries()) {
            Download& download = entry->GetDownload();
            if (!download.IsWorkerActive())
                continue;
            ++running;
            speed += download.GetDownloader().CurrentSpeed();
        }
        options_.Frame->SetTransferSummary(running, speed);
    }
    for (int row = 0; row < RowCount();) {
        DownloadEntry& entry = *rows_[static_cast<size_t>(row)];
        const RowImage image = rowTexts_[static_cast<size_t>(row)].Image;
        // A row whose picture still says transferring or connecting counts as active although its
        // worker has ended; it gets one more update and then shows its final state.
        const bool active = entry.GetDownload().IsWorkerActive() ||
                            image == RowImage::Transferring || image == RowImage::Connecting;
        // Only the state items can lose a download through its progress, so a row under a group
        // needs no new test of the filter here.
        if (active && IsStateItem(shownKind_) && !Shows(entry)) {
            RemoveRow(row);
            continue;
        }
        if (active) {
            UpdateRow(row);
            // A worker that ended between two notices is seen here at the latest.
            WatchFinish(rows_[static_cast<size_t>(row)]);
        }
        // The counter moves on only when the row stayed. After a removal the next entry has slid
        // to the same index and would be skipped.
        ++row;
    }
    UpdateMap();
    // Nanoseconds become microseconds: a pass of 2,500,000 ns is kept as 2500.
    lastRefreshUs_ = timer.nsecsElapsed() / 1000;
}

// ---- Commands --------------------------------------------------------------------------------

bool DownloadsView::CreateDownload(const std::string& url, bool fromMonitor) {
    return CreateDownload(url, fromMonitor, CatchContext{});
}

// Runs one create dialog from start to end. The model is filled from URL and clipboard, the dialog
// edits it, and only after OK and the question about a duplicate does AddTo turn it into entries.
// False covers a cancel as well as a refusal.
bool DownloadsView::CreateDownload(const std::string& url, bool fromMonitor,
                                   const CatchContext& context) {
    if (!opened_ || shuttingDown_)
        return false;
    DownloadsCore& core = *core_;
    const NewDownloadServices services = NewDownloadServicesOf(core);
    std::string clipboard;
    if (QClipboard* board = QGuiApplication::clipboard())
        clipboard = ToStdString(board->text());
    CreateDownloadModel model(services, url, fromMonitor, clipboard, LocalNow());
    CreateDownloadDialog dialog(model, core.Groups(), core.Language(), core.Settings(),
                                core.Histories().FolderHistory, DialogOwner());
    if (scheduleEditor_)
        dialog.SetScheduleEditor(scheduleEditor_);
    // A caught URL can arrive while the user works in another window, so the dialog is shown and
    // brought to the front before the modal run.
    if (fromMonitor) {
        dialog.show();
        dialog.raise();
        dialog.activateWindow();
    }
    // The count covers exactly the modal run. While it is above zero, offered URLs stay in the
    // queue and dialogs do not stack up; it must be down again before PostNextOfferedUrl at the
    // end, which would otherwise turn back.
    ++createDialogsOpen_;
    bool accepted = RunModal(dialog) == QDialog::Accepted;
    --createDialogsOpen_;
    if (accepted && (!context.Referrer.empty() || !context.Cookies.empty())) {
        // What the browser would have sent with a caught URL goes with this download: the page
        // that linked to it and the cookies of a login (never stored, and only for the host
        // they came for: the URL may have been edited in the dialog).
        Download& download = model.TemplateDownload();
        ConnectionParams params = download.GetConnectionParams();
        Url caught;
        // Host and protocol of the caught URL must both match what the dialog left. If the user
        // changes the host, or switches from HTTPS to HTTP, neither referrer nor cookies are
        // attached.
        if (caught.Parse(url) == InternetResult::Ok && caught.HostName() == params.HostName &&
            ProtocolFromScheme(static_cast<int>(caught.Scheme())) == params.Protocol) {
            // Without a caught referrer the value already in the parameters is kept, for instance
            // one typed in the dialog.
            if (!context.Referrer.empty())
                params.Referer = context.Referrer;
            params.BrowserCookies = context.Cookies;
            download.SetConnectionParams(params);
        }
    }
    // The short circuit means the question is put only after OK. A No turns the result into false,
    // and nothing is added.
    accepted = accepted && ConfirmAddAgain(model.UrlText());
    if (accepted) {
        const std::vector<uint32_t> ids = model.AddTo(core.Manager());
        // Under a group the new entries that pass the filter are appended and the other rows keep
        // their selection. For the remaining items the list is simply built anew.
        if (shownKind_ == TreeItemKind::Group || shownKind_ == TreeItemKind::OtherGroup) {
            for (uint32_t id : ids)
                if (EntryRef entry = core.Manager().FindDownload(id); entry && Shows(*entry))
                    AddRow(entry);
        } else {
            Refill();
        }
    }
    // This stands outside the accepted branch because a group can be made from within the dialog
    // and then remain although the download itself was cancelled.
    if (model.GroupCreated())
        RebuildTree();
    // URLs offered meanwhile waited for this dialog.
    PostNextOfferedUrl();
    return accepted;
}

bool DownloadsView::CreateDownloads(const std::string& baseUrl,
                                    const std::vector<SelectionNode>& tree) {
    if (!opened_ || shuttingDown_)
        return false;
    DownloadsCore& core = *core_;
    const NewDownloadServices services = NewDownloadServicesOf(core);
    CreateDownloadsModel model(services, baseUrl, tree, LocalNow());
    CreateDownloadsDialog dialog(model, core.Groups(), core.Language(),
                                 core.Histories().FolderHistory, DialogOwner());
    const bool accepted = RunModal(dialog) == QDialog::Accepted;
    // AddTo answers with the ids it made; when that list is empty nothing has changed and the
    // refill is spared.
    if (accepted && !model.AddTo(core.Manager()).empty())
        Refill();
    if (model.GroupCreated())
        RebuildTree();
    return accepted;
}

bool DownloadsView::ConfirmAddAgain(const std::string& url) {
    bool listed = false;
    // The comparison is an exact one of text, so two spellings of one address, such as with and
    // without a final slash, count as different and raise no question.
    for (const EntryRef& entry : core_->Manager().Entries())
        listed = listed || entry->GetDownload().DisplayUrl() == url;
    if (!listed)
        return true;
    const std::string question = FormatString(
        core_->Language().Named("desk.add.again",
                                "This address is already in the list: \"%s\". Add it again?"),
        {url});
    return AskYesNo(question);
}

bool DownloadsView::AddUrls(const std::vector<std::string>& urls) {
    if (urls.empty() || !opened_ || shuttingDown_)
        return false;
    // A single URL gets the full dialog with its question about duplicates; two or more share one
    // list dialog.
    if (urls.size() == 1)
        return CreateDownload(urls.front(), false);
    return CreateDownloadsFor(urls);
}

bool DownloadsView::PasteUrls() {
    const QClipboard* board = QGuiApplication::clipboard();
    if (!board)
        return false;
    return AddUrls(UrlsInText(ToStdString(board->text())));
}

bool DownloadsView::CreateDownloadsFor(const std::vector<std::string>& urls) {
    DownloadsCore& core = *core_;
    const NewDownloadServices services = NewDownloadServicesOf(core);
    CreateDownloadsModel model(services, urls, LocalNow());
    CreateDownloadsDialog dialog(model, core.Groups(), core.Language(),
                                 core.Histories().FolderHistory, DialogOwner());
    ++createDialogsOpen_;
    const bool accepted = RunModal(dialog) == QDialog::Accepted;
    --createDialogsOpen_;
    if (accepted && !model.AddTo(core.Manager()).empty())
        Refill();
    if (model.GroupCreated())
        RebuildTree();
    PostNextOfferedUrl();
    return accepted;
}

void DownloadsView::WatchFinish(const EntryRef& entry) {
    if (!options_.Frame)
        return;
    if (!entry->IsListed())
        return;
    Download& download = entry->GetDownload();
    const FinishFacts facts{download.IsComplete(), download.IsWorkerActive()};
    // Both ApplyNotices and Refresh come here, often for the same end of a worker. finishes_
    // remembers what it saw of each entry, and the user is told only when it hands out a notice.
    const std::optional<FinishNotice> notice = finishes_.Observe(entry.Get(), facts);
    if (!notice)
        return;
    const LanguageTable& language = core_->Language();
    // The notice names the file without its folder, or the URL while no file name is known.
    std::string name = NamePart(download.GetOptions().FileName);
    if (name.empty())
        name = download.DisplayUrl();
    switch (*notice) {
    case FinishNotice::Completed:
        lastErrors_.erase(entry.Get());
        options_.Frame->NotifyUser(Q(language.Named("desk.notice.complete", "Download complete")),
                                   Q(name));
        return;
    case FinishNotice::Failed: {
        // Looking up an entry without a logged error gives an empty text, and the notice then
        // shows the name alone; otherwise the reason follows on a second line.
        const std::string reason = lastErrors_[entry.Get()];
        options_.Frame->NotifyUser(Q(language.Named("desk.notice.failed", "Download failed")),
                                   Q(reason.empty() ? name : name + "\n" + reason));
        return;
    }
    }
}

void DownloadsView::NoteLoggedErrors(DownloadEntry& entry, size_t newLines) {
    // Errors are recognised by the picture of the Error style. It is static, so the style is
    // looked up at the first call only.
    static const uint32_t errorImage =
        LogStyleFor(static_cast<uint32_t>(LogType::Error)).value_or(LogStyle{}).Image;
    const std::vector<LogRecord> log = entry.Log();
    // Only the newest lines are searched: with 12 records and 2 new ones it begins at 10. If the
    // log was cleared meanwhile and holds fewer than were announced, it begins at 0.
    const size_t first = log.size() > newLines ? log.size() - newLines : 0;
    for (size_t i = first; i < log.size(); ++i) {
        if (log[i].Image != errorImage)
            continue;
        finishes_.NoteError(&entry);
        // The first error of a run says why (the lines after it are the consequences).
        std::string& reason = lastErrors_[&entry];
        if (reason.empty())
            reason = log[i].Text;
    }
}

// To be called before a start the user asks for. Since only the first error of a run is kept, a
// text left from the last run would hide the reason of the new one.
void DownloadsView::RearmFinishes(const std::vector<EntryRef>& entries) {
    for (const EntryRef& entry : entries) {
        finishes_.Rearm(entry.Get());
        lastErrors_.erase(entry.Get());
    }
}

void DownloadsView::OnOfferedUrls(const QStringList& urls) {
    // URLs from the frame come without a page or login behind them, so their context is empty and
    // CreateDownload attaches nothing.
    for (const QString& url : urls)
        offeredUrls_.push_back({ToStdString(url), {}});
    PostNextOfferedUrl();
}

void DownloadsView::OfferUrl(const std::string& url, const CatchContext& context) {
    offeredUrls_.push_back({url, context});
    PostNextOfferedUrl();
}

void DownloadsView::PostNextOfferedUrl() {
    // Nothing is posted while a call is already on its way or a create dialog is open. In the
    // second case the dialog's own method calls here again when it ends, so the queue does not
    // stall.
    if (offeredUrls_.empty() || offerPosted_ || createDialogsOpen_ > 0)
        return;
    // Each dialog runs from the event loop of its own, after whatever was posted before it (the
    // instance message that offered the URLs has been answered, a close that cancelled the last
    // dialog has run).
    offerPosted_ = true;
    QMetaObject::invokeMethod(
        this, [this] { OfferNextUrl(); }, Qt::QueuedConnection);
}

void DownloadsView::OfferNextUrl() {
    // The flag is lowered first, so that the call at the end of CreateDownload can post the next
    // URL. Three waiting URLs thus give three dialogs, one after the other.
    offerPosted_ = false;
    if (!opened_ || shuttingDown_) {
        offeredUrls_.clear();
        return;
    }
    if (offeredUrls_.empty() || createDialogsOpen_ > 0)
        return;
    // The URL leaves the queue before its dialog runs. That dialog's event loop can add more URLs,
    // and this one must not be offered a second time.
    const OfferedUrl offered = std::move(offeredUrls_.front());
    offeredUrls_.pop_front();
    (void)CreateDownload(offered.Url, true, offered.Context);
}

void DownloadsView::StartSelected() {
    // The selection is copied once, because RetestEntry can remove rows, as with a start under
    // Stopped, and the selection would shrink during the loop.
    const std::vector<EntryRef> selected = SelectedEntries();
    RearmFinishes(selected);
    core_->Manager().StartDownloads(selected);
    for (const EntryRef& entry : selected)
        RetestEntry(entry);
}

void DownloadsView::StopSelected() {
    const std::vector<EntryRef> selected = SelectedEntries();
    for (const EntryRef& entry : selected)
        finishes_.NoteUserStop(entry.Get());
    core_->Manager().StopDownloads(selected, true);
    for (const EntryRef& entry : selected)
        RetestEntry(entry);
}

bool DownloadsView::AskYesNo(const std::string& question) {
    const LanguageTable& language = core_->Language();
    return ShowMessage(DialogOwner(), MessageIcon::Question,
                       PlainText(language, kConfirmationTitleString), Q(question),
                       QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

size_t DownloadsView::RemoveAndDropRows(const std::vector<EntryRef>& entries) {
    // The manager answers how many entries it dealt with, counted from the front, since a
    // cancelled question ends the run early. Of five entries with three dealt with, the first
    // three lose their rows and the other two stay.
    const size_t dealt = core_->Manager().RemoveEntries(entries);
    for (size_t i = 0; i < dealt && i < entries.size(); ++i)
        RemoveRow(RowOf(entries[i].Get()));
    return dealt;
}

void DownloadsView::DeleteSelected() {
    const std::vector<EntryRef> selected = SelectedEntries();
    if (selected.empty())
        return;
    if (!AskYesNo(core_->Language().Text(kDeleteQuestionString)))
        return;
    (void)RemoveAndDropRows(selected);
}

void DownloadsView::ToggleStartAutomatically() {
    const std::vector<EntryRef> selected = SelectedEntries();
    // A mixed selection is made uniform first: if one of three lacks the flag, all three get it,
    // and only when all have it is it cleared.
    const bool allSet = std::all_of(selected.begin(), selected.end(),
                                    [](const EntryRef& e) { return e->StartFlag() != 0; });
    for (const EntryRef& entry : selected) {
        entry->SetStartFlag(allSet ? 0 : 1);
        RetestEntry(entry);
    }
    // The start flags bear on what may start, so a pass is made at once and does not wait for the
    // next beat.
    core_->Manager().SchedulingPass();
}

void DownloadsView::ShowProperties() {
    const std::vector<EntryRef> selected = SelectedEntries();
    if (selected.empty())
        return;
    // The targets stand in the same order as selected, and the edits come back by the same index.
    // Sorting or filtering one of the two would write an edit to the wrong download.
    std::vector<PropertyTarget> targets;
    targets.reserve(selected.size());
    for (const EntryRef& entry : selected)
        targets.push_back(TargetOfEntry(*entry));
    std::vector<std::string> groupNames;
    for (const DownloadGroup& group : core_->Groups().Groups())
        groupNames.push_back(group.Name);
    CDownloadPropertiesSheet sheet(kPropertiesTitleString, core_->Language(), DialogOwner());
    sheet.Init(std::move(targets), true, std::move(groupNames));
    if (RunModal(sheet) != QDialog::Accepted)
        return;
    const PropertiesApplyResult& result = sheet.Result();
    const QString title = PlainText(core_->Language(), kPropertyReportTitle);
    // Each download is committed on its own and its reports are shown as they come, so trouble
    // with one does not keep the others from their edits.
    for (size_t i = 0; i < selected.size() && i < result.Edits.size(); ++i)
        for (const std::string& report :
             CommitEntryEdits(*selected[i], result.Edits[i], core_->Settings(), core_->Language()))
            ShowMessage(DialogOwner(), MessageIcon::Error, title, Q(report));
    core_->Manager().SchedulingPass();
    // New own limits take their share of the mode's limit again.
    core_->Manager().DistributeSpeed();
    for (const EntryRef& entry : selected)
        RetestEntry(entry);
}

void DownloadsView::LaunchFile() {
    for (const EntryRef& entry : SelectedEntries())
        if (IsCompleted(entry->GetDownload()))
            (void)ShellOpen(Q(entry->GetDownload().GetOptions().FileName));
}

void DownloadsView::OpenFolder() {
    std::set<std::string> folders;
    for (const EntryRef& entry : SelectedEntries()) {
        const std::string folder = FolderPart(entry->GetDownload().GetOptions().FileName);
        // insert tells whether the folder is new to the set, so ten downloads in one folder open
        // one window. A file name without a folder part is passed over.
        if (!folder.empty() && folders.insert(folder).second)
            (void)ShellExplore(Q(folder));
    }
}

void DownloadsView::CreateGroup() {
    GroupDialog dialog(core_->Groups(), core_->Language(), core_->Histories().FolderHistory,
                       std::nullopt, DialogOwner());
    if (RunModal(dialog) == QDialog::Accepted)
        RebuildTree();
}

void DownloadsView::EditGroup() {
    // A negative index means there is no group of that name, and no dialog is opened.
    const int index = core_->Groups().FindByName(shownGroup_);
    if (index < 0)
        return;
    GroupDialog dialog(core_->Groups(), core_->Language(), core_->Histories().FolderHistory,
                       static_cast<size_t>(index), DialogOwner());
    if (RunModal(dialog) != QDialog::Accepted || !dialog.StoredGroup())
        return;
    // The tree item follows a renamed group.
    if (shownKind_ == TreeItemKind::Group)
        shownGroup_ = dialog.StoredGroup()->Name;
    // The new name had to be set before this, because RebuildTree looks for shownGroup_; with the
    // old one it would find nothing and fall back to the root.
    RebuildTree();
}

void DownloadsView::DeleteGroup() {
    if (shownKind_ != TreeItemKind::Group)
        return;
    const LanguageTable& language = core_->Language();
    if (!AskYesNo(language.Text(kDeleteQuestionString) + "\n" +
                  language.Text(kDeleteGroupQuestionString)))
        return;
    const std::string group = shownGroup_;
    (void)RemoveAndDropRows(ShownEntries());
    // The manager's list is searched and not the rows, so a download left in the group keeps the
    // group alive even if it has no row.
    for (const EntryRef& entry : core_->Manager().Entries())
        if (GroupNamesEqual(entry->Group(), group))
            return; // a download of the group stayed (its question was cancelled)
    (void)core_->Groups().Delete(group);
    // The shown item is reset before the rebuild, as its group no longer exists; the groups' root
    // is then selected and the list refilled.
    shownKind_ = TreeItemKind::GroupsRoot;
    shownGroup_.clear();
    RebuildTree();
}

void DownloadsView::StartShown() {
    // Each call of ShownEntries is a fresh copy. The manager's notices are only queued in between,
    // so rearm, start and the first look of the loop see the same downloads.
    RearmFinishes(ShownEntries());
    core_->Manager().StartDownloads(ShownEntries());
    for (const EntryRef& entry : ShownEntries())
        RetestEntry(entry);
}

void DownloadsView::StopShown() {
    for (const EntryRef& entry : ShownEntries())
        finishes_.NoteUserStop(entry.Get());
    core_->Manager().StopDownloads(ShownEntries(), true);
    for (const EntryRef& entry : ShownEntries())
        RetestEntry(entry);
}

void DownloadsView::DeleteShown() {
    const std::vector<EntryRef> shown = ShownEntries();
    if (shown.empty())
        return;
    if (!AskYesNo(core_->Language().Text(kDeleteQuestionString)))
        return;
    (void)RemoveAndDropRows(shown);
}

void DownloadsView::DeleteShownSuccessful() {
    // The finished ones are gathered first and removed in one call. Unlike DeleteShown, this puts
    // no question of its own before it hands them to the manager.
    std::vector<EntryRef> complete;
    for (const EntryRef& entry : ShownEntries())
        if (IsCompleted(entry->GetDownload()))
            complete.push_back(entry);
    (void)RemoveAndDropRows(complete);
}

void DownloadsView::OpenGroupFolder() {
    // The folder is read from the group list at this moment, so a folder just changed in the group
    // dialog is the one that opens.
    const int index = core_->Groups().FindByName(shownGroup_);
    if (index < 0)
        return;
    if (const std::optional<DownloadGroup> group = core_->Groups().Get(static_cast<size_t>(index)))
        (void)ShellExplore(Q(group->Folder));
}

void DownloadsView::EditDefaults() {
    (void)EditDownloadDefaults(DialogOwner(), core_->Settings(), core_->Language());
}

} // namespace torvik

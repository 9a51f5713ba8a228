/*
 * Creates the main window's views and connects them. The Downloads view comes first because the
 * others depend on it: the Scheduler view takes the view itself, the explorer its site list and
 * download calls, and the Sites view its sites and groups. The order in the vector must match the
 * view indexes declared in the header.
 */
#include "ui/ViewTable.h"

#include "app/Application.h"
#include "ui/CommandIds.h"
#include "ui/DownloadsView.h"
#include "ui/ExplorerView.h"
#include "ui/SchedulerView.h"
#include "ui/SitesView.h"

namespace torvik {

std::vector<std::unique_ptr<ViewPane>> CreateViews(const ViewContext& context) {
    return CreateViewsWith(context, {});
}

std::vector<std::unique_ptr<ViewPane>>
CreateViewsWith(const ViewContext& context,
                const std::function<void(SchedulerViewOptions&)>& adjustScheduler) {
    const LanguageTable& language = context.App.Language();
    SettingsStore& settings = context.App.Settings();
    std::vector<std::unique_ptr<ViewPane>> views;
    std::unique_ptr<DownloadsView> downloads = DownloadsView::Create(context);
    // Moving the unique_ptr into the vector changes the owner, not the object's address, so this
    // pointer and the core reference below stay usable.
    DownloadsView* downloadsView = downloads.get();
    DownloadsCore& core = downloads->Core();
    views.push_back(std::move(downloads));
    // The Scheduler view works on the Downloads view's manager; the views go in reverse order,
    // so it is destroyed first.
    views.push_back(SchedulerView::Create(context, *downloadsView, adjustScheduler));
    ExplorerView::Options explorer;
    explorer.Settings = &settings;
    explorer.Language = &language;
    explorer.Addresses = &context.App.Histories().ExplorerAddressHistory;
    explorer.Sites = &core.Sites();
    explorer.Frame = &context.Frame;
    // The callbacks hold a plain pointer, so the Downloads view must outlive the explorer. A
    // std::vector's destructor promises no order, so whoever owns the views has to destroy them
    // from the back.
    explorer.CreateDownload = [downloadsView](const std::string& url) {
        return downloadsView->CreateDownload(url, false);
    };
    explorer.CreateDownloads = [downloadsView](const std::string& base,
                                               const std::vector<SelectionNode>& tree) {
        static_cast<void>(downloadsView->CreateDownloads(base, tree));
    };
    views.push_back(std::make_unique<ExplorerView>(std::move(explorer)));
    SitesView::Options sites;
    sites.Sites = &core.Sites();
    sites.Groups = &core.Groups();
    sites.Settings = &settings;
    sites.Language = &language;
    // The same history object as the explorer's, not a second one.
    sites.Addresses = &context.App.Histories().ExplorerAddressHistory;
    sites.FolderHistory = &context.App.Histories().FolderHistory;
    sites.Frame = &context.Frame;
    sites.Loaded = core.SitesLoaded();
    views.push_back(std::make_unique<SitesView>(std::move(sites)));
    return views;
}

} // namespace torvik

#include "ui/ViewTable.h"

#include "app/Application.h"
#include "ui/CommandIds.h"
#include "ui/DownloadsView.h"
#include "ui/ExplorerView.h"
#include "ui/PlaceholderView.h"
#include "ui/SitesView.h"

namespace torvik {

std::vector<std::unique_ptr<ViewPane>> CreateViews(const ViewContext& context) {
    const LanguageTable& language = context.App.Language();
    SettingsStore& settings = context.App.Settings();
    // The views that are not built yet stand in with their names, buttons and menu items.
    std::vector<PlaceholderViewInfo> infos = {
        {40,
         40,
         "view-scheduler",
         {{kCmdViewCreate, 48, "create"}, {kCmdViewProperties, 49, "properties"}},
         {{57, "SchedulerLog"}}},
    };
    std::vector<std::unique_ptr<ViewPane>> views;
    auto downloads = DownloadsView::Create(context);
    DownloadsCore& core = downloads->Core();
    views.push_back(std::move(downloads));
    for (PlaceholderViewInfo& info : infos)
        views.push_back(std::make_unique<PlaceholderView>(std::move(info), language, settings));
    ExplorerView::Options explorer;
    explorer.Settings = &settings;
    explorer.Language = &language;
    explorer.Addresses = &context.App.Histories().ExplorerAddressHistory;
    explorer.Sites = &core.Sites();
    explorer.Frame = &context.Frame;
    DownloadsView* downloadsView = static_cast<DownloadsView*>(views.front().get());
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
    sites.Addresses = &context.App.Histories().ExplorerAddressHistory;
    sites.FolderHistory = &context.App.Histories().FolderHistory;
    sites.Frame = &context.Frame;
    sites.Loaded = core.SitesLoaded();
    views.push_back(std::make_unique<SitesView>(std::move(sites)));
    return views;
}

} // namespace torvik

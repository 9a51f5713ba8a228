#include "ui/ViewTable.h"

#include "app/Application.h"
#include "ui/CommandIds.h"
#include "ui/DownloadsView.h"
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
        {41,
         42,
         "view-explorer",
         {{kCmdViewDownload, 50, "download"},
          {kCmdViewStop, 51, "stop"},
          {kCmdViewProperties, 52, "refresh"}},
         {{58, "HFELog"}}},
    };
    std::vector<std::unique_ptr<ViewPane>> views;
    auto downloads = DownloadsView::Create(context);
    DownloadsCore& core = downloads->Core();
    views.push_back(std::move(downloads));
    for (PlaceholderViewInfo& info : infos)
        views.push_back(std::make_unique<PlaceholderView>(std::move(info), language, settings));
    SitesView::Options sites;
    sites.Sites = &core.Sites();
    sites.Groups = &core.Groups();
    sites.Settings = &settings;
    sites.Language = &language;
    sites.Addresses = &context.App.Histories().ExplorerAddressHistory;
    sites.Frame = &context.Frame;
    sites.Loaded = core.SitesLoaded();
    views.push_back(std::make_unique<SitesView>(std::move(sites)));
    return views;
}

} // namespace torvik

#include "ui/ViewTable.h"

#include "app/Application.h"
#include "ui/CommandIds.h"
#include "ui/DownloadsView.h"
#include "ui/PlaceholderView.h"
#include "ui/SchedulerView.h"

namespace torvik {

std::vector<std::unique_ptr<ViewPane>> CreateViews(const ViewContext& context) {
    return CreateViewsWith(context, {});
}

std::vector<std::unique_ptr<ViewPane>>
CreateViewsWith(const ViewContext& context,
                const std::function<void(SchedulerViewOptions&)>& adjustScheduler) {
    const LanguageTable& language = context.App.Language();
    SettingsStore& settings = context.App.Settings();
    // The views that are not built yet stand in with their names, buttons and menu items.
    std::vector<PlaceholderViewInfo> infos = {
        {41,
         42,
         "view-explorer",
         {{kCmdViewDownload, 50, "download"},
          {kCmdViewStop, 51, "stop"},
          {kCmdViewProperties, 52, "refresh"}},
         {{58, "HFELog"}}},
        {43,
         43,
         "view-sites",
         {{kCmdViewCreate, 53, "create"}, {kCmdViewProperties, 54, "properties"}},
         {}},
    };
    std::vector<std::unique_ptr<ViewPane>> views;
    std::unique_ptr<DownloadsView> downloads = DownloadsView::Create(context);
    DownloadsView& downloadsView = *downloads;
    views.push_back(std::move(downloads));
    // The Scheduler view works on the Downloads view's manager; it is destroyed first.
    views.push_back(SchedulerView::Create(context, downloadsView, adjustScheduler));
    for (PlaceholderViewInfo& info : infos)
        views.push_back(std::make_unique<PlaceholderView>(std::move(info), language, settings));
    return views;
}

} // namespace torvik

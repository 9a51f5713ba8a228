#pragma once
// The four views of the main window, in their order: Downloads, Scheduler, Site explorer and
// Sites. A real view replaces its placeholder here: one class implementing ViewPane, made from
// the context.
// UI thread only.

#include "ui/ViewPane.h"

#include <functional>
#include <memory>
#include <vector>

namespace torvik {

class Application;
class CMainFrame;

constexpr int kDownloadsView = 0;
constexpr int kSchedulerView = 1;
constexpr int kSiteExplorerView = 2;
constexpr int kSitesView = 3;

// What a view gets to work with; both outlive every view.
struct ViewContext {
    Application& App;
    CMainFrame& Frame;
};

[[nodiscard]] std::vector<std::unique_ptr<ViewPane>> CreateViews(const ViewContext& context);

struct SchedulerViewOptions;
// The same views, with the Scheduler view's options adjusted first (tests set its clock and its
// platform services).
[[nodiscard]] std::vector<std::unique_ptr<ViewPane>>
CreateViewsWith(const ViewContext& context,
                const std::function<void(SchedulerViewOptions&)>& adjustScheduler);

} // namespace torvik

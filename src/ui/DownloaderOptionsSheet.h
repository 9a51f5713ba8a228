#pragma once
// "Downloader options" (command 32801, title language string 9): the pages "Traffic usage" and
// "All downloads", then any page that other parts of the program add (the browser monitor's).
// The sheet edits copies; each page hands its values back through its apply function when OK
// or Apply accepts it.
// UI thread only.

#include "connectivity/TrafficUsageMode.h"
#include "ui/AllDownloadsPageModel.h"
#include "ui/PropertySheet.h"

#include <functional>
#include <vector>

namespace torvik {

class AllDownloadsPage;
class TrafficUsagePage;

// Makes one more page for a sheet; the sheet takes ownership.
using SheetPageFactory = std::function<SheetPage*(const LanguageTable& language)>;

class DownloaderOptionsSheet : public PropertySheet {
    Q_OBJECT
  public:
    static constexpr int kTitleString = 9;

    DownloaderOptionsSheet(QWidget* owner, const LanguageTable& language,
                           const TrafficModeTable& modes, const AllDownloadsValues& values,
                           std::function<void(const TrafficModeTable&)> applyModes,
                           std::function<void(const AllDownloadsValues&)> applyValues,
                           const std::vector<SheetPageFactory>& morePages = {});

    [[nodiscard]] TrafficUsagePage* TrafficPage() const { return trafficPage_; }
    [[nodiscard]] AllDownloadsPage* DownloadsPage() const { return downloadsPage_; }

  private:
    TrafficUsagePage* trafficPage_;
    AllDownloadsPage* downloadsPage_;
};

} // namespace torvik

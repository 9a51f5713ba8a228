/*
 * Builds a property sheet from two built-in pages, each given its starting values and the callback
 * that takes its edited values back, then appends the pages made by the caller's factories in the
 * order given.
 */
#include "ui/DownloaderOptionsSheet.h"

#include "ui/AllDownloadsPage.h"
#include "ui/TrafficUsagePage.h"

namespace torvik {

DownloaderOptionsSheet::DownloaderOptionsSheet(
    QWidget* owner, const LanguageTable& language, const TrafficModeTable& modes,
    const AllDownloadsValues& values, std::function<void(const TrafficModeTable&)> applyModes,
    std::function<void(const AllDownloadsValues&)> applyValues,
    const std::vector<SheetPageFactory>& morePages)
    : PropertySheet(owner, language, kTitleString) {
    setObjectName(QStringLiteral("DownloaderOptionsSheet"));
    trafficPage_ = new TrafficUsagePage(language, modes, std::move(applyModes));
    downloadsPage_ = new AllDownloadsPage(language, values, std::move(applyValues));
    AddPage(trafficPage_);
    AddPage(downloadsPage_);
    // An empty factory, or one that returns null, adds no page.
    for (const SheetPageFactory& factory : morePages)
        if (factory)
            if (SheetPage* page = factory(language))
                AddPage(page);
}

} // namespace torvik

/*
 * Copies list column layouts and pane sizes between Qt widgets and the settings store, under the
 * name the caller gives. Loading tests the stored values before it touches the widget, so a
 * refused layout or size leaves the widget as it was. The load functions return whether anything
 * was applied.
 */
#include "ui/ViewState.h"

#include "app/SettingsStore.h"

#include <QHeaderView>
#include <QWidget>
#include <vector>

namespace torvik {

void SaveListLayout(const QHeaderView& header, SettingsStore& settings, std::string_view name) {
    ListViewColumns columns;
    const int count = header.count();
    // Order is indexed by place and Widths by logical column. Columns 0, 1, 2 shown as 2, 0, 1
    // give Order {2, 0, 1}, while Widths still lists column 0 first.
    for (int place = 0; place < count; ++place)
        columns.Order.push_back(header.logicalIndex(place));
    for (int column = 0; column < count; ++column)
        columns.Widths.push_back(header.sectionSize(column));
    settings.SaveListView(name, columns);
}

bool LoadListLayout(QHeaderView& header, const SettingsStore& settings, std::string_view name) {
    const std::optional<ListViewColumns> stored = settings.RestoreListView(name);
    if (!stored)
        return false;
    // A layout stored before the list gained columns at its end still applies to the columns
    // it knew; the new ones follow them at their built-in widths.
    const int count = static_cast<int>(stored->Order.size());
    if (count == 0 || count > header.count() || stored->Widths.size() != stored->Order.size())
        return false;
    // Order must hold each column from 0 to count - 1 once: for three columns {2, 0, 1} passes,
    // {0, 0, 1} and {0, 1, 3} do not. The test ends before the first move, so a bad entry cannot
    // leave the list half arranged.
    std::vector<bool> seen(static_cast<size_t>(count), false);
    for (const int column : stored->Order) {
        if (column < 0 || column >= count || seen[static_cast<size_t>(column)])
            return false;
        seen[static_cast<size_t>(column)] = true;
    }
    for (int place = 0; place < count; ++place) {
        const int column = stored->Order[static_cast<size_t>(place)];
        // Places are filled from the left, so a move never disturbs those already set. The current
        // place is asked for each time because earlier moves shift the columns after them.
        header.moveSection(header.visualIndex(column), place);
    }
    for (int column = 0; column < count; ++column) {
        // A column of width 0 could never be found again.
        const int width = stored->Widths[static_cast<size_t>(column)];
        if (width > 0)
            header.resizeSection(column, width);
    }
    return true;
}

void SaveWindowSize(const QSize& size, SettingsStore& settings, std::string_view name) {
    settings.SavePaneSize(name, PaneSize{size.width(), size.height()});
}

void SaveWindowSize(const QWidget& window, SettingsStore& settings, std::string_view name) {
    SaveWindowSize(window.size(), settings, name);
}

std::optional<QSize> StoredWindowSize(const SettingsStore& settings, std::string_view name) {
    const std::optional<PaneSize> stored = settings.RestorePaneSize(name);
    if (!stored || stored->Width <= 0 || stored->Height <= 0)
        return std::nullopt;
    return QSize(stored->Width, stored->Height);
}

bool LoadWindowSize(QWidget& window, const SettingsStore& settings, std::string_view name) {
    const std::optional<QSize> size = StoredWindowSize(settings, name);
    if (!size)
        return false;
    window.resize(*size);
    return true;
}

} // namespace torvik

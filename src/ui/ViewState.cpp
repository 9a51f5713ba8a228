#include "ui/ViewState.h"

#include "app/SettingsStore.h"

#include <QHeaderView>
#include <QWidget>

namespace torvik {

void SaveListLayout(const QHeaderView& header, SettingsStore& settings, std::string_view name) {
    ListViewColumns columns;
    const int count = header.count();
    for (int place = 0; place < count; ++place)
        columns.Order.push_back(header.logicalIndex(place));
    for (int column = 0; column < count; ++column)
        columns.Widths.push_back(header.sectionSize(column));
    settings.SaveListView(name, columns);
}

bool LoadListLayout(QHeaderView& header, const SettingsStore& settings, std::string_view name) {
    const std::optional<ListViewColumns> stored = settings.RestoreListView(name);
    const int count = header.count();
    if (!stored || static_cast<int>(stored->Order.size()) != count ||
        static_cast<int>(stored->Widths.size()) != count)
        return false;
    for (int place = 0; place < count; ++place) {
        const int column = stored->Order[static_cast<size_t>(place)];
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

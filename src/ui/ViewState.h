#pragma once
// The stored layouts of lists and panes: a list's column order and widths under its list name
// ("DownloadsList", "SchedulerLog", ...) and a pane's width and height under its pane name
// ("SWBar", "DownloadsGroups"), read and written through the settings store.
// UI thread.

#include <QSize>
#include <optional>
#include <string_view>

class QHeaderView;
class QWidget;

namespace torvik {

class SettingsStore;

// Column order (the column shown at each place) and the width of every column.
void SaveListLayout(const QHeaderView& header, SettingsStore& settings, std::string_view name);
// Restores both, but only when both are stored for the list's columns (or for its first ones,
// stored before the later ones existed: those keep their places at the end and their widths);
// otherwise the list keeps its built-in layout. True when the stored layout was applied.
bool LoadListLayout(QHeaderView& header, const SettingsStore& settings, std::string_view name);

// A pane's width and height.
void SaveWindowSize(const QWidget& window, SettingsStore& settings, std::string_view name);
void SaveWindowSize(const QSize& size, SettingsStore& settings, std::string_view name);
// The stored size when both values are there and not 0.
[[nodiscard]] std::optional<QSize> StoredWindowSize(const SettingsStore& settings,
                                                    std::string_view name);
// Resizes the window to the stored size; true when there was one.
bool LoadWindowSize(QWidget& window, const SettingsStore& settings, std::string_view name);

} // namespace torvik

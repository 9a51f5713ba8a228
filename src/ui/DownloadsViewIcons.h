#pragma once
// The small pictures of the Downloads view: the states of a download row and the items of the
// groups tree. They are drawn by the program, so the view looks the same on every desktop.
// UI thread only.

#include <QIcon>
#include <vector>

namespace torvik {

// By row image number: stopped, complete, scheduled, transferring, connecting, queued.
[[nodiscard]] std::vector<QIcon> DownloadRowIcons();

enum class TreeIcon { Root = 0, Group, Completed, Running, Stopped, Scheduled };
[[nodiscard]] QIcon DownloadsTreeIcon(TreeIcon icon);

} // namespace torvik

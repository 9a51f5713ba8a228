#pragma once
// The program's pictures: the desktop's freedesktop icon theme where it has a fitting icon, and
// a small picture compiled into the program otherwise, so that the window looks complete on a
// desktop without a theme. Pictures that carry the program's own meaning (traffic modes, log
// line kinds, the program itself) always come from the bundled set.
// UI thread.

#include <QIcon>
#include <string_view>

namespace torvik {

// Makes the bundled pictures available; called once before the first window is made (more
// calls do nothing).
void InitIconResources();

// The icon for a bundled picture name ("save-all", "start", "log-error", ...).
[[nodiscard]] QIcon ProgramIcon(std::string_view name);

// The picture of a log line's image index (0 .. 5); an unknown index gives no picture.
[[nodiscard]] QIcon LogImageIcon(unsigned image);

} // namespace torvik

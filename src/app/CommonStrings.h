#pragma once
// Language string numbers that many windows and modules share.

namespace torvik {

inline constexpr int kErrorTitleString = 136; // title of error boxes (stop icon)

} // namespace torvik

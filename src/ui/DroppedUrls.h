#pragma once
// The download addresses in text that the user pasted or dropped on the window: every
// whitespace-separated word that starts with "http://", "https://" or "ftp://" (in any letter
// case), in order, each once. Dropped links (text/uri-list) come as such words too; anything
// else (file paths, plain words) is not an address to download.
// Plain function; any thread.

#include <string>
#include <string_view>
#include <vector>

namespace torvik {

[[nodiscard]] std::vector<std::string> UrlsInText(std::string_view text);

} // namespace torvik

#pragma once
// The explorer log's lines for the engine's notices: each event's language string, background
// colour and picture; an error shows the result's message and then the server's reply line by
// line (or the reason the connection gave). Plain data for the explorer window's log list.
//
// Thread contract: none of its own; the language table is read-only here.

#include "explorer/SiteExplorer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace torvik {

class LanguageTable;

struct ExplorerLogLine {
    std::string Text;
    uint32_t Background = 0xFFFFFF; // 0x00BBGGRR
    uint32_t Image = 0;
};

// Log lines kept and characters kept of one line.
constexpr size_t kExplorerLogMaxLines = 1000;
constexpr size_t kExplorerLogMaxLineBytes = 2000;

[[nodiscard]] std::vector<ExplorerLogLine> ExplorerLogLines(const ExplorerNotice& notice,
                                                            const LanguageTable& language);
// Whether the event refills the file list (list complete, from the cache, no list).
[[nodiscard]] bool RefreshesList(ExplorerEvent event);

} // namespace torvik

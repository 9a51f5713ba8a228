#pragma once
// DownloadList: the addresses of torvik-get's -i lists (and command line) fetched several at
// once (-j). Each download keeps everything it has alone (its sections, its state file, its
// resume on a rerun); the list decides when each starts and how many sections it may open, so
// that the connections of all running downloads together never exceed the total connection
// limit of the current traffic mode. The progress shows one line per running download and a
// line of the totals.
//
// A stop signal stops every running download (each keeps its state file) and starts no other;
// a second one leaves at once, as with a single download.
//
// Owner: RunTorvikGet. Thread contract: Run on the thread that made the StopSignals.

#include "cli/CliDownload.h"

#include <cstdint>
#include <string>
#include <vector>

namespace torvik {

// All ones in a limit of the traffic modes ("TUM"): no limit.
constexpr uint32_t kNoConnectionLimit = 0xFFFFFFFFu;

// The sections each started download may open: the connections left under the total limit
// shared evenly by the downloads that can still start now, at least one each (the list never
// runs more downloads than the limit allows connections). 0 means no cap (no total limit).
// free: the connections not held by running downloads; slots: the downloads that start now
// or may start while these run, this one included (at least 1).
[[nodiscard]] uint32_t SectionShare(uint32_t free, uint32_t slots);

// The total connection limit of the stored current traffic mode; kNoConnectionLimit without one.
[[nodiscard]] uint32_t TotalConnectionLimit(const SettingsStore& settings);

struct ListOutcome {
    size_t Completed = 0;
    size_t Failed = 0;
    int Signal = 0; // the stop signal that ended the run, 0 without one
};

class DownloadList {
  public:
    DownloadList(const CliEnvironment& environment, std::vector<std::string> urls, int jobs);
    DownloadList(const DownloadList&) = delete;
    DownloadList& operator=(const DownloadList&) = delete;

    ListOutcome Run();

  private:
    struct Running {
        std::unique_ptr<CliDownload> Download;
        std::string Url;
        uint32_t Sections = 0; // connections it may hold
    };

    void StartMore();
    void Ended(Running& running, const CliResult& result);
    void Draw();
    std::string TotalLine(uint64_t speed) const;

    const CliEnvironment environment_;
    const std::vector<std::string> urls_;
    const uint32_t limit_; // the total connection limit, kNoConnectionLimit for none
    const size_t jobs_;
    size_t next_ = 0; // the next address to start
    std::vector<Running> running_;
    ListOutcome outcome_;
    uint64_t lastDrawMs_ = 0;
};

} // namespace torvik

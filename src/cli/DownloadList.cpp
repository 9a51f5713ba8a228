#include "cli/DownloadList.h"

#include "app/LanguageTable.h"
#include "app/SettingsStore.h"
#include "app/TextFormats.h"
#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/ProgressLine.h"
#include "cli/StopSignals.h"
#include "common/Text.h"
#include "common/TickTimer.h"
#include "net/Url.h"

#include <algorithm>
#include <cstdlib>

namespace torvik {

namespace {

constexpr const char* kProgramName = "torvik-get";
// "TUM" holds three modes (light, medium, heavy) of three words each, connections first.
constexpr int kStoredTrafficModes = 3;

// A path without a slash comes back whole: "/tmp/a.iso" and "a.iso" both give "a.iso".
std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DisplayAddress(const std::string& url) {
    if (LacksKnownPrefix(url) && url.find("://") == std::string::npos)
        return "http://" + url;
    return url;
}

} // namespace

// Returns 0 for "no limit", which StartMore takes as "set no bound". Otherwise the share is at
// least 1, even when slots exceed the free connections: 2 free for 3 slots gives 1.
uint32_t SectionShare(uint32_t free, uint32_t slots) {
    if (free == kNoConnectionLimit)
        return 0;
    return std::max<uint32_t>(1, free / std::max<uint32_t>(slots, 1));
}

uint32_t TotalConnectionLimit(const SettingsStore& settings) {
    const std::optional<TrafficModeWords> words = settings.TrafficModes();
    if (!words)
        return kNoConnectionLimit;
    int mode = settings.CurrentTUM();
    // The stored mode indexes the words below, so a value outside 0 to 2 is replaced first. Mode 2
    // then reads word 6, the connections of the third group.
    if (mode < 0 || mode >= kStoredTrafficModes)
        mode = kDefaultCurrentTUM;
    const uint32_t limit = (*words)[static_cast<size_t>(mode) * 3];
    // A stored 0 would stop everything for good; the download manager reads it as 1 too.
    return limit == 0 ? 1 : limit;
}

// A download takes at least one connection, so a limit below the wanted number of jobs lowers it:
// 8 jobs under a limit of 5 run as 5.
DownloadList::DownloadList(const CliEnvironment& environment, std::vector<std::string> urls,
                           int jobs)
    : environment_(environment), urls_(std::move(urls)),
      limit_(TotalConnectionLimit(*environment.Settings)),
      jobs_(std::min<size_t>(static_cast<size_t>(std::max(jobs, 1)),
                             limit_ == kNoConnectionLimit ? static_cast<size_t>(jobs) : limit_)) {}

void DownloadList::StartMore() {
    while (running_.size() < jobs_ && next_ < urls_.size() && outcome_.Signal == 0) {
        uint32_t held = 0;
        for (const Running& r : running_)
            held += r.Sections;
        // A resumed download may hold more than its share: the next waits for connections.
        if (limit_ != kNoConnectionLimit && held >= limit_)
            break;
        const std::string& url = urls_[next_++];
        const size_t slots = std::min(jobs_ - running_.size(), urls_.size() - next_ + 1);
        const uint32_t share = limit_ == kNoConnectionLimit
                                   ? 0
                                   : SectionShare(limit_ - held, static_cast<uint32_t>(slots));

        Running started;
        started.Url = url;
        started.Download = std::make_unique<CliDownload>(environment_, url);
        started.Download->SetOwnProgress(false);
        if (share != 0)
            started.Download->SetMostSections(share);
        started.Sections = share;
        CliResult result;
        if (!started.Download->Begin(result)) {
            Ended(started, result);
            continue;
        }
        // The sections of an earlier run start again as they were recorded.
        if (share != 0)
            started.Sections = std::max<uint32_t>(
                share, static_cast<uint32_t>(started.Download->UnfinishedSections()));
        running_.push_back(std::move(started));
    }
}

void DownloadList::Ended(Running& running, const CliResult& result) {
    Console& console = *environment_.Output;
    switch (result.Outcome) {
    case CliOutcome::Completed:
        ++outcome_.Completed;
        break;
    case CliOutcome::Failed:
        ++outcome_.Failed;
        console.Error(std::string(kProgramName) + ": " + DisplayAddress(running.Url) + ": " +
                      MaskUrlPasswords(result.Problem));
        break;
    case CliOutcome::Interrupted:
        console.Error(std::string(kProgramName) + ": " + result.Problem + ": " + result.FileName);
        if (outcome_.Signal == 0) {
            // Stopped while it asked for a password: the others stop as well.
            outcome_.Signal = result.Signal;
            for (Running& r : running_)
                r.Download->StopFor(result.Signal);
        }
        break;
    }
}

std::string DownloadList::TotalLine(uint64_t speed) const {
    const LanguageTable& language = *environment_.Language;
    return StringPrintf(
               language.Named("cli.listTotal", "Total: %d of %d complete, %d failed, %d running")
                   .c_str(),
               static_cast<int>(outcome_.Completed), static_cast<int>(urls_.size()),
               static_cast<int>(outcome_.Failed), static_cast<int>(running_.size())) +
           "  " + language.Text(kSpeedLabel) + " " + SpeedTextSpaced(speed);
}

void DownloadList::Draw() {
    std::vector<std::string> lines;
    uint64_t speed = 0;
    // A download whose total is 0 shows just its name, but its speed still counts in the total
    // line.
    for (Running& r : running_) {
        const ProgressFigures figures = r.Download->Figures();
        speed += figures.Speed;
        if (figures.Total == 0) {
            lines.push_back(BaseName(r.Download->FileName()));
            continue;
        }
        lines.push_back(BaseName(r.Download->FileName()) + "  " +
                        ProgressLineText(*environment_.Language, figures));
    }
    lines.push_back(TotalLine(speed));
    environment_.Output->ShowProgressLines(lines);
}

ListOutcome DownloadList::Run() {
    Console& console = *environment_.Output;
    const bool quiet = environment_.Options->Quiet;
    const uint64_t redrawMs = console.OutputIsTerminal() ? kTerminalRedrawMs : kPlainProgressMs;
    // Lines of their own wait for the first interval; a terminal shows the lines at once.
    lastDrawMs_ = console.OutputIsTerminal() ? 0 : TickTimer::NowMs();
    for (;;) {
        StartMore();
        if (running_.empty())
            break;
        const int signal = environment_.Signals->Wait(kTickMs);
        if (signal != 0) {
            // The first signal asks the downloads to stop and lets the loop go on until each has
            // ended.
            if (outcome_.Signal == 0) {
                outcome_.Signal = signal;
                for (Running& r : running_)
                    r.Download->StopFor(signal);
            } else {
                // A second signal: leave now. Each state written last only claims what is on
                // disk, so the next run still resumes every file correctly.
                console.EndProgress();
                console.Error(environment_.Language->Text(188));
                // _Exit runs no destructors, so nothing waits for the downloads still running. The
                // status follows the shell's convention: signal 2 gives 130.
                std::_Exit(128 + signal);
            }
        }
        const uint64_t now = TickTimer::NowMs();
        for (auto it = running_.begin(); it != running_.end();) {
            if (!it->Download->Poll(now)) {
                ++it;
                continue;
            }
            // Moved out and erased before Finish and Ended, which keeps running_ right for both.
            // Ended adds and removes no entries, so the iterator from erase stays valid.
            Running ended = std::move(*it);
            it = running_.erase(it);
            Ended(ended, ended.Download->Finish());
        }
        if (!quiet && now - lastDrawMs_ >= redrawMs) {
            lastDrawMs_ = now;
            Draw();
        }
    }
    if (!quiet) {
        // running_ is empty here, so this draws the total line alone, in place of the last block
        // on a terminal. EndProgress then keeps it there.
        Draw();
        console.EndProgress();
    }
    return outcome_;
}

} // namespace torvik

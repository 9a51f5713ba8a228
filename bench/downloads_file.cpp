// The download list at scale: saving and loading "downloads.sav" with 10 000 entries, and the
// cost of one scheduling pass (and one connection recount) over 1 000 and 10 000 entries, to show
// that a pass grows linearly with the list. A benchmark that prints its figures, not a test.
//
//   bench_downloads_file [entries]

#include "engine/SectionTable.h"
#include "manager/DownloadManager.h"
#include "support/ManagerOnDisk.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using torvik::kNoLimit;

// Counting in double milliseconds keeps the fractions, which a pass shorter than one millisecond
// needs. The clock is steady, so a change of the system time can't distort a figure.
double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The manager on the bench's folder, where nothing may start: the passes below only decide.
struct Bench {
    explicit Bench(const std::string& folder) : stand(folder), manager(stand.manager) {
        // The table is changed as a local copy, so the new light row counts only once SetTable has
        // handed it back.
        torvik::TrafficModeTable table = manager->Modes().Table();
        table[torvik::kLightMode] = {kNoLimit, kNoLimit, kNoLimit};
        manager->Modes().SetTable(table);
        manager->SetTrafficMode(torvik::kLightMode);
    }

    // Must stay declared before manager: members are initialized in declaration order, and manager
    // is bound to a member of this object.
    torvik::test::ManagerOnDisk stand;
    const std::unique_ptr<torvik::DownloadManager>& manager;
};

// Entries as a long-used list holds them: stopped in two sections with a short log, half of them
// finished and half waiting to be started by hand, spread over a hundred servers.
std::vector<torvik::EntryTemplate> Templates(const torvik::DownloadManager& manager, int count,
                                             int first) {
    std::vector<torvik::EntryTemplate> templates;
    templates.reserve(static_cast<size_t>(count));
    // Numbering goes on from first, so a later batch repeats no URL or file name of an earlier
    // one. Entry 1234 gets server mirror34 and archive-1234.
    for (int i = first; i < first + count; ++i) {
        torvik::EntryTemplate t;
        t.DownloadObject = std::make_unique<torvik::Download>(manager.Context());
        const std::string url = "http://mirror" + std::to_string(i % 100) +
                                ".example/pub/files/archive-" + std::to_string(i) + ".tar.gz";
        (void)t.DownloadObject->SetUrl(url);
        torvik::DownloadOptions options = t.DownloadObject->GetOptions();
        options.FileName = "/home/user/Downloads/archive-" + std::to_string(i) + ".tar.gz!!!";
        t.DownloadObject->SetOptions(options);
        const bool finished = i % 2 == 0;
        torvik::SectionRecord a, b;
        // The two sections meet at 4 000 000. In an unfinished entry the first stands at 1 500 000
        // and the second at 6 000 000, 2 000 000 past its own start; in a finished one both
        // positions equal their ends.
        a.End = 4'000'000;
        a.Position = finished ? a.End : 1'500'000;
        a.State = finished ? torvik::SectionState::Done : torvik::SectionState::Stopped;
        b.Start = b.Position = a.End;
        b.End = 8'000'000;
        b.Position = finished ? b.End : 6'000'000;
        b.State = a.State;
        b.Index = 1;
        (void)t.DownloadObject->LoadSections(torvik::EncodeSectionTable({a, b}));
        if (finished)
            t.DownloadObject->RestoreFlags(torvik::Download::kCompleted);
        t.StartFlag = finished ? 1 : 0;
        // The divisors 2, 5, 3 and 7 used for state, priority, group and comment share no factor,
        // so any 210 consecutive entries contain every mix of them.
        t.Priority = i % 5;
        t.Group = i % 3 == 0 ? "Video" : "Other";
        t.Comment = i % 7 == 0 ? "keep this one" : "";
        for (int line = 0; line < 5; ++line)
            t.Log.push_back({"Section " + std::to_string(line) + " - Connecting...", 0x0064F0F0u, 0,
                             torvik::LocalNow(), 0});
        templates.push_back(std::move(t));
    }
    return templates;
}

void TimePasses(torvik::DownloadManager& manager) {
    constexpr int kPasses = 50;
    const auto start = Clock::now();
    for (int i = 0; i < kPasses; ++i)
        manager.SchedulingPass();
    // The mean of 50 passes in milliseconds; times 1e6 and divided by the count it becomes
    // nanoseconds per entry. A pass of 0.5 ms over 1 000 entries prints 500 ns, and a figure that
    // stays level as the list grows means linear cost.
    const double pass = MsSince(start) / kPasses;
    const auto recountStart = Clock::now();
    for (int i = 0; i < 5; ++i)
        manager.RecountConnections();
    const double recount = MsSince(recountStart) / 5;
    std::printf("%8zu entries: scheduling pass %8.3f ms (%6.1f ns per entry), connection recount "
                "%8.3f ms\n",
                manager.Count(), pass, pass * 1e6 / static_cast<double>(manager.Count()), recount);
}

} // namespace

int main(int argc, char** argv) {
    // Text that is not a number makes atoi return 0, which is raised to 1000 like any other small
    // value.
    const int entries = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 10000;
    // mkdtemp replaces the six X in place, so the string must be writable and afterwards holds the
    // real folder name.
    std::string folder = (std::filesystem::temp_directory_path() / "torvik-bench-XXXXXX").string();
    if (!::mkdtemp(folder.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    {
        // Lives in its own block, so the manager is gone before the folder is removed below.
        Bench bench(folder);
        torvik::DownloadManager& manager = *bench.manager;

        std::printf("Scheduling pass over the list (nothing starts):\n");
        // The sizes are totals, not steps: by default 1000, 5000 and 10000, reached by adding
        // 1000, 4000 and 5000 entries. With 1000 asked, the later sizes 500 and 1000 add nothing
        // and are skipped.
        for (const int size : {1000, entries / 2, entries}) {
            const int more = size - static_cast<int>(manager.Count());
            if (more <= 0)
                continue;
            (void)manager.AddDownloads(Templates(manager, more, static_cast<int>(manager.Count())),
                                       std::nullopt);
            TimePasses(manager);
        }

        std::printf("\"downloads.sav\" with %zu entries:\n", manager.Count());
        auto start = Clock::now();
        const torvik::DownloadsSaveResult saved = manager.Save();
        const double saveMs = MsSince(start);
        // Zeroed first, so a missing file is printed as 0.0 MB.
        struct stat st {};
        ::stat((folder + "/downloads.sav").c_str(), &st);
        std::printf("  save %8.1f ms  (%s, %.1f MB)\n", saveMs, saved.Ok ? "ok" : "FAILED",
                    static_cast<double>(st.st_size) / 1e6);
        // The file was written a moment ago and is probably still in the system's cache, so this
        // mostly measures reading and decoding, not a cold disk.
        start = Clock::now();
        const torvik::DownloadsLoadResult loaded = manager.Load();
        const double loadMs = MsSince(start);
        std::printf("  load %8.1f ms  (%s, %zu entries)\n", loadMs, loaded.Ok ? "ok" : "FAILED",
                    loaded.EntriesRead);
        if (!saved.Ok || !loaded.Ok)
            return 1;
    }
    // With an error code remove_all reports a failure without throwing, so a leftover folder
    // doesn't change the exit code.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}

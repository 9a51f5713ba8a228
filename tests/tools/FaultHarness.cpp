// The download side of a fault-injection run: the manager with "downloads.sav" in a working
// folder, the way the desktop program keeps its list, downloading from fault_server. It may be
// killed at any moment; the next start loads the list and goes on. "check" looks at the result.
//
//   fault_harness run   WORK BASEURL COUNT SEED [DEADLINE_SECONDS]
//   fault_harness check WORK COUNT SEED
//
// run adds the downloads once (WORK/added marks that the list holding them was saved), then
// waits until every download is complete, saves and exits 0 (1: not complete by the deadline).
// check prints the figures and exits 0 only when every download is listed, complete and
// identical to the served pattern and the download folder holds nothing else.

#include "common/AtomicFile.h"
#include "engine/DownloadRecords.h"
#include "manager/DownloadManager.h"
#include "support/ManagerOnDisk.h"
#include "support/Sha256.h"
#include "tools/FaultPlan.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The manager on the working folder, with sixteen connections in all (any number on the one
// server) and the list saved every second.
struct Program {
    // Members are initialised in the order they are declared, so stand has already built its
    // manager when the reference to it is bound and this body uses it.
    explicit Program(const std::string& work)
        : stand(work, std::string(TORVIK_SOURCE_DIR) + "/language"), manager(stand.manager) {
        // The table is copied, the light mode's row replaced and the whole table set back, so the
        // rows of the other modes stay as they were.
        torvik::TrafficModeTable table = manager->Modes().Table();
        table[torvik::kLightMode] = {16, torvik::kNoLimit, torvik::kNoLimit};
        manager->Modes().SetTable(table);
        manager->SetTrafficMode(torvik::kLightMode);
        manager->SetAutosavePeriod(1000);
    }
    // Asks for the shutdown first, then polls every 20 ms until the workers have ended, for at
    // most 60 seconds, so that a worker that hangs cannot hold the process forever. This body runs
    // before stand is destroyed, while the manager still exists, and on each return from Run and
    // Check.
    ~Program() {
        manager->PrepareShutdown();
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (!manager->AllWorkersEnded() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // Must stay declared before manager, which is only a reference to the pointer held in here.
    torvik::test::ManagerOnDisk stand;
    const std::unique_ptr<torvik::DownloadManager>& manager;
};

std::string UrlOf(const std::string& base, uint64_t index) {
    return base + "/" + torvik::test::FaultResourceName(index);
}

// The entries by the resource index their address names (-1: none of the run's).
std::map<uint64_t, std::vector<torvik::EntryRef>> EntriesByIndex(torvik::DownloadManager& manager,
                                                                 size_t& foreign) {
    // Each index keeps a vector, so a download that is listed twice shows up as two entries
    // instead of one hiding the other.
    std::map<uint64_t, std::vector<torvik::EntryRef>> byIndex;
    foreign = 0;
    for (const torvik::EntryRef& entry : manager.Entries()) {
        const std::string url = entry->GetDownload().DisplayUrl();
        // The last match counts, so a base address that itself contains "/file-" does no harm.
        const size_t slash = url.rfind("/file-");
        if (slash == std::string::npos) {
            ++foreign;
            continue;
        }
        // Skips the six characters of "/file-"; strtoull then stops at the dot, so
        // ".../file-12.bin" gives 12.
        byIndex[std::strtoull(url.c_str() + slash + 6, nullptr, 10)].push_back(entry);
    }
    return byIndex;
}

// Loads the list, adds what is missing unless the marker exists, then polls until everything is
// complete. Gives 0 when all is complete and saved, 1 at the deadline and 3 when a save or the
// marker fails. The seed is not needed here, since only the check compares contents.
int Run(const std::string& work, const std::string& base, uint64_t count, uint64_t /*seed*/,
        int deadlineSeconds) {
    const std::string folder = work + "/downloads/";
    fs::create_directories(folder);
    Program program(work);
    torvik::DownloadManager& manager = *program.manager;
    const torvik::DownloadsLoadResult loaded = manager.Load();
    std::fprintf(stderr, "fault_harness: loaded %zu entries (ok %d, damaged %d)\n",
                 loaded.EntriesRead, loaded.Ok ? 1 : 0, loaded.Damaged ? 1 : 0);
    const std::string marker = work + "/added";
    struct stat st {};
    // A kill between the save and the marker leaves a saved list without a marker. The next start
    // comes here again and must not add the same addresses twice: with COUNT 5 and 0, 1 and 2
    // already loaded, only 3 and 4 are added.
    if (::stat(marker.c_str(), &st) != 0) {
        // The adding was not finished (or never begun): add what the list lacks, save, mark.
        size_t foreign = 0;
        const auto present = EntriesByIndex(manager, foreign);
        std::vector<torvik::EntryTemplate> templates;
        for (uint64_t i = 0; i < count; ++i) {
            if (present.count(i) != 0)
                continue;
            torvik::EntryTemplate t;
            t.DownloadObject = std::make_unique<torvik::Download>(manager.Context());
            (void)t.DownloadObject->SetUrl(UrlOf(base, i));
            torvik::DownloadOptions options = t.DownloadObject->GetOptions();
            // Only the folder, with its closing slash, is given here; Check later reads the same
            // option as the full path of the file.
            options.FileName = folder;
            options.RetriesTime = 300;
            options.Timeout = 3000;
            // The server goes on injecting faults, so a fixed number of attempts could run out
            // before a file is whole.
            options.MaxAttempts = torvik::kUnlimited;
            options.MaxSections = 4;
            // The server's wrong totals look like a changed file: begin again rather than stop.
            options.OnSizeChange = static_cast<uint32_t>(torvik::SizeChangeChoice::Restart);
            t.DownloadObject->SetOptions(options);
            t.Group = "Other";
            templates.push_back(std::move(t));
        }
        (void)manager.AddDownloads(std::move(templates), std::nullopt);
        // The order matters: the marker is written only after a successful save. Were it written
        // first, a kill in between would leave a marker without the list, and later starts would
        // wait for downloads that nobody adds.
        if (!manager.Save().Ok || !torvik::WriteFileAtomically(marker, "1\n").Ok) {
            std::fprintf(stderr, "fault_harness: cannot save the new list\n");
            return 3;
        }
    }
    // The time starts after loading and adding, and anew with each start of the harness; the
    // steady clock keeps it free of changes to the system time.
    const auto deadline = Clock::now() + std::chrono::seconds(deadlineSeconds);
    auto nextReport = Clock::now();
    for (;;) {
        size_t complete = 0;
        const std::vector<torvik::EntryRef> entries = manager.Entries();
        for (const torvik::EntryRef& entry : entries)
            complete += torvik::IsCompleted(entry->GetDownload()) ? 1 : 0;
        // The first test alone would pass for an empty list (0 of 0). With COUNT 3 and two
        // entries, both complete, the second test keeps the loop waiting.
        if (complete == entries.size() && entries.size() >= count)
            break;
        if (Clock::now() >= nextReport) {
            std::fprintf(stderr, "fault_harness: %zu of %zu complete\n", complete, entries.size());
            nextReport = Clock::now() + std::chrono::seconds(5);
        }
        // Tested after completeness, so a run whose last file finishes just in time still
        // succeeds, and a deadline of 0 still gets one look.
        if (Clock::now() >= deadline) {
            std::fprintf(stderr, "fault_harness: deadline reached, %zu of %zu complete\n", complete,
                         entries.size());
            for (const torvik::EntryRef& entry : entries) {
                const torvik::Download& download = entry->GetDownload();
                if (torvik::IsCompleted(download))
                    continue;
                std::fprintf(stderr, "  not complete: %s (%s), worker %s, flags %u; log:\n",
                             download.DisplayUrl().c_str(), download.GetOptions().FileName.c_str(),
                             download.IsWorkerActive() ? "running" : "ended", download.Flags());
                const std::vector<torvik::LogRecord> log = entry->Log();
                // The last six records: with 10 the loop starts at 4. The size is unsigned, so
                // subtracting 6 from a shorter log would wrap round; such a log is printed from 0.
                for (size_t i = log.size() > 6 ? log.size() - 6 : 0; i < log.size(); ++i)
                    std::fprintf(stderr, "    %s\n", log[i].Text.c_str());
                for (const torvik::SectionRecord& r : download.GetDownloader().Sections())
                    std::fprintf(stderr, "    section %u: %lld-%lld at %lld, state %d, %llu B/s\n",
                                 r.Index + 1, static_cast<long long>(r.Start),
                                 static_cast<long long>(r.End), static_cast<long long>(r.Position),
                                 static_cast<int>(r.State),
                                 static_cast<unsigned long long>(r.Speed));
            }
            (void)manager.Save();
            // Lets a debugger look at the threads of a download that does not finish.
            if (std::getenv("FAULT_HARNESS_STOP_AT_DEADLINE") != nullptr)
                std::raise(SIGSTOP);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Check is another process and sees only what is on disk, so success is reported only once the
    // final states are saved.
    if (!manager.Save().Ok) {
        std::fprintf(stderr, "fault_harness: the last save failed\n");
        return 3;
    }
    std::fprintf(stderr, "fault_harness: every download is complete\n");
    return 0;
}

// Compares the saved list with the expected resources, then the folder with the list. Problems are
// printed as they are found, and the verdict comes from the counts at the end.
int Check(const std::string& work, uint64_t count, uint64_t seed) {
    const std::string folder = work + "/downloads/";
    Program program(work);
    torvik::DownloadManager& manager = *program.manager;
    // Must come before Load, so that unfinished entries are not started and the result stays as
    // the run left it.
    manager.SetEnabled(false); // look, do not download
    const torvik::DownloadsLoadResult loaded = manager.Load();
    size_t foreign = 0;
    const auto byIndex = EntriesByIndex(manager, foreign);
    std::set<std::string> listedFiles;
    size_t listed = 0, identical = 0, duplicates = 0, incomplete = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const auto found = byIndex.find(i);
        if (found == byIndex.end()) {
            std::printf("missing: %s is not in the list\n",
                        torvik::test::FaultResourceName(i).c_str());
            continue;
        }
        ++listed;
        // A vector in the map holds at least one entry, so this cannot go below zero; an index
        // that is listed three times adds 2.
        duplicates += found->second.size() - 1;
        for (const torvik::EntryRef& entry : found->second) {
            const std::string file = entry->GetDownload().GetOptions().FileName;
            // Noted before the completeness test, so the file of an unfinished download is not
            // reported as an orphan too.
            listedFiles.insert(file);
            if (!torvik::IsCompleted(entry->GetDownload())) {
                ++incomplete;
                std::printf("incomplete: %s (%s), start flag %u; its last log lines:\n",
                            torvik::test::FaultResourceName(i).c_str(), file.c_str(),
                            entry->StartFlag());
                const std::vector<torvik::LogRecord> log = entry->Log();
                for (size_t line = log.size() > 8 ? log.size() - 8 : 0; line < log.size(); ++line)
                    std::printf("    %s\n", log[line].Text.c_str());
                continue;
            }
            // The expected content follows from seed and index alone, so SEED must be the one the
            // server was started with; another seed gives other sizes and the files count as
            // different.
            const uint64_t size = torvik::test::FaultResourceSize(seed, i);
            const std::string got = torvik::test::Sha256OfFile(file);
            if (got == torvik::test::Sha256OfPattern(size))
                ++identical;
            else
                std::printf("different: %s (%s) sha256 %s\n",
                            torvik::test::FaultResourceName(i).c_str(), file.c_str(),
                            got.empty() ? "(no file)" : got.c_str());
        }
    }
    size_t orphans = 0;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty loop instead of an
    // exception. Subfolders are not entered; one lying here counts as a single orphan of 0 bytes.
    for (const fs::directory_entry& item : fs::directory_iterator(folder, error)) {
        // Paths are compared as text, so WORK should be spelled here as it was for run; a relative
        // path in one and an absolute path in the other can turn listed files into orphans.
        if (listedFiles.count(item.path().string()) == 0) {
            ++orphans;
            std::printf("orphan: %s (%llu bytes)\n", item.path().c_str(),
                        static_cast<unsigned long long>(
                            item.is_regular_file(error) ? item.file_size(error) : 0));
        }
    }
    std::printf("list: loaded %d, %zu entries, %zu of other addresses, %zu duplicates\n",
                loaded.Ok ? 1 : 0, manager.Count(), foreign, duplicates);
    std::printf("downloads %llu / listed %zu / identical %zu / incomplete %zu / orphans %zu\n",
                static_cast<unsigned long long>(count), listed, identical, incomplete, orphans);
    // The identical count goes up per entry, not per index, so a duplicate could make up for a bad
    // file; requiring zero duplicates rules that out.
    const bool good = listed == count && identical == count && duplicates == 0 && orphans == 0 &&
                      foreign == 0 && incomplete == 0;
    return good ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    // Without DEADLINE_SECONDS the run gets 600 seconds. Numbers are read as decimal, and text
    // without leading digits becomes 0.
    if (mode == "run" && (argc == 6 || argc == 7))
        return Run(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10),
                   std::strtoull(argv[5], nullptr, 10), argc == 7 ? std::atoi(argv[6]) : 600);
    if (mode == "check" && argc == 5)
        return Check(argv[2], std::strtoull(argv[3], nullptr, 10),
                     std::strtoull(argv[4], nullptr, 10));
    // A wrong mode or number of arguments ends with 2, apart from the 0, 1 and 3 that a run or
    // check can give.
    std::fprintf(stderr,
                 "usage: %s run WORK BASEURL COUNT SEED [DEADLINE_SECONDS]\n"
                 "       %s check WORK COUNT SEED\n",
                 argv[0], argv[0]);
    return 2;
}

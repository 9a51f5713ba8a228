// The order in which the program makes its files durable, recorded from outside: the download
// harness (the manager with "downloads.sav", as the desktop program keeps it) runs with a
// preloaded library that logs every data write, fsync/fdatasync, rename and unlink, and a copy
// of every file it renames into place. A machine that loses power keeps only what was synced,
// so the record must show:
//   - every state file renamed into place was synced after its last write, and its folder was
//     synced after the rename;
//   - every section position in a published "downloads.sav" is covered by data that was synced
//     before it was published;
//   - a download the published list calls complete has its final name synced into its folder.

#include "app/SettingsStore.h"
#include "cli/StateFile.h"
#include "common/AtomicFile.h"
#include "engine/Download.h"
#include "engine/OutputFile.h"
#include "engine/SectionTable.h"
#include "manager/DownloadsFile.h"
#include "support/ChildProcess.h"
#include "support/ManagerTestbed.h"
#include "support/Sha256.h"
#include "support/TempFolder.h"
#include "support/TestHttpServer.h"
#include "support/TestSettingsStore.h"
#include "tools/FaultPlan.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace torvik::test {
namespace {

struct Interval {
    int64_t Begin = 0;
    int64_t End = 0;
};

// Byte ranges of one file: written, and written and then synced.
struct FileRanges {
    std::vector<Interval> Pending;
    std::vector<Interval> Synced;
    bool NameSynced = true; // false after a rename into a folder that was not synced since
};

bool Covered(const std::vector<Interval>& ranges, int64_t begin, int64_t end) {
    // The ranges sorted and merged, then one walk.
    std::vector<Interval> sorted = ranges;
    std::sort(sorted.begin(), sorted.end(),
              [](const Interval& a, const Interval& b) { return a.Begin < b.Begin; });
    int64_t reached = begin;
    for (const Interval& r : sorted) {
        if (r.Begin > reached)
            break;
        reached = std::max(reached, r.End);
        if (reached >= end)
            return true;
    }
    return reached >= end;
}

struct Checker {
    explicit Checker(const std::string& keyFolder) : protector(MakeTestProtector(keyFolder)) {
        context.Settings = &store.Settings;
        context.Language = &EnglishTexts();
    }

    void Write(const std::string& path, int64_t offset, int64_t length) {
        FileRanges& f = files[path];
        // A write at the file position (the state files): only its order matters here.
        if (offset < 0)
            offset = 0;
        f.Pending.push_back({offset, offset + length});
        lastWriteUnsynced[path] = true;
    }
    void Create(const std::string& path) {
        if (files.count(path) == 0)
            files[path].NameSynced = false;
    }
    void Sync(std::string path) {
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        FileRanges& f = files[path];
        f.Synced.insert(f.Synced.end(), f.Pending.begin(), f.Pending.end());
        f.Pending.clear();
        lastWriteUnsynced[path] = false;
        // A folder's sync makes the names renamed into it durable.
        for (auto& [name, ranges] : files)
            if (FolderPart(name) == path + "/")
                ranges.NameSynced = true;
        for (auto it = unsyncedRenames.begin(); it != unsyncedRenames.end();)
            it = FolderPart(*it) == path + "/" ? unsyncedRenames.erase(it) : std::next(it);
    }
    void Rename(const std::string& from, const std::string& to, const std::string& copy,
                bool stateFile) {
        if (stateFile) {
            ++stateRenames;
            if (lastWriteUnsynced[from])
                problems.push_back("renamed before its data was synced: " + from + " -> " + to);
            unsyncedRenames.push_back(to);
        }
        FileRanges moved = files[from];
        // A state saved while its download completes may still name the partial file just
        // renamed: the bytes it claims are durable under the new name, so the old one keeps them.
        if (stateFile)
            files.erase(from);
        moved.NameSynced = false;
        files[to] = moved;
        if (!stateFile)
            dataRenames[to] = true;
        const auto endsWith = [&](std::string_view tail) {
            return to.size() >= tail.size() &&
                   to.compare(to.size() - tail.size(), tail.size(), tail) == 0;
        };
        if (copy == "-")
            return;
        if (endsWith("downloads.sav"))
            PublishedList(copy);
        else if (endsWith(".state"))
            PublishedState(copy);
    }
    // A downloads.sav about to be visible: every claim in it must already be durable.
    void PublishedList(const std::string& copy) {
        ++publishedLists;
        DownloadsFile file(copy, *protector);
        std::vector<EntryRef> entries;
        const DownloadsLoadResult loaded = file.Load(context, entries);
        if (!loaded.Ok) {
            problems.push_back("a published list does not load: " + copy);
            return;
        }
        for (const EntryRef& entry : entries) {
            Download& download = entry->GetDownload();
            Claims(download.GetOptions().FileName, download.GetDownloader().Sections(),
                   IsCompleted(download));
        }
    }
    // A torvik-get state file about to be visible.
    void PublishedState(const std::string& copy) {
        ++publishedLists;
        const FileReadResult read = ReadWholeFile(copy);
        const std::optional<DownloadState> state =
            read.Ok ? DecodeDownloadState(read.Data) : std::nullopt;
        if (!state) {
            problems.push_back("a published state file does not load: " + copy);
            return;
        }
        const DecodedSectionTable table = DecodeSectionTable(state->SectionTable);
        Claims(state->Options.FileName, table.Records, (state->Flags & Download::kCompleted) != 0);
    }
    void Claims(const std::string& name, const std::vector<SectionRecord>& sections,
                bool complete) {
        if (NamesFolder(name))
            return;
        const FileRanges& f = files[name];
        if (complete && dataRenames.count(name) != 0 && !f.NameSynced)
            problems.push_back("listed as complete before its name was synced: " + name);
        for (const SectionRecord& section : sections) {
            if (section.Position <= section.Start)
                continue;
            ++claims;
            const std::string what = "section " + std::to_string(section.Start) + "-" +
                                     std::to_string(section.Position) + " of " + name;
            if (!f.NameSynced)
                problems.push_back(what + " claimed before the file's name was synced");
            if (!Covered(f.Synced, section.Start, section.Position))
                problems.push_back(what + " claimed before its data was synced");
        }
    }
    void End() {
        for (const std::string& name : unsyncedRenames)
            problems.push_back("folder never synced after the rename into place of " + name);
    }

    TestStore store;
    std::shared_ptr<SecretProtector> protector;
    DownloadContext context;
    std::map<std::string, FileRanges> files;
    std::map<std::string, bool> lastWriteUnsynced;
    std::map<std::string, bool> dataRenames;
    std::vector<std::string> unsyncedRenames;
    std::vector<std::string> problems;
    size_t stateRenames = 0;
    size_t publishedLists = 0;
    size_t claims = 0;
};

bool IsStateFile(const std::string& from) {
    return from.find(".tmp-") != std::string::npos;
}

// Runs the program with the recorder preloaded; its exit status (nothing when it did not end).
std::optional<int> RunRecorded(ChildLaunch launch, const TempFolder& work,
                               const std::vector<std::string>& extraEnvironment, std::string& log) {
    const std::string recorder =
        std::string(TORVIK_BINARY_DIR) + "/tests/libtorvik_sync_recorder.so";
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (std::string_view(*variable).substr(0, 12) != "ASAN_OPTIONS")
            environment.emplace_back(*variable);
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    environment.push_back("LD_PRELOAD=" + recorder);
    environment.push_back("TORVIK_SYNC_RECORD=" + work / "record.txt");
    // The recorder comes before the sanitizer's runtime; a leak check of the program is not
    // what these tests are about.
    environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
    launch.Environment = environment;
    launch.OutputPath = work / "program.log";
    ChildProcess child(launch);
    if (!child.IsStarted()) {
        log = child.Error();
        return std::nullopt;
    }
    const std::optional<int> status = child.Wait(150000);
    std::ifstream logFile(work / "program.log");
    log.assign(std::istreambuf_iterator<char>(logFile), std::istreambuf_iterator<char>());
    return status;
}

// Replays the record through the checker.
void Check(const TempFolder& work, Checker& checker) {
    std::ifstream in(work / "record.txt");
    std::string line;
    size_t lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        std::istringstream fields(line);
        std::string kind, a, b, c;
        fields >> kind >> a;
        if (kind == "W") {
            int64_t offset = 0, length = 0;
            fields >> offset >> length;
            checker.Write(a, offset, length);
        } else if (kind == "C") {
            checker.Create(a);
        } else if (kind == "S") {
            checker.Sync(a);
        } else if (kind == "R") {
            fields >> b >> c;
            checker.Rename(a, b, c, IsStateFile(a));
        }
    }
    checker.End();
    EXPECT_GT(lines, 0u);
    EXPECT_GT(checker.stateRenames, 2u);
    EXPECT_GE(checker.publishedLists, 2u);
    EXPECT_GT(checker.claims, 0u) << "nothing published claimed any downloaded bytes";
    for (const std::string& problem : checker.problems)
        ADD_FAILURE() << problem;
}

// The manager with its downloads file, the settings and the sites list.
TEST(PowerLossOrder, TheDownloadListClaimsOnlyDurableData) {
    TempFolder work("torvik-powerloss");
    constexpr uint64_t kSeed = 7;
    constexpr uint64_t kCount = 3;
    TestHttpServer server;
    for (uint64_t i = 0; i < kCount; ++i) {
        TestRoute route = TestRoute::Pattern(FaultResourceSize(kSeed, i));
        // Slow enough that autosaves fall inside the downloads.
        route.ThrottleBytesPerSecond = 2u << 20;
        server.SetRoute("/" + FaultResourceName(i), route);
    }
    ChildLaunch launch;
    launch.Program = std::string(TORVIK_BINARY_DIR) + "/tests/fault_harness";
    const std::string base = server.Url("/");
    launch.Args = {"run",
                   work.Path(),
                   base.substr(0, base.size() - 1),
                   std::to_string(kCount),
                   std::to_string(kSeed),
                   "120"};
    std::string log;
    const std::optional<int> status = RunRecorded(launch, work, {}, log);
    ASSERT_TRUE(status.has_value()) << "the harness did not end " << log;
    ASSERT_EQ(*status, 0) << log;
    Checker checker(work.Path());
    Check(work, checker);
}

// torvik-get with its state file beside the partial file.
TEST(PowerLossOrder, TorvikGetStateClaimsOnlyDurableData) {
    TempFolder work("torvik-powerloss-get");
    constexpr uint64_t kSize = 5u << 20;
    TestHttpServer server;
    TestRoute route = TestRoute::Pattern(kSize);
    route.ThrottleBytesPerSecond = 2u << 20;
    server.SetRoute("/big.bin", route);
    const std::string home = work / "home";
    const std::string folder = work / "out";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(folder);
    ChildLaunch launch;
    launch.Program = std::string(TORVIK_BINARY_DIR) + "/src/cli/torvik-get";
    launch.Args = {server.Url("/big.bin"), "-d", folder};
    std::string log;
    const std::optional<int> status =
        RunRecorded(launch, work,
                    {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                     "XDG_DATA_HOME=" + home + "/.local/share"},
                    log);
    ASSERT_TRUE(status.has_value()) << "torvik-get did not end " << log;
    ASSERT_EQ(*status, 0) << log;
    EXPECT_EQ(Sha256OfFile(folder + "/big.bin"), Sha256OfPattern(kSize));
    Checker checker(work.Path());
    Check(work, checker);
}

} // namespace
} // namespace torvik::test

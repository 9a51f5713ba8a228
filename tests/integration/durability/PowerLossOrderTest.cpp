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
#include "engine/Download.h"
#include "engine/OutputFile.h"
#include "manager/DownloadsFile.h"
#include "support/ChildProcess.h"
#include "support/ManagerTestbed.h"
#include "support/TempFolder.h"
#include "support/TestHttpServer.h"
#include "support/TestSettingsStore.h"
#include "tools/FaultPlan.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string_view>
#include <unistd.h>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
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
        files.erase(from);
        moved.NameSynced = false;
        files[to] = moved;
        if (!stateFile)
            dataRenames[to] = true;
        if (to.size() >= 13 && to.substr(to.size() - 13) == "downloads.sav" && copy != "-")
            Published(copy);
    }
    // A downloads.sav about to be visible: every claim in it must already be durable.
    void Published(const std::string& copy) {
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
            const std::string name = download.GetOptions().FileName;
            if (NamesFolder(name))
                continue;
            const FileRanges& f = files[name];
            if (IsCompleted(download) && dataRenames.count(name) != 0 && !f.NameSynced)
                problems.push_back("listed as complete before its name was synced: " + name);
            for (const SectionRecord& section : download.GetDownloader().Sections()) {
                if (section.Position <= section.Start)
                    continue;
                ++claims;
                if (!f.NameSynced)
                    problems.push_back("section " + std::to_string(section.Start) + "-" +
                                       std::to_string(section.Position) + " of " + name +
                                       " claimed before the file's name was synced");
                if (!Covered(f.Synced, section.Start, section.Position))
                    problems.push_back("section " + std::to_string(section.Start) + "-" +
                                       std::to_string(section.Position) + " of " + name +
                                       " claimed before its data was synced");
            }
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

bool IsStateFile(const std::string& from) { return from.find(".tmp-") != std::string::npos; }

TEST(PowerLossOrder, EveryPublishedClaimIsDurableFirst) {
    const std::string recorder = std::string(TORVIK_BINARY_DIR) + "/tests/libtorvik_sync_recorder.so";
    const std::string harness = std::string(TORVIK_BINARY_DIR) + "/tests/fault_harness";
    TempFolder work("torvik-powerloss");
    const std::string record = work / "record.txt";

    constexpr uint64_t kSeed = 7;
    constexpr uint64_t kCount = 3;
    TestHttpServer server;
    for (uint64_t i = 0; i < kCount; ++i) {
        TestRoute route = TestRoute::Pattern(FaultResourceSize(kSeed, i));
        // Slow enough that several autosaves fall into every download.
        route.ThrottleBytesPerSecond = 2u << 20;
        server.SetRoute("/" + FaultResourceName(i), route);
    }
    ChildLaunch launch;
    launch.Program = harness;
    const std::string base = server.Url("/");
    launch.Args = {"run", work.Path(), base.substr(0, base.size() - 1), std::to_string(kCount),
                   std::to_string(kSeed), "120"};
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (std::string_view(*variable).substr(0, 12) != "ASAN_OPTIONS")
            environment.emplace_back(*variable);
    environment.push_back("LD_PRELOAD=" + recorder);
    environment.push_back("TORVIK_SYNC_RECORD=" + record);
    // The recorder comes before the sanitizer's runtime; a leak check of the harness is not
    // what this test is about.
    environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
    launch.Environment = environment;
    launch.OutputPath = work / "harness.log";
    ChildProcess child(launch);
    ASSERT_TRUE(child.IsStarted()) << child.Error();
    const std::optional<int> status = child.Wait(150000);
    ASSERT_TRUE(status.has_value()) << "the harness did not end";
    std::ifstream logFile(work / "harness.log");
    const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    ASSERT_EQ(*status, 0) << log;

    Checker checker(work.Path());
    std::ifstream in(record);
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
    EXPECT_GT(checker.stateRenames, 3u);
    EXPECT_GE(checker.publishedLists, 2u);
    EXPECT_GT(checker.claims, 0u) << "no published list claimed any downloaded bytes";
    for (const std::string& problem : checker.problems)
        ADD_FAILURE() << problem;
}

} // namespace
} // namespace torvik::test

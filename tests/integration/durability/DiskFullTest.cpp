// A full disk: a download whose folder runs out of space stops with the write error, keeps its
// partial file and its saved state, and resumes to an identical file once there is room again;
// a save of the downloads file, of the settings or of a torvik-get state file on a full disk
// fails and leaves the previous file as it was.

#include "cli/StateFile.h"
#include "common/AtomicFile.h"
#include "engine/DownloadLog.h"
#include "engine/OutputFile.h"
#include "engine/SectionTable.h"
#include "integration/durability/FullDisk.h"
#include "manager/DownloadsFile.h"
#include "support/ManagerTestbed.h"
#include "support/Sha256.h"
#include "support/TempFolder.h"
#include "support/TestHttpServer.h"
#include "support/TestPattern.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace torvik::test {
namespace {

std::set<std::string> FilesIn(const std::string& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(folder, error))
        names.insert(item.path().filename().string());
    return names;
}

bool FileMatchesPattern(const std::string& path, int64_t from, int64_t to) {
    const FileReadResult read = ReadWholeFile(path);
    if (!read.Ok || static_cast<int64_t>(read.Data.size()) < to)
        return false;
    return MatchesPattern(static_cast<uint64_t>(from), read.Data.data() + from,
                          static_cast<size_t>(to - from));
}

class DiskFull : public ::testing::Test {
  protected:
    void SetUp() override {
        disk_ = std::make_unique<FullDisk>(mountPoint_.Path(), work_.Path(), "8m");
        if (!disk_->IsReady())
            GTEST_SKIP() << "no private tmpfs here (user and mount namespaces are not allowed)";
    }

    TempFolder mountPoint_{"torvik-full"};
    TempFolder work_{"torvik-full-work"};
    std::unique_ptr<FullDisk> disk_;
};

TEST_F(DiskFull, ADownloadStopsWithTheWriteErrorKeepsItsStateAndResumesWhenThereIsRoom) {
    constexpr uint64_t kSize = 6u << 20;
    TestHttpServer server;
    // The disk has room for the whole file when the download starts (a known size that does
    // not fit is refused before the start); it runs full while the data comes in: the first
    // 2 MiB are sent, then the rest waits until the disk is filled up to 1 MiB of room.
    TestRoute route = TestRoute::Pattern(kSize);
    route.HoldFrom = 2u << 20;
    server.SetRoute("/big.bin", route);
    server.SetHolding(true);
    ManagerTestbed bed(100);

    const uint32_t id = bed.manager->AddEntry(
        bed.Template(server.Url("/big.bin"), 2, 1, [&](DownloadOptions& options) {
            options.FileName = disk_->Path() + "/";
            options.ReserveDiskSpace = 0; // the space runs out while the data comes in
            options.MaxSections = 1;
        }));
    const EntryRef entry = bed.manager->FindDownload(id);
    ASSERT_TRUE(entry);
    bed.manager->SchedulingPass();
    ASSERT_TRUE(bed.WaitFor([&] { return entry->GetDownload().IsWorkerActive(); }, 30000));
    // Filled once the first megabyte is on disk: the room was checked before that.
    const auto written = [&] {
        int64_t bytes = 0;
        for (const SectionRecord& section : entry->GetDownload().GetDownloader().Sections())
            bytes += section.Position - section.Start;
        return bytes;
    };
    ASSERT_TRUE(bed.WaitFor([&] { return written() >= (1 << 20); }, 30000));
    ASSERT_TRUE(disk_->FillLeaving(1u << 20));
    server.SetHolding(false);
    ASSERT_TRUE(bed.WaitFor([&] { return !entry->GetDownload().IsWorkerActive(); }, 60000))
        << "the download did not stop on the full disk";
    EXPECT_FALSE(IsCompleted(entry->GetDownload()));

    // The log names the write error and the system's reason.
    const std::string writeError = EnglishTexts().Text(logtext::kWriteError);
    bool logged = false;
    for (const LogRecord& line : entry->Log())
        logged = logged || line.Text.find(writeError) != std::string::npos;
    EXPECT_TRUE(logged) << "no line with \"" << writeError << "\" in the log";

    // The partial file stays, and what the saved list claims of it is there.
    const std::string partial = entry->GetDownload().GetOptions().FileName;
    ASSERT_TRUE(PathExists(partial)) << partial;
    ASSERT_TRUE(bed.manager->Save().Ok);
    std::vector<EntryRef> loaded;
    DownloadsFile savedList(bed.DownloadsFile(), *bed.store.Protector);
    ASSERT_TRUE(savedList.Load(DownloadContext{&bed.store.Settings, &EnglishTexts()}, loaded).Ok);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0]->GetDownload().GetOptions().FileName, partial);
    const std::vector<SectionRecord> savedSections =
        loaded[0]->GetDownload().GetDownloader().Sections();
    ASSERT_FALSE(savedSections.empty());
    int64_t claimed = 0;
    for (const SectionRecord& section : savedSections) {
        SCOPED_TRACE(section.Start);
        EXPECT_TRUE(FileMatchesPattern(partial, section.Start, section.Position));
        claimed += section.Position - section.Start;
    }
    EXPECT_GT(claimed, 0) << "nothing of the first megabyte was kept";
    EXPECT_LT(claimed, static_cast<int64_t>(kSize));

    // Room again: the same download goes on to the whole file, and nothing else is left.
    const size_t requestsBefore = server.RequestCount("/big.bin");
    disk_->Free();
    bed.manager->StartDownloads({entry});
    ASSERT_TRUE(bed.WaitFor([&] { return IsCompleted(entry->GetDownload()); }, 60000))
        << "the download did not complete after the room came back";
    const std::string final = entry->GetDownload().GetOptions().FileName;
    EXPECT_EQ(Sha256OfFile(final), Sha256OfPattern(kSize));
    EXPECT_EQ(FilesIn(disk_->Path()), std::set<std::string>{"big.bin"});
    // It resumed: no request after the room came back asked from byte 0 for the whole file.
    std::vector<RecordedRequest> requests = server.Requests();
    std::erase_if(requests, IsChecksumFileRequest);
    for (size_t i = requestsBefore; i < requests.size(); ++i) {
        SCOPED_TRACE(requests[i].RawHead);
        EXPECT_TRUE(requests[i].HasHeader("Range"));
        EXPECT_NE(requests[i].Header("Range"), "bytes=0-");
    }
}

TEST_F(DiskFull, ASaveOnAFullDiskLeavesThePreviousFileIntact) {
    TestStore store;
    // Each case writes a first version, fills the disk, tries a larger second one, and reads.
    struct Case {
        const char* What;
        std::string File;
        std::function<bool(int version)> Save; // true when the save succeeded
        std::function<std::string()> Read;     // what the file holds, as the program reads it
    };
    const DownloadContext context{&store.Settings, &EnglishTexts()};
    const std::string listPath = disk_->Path("downloads.sav");
    DownloadsFile list(listPath, *store.Protector);
    const std::string settingsPath = disk_->Path("settings");
    const std::string statePath = disk_->Path("file.bin.!!!.state");

    const auto listOf = [&](int count) {
        std::vector<EntryRef> entries;
        for (int i = 0; i < count; ++i) {
            auto download = std::make_unique<Download>(context);
            (void)download->SetUrl("http://127.0.0.1/file-" + std::to_string(i) + ".bin");
            entries.push_back(DownloadEntry::Create(std::move(download)));
            entries.back()->SetComment(std::string(20000, 'c'));
        }
        return entries;
    };
    std::vector<Case> cases;
    cases.push_back({"downloads.sav", listPath,
                     [&](int version) { return list.Save(listOf(version == 1 ? 3 : 400)).Ok; },
                     [&] {
                         std::vector<EntryRef> entries;
                         DownloadsFile again(listPath, *store.Protector);
                         const DownloadsLoadResult loaded = again.Load(context, entries);
                         return std::string(loaded.Ok ? "ok " : "bad ") +
                                std::to_string(entries.size());
                     }});
    cases.push_back({"settings", settingsPath,
                     [&](int version) {
                         SettingsStore settings(settingsPath, store.Protector);
                         return settings.SetString("Test", "Value",
                                                   std::string(version == 1 ? 10 : 200'000, 'v'));
                     },
                     [&] {
                         SettingsStore settings(settingsPath, store.Protector);
                         return std::to_string(settings.GetString("Test", "Value", "").size()) +
                                (settings.LoadProblem().empty() ? " clean" : " damaged");
                     }});
    cases.push_back({"state file", statePath,
                     [&](int version) {
                         DownloadState state;
                         state.SourceUrl = "http://127.0.0.1/file.bin";
                         state.Options.FileName = std::string(version == 1 ? 10 : 200'000, 'n');
                         return WriteFileAtomically(statePath, EncodeDownloadState(state), 0600).Ok;
                     },
                     [&] {
                         const FileReadResult read = ReadWholeFile(statePath);
                         const std::optional<DownloadState> state =
                             read.Ok ? DecodeDownloadState(read.Data) : std::nullopt;
                         return state ? std::to_string(state->Options.FileName.size())
                                      : std::string("unreadable");
                     }});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        disk_->Free();
        ASSERT_TRUE(c.Save(1));
        const std::string first = c.Read();
        const std::set<std::string> filesBefore = FilesIn(disk_->Path());
        ASSERT_TRUE(disk_->FillLeaving(16 * 1024));
        EXPECT_FALSE(c.Save(2)) << "a save that cannot fit reported success";
        EXPECT_EQ(c.Read(), first);
        // No half-written temporary file stays behind to fill the disk further.
        std::set<std::string> filesAfter = FilesIn(disk_->Path());
        filesAfter.erase("filler");
        std::set<std::string> expected = filesBefore;
        expected.erase("filler");
        EXPECT_EQ(filesAfter, expected);
    }
}

} // namespace
} // namespace torvik::test

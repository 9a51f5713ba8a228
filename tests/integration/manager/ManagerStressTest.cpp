// Many downloads driven from several threads at once through the manager, against a throttled
// and a dropping test server: starts, stops, splits (options applied while running), removals
// that keep the file and removals that delete it. Nothing may deadlock (every operation ends
// before its deadline, or the watchdog fails the test with the operation's name), nothing may
// race (the test runs under ThreadSanitizer too), and every download that completes holds
// exactly the served bytes.

#include "support/ManagerTestbed.h"
#include "support/TestHttpServer.h"
#include "support/TestPattern.h"
#include "support/Watchdog.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace torvik::test {
namespace {

constexpr size_t kDownloads = 50;
constexpr int kOperators = 6;
constexpr int kOperationsEach = 60;
constexpr uint64_t kSize = 700'000;

bool PathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

::testing::AssertionResult HoldsPattern(const std::string& path, uint64_t size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ::testing::AssertionFailure() << "cannot open " << path;
    std::vector<char> buffer(1 << 16);
    uint64_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (n <= 0)
            break;
        if (!MatchesPattern(offset, buffer.data(), static_cast<size_t>(n))) {
            ::close(fd);
            return ::testing::AssertionFailure()
                   << path << " differs within " << offset << "+" << n;
        }
        offset += static_cast<uint64_t>(n);
    }
    ::close(fd);
    if (offset != size)
        return ::testing::AssertionFailure() << path << " has " << offset << " bytes, not " << size;
    return ::testing::AssertionSuccess();
}

// A removal deletes the file of the downloads whose name says so ("x...") and keeps the others.
class RemovalByName final : public RemovalQuestions {
  public:
    DeleteFileReply AskDeleteFile(const std::string&, const std::string& url) override {
        const bool remove = url.find("/x") != std::string::npos;
        return {remove ? DeleteFileAnswer::Yes : DeleteFileAnswer::No, false};
    }
    void ReportDeleteFailed(const std::string& fileName) override {
        failures_.fetch_add(1);
        std::fprintf(stderr, "delete failed: %s\n", fileName.c_str());
    }
    int Failures() const { return failures_.load(); }

  private:
    std::atomic<int> failures_{0};
};

struct Item {
    EntryRef Entry;
    TestHttpServer* Server = nullptr;
    std::string Path;       // on the server
    bool Removable = false; // operations may remove it
    std::atomic<bool> Removed{false};
};

class ManagerStressTest : public ::testing::Test {
  protected:
    TestHttpServer throttled_;
    TestHttpServer dropping_;
    ManagerTestbed bed_;
};

TEST_F(ManagerStressTest, FiftyDownloadsStartedStoppedSplitAndRemovedFromSeveralThreads) {
    // Armed before anything that could hang, the teardown of the manager included.
    Watchdog overall(std::chrono::seconds(240), "the stress test as a whole");
    TestRoute slow = TestRoute::Pattern(kSize);
    slow.ThrottleBytesPerSecond = 400'000; // per connection
    TestRoute cut = TestRoute::Pattern(kSize);
    cut.ThrottleBytesPerSecond = 1'000'000;
    cut.DropAfterBodyBytes = 120'000; // every response is cut
    auto removals = std::make_shared<RemovalByName>();
    bed_.manager->SetRemovalQuestions(removals);
    bed_.manager->SetDeleteFileChoice(DeleteFileChoice::Ask);

    std::vector<std::unique_ptr<Item>> items;
    std::vector<EntryTemplate> templates;
    for (size_t i = 0; i < kDownloads; ++i) {
        auto item = std::make_unique<Item>();
        item->Removable = i % 3 == 0;
        item->Path = std::string(i % 6 == 0 ? "/x" : "/s") + std::to_string(i) + ".bin";
        item->Server = i % 2 == 0 ? &throttled_ : &dropping_;
        item->Server->SetRoute(item->Path, i % 2 == 0 ? slow : cut);
        templates.push_back(
            bed_.Template(item->Server->Url(item->Path), 2, 0, [](DownloadOptions& o) {
                o.MaxSections = 2;
                o.SectionMinSize = 50'000;
                o.RetriesTime = 20;
                o.MaxAttempts = 1000;
            }));
        items.push_back(std::move(item));
    }
    const std::vector<uint32_t> ids =
        bed_.manager->AddDownloads(std::move(templates), std::nullopt);
    ASSERT_EQ(ids.size(), kDownloads);
    for (size_t i = 0; i < kDownloads; ++i)
        items[i]->Entry = bed_.manager->FindDownload(ids[i]);

    std::vector<std::thread> operators;
    for (int t = 0; t < kOperators; ++t) {
        operators.emplace_back([&, t] {
            std::mt19937 random(static_cast<uint32_t>(1234 + t));
            for (int n = 0; n < kOperationsEach; ++n) {
                Item& item = *items[random() % kDownloads];
                if (item.Removed.load())
                    continue;
                const uint32_t choice = random() % 12;
                const char* name = choice < 5    ? "start"
                                   : choice < 8  ? "stop"
                                   : choice < 11 ? "split"
                                                 : "remove";
                Watchdog deadline(std::chrono::seconds(30), "operator " + std::to_string(t) +
                                                                ", operation " + std::to_string(n) +
                                                                ": " + name + " " + item.Path);
                if (choice < 5) {
                    bed_.manager->StartDownloads({item.Entry});
                } else if (choice < 8) {
                    bed_.manager->StopDownloads({item.Entry}, true);
                } else if (choice < 11) {
                    Download& download = item.Entry->GetDownload();
                    DownloadOptions options = download.GetOptions();
                    options.MaxSections = 2 + random() % 4;
                    download.SetOptions(options);
                    download.ApplyOptions();
                } else if (item.Removable && !item.Removed.exchange(true)) {
                    (void)bed_.manager->RemoveEntries({item.Entry});
                }
                deadline.Disarm();
                // Let some data flow before the next operation (no failure when none comes).
                const uint64_t sent = item.Server->BodyBytesSent(item.Path);
                (void)item.Server->WaitForBodyBytes(item.Path, sent + 60'000, 150);
            }
        });
    }
    for (std::thread& thread : operators)
        thread.join();

    // Every download still listed runs to its end and holds exactly the served bytes.
    overall.Step("the remaining downloads run to their ends");
    std::vector<EntryRef> listed;
    for (const auto& item : items)
        if (!item->Removed.load())
            listed.push_back(item->Entry);
    bed_.manager->StartDownloads(listed);
    const auto complete = [](const EntryRef& e) { return IsCompleted(e->GetDownload()); };
    const bool allDone = bed_.WaitFor(
        [&] {
            for (const EntryRef& e : listed)
                if (!complete(e))
                    return false;
            return true;
        },
        150000);
    if (!allDone) {
        for (const EntryRef& e : listed) {
            if (complete(e))
                continue;
            std::string log;
            for (const LogRecord& r : e->Log())
                log += r.Text + "\n";
            ADD_FAILURE() << e->GetDownload().DisplayUrl() << " did not complete:\n" << log;
        }
        FAIL();
    }
    for (const EntryRef& e : listed) {
        const std::string file = e->GetDownload().GetOptions().FileName;
        EXPECT_TRUE(HoldsPattern(file, kSize)) << e->GetDownload().DisplayUrl();
    }

    // A removal that deleted the file leaves none behind once its thread is through (a download
    // that was complete when it was removed keeps its file).
    overall.Step("the removed downloads' files go");
    for (const auto& item : items) {
        if (!item->Removed.load() || item->Path.rfind("/x", 0) != 0)
            continue;
        Download& download = item->Entry->GetDownload();
        download.WaitForWorker();
        EXPECT_TRUE(bed_.WaitFor(
            [&] {
                if (download.HasWorkerThread())
                    return false;
                // A download removed before it ever started named no file but its folder.
                const std::string file = download.GetOptions().FileName;
                return IsCompleted(download) || file.ends_with('/') || !PathExists(file);
            },
            30000))
            << item->Path << " still has " << download.GetOptions().FileName;
    }
    EXPECT_EQ(removals->Failures(), 0);
    overall.Step("the manager shuts down");
}

} // namespace
} // namespace torvik::test

#pragma once
// What the engine's integration tests share: the English texts, a settings store and a download
// folder in temporary folders, a recorder of a download's log lines and events, and checks of
// downloaded files against the test servers' byte pattern.

#include "app/LanguageTable.h"
#include "engine/Download.h"
#include "support/Sha256.h"
#include "support/TestPattern.h"
#include "support/TestSettingsStore.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace torvik::test {

struct LogLine {
    LogType Type;
    std::string Text;
};

struct EventRecord {
    DownloaderEvent Event;
    uint32_t Argument;
};

// Collects everything a download reports; waits for it with deadlines.
class Recorder {
  public:
    void Attach(Download& download) {
        download.SetLogCallback([this](Download&, LogType type, const std::string& text) {
            std::lock_guard lock(mutex_);
            lines_.push_back({type, text});
            changed_.notify_all();
        });
        download.SetOwnerCallback(
            [this](Download& d, DownloaderEvent event, uint32_t argument, const std::string&) {
                uint32_t answer = 1;
                std::function<void(Download&, DownloaderEvent, uint32_t)> hook;
                {
                    std::lock_guard lock(mutex_);
                    hook = onEvent_;
                    events_.push_back({event, argument});
                    if (event == DownloaderEvent::WorkerEnded && argument == 1)
                        ++workerEnds_;
                    if (event == DownloaderEvent::ConnectionWanted && refuseConnections_)
                        answer = 0;
                    changed_.notify_all();
                }
                if (hook)
                    hook(d, event, argument);
                return answer;
            });
    }

    // Called after each recorded event, on the download's threads.
    void OnEvent(std::function<void(Download&, DownloaderEvent, uint32_t)> hook) {
        std::lock_guard lock(mutex_);
        onEvent_ = std::move(hook);
    }
    void RefuseConnections(bool refuse) {
        std::lock_guard lock(mutex_);
        refuseConnections_ = refuse;
    }

    // The condition runs under the recorder's lock, when something was recorded and at least
    // every 20 ms (it may look at the download as well).
    bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::unique_lock lock(mutex_);
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            changed_.wait_for(lock, std::chrono::milliseconds(20));
        }
        return true;
    }
    // Waits for the worker's end report; the caller then joins it.
    bool WaitForWorkerEnd(int timeoutMs, int ends = 1) {
        return WaitFor([&] { return workerEnds_ >= ends; }, timeoutMs);
    }
    // Unlocked views for use inside WaitFor conditions.
    size_t CountUnlocked(const std::string& text) const {
        size_t n = 0;
        for (const LogLine& line : lines_)
            n += line.Text == text ? 1 : 0;
        return n;
    }
    size_t CountEventUnlocked(DownloaderEvent event) const {
        size_t n = 0;
        for (const EventRecord& e : events_)
            n += e.Event == event ? 1 : 0;
        return n;
    }

    std::vector<LogLine> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<EventRecord> Events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    size_t Count(const std::string& text) const {
        std::lock_guard lock(mutex_);
        return CountUnlocked(text);
    }
    size_t Count(LogType type, const std::string& text) const {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const LogLine& line : lines_)
            n += line.Type == type && line.Text == text ? 1 : 0;
        return n;
    }
    size_t CountEvent(DownloaderEvent event) const {
        std::lock_guard lock(mutex_);
        return CountEventUnlocked(event);
    }
    // The texts of the log, one per line, for failure messages.
    std::string Dump() const {
        std::lock_guard lock(mutex_);
        std::string out;
        for (const LogLine& line : lines_)
            out += std::to_string(static_cast<int>(line.Type)) + " " + line.Text + "\n";
        return out;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<LogLine> lines_;
    std::vector<EventRecord> events_;
    int workerEnds_ = 0;
    bool refuseConnections_ = false;
    std::function<void(Download&, DownloaderEvent, uint32_t)> onEvent_;
};

class EngineTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        language_ = new LanguageTable;
        ASSERT_TRUE(language_->Discover(std::string(TORVIK_SOURCE_DIR) + "/language"));
        const int english = language_->FindByName("English");
        ASSERT_GE(english, 0);
        ASSERT_TRUE(language_->Load(english));
    }
    static void TearDownTestSuite() {
        delete language_;
        language_ = nullptr;
    }

    static std::string Text(int number) { return language_->Text(number); }
    // The line that ends a download stopped by its user.
    static std::string UserStoppedText() {
        return language_->Named(lognamed::kUserStopped.Key, lognamed::kUserStopped.English);
    }
    static const LanguageTable& Language() { return *language_; }

    DownloadContext Context(DownloadQuestions* questions = nullptr) {
        DownloadContext context;
        context.Settings = &store_.Settings;
        context.Language = language_;
        context.Questions = questions;
        context.PushBack = pushBack_;
        return context;
    }

    // A download of url into the test folder with quick retries; change adjusts the options.
    std::unique_ptr<Download> MakeDownload(const std::string& url,
                                           const std::function<void(DownloadOptions&)>& change = {},
                                           DownloadQuestions* questions = nullptr) {
        auto download = std::make_unique<Download>(Context(questions));
        EXPECT_EQ(download->SetUrl(url), InternetResult::Ok) << url;
        DownloadOptions options = download->GetOptions();
        options.FileName = folder_.Path() + "/";
        options.RetriesTime = 200;
        options.Timeout = 10000;
        if (change)
            change(options);
        download->SetOptions(options);
        recorder_.Attach(*download);
        return download;
    }

    // Starts the download and waits (up to timeoutMs) until its worker has ended.
    ::testing::AssertionResult RunToEnd(Download& download, int timeoutMs = 60000) {
        const size_t ends = static_cast<size_t>(recorder_.CountEvent(DownloaderEvent::WorkerEnded));
        if (download.Start() != 0)
            return ::testing::AssertionFailure() << "Start refused";
        return WaitToEnd(download, timeoutMs, static_cast<int>(ends) + 1);
    }
    ::testing::AssertionResult WaitToEnd(Download& download, int timeoutMs, int ends = 1) {
        if (!recorder_.WaitForWorkerEnd(timeoutMs, ends)) {
            download.Stop();
            recorder_.WaitForWorkerEnd(30000, ends);
            download.WaitForWorker();
            return ::testing::AssertionFailure()
                   << "the download did not end in " << timeoutMs << " ms; log:\n"
                   << recorder_.Dump();
        }
        download.WaitForWorker();
        return ::testing::AssertionSuccess();
    }

    std::string Path(const std::string& name) const { return folder_ / name; }

    static LanguageTable* language_;
    // The memory of servers that push back that new downloads share; null: each its own.
    HostPushBack* pushBack_ = nullptr;
    TestStore store_;
    TempFolder folder_;
    Recorder recorder_;
};

inline LanguageTable* EngineTest::language_ = nullptr;

// Size of a file, -1 when missing.
int64_t FileSizeAt(const std::string& path);
// True when the file holds exactly the first `size` bytes of the pattern.
::testing::AssertionResult FileMatchesPattern(const std::string& path, uint64_t size);
// Writes the first `size` pattern bytes (or `size` other bytes when `garbage`) into a file.
void WritePatternFile(const std::string& path, uint64_t size, bool garbage = false);
// The section table of one stopped section [0, end) at position.
std::string OneSectionTable(int64_t end, int64_t position);
// A TCP port on 127.0.0.1 where nothing listens.
uint16_t ClosedPort();

} // namespace torvik::test

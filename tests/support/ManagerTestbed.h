#pragma once
// What the download manager's tests share: the English texts, a settings store, a sites list and
// a working folder in temporary folders, a manager on them, fakes of the interfaces the desktop
// and the scheduler fill in (questions of a removal, the scheduler link), and a recorder of the
// manager's notices that waits with deadlines. Header-only; for programs that link the manager.

#include "app/HistoryList.h"
#include "app/LanguageTable.h"
#include "connectivity/SiteManager.h"
#include "manager/DownloadManager.h"
#include "manager/GroupList.h"
#include "manager/RemovalQuestions.h"
#include "manager/SchedulerLink.h"
#include "support/FakeConnectionState.h"
#include "support/TestSettingsStore.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace torvik::test {

// The English language file of the source tree, loaded once per test program.
inline const LanguageTable& EnglishTexts() {
    static LanguageTable* table = [] {
        auto* t = new LanguageTable;
        if (t->Discover(std::string(TORVIK_SOURCE_DIR) + "/language")) {
            const int english = t->FindByName("English");
            if (english >= 0)
                (void)t->Load(english);
        }
        return t;
    }();
    return *table;
}

// Answers the removal questions from a queue (No when it is empty) and records them.
class FakeRemovalQuestions final : public RemovalQuestions {
  public:
    void Queue(DeleteFileAnswer answer, bool dontAskAgain = false) {
        std::lock_guard lock(mutex_);
        replies_.push_back({answer, dontAskAgain});
    }
    DeleteFileReply AskDeleteFile(const std::string& text, const std::string& url) override {
        std::lock_guard lock(mutex_);
        questions_.push_back(text);
        urls_.push_back(url);
        if (replies_.empty())
            return {DeleteFileAnswer::No, false};
        DeleteFileReply reply = replies_.front();
        replies_.pop_front();
        return reply;
    }
    void ReportDeleteFailed(const std::string& fileName) override {
        std::lock_guard lock(mutex_);
        failures_.push_back(fileName);
    }
    std::vector<std::string> Questions() const {
        std::lock_guard lock(mutex_);
        return questions_;
    }
    std::vector<std::string> Urls() const {
        std::lock_guard lock(mutex_);
        return urls_;
    }
    std::vector<std::string> Failures() const {
        std::lock_guard lock(mutex_);
        return failures_;
    }

  private:
    mutable std::mutex mutex_;
    std::deque<DeleteFileReply> replies_;
    std::vector<std::string> questions_;
    std::vector<std::string> urls_;
    std::vector<std::string> failures_;
};

// Records what the manager tells the scheduler.
class FakeSchedulerLink final : public SchedulerLink {
  public:
    struct StartTask {
        ScheduledStart Start;
        std::vector<uint32_t> Ids;
    };

    void RemoveDownloadFromTasks(uint32_t id) override {
        std::lock_guard lock(mutex_);
        removed_.push_back(id);
        changed_.notify_all();
    }
    bool IsDownloadScheduled(uint32_t id) override {
        std::lock_guard lock(mutex_);
        for (const StartTask& task : tasks_)
            for (uint32_t listed : task.Ids)
                if (listed == id)
                    return true;
        return false;
    }
    void OnDownloadsStopped() override {
        std::lock_guard lock(mutex_);
        ++stopped_;
        changed_.notify_all();
    }
    void AddStartTask(const ScheduledStart& start, const std::vector<uint32_t>& ids) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back({start, ids});
        changed_.notify_all();
    }

    std::vector<uint32_t> Removed() const {
        std::lock_guard lock(mutex_);
        return removed_;
    }
    int StoppedCount() const {
        std::lock_guard lock(mutex_);
        return stopped_;
    }
    std::vector<StartTask> Tasks() const {
        std::lock_guard lock(mutex_);
        return tasks_;
    }
    bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return condition(); });
    }
    // Unlocked, for WaitFor conditions.
    int StoppedCountUnlocked() const { return stopped_; }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<uint32_t> removed_;
    std::vector<StartTask> tasks_;
    int stopped_ = 0;
};

struct Notice {
    uint32_t Id = 0;
    bool HasEntry = false;
    ManagerEvent Event = ManagerEvent::EntryChanged;
};

// Collects the manager's notices; waits for them with deadlines.
class NoticeRecorder {
  public:
    DownloadManager::Notifier Notifier() {
        return [this](const EntryRef& entry, ManagerEvent event) {
            std::lock_guard lock(mutex_);
            notices_.push_back({entry ? entry->Id() : 0, static_cast<bool>(entry), event});
            changed_.notify_all();
        };
    }
    // Wakes the waiters to look at the state again (for conditions on the manager itself).
    bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::unique_lock lock(mutex_);
        for (;;) {
            lock.unlock();
            const bool met = condition();
            lock.lock();
            if (met)
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            // Notices arrive on every change; the short bound also catches changes that are
            // not announced (a worker's last act).
            changed_.wait_for(lock, std::chrono::milliseconds(20));
        }
    }
    size_t Count(ManagerEvent event) const {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const Notice& notice : notices_)
            n += notice.Event == event ? 1 : 0;
        return n;
    }
    std::vector<Notice> Notices() const {
        std::lock_guard lock(mutex_);
        return notices_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Notice> notices_;
};

// A download manager on temporary folders. The modes start without any limit.
class ManagerTestbed {
  public:
    explicit ManagerTestbed(uint64_t beatMs = 1000, uint64_t sampleMs = 5000)
        : beatMs_(beatMs), sampleMs_(sampleMs) {
        MakeManager();
    }
    ~ManagerTestbed() {
        if (manager) {
            manager->PrepareShutdown();
            manager.reset();
        }
    }

    // The program ends as a killed one would, without saving anything (the downloads stop and
    // the files stay as they are), and starts again on the same folders without loading.
    void Restart() {
        if (manager) {
            manager->PrepareShutdown();
            manager.reset();
        }
        MakeManager();
    }

    std::string DownloadsFile() const { return work / kDownloadsFileName; }
    std::string Downloads() const { return work.Path(); }

  private:
    void MakeManager() {
        DownloadManagerSetup setup;
        setup.Settings = &store.Settings;
        setup.Language = &EnglishTexts();
        setup.Sites = &sites;
        setup.Connection = &connection;
        setup.Protector = store.Protector.get();
        setup.DownloadsFilePath = DownloadsFile();
        setup.BeatMs = beatMs_;
        setup.SampleMs = sampleMs_;
        manager = std::make_unique<DownloadManager>(setup);
        manager->SetNotifier(notices.Notifier());
        manager->SetRemovalQuestions(questions);
        manager->SetSchedulerLink(link);
        SetLimits(kNoLimit, kNoLimit, kNoLimit);
    }
    uint64_t beatMs_;
    uint64_t sampleMs_;

  public:
    // The current mode's limits.
    void SetLimits(uint32_t maxConnections, uint32_t maxPerServer, uint32_t speedLimit) {
        TrafficModeTable table = manager->Modes().Table();
        table[kLightMode] = {maxConnections, maxPerServer, speedLimit};
        manager->Modes().SetTable(table);
        manager->SetTrafficMode(kLightMode);
    }

    // A template of url saved into the working folder under the URL's name.
    EntryTemplate Template(const std::string& url, int32_t priority = 2, uint32_t startFlag = 1,
                           const std::function<void(DownloadOptions&)>& change = {}) {
        EntryTemplate t;
        t.DownloadObject = std::make_unique<Download>(manager->Context());
        EXPECT_EQ(t.DownloadObject->SetUrl(url), InternetResult::Ok) << url;
        DownloadOptions options = t.DownloadObject->GetOptions();
        options.FileName = work.Path() + "/";
        options.RetriesTime = 200;
        options.Timeout = 10000;
        if (change)
            change(options);
        t.DownloadObject->SetOptions(options);
        t.Priority = priority;
        t.StartFlag = startFlag;
        t.Group = "Other";
        return t;
    }

    // Waits up to timeoutMs for a condition on the manager.
    bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 30000) {
        return notices.WaitFor(condition, timeoutMs);
    }

    static bool IsRunning(const EntryRef& entry) { return entry->GetDownload().IsWorkerActive(); }

    TestStore store;
    TempFolder work;
    FakeConnectionState connection;
    SiteManager sites{work / "sites.sav", *store.Protector};
    std::shared_ptr<FakeRemovalQuestions> questions = std::make_shared<FakeRemovalQuestions>();
    std::shared_ptr<FakeSchedulerLink> link = std::make_shared<FakeSchedulerLink>();
    NoticeRecorder notices;
    std::unique_ptr<DownloadManager> manager;
};

} // namespace torvik::test

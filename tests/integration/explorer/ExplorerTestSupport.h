#pragma once
// What the explorer's integration tests share: a listing made on a fresh connection, and a
// recorder of the engine's notices that waits with deadlines.

#include "explorer/FileListing.h"
#include "explorer/SiteExplorer.h"
#include "net/InternetSession.h"
#include "net/UrlConnection.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace torvik::test {

// One listing of url on its own session and connection.
struct OneListing {
    InternetSession Session;
    UrlConnection Connection;
    FileListing Listing;
    InternetResult Connected = InternetResult::GeneralFailure;
    InternetResult Result = InternetResult::GeneralFailure;

    explicit OneListing(const std::string& url, bool passive = true) {
        static_cast<void>(Session.Open("Torvik-test", 0));
        Session.SetTimeouts(10000);
        Connection.SetSession(&Session);
        Connection.SetPassive(passive);
        Connected = Connection.Connect(url, {}, {}, 0);
        if (Connected == InternetResult::Ok)
            Result = Listing.Build(Connection, Connection.ParsedUrl().Path());
    }
    // The entries sorted by name.
    std::vector<ListEntry> Sorted() const {
        std::vector<ListEntry> entries = Listing.Entries();
        std::sort(entries.begin(), entries.end(),
                  [](const ListEntry& a, const ListEntry& b) { return a.Name < b.Name; });
        return entries;
    }
};

class NoticeLog {
  public:
    SiteExplorer::Callback Callback() {
        return [this](const ExplorerNotice& notice) {
            std::lock_guard lock(mutex_);
            notices_.push_back(notice);
            changed_.notify_all();
        };
    }
    size_t Count(ExplorerEvent event) const {
        std::lock_guard lock(mutex_);
        return static_cast<size_t>(
            std::count_if(notices_.begin(), notices_.end(),
                          [event](const ExplorerNotice& n) { return n.Event == event; }));
    }
    std::vector<ExplorerNotice> All() const {
        std::lock_guard lock(mutex_);
        return notices_;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        notices_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ExplorerNotice> notices_;
};

inline ExplorerConfig TestExplorerConfig() {
    ExplorerConfig config;
    config.AccessType = 0;
    config.Agent = "Torvik-test";
    config.TimeoutMs = 10000;
    config.MaxAttempts = 2;
    config.RetriesTimeMs = 0;
    config.FtpPassive = true;
    return config;
}

// Go and wait for the worker's end (a cached answer ends at once).
inline bool GoAndWait(SiteExplorer& explorer, const std::string& url) {
    if (explorer.Go(url) != 0)
        return false;
    return explorer.WaitUntilIdle(std::chrono::seconds(30));
}

} // namespace torvik::test

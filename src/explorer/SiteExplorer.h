#pragma once
// SiteExplorer: the engine of the site explorer. It opens one location at a time (an FTP folder
// or a web page), keeps the login in use and a cache of the folders listed during the current
// connection, and reports what it does as numbered ExplorerEvents.
//
// Go takes the busy flag with one atomic test-and-set and starts a worker thread that connects
// (reusing the open connection for the same host, a leading "www." ignored), lists through a
// FileListing, retries failures after RetriesTime up to MaxAttempts (-1: until stopped), and
// publishes the listing. A folder listed before on the same connection with the same login is
// answered from the cache without any request; Refresh drops the cache and asks again. A login
// the server refuses is retried once with the site manager's login for the host, then the login
// asker is consulted (a refusal there ends the run). A page redirected to another server is
// shown from its final page once; it is not fetched again and again.
//
// Thread contract: Go, Stop, Refresh, Up, OpenFolder, Disconnect and the queries from any one
// controlling thread (the window thread, or the collection's thread); the worker calls the
// callback and the login asker on its own thread with no lock held. Stop may be called from
// any thread; it never closes a descriptor of the worker, it aborts what the worker waits on.

#include "explorer/FileListing.h"
#include "net/AbortToken.h"
#include "net/InternetSession.h"
#include "net/UrlConnection.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace torvik {

class SiteManager;

enum class ExplorerEvent : int {
    Connecting = 0,
    Connected = 1,
    GettingList = 2,
    ListComplete = 3,
    FromCache = 4,
    Error = 5,
    Waiting = 6,
    ConnectionLost = 7,
    PageAnswered = 8,
    PageRead = 9,
    PageParsed = 10,
    NoList = 11,
    SiteLogin = 12,
};

struct ExplorerNotice {
    ExplorerEvent Event = ExplorerEvent::Connecting;
    InternetResult Result = InternetResult::Ok; // Error: the failure
    std::string Detail;        // Error: the server's reply or the reason in English
    int WaitSeconds = 0;       // Waiting: the pause
    bool PageTooLarge = false; // Error: a page above the size the explorer reads
    std::string Location;      // the location the run is about, without its login
};

struct ExplorerLogin {
    std::string UserName;
    std::string Password;
    friend bool operator==(const ExplorerLogin&, const ExplorerLogin&) = default;
};

// What the engine reads from the settings when it connects.
struct ExplorerConfig {
    int RetriesTimeMs = 5000;
    int MaxAttempts = -1; // -1: no limit
    uint32_t AccessType = 1;
    std::string Agent = "Torvik/95";
    uint32_t TimeoutMs = 60000;
    std::string HttpProxy, HttpProxyUser, HttpProxyPassword;
    std::string HttpsProxy, HttpsProxyUser, HttpsProxyPassword;
    std::string FtpProxy, FtpProxyUser, FtpProxyPassword;
    bool RetrieveInfo = false;
    bool FtpPassive = false;
};

class SiteExplorer {
  public:
    using Callback = std::function<void(const ExplorerNotice& notice)>;
    // Asked on the worker thread for a login to location (without its login); current is the
    // login that was refused. None: the user cancelled. It should return soon once stop is set.
    using LoginAsker = std::function<std::optional<ExplorerLogin>(
        const std::string& location, const ExplorerLogin& current, const std::atomic<bool>& stop)>;

    // sites may be null (no site logins); it outlives the engine.
    SiteExplorer(ExplorerConfig config, const SiteManager* sites);
    ~SiteExplorer();
    SiteExplorer(const SiteExplorer&) = delete;
    SiteExplorer& operator=(const SiteExplorer&) = delete;

    // 0 when the location was taken (from the cache, or the worker started); 1 when busy.
    int Go(std::string_view url, std::optional<std::string> user = std::nullopt,
           std::optional<std::string> password = std::nullopt);
    void Stop(bool wait);
    int Refresh();
    int Up();
    int OpenFolder(std::string_view name);
    // The URL of an entry of the current folder ("" without one).
    [[nodiscard]] std::string FullUrl(std::string_view name) const;
    // The current folder's URL with the login in use ("" without one).
    [[nodiscard]] std::string CurrentUrl() const;
    void Disconnect();

    [[nodiscard]] bool IsBusy() const { return busy_.load(); }
    [[nodiscard]] bool IsConnected() const { return connected_.load(); }
    [[nodiscard]] bool IsAtRoot() const { return atRoot_.load(); }
    [[nodiscard]] InternetResult ResultCode() const { return result_.load(); }
    [[nodiscard]] std::string LastServerMessage() const;
    [[nodiscard]] ExplorerLogin LoginInUse() const;
    [[nodiscard]] std::shared_ptr<const FileListing> Current() const;
    [[nodiscard]] size_t EntryCount() const;
    [[nodiscard]] std::optional<ListEntry> EntryAt(size_t index) const;
    [[nodiscard]] size_t CacheSize() const;

    void SetCallback(Callback callback);
    void SetLoginAsker(LoginAsker asker);
    void SetRetrieveInfo(bool retrieveInfo) { retrieveInfo_.store(retrieveInfo); }
    [[nodiscard]] bool RetrieveInfo() const { return retrieveInfo_.load(); }
    void SetFtpPassive(bool passive) { ftpPassive_.store(passive); }
    [[nodiscard]] bool FtpPassive() const { return ftpPassive_.load(); }
    void SetConfig(const ExplorerConfig& config);

    // Waits until the worker has ended or the time is up; true when idle.
    bool WaitUntilIdle(std::chrono::milliseconds timeout) const;

  private:
    enum class LoginStep { Retry, Cancel };

    void Run();
    bool ConnectLoop(const Url& url, const std::string& urlText);
    bool ListLoop(const Url& url, const std::string& urlText, bool& reconnect);
    LoginStep OnLoginRefused(const Url& url);
    bool IsLoginRefused(InternetResult result) const;
    // The pause before another attempt; false when stopped meanwhile.
    void WaitBeforeRetry();
    bool CountAttempt(int& attempts) const;
    void Emit(ExplorerNotice notice);
    void EmitError(InternetResult result, std::string detail, bool pageTooLarge = false);
    void FreeCache(bool stopFirst);
    void JoinWorker();
    std::shared_ptr<FileListing> FindCached(std::string_view urlText) const;

    const SiteManager* sites_;

    mutable std::mutex mutex_; // guards everything below that is not atomic
    ExplorerConfig config_;
    Callback callback_;
    LoginAsker asker_;
    std::vector<std::shared_ptr<FileListing>> cache_; // oldest first
    std::shared_ptr<FileListing> current_;
    std::shared_ptr<FileListing> building_; // the listing the worker builds now
    std::string url_;
    std::optional<std::string> givenUser_;
    std::optional<std::string> givenPassword_;
    ExplorerLogin login_;                                 // the login in use
    InternetScheme connScheme_ = InternetScheme::Unknown; // of the open connection
    std::string connHost_;
    uint16_t connPort_ = 0;
    std::thread worker_;
    std::condition_variable stopChanged_;
    mutable std::condition_variable idle_;

    std::atomic<bool> busy_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> connected_{false};
    std::atomic<bool> atRoot_{false};
    std::atomic<bool> retrieveInfo_{false};
    std::atomic<bool> ftpPassive_{false};
    std::atomic<InternetResult> result_{InternetResult::Ok};

    // The worker's alone (and the destructor's after the worker has ended).
    InternetSession session_;
    UrlConnection connection_;
    AbortToken token_;
};

// Cuts the last segment of a folder URL: ".../a/b/" gives ".../a/". "" when at the root.
[[nodiscard]] std::string ParentFolderUrl(std::string_view url);

} // namespace torvik

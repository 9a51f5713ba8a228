/*
 * Opens one folder or page at a time on a worker thread and keeps the listings it gets. Go claims
 * busy_ and then either answers from cache_ on the caller's thread or starts Run, which settles
 * the login, connects through ConnectLoop unless the open connection fits, and lists through
 * ListLoop. After a new login or a lost connection ListLoop sets its reconnect flag, and Run goes
 * round again. Both threads share the listings, the login and the URL under mutex_, which is
 * released before a callback runs. Stop sets flags and aborts waits; Run closes the connection and
 * frees busy_ at its end.
 */
#include "explorer/SiteExplorer.h"

#include "common/Text.h"
#include "connectivity/SiteManager.h"
#include "net/FtpConnection.h"

namespace torvik {
namespace {

bool IsRoot(std::string_view path) {
    return path == "/" || path == "\\";
}

// Used for the texts of notices. Text that does not parse comes back unchanged.
std::string WithoutLogin(const std::string& urlText) {
    Url url;
    if (url.Parse(urlText) != InternetResult::Ok)
        return urlText;
    return url.TextWithoutLogin();
}

// Tells a full URL from a plain entry name: OpenFolder and FullUrl take the first as it is and
// append the second to the current folder's URL.
bool HasKnownPrefix(std::string_view name) {
    return !LacksKnownPrefix(name);
}

} // namespace

std::string ParentFolderUrl(std::string_view url) {
    if (url.size() < 2)
        return {};
    const size_t cut = url.find_last_of("/\\", url.size() - 2);
    if (cut == std::string_view::npos)
        return {};
    // Not above the root: "ftp://host/" has its last separator inside "//".
    const size_t scheme = url.find("://");
    if (scheme != std::string_view::npos && cut <= scheme + 2)
        return {};
    return std::string(url.substr(0, cut + 1));
}

// RetrieveInfo and FtpPassive are copied from the configuration here and nowhere else; later
// changes go through their own setters, not through SetConfig.
SiteExplorer::SiteExplorer(ExplorerConfig config, const SiteManager* sites)
    : sites_(sites), config_(std::move(config)) {
    retrieveInfo_.store(config_.RetrieveInfo);
    ftpPassive_.store(config_.FtpPassive);
    connection_.SetAbortToken(&token_);
}

// The worker uses the members until Run returns, so it is stopped and joined before anything is
// torn down. Waiting for busy_ alone is not enough, since Run still holds the lock when it clears
// the flag.
SiteExplorer::~SiteExplorer() {
    Stop(true);
    JoinWorker();
    connection_.Close();
}

void SiteExplorer::SetConfig(const ExplorerConfig& config) {
    std::lock_guard lock(mutex_);
    config_ = config;
}

void SiteExplorer::SetCallback(Callback callback) {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
}

void SiteExplorer::SetLoginAsker(LoginAsker asker) {
    std::lock_guard lock(mutex_);
    asker_ = std::move(asker);
}

// The callback is copied under the lock and called without it, because a callback that asks for
// CurrentUrl or EntryCount takes mutex_ itself. An empty Location is filled from url_, so url_
// must still be set when a run reports.
void SiteExplorer::Emit(ExplorerNotice notice) {
    Callback callback;
    {
        std::lock_guard lock(mutex_);
        callback = callback_;
        if (notice.Location.empty())
            notice.Location = WithoutLogin(url_);
    }
    if (callback)
        callback(notice);
}

void SiteExplorer::EmitError(InternetResult result, std::string detail, bool pageTooLarge) {
    ExplorerNotice notice;
    notice.Event = ExplorerEvent::Error;
    notice.Result = result;
    notice.Detail = std::move(detail);
    notice.PageTooLarge = pageTooLarge;
    Emit(std::move(notice));
}

// Does nothing on the worker's own thread, since a thread cannot join itself.
void SiteExplorer::JoinWorker() {
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
        worker_.join();
}

bool SiteExplorer::WaitUntilIdle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, timeout, [this] { return !busy_.load(); });
}

// Also drops current_, so CurrentUrl is empty afterwards; a caller that needs the URL or wants to
// reopen it reads it first, as Refresh does.
void SiteExplorer::FreeCache(bool stopFirst) {
    if (stopFirst && busy_.load())
        Stop(true);
    std::lock_guard lock(mutex_);
    cache_.clear();
    current_.reset();
}

// The caller holds mutex_, which cannot be locked twice by one thread. Listings are compared by
// path alone, so the URL must first match the scheme, host and port of the connection, and the
// login in use when that has a user name.
std::shared_ptr<FileListing> SiteExplorer::FindCached(std::string_view urlText) const {
    Url url;
    if (cache_.empty() || url.Parse(urlText) != InternetResult::Ok)
        return nullptr;
    if (!EqualsIgnoreCase(url.HostName(), connHost_) || url.Port() != connPort_ ||
        url.Scheme() != connScheme_)
        return nullptr;
    if (!login_.UserName.empty() &&
        (url.UserName() != login_.UserName || url.Password() != login_.Password))
        return nullptr;
    // Newest first, so of two listings with the same path the later one answers.
    for (auto it = cache_.rbegin(); it != cache_.rend(); ++it)
        if ((*it)->Path() == url.Path())
            return *it;
    return nullptr;
}

int SiteExplorer::Go(std::string_view url, std::optional<std::string> user,
                     std::optional<std::string> password) {
    bool expected = false;
    // Test and set in one step: of two calls at the same moment one gets the flag and the other
    // returns 1.
    if (!busy_.compare_exchange_strong(expected, true))
        return 1;
    // The former worker may have freed busy_ and still be leaving Run. Assigning a new thread to a
    // std::thread that is still joinable would end the program.
    JoinWorker();
    bool dropCache = false;
    {
        std::lock_guard lock(mutex_);
        // A given user or password that differs from the login in use makes the listings stale, as
        // another login may see other folders. A call without a user does not count as a change
        // here.
        if (user && (*user != login_.UserName || password.value_or("") != login_.Password)) {
            dropCache = true;
        }
        if (!connected_.load() && connScheme_ == InternetScheme::Ftp)
            dropCache = true;
    }
    if (dropCache) {
        std::lock_guard lock(mutex_);
        cache_.clear();
        current_.reset();
        if (user)
            connected_.store(false);
    }
    {
        std::lock_guard lock(mutex_);
        // A hit needs no worker: the state a finished run would leave is set here, and FromCache
        // is reported on the caller's thread.
        if (std::shared_ptr<FileListing> cached = FindCached(url)) {
            current_ = cached;
            atRoot_.store(cached->IsAtRoot());
            result_.store(InternetResult::Ok);
            connected_.store(true);
            url_ = std::string(url);
        } else {
            url_ = std::string(url);
            givenUser_ = std::move(user);
            givenPassword_ = std::move(password);
            // Both must be cleared before the thread starts, or the abort of an earlier Stop would
            // end the new run at once. The worker's first step takes mutex_, so it waits until
            // this block is left.
            stop_.store(false);
            token_.Reset();
            worker_ = std::thread([this] { Run(); });
            return 0;
        }
    }
    // Freed before the notice, so a callback for FromCache can start another Go; during a worker's
    // notices Go still returns 1.
    busy_.store(false);
    {
        // Notifying under the lock keeps a waiter from missing the change between its test of
        // busy_ and its sleep.
        std::lock_guard lock(mutex_);
        idle_.notify_all();
    }
    ExplorerNotice notice;
    notice.Event = ExplorerEvent::FromCache;
    Emit(std::move(notice));
    return 0;
}

// stop_ is set and building_ stopped under one lock, which pairs with the check in ListLoop. With
// wait set this must not run on the worker's thread, because busy_ is freed only at the end of
// Run.
void SiteExplorer::Stop(bool wait) {
    {
        std::lock_guard lock(mutex_);
        stop_.store(true);
        if (building_)
            building_->Stop();
        stopChanged_.notify_all();
    }
    token_.Abort();
    connected_.store(false);
    if (!wait)
        return;
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !busy_.load(); });
}

int SiteExplorer::Refresh() {
    if (busy_.load())
        return 1;
    // Read before FreeCache, which drops the listing that holds the URL. The login is passed on to
    // Go so that Run does not replace it with an empty one.
    const std::string url = CurrentUrl();
    if (url.empty())
        return 1;
    FreeCache(true);
    const ExplorerLogin login = LoginInUse();
    return Go(url, login.UserName, login.Password);
}

int SiteExplorer::Up() {
    if (busy_.load() || atRoot_.load())
        return 1;
    const std::string parent = ParentFolderUrl(CurrentUrl());
    if (parent.empty())
        return 1;
    const ExplorerLogin login = LoginInUse();
    return Go(parent, login.UserName, login.Password);
}

int SiteExplorer::OpenFolder(std::string_view name) {
    if (busy_.load())
        return 1;
    std::string url = CurrentUrl();
    if (url.empty())
        return 1;
    if (HasKnownPrefix(name))
        url = std::string(name);
    else
        url += std::string(name);
    if (url.back() != '/' && url.back() != '\\')
        url += '/';
    const ExplorerLogin login = LoginInUse();
    return Go(url, login.UserName, login.Password);
}

std::string SiteExplorer::FullUrl(std::string_view name) const {
    Url parsed;
    // A prefix alone is not enough: a name that has one but does not parse is treated as an entry
    // of the current folder.
    if (HasKnownPrefix(name) && parsed.Parse(name) == InternetResult::Ok)
        return std::string(name);
    const std::string url = CurrentUrl();
    if (url.empty())
        return {};
    return url + std::string(name);
}

std::string SiteExplorer::CurrentUrl() const {
    std::lock_guard lock(mutex_);
    return current_ ? current_->FolderUrl() : std::string();
}

void SiteExplorer::Disconnect() {
    if (busy_.load())
        Stop(true);
    // The connection belongs to the worker, so it is closed only after the thread has ended.
    JoinWorker();
    connected_.store(false);
    connection_.Close();
    std::lock_guard lock(mutex_);
    cache_.clear();
    current_.reset();
}

ExplorerLogin SiteExplorer::LoginInUse() const {
    std::lock_guard lock(mutex_);
    return login_;
}

std::string SiteExplorer::LastServerMessage() const {
    std::lock_guard lock(mutex_);
    return current_ ? current_->LastServerMessage() : std::string();
}

// The shared pointer keeps the listing alive for the caller even when a new run replaces current_
// or the cache is cleared.
std::shared_ptr<const FileListing> SiteExplorer::Current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

size_t SiteExplorer::EntryCount() const {
    std::lock_guard lock(mutex_);
    return current_ ? current_->Count() : 0;
}

// The listing may change between EntryCount and this call, so the index is checked again under the
// same lock that reads the entry.
std::optional<ListEntry> SiteExplorer::EntryAt(size_t index) const {
    std::lock_guard lock(mutex_);
    if (!current_ || index >= current_->Count())
        return std::nullopt;
    return current_->Entry(index);
}

size_t SiteExplorer::CacheSize() const {
    std::lock_guard lock(mutex_);
    return cache_.size();
}

// Called after a failure. With 3 the calls give true, true, false, which makes three tries in all;
// 0 and 1 both allow a single try.
bool SiteExplorer::CountAttempt(int& attempts) const {
    if (attempts < 0)
        return true; // no limit
    --attempts;
    return attempts > 0;
}

void SiteExplorer::WaitBeforeRetry() {
    if (stop_.load())
        return;
    int pauseMs = 0;
    {
        std::lock_guard lock(mutex_);
        pauseMs = std::max(0, config_.RetriesTimeMs);
    }
    ExplorerNotice notice;
    notice.Event = ExplorerEvent::Waiting;
    notice.WaitSeconds = pauseMs / 1000;
    Emit(std::move(notice));
    // Taken only now, since Emit locks mutex_ itself. Stop wakes the wait early, and the predicate
    // also catches a stop that came during the notice.
    std::unique_lock lock(mutex_);
    stopChanged_.wait_for(lock, std::chrono::milliseconds(pauseMs),
                          [this] { return stop_.load(); });
}

bool SiteExplorer::IsLoginRefused(InternetResult result) const {
    if (result == InternetResult::AccessDenied || result == InternetResult::IncorrectPassword ||
        result == InternetResult::IncorrectUserName)
        return true;
    // An FTP server refuses a login with a 530 reply, which the connection reports with its text.
    if (result == InternetResult::ServerMessage && connection_.IsFtp())
        return connection_.Current() != nullptr &&
               connection_.Current()->LastResponse().rfind("530", 0) == 0;
    return false;
}

// Chooses the login for the next try and leaves it in login_. The site manager's login comes first
// if it differs from the refused one; when it was itself refused, the two are equal and the asker
// is consulted.
SiteExplorer::LoginStep SiteExplorer::OnLoginRefused(const Url& url) {
    ExplorerLogin current;
    {
        std::lock_guard lock(mutex_);
        current = login_;
    }
    if (sites_ != nullptr) {
        const std::optional<SiteRecord> site = sites_->FindSite(url.HostName());
        if (site && site->UserName && !site->UserName->empty()) {
            const ExplorerLogin siteLogin{*site->UserName, site->Password.value_or("")};
            if (siteLogin != current) {
                {
                    std::lock_guard lock(mutex_);
                    login_ = siteLogin;
                }
                ExplorerNotice notice;
                notice.Event = ExplorerEvent::SiteLogin;
                Emit(std::move(notice));
                return LoginStep::Retry;
            }
        }
    }
    LoginAsker asker;
    {
        std::lock_guard lock(mutex_);
        asker = asker_;
    }
    if (!asker || stop_.load())
        return LoginStep::Cancel;
    // Runs without the lock, since the answer may take long and Stop needs mutex_ meanwhile. A
    // stop during the question discards the answer.
    const std::optional<ExplorerLogin> answer = asker(url.TextWithoutLogin(), current, stop_);
    if (!answer || stop_.load())
        return LoginStep::Cancel;
    std::lock_guard lock(mutex_);
    login_ = *answer;
    return LoginStep::Retry;
}

bool SiteExplorer::ConnectLoop(const Url& url, const std::string& urlText) {
    {
        std::lock_guard lock(mutex_);
        // The listings belong to the connection that is about to be closed.
        cache_.clear();
    }
    ExplorerConfig config;
    {
        std::lock_guard lock(mutex_);
        config = config_;
    }
    std::string proxy = config.HttpProxy, proxyUser = config.HttpProxyUser,
                proxyPassword = config.HttpProxyPassword;
    if (url.IsHttps()) {
        proxy = config.HttpsProxy;
        proxyUser = config.HttpsProxyUser;
        proxyPassword = config.HttpsProxyPassword;
    } else if (url.IsFtp()) {
        proxy = config.FtpProxy;
        proxyUser = config.FtpProxyUser;
        proxyPassword = config.FtpProxyPassword;
    }
    connection_.Close();
    uint32_t accessType = config.AccessType;
    // Access type 2 needs a proxy; when none is set for the URL's scheme, type 0 is used instead.
    if (accessType == 2 && proxy.empty())
        accessType = 0;
    InternetResult result = session_.Open(config.Agent, accessType, proxy);
    if (result != InternetResult::Ok) {
        EmitError(result, "the internet session could not be opened");
        return false;
    }
    session_.SetProxyLogin(proxyUser, proxyPassword);
    session_.SetTimeouts(config.TimeoutMs);
    connection_.SetSession(&session_);
    connection_.SetPassive(ftpPassive_.load());

    int attempts = config.MaxAttempts;
    for (;;) {
        Emit({ExplorerEvent::Connecting});
        ExplorerLogin login;
        {
            // Read anew on each round, because OnLoginRefused may have changed login_ since the
            // last one.
            std::lock_guard lock(mutex_);
            login = login_;
        }
        result = connection_.Connect(urlText, login.UserName, login.Password, url.Port());
        if (result == InternetResult::Ok) {
            if (url.IsFtp())
                Emit({ExplorerEvent::Connected});
            std::lock_guard lock(mutex_);
            connScheme_ = connection_.Scheme();
            connHost_ = connection_.HostName();
            connPort_ = connection_.Port();
            break;
        }
        if (stop_.load())
            return false;
        if (result != InternetResult::Aborted) {
            const ServerConnection* current = connection_.Current();
            EmitError(result, current != nullptr ? (result == InternetResult::ServerMessage
                                                        ? current->LastResponse()
                                                        : current->ErrorDetail())
                                                 : std::string());
        }
        if (IsLoginRefused(result)) {
            if (OnLoginRefused(url) == LoginStep::Cancel)
                return false;
            // A new login is tried at once: it costs no attempt and no pause.
            continue;
        }
        // The last attempt needs no pause after it.
        if (!CountAttempt(attempts))
            return false;
        WaitBeforeRetry();
        if (stop_.load())
            return false;
    }
    if (stop_.load())
        return false;
    // An FTP connection counts as connected here; for web pages the flag is set when the listing
    // reports event 0.
    if (url.IsFtp())
        connected_.store(true);
    return true;
}

bool SiteExplorer::ListLoop(const Url& url, const std::string& urlText, bool& reconnect) {
    static_cast<void>(urlText);
    reconnect = false;
    int attempts = -1;
    {
        std::lock_guard lock(mutex_);
        attempts = config_.MaxAttempts;
    }
    for (;;) {
        if (connection_.IsFtp())
            Emit({ExplorerEvent::GettingList});
        // Each attempt gets a fresh listing, so nothing read by a failed one reaches cache_ or
        // current_.
        auto listing = std::make_shared<FileListing>();
        listing->SetRetrieveInfo(retrieveInfo_.load());
        listing->SetEventCallback([this](int event) {
            switch (event) {
            case 0:
                connected_.store(true);
                Emit({ExplorerEvent::Connected});
                Emit({ExplorerEvent::GettingList});
                break;
            case 1:
                Emit({ExplorerEvent::PageAnswered});
                break;
            case 2:
                Emit({ExplorerEvent::PageRead});
                break;
            default:
                break;
            }
        });
        {
            // Closes the gap with Stop: if Stop came first, stop_ is seen here; if it comes later,
            // it finds building_ and stops the listing itself.
            std::lock_guard lock(mutex_);
            building_ = listing;
            if (stop_.load())
                listing->Stop();
        }
        const InternetResult result = listing->Build(connection_, url.Path());
        {
            std::lock_guard lock(mutex_);
            building_.reset();
        }
        // A page that moved to another server is reported as an error and still kept as the
        // current listing. The connection fields then take the listing's own server, which later
        // cache lookups compare with.
        if (result == InternetResult::Ok || result == InternetResult::MovedToOtherServer) {
            if (result == InternetResult::MovedToOtherServer)
                EmitError(result, "the page moved to " + WithoutLogin(listing->FolderUrl()));
            std::lock_guard lock(mutex_);
            current_ = listing;
            cache_.push_back(listing);
            atRoot_.store(listing->IsAtRoot());
            connScheme_ = listing->Scheme();
            connHost_ = listing->Host();
            connPort_ = listing->Port();
            return true;
        }
        if (result != InternetResult::Aborted) {
            std::string detail = result == InternetResult::ServerMessage
                                     ? listing->LastServerMessage()
                                     : listing->ErrorDetail();
            EmitError(result, std::move(detail), listing->PageTooLarge());
        }
        if (stop_.load())
            return false;
        // A page too big to read stays too big: no attempt reads it.
        if (listing->PageTooLarge())
            return false;
        if (IsLoginRefused(result)) {
            if (OnLoginRefused(url) == LoginStep::Cancel)
                return false;
            // With connected_ false Run cannot reuse the connection, so the next round goes
            // through ConnectLoop, which logs in with the new login_.
            connected_.store(false);
            reconnect = true;
            return false;
        }
        const bool lost = result == InternetResult::ConnectionReset ||
                          result == InternetResult::ConnectionAborted ||
                          result == InternetResult::NotConnected;
        if (lost)
            Emit({ExplorerEvent::ConnectionLost});
        if (!CountAttempt(attempts))
            return false;
        WaitBeforeRetry();
        if (stop_.load())
            return false;
        // A lost connection cannot carry another request, so control goes back to Run; other
        // failures are retried here on the same connection.
        if (lost) {
            connected_.store(false);
            reconnect = true;
            return false;
        }
        Emit({ExplorerEvent::Connecting});
    }
}

void SiteExplorer::Run() {
    std::string urlText;
    std::optional<std::string> givenUser, givenPassword;
    {
        std::lock_guard lock(mutex_);
        urlText = url_;
        givenUser = givenUser_;
        givenPassword = givenPassword_;
    }
    bool ok = false;
    Url url;
    if (url.Parse(urlText) != InternetResult::Ok || url.HostName().empty() || url.Path().empty()) {
        result_.store(InternetResult::BadUrl);
        EmitError(InternetResult::BadUrl, {});
    } else {
        {
            std::lock_guard lock(mutex_);
            // A login in the URL wins over the one given to Go, and without either the login
            // becomes empty. A change clears connected_, which forces a new connection.
            if (!url.UserName().empty()) {
                const ExplorerLogin fromUrl{url.UserName(), url.Password()};
                if (fromUrl != login_) {
                    login_ = fromUrl;
                    cache_.clear();
                    connected_.store(false);
                }
            } else {
                const ExplorerLogin given{givenUser.value_or(""), givenPassword.value_or("")};
                if (given != login_) {
                    login_ = given;
                    connected_.store(false);
                }
            }
        }
        atRoot_.store(IsRoot(url.Path()));
        for (;;) {
            bool reuse = false;
            {
                std::lock_guard lock(mutex_);
                reuse = connected_.load() && SameHost(connHost_, url.HostName()) &&
                        connScheme_ == url.Scheme() && connection_.Scheme() == url.Scheme();
            }
            if (reuse) {
                if (!url.IsFtp())
                    Emit({ExplorerEvent::Connecting});
            } else if (!ConnectLoop(url, urlText)) {
                break;
            }
            bool reconnect = false;
            ok = ListLoop(url, urlText, reconnect);
            if (ok || !reconnect || stop_.load())
                break;
        }
        // A stopped run ends as Aborted, not as a failure.
        result_.store(
            ok ? InternetResult::Ok
               : (stop_.load() ? InternetResult::Aborted : InternetResult::GeneralFailure));
    }
    // Stop leaves the closing to this thread, so the connection is never closed while the worker
    // is using it.
    if (stop_.load()) {
        connection_.Close();
        connected_.store(false);
    }
    Emit({ok ? ExplorerEvent::ListComplete : ExplorerEvent::NoList});
    {
        std::lock_guard lock(mutex_);
        // url_ is cleared after the final notice, which takes its Location from it, and before
        // busy_ is freed, so a new Go cannot have its URL wiped.
        url_.clear();
        busy_.store(false);
        idle_.notify_all();
    }
}

} // namespace torvik

/*
 * Keeps the state that the connections of one session share behind a single mutex and hands it out
 * as copies. Open, and Close on an open session, draw new numbers from one counter, so a
 * connection that remembers the Generation it copied from Settings() can ask IsOpenIn whether its
 * session is still the same. A new Open resets time-outs, cookies and remembered login folders, so
 * SetTimeouts has to follow it; the proxy login, the limit per server and the slots in use carry
 * over.
 */
#include "net/InternetSession.h"

#include "net/AbortToken.h"
#include "net/CookieJar.h"
#include "net/SystemProxyResolver.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace torvik {

struct InternetSession::Impl {
    mutable std::mutex Mutex;
    SessionSettings Settings;                                    // guarded by Mutex
    uint64_t NextGeneration = 1;                                 // guarded by Mutex
    std::string ProxyUserName;                                   // guarded by Mutex
    std::string ProxyPassword;                                   // guarded by Mutex
    uint32_t MaxPerServer = kDefaultMaxConnectionsPerServer;     // guarded by Mutex
    std::map<std::string, uint32_t> SlotsInUse;                  // guarded by Mutex
    std::set<std::pair<std::string, std::string>> LoginRequired; // server, folder; by Mutex
    // One variable serves the waiters for every server, so it is signalled with notify_all;
    // notify_one could wake a waiter whose own server is still full.
    std::condition_variable SlotFreed;
};

InternetSession::InternetSession() : impl_(std::make_unique<Impl>()) {}

InternetSession::~InternetSession() {
    Close();
}

InternetResult InternetSession::Open(std::string_view agent, uint32_t accessType,
                                     std::string_view proxyName, const SessionShares& shares) {
    // Close locks the mutex itself, which is not recursive, so it has to run before the lock
    // below. Running before the checks, it leaves the session closed when they fail.
    Close();
    if (accessType > static_cast<uint32_t>(InternetAccessType::NamedProxy))
        return InternetResult::BadParameter;
    const auto type = static_cast<InternetAccessType>(accessType);
    if (type == InternetAccessType::NamedProxy && proxyName.empty())
        return InternetResult::BadParameter;
    ProxyConfig proxy;
    if (type == InternetAccessType::Preconfigured)
        proxy = ProxyConfig::System(shares.SystemProxies ? shares.SystemProxies
                                                         : std::make_shared<SystemProxyResolver>());
    else if (type == InternetAccessType::NamedProxy)
        proxy = ProxyConfig::Named(proxyName, "<local>");
    // The proxy configuration is ready by now, so no other thread waits on the mutex while it is
    // worked out.
    std::lock_guard lock(impl_->Mutex);
    SessionSettings& s = impl_->Settings;
    s = SessionSettings{};
    s.IsOpen = true;
    // The first Open gets 1; opening again without a Close in between uses 2 for the implied Close
    // and 3 for the new session.
    s.Generation = impl_->NextGeneration++;
    s.Agent.assign(agent);
    s.AccessType = type;
    s.ProxyName.assign(proxyName);
    s.Proxy = std::move(proxy);
    s.Cookies = std::make_shared<CookieJar>();
    s.Connections = shares.Connections;
    impl_->LoginRequired.clear();
    return InternetResult::Ok;
}

void InternetSession::SetTimeouts(uint32_t milliseconds) {
    std::lock_guard lock(impl_->Mutex);
    SessionSettings& s = impl_->Settings;
    if (!s.IsOpen)
        return;
    // A plain cast could turn a large value negative; 3000000000 becomes 2147483647 instead.
    const int value = milliseconds > static_cast<uint32_t>(INT32_MAX)
                          ? INT32_MAX
                          : static_cast<int>(milliseconds);
    s.ReceiveTimeoutMs = value;
    s.SendTimeoutMs = value;
    s.ConnectTimeoutMs = value;
}

void InternetSession::SetProxyLogin(std::string_view userName, std::string_view password) {
    std::lock_guard lock(impl_->Mutex);
    impl_->ProxyUserName.assign(userName);
    impl_->ProxyPassword.assign(password);
}

InternetResult InternetSession::ApplyProxyLogin(ProxyLogin& request) const {
    std::lock_guard lock(impl_->Mutex);
    if (impl_->ProxyUserName.empty())
        return InternetResult::Ok;
    request.UserName = impl_->ProxyUserName;
    request.Password = impl_->ProxyPassword;
    return InternetResult::Ok;
}

void InternetSession::Close() {
    std::lock_guard lock(impl_->Mutex);
    SessionSettings& s = impl_->Settings;
    if (!s.IsOpen)
        return;
    s.IsOpen = false;
    s.Generation = impl_->NextGeneration++;
    // Drops only the session's own reference: a jar that a Settings() copy still holds lives on
    // until that copy goes.
    s.Cookies.reset();
}

bool InternetSession::IsOpen() const {
    std::lock_guard lock(impl_->Mutex);
    return impl_->Settings.IsOpen;
}

bool InternetSession::IsOpenIn(uint64_t generation) const {
    std::lock_guard lock(impl_->Mutex);
    // Settings() called on a closed session also returns the current number, so the number alone
    // would not prove the session open.
    return impl_->Settings.IsOpen && impl_->Settings.Generation == generation;
}

SessionSettings InternetSession::Settings() const {
    std::lock_guard lock(impl_->Mutex);
    return impl_->Settings;
}

void InternetSession::SetMaxConnectionsPerServer(uint32_t count) {
    {
        std::lock_guard lock(impl_->Mutex);
        // With a limit of 0 the wait in AcquireServerSlot would end only by an abort, as 0 slots
        // in use already reach it.
        impl_->MaxPerServer = count == 0 ? 1 : count;
    }
    impl_->SlotFreed.notify_all();
}

uint32_t InternetSession::MaxConnectionsPerServer() const {
    std::lock_guard lock(impl_->Mutex);
    return impl_->MaxPerServer;
}

bool InternetSession::AcquireServerSlot(const std::string& serverKey, AbortToken& abort) {
    std::unique_lock lock(impl_->Mutex);
    // The token wakes pollers, not condition variables: look at it every few milliseconds.
    while (impl_->SlotsInUse[serverKey] >= impl_->MaxPerServer) {
        if (abort.IsAborted())
            return false;
        // Waiting gives up the mutex so that a release can get in; the loop then looks the count
        // up afresh, because the entry may have been erased meanwhile.
        impl_->SlotFreed.wait_for(lock, std::chrono::milliseconds(10));
    }
    // An aborted caller gets no slot even when one is free, and so has nothing to release.
    if (abort.IsAborted())
        return false;
    ++impl_->SlotsInUse[serverKey];
    return true;
}

void InternetSession::ReleaseServerSlot(const std::string& serverKey) {
    {
        std::lock_guard lock(impl_->Mutex);
        auto it = impl_->SlotsInUse.find(serverKey);
        if (it == impl_->SlotsInUse.end())
            return;
        if (--it->second == 0)
            impl_->SlotsInUse.erase(it);
    }
    impl_->SlotFreed.notify_all();
}

namespace {

// The folder of a request path: everything up to its last "/" before any query.
std::string_view FolderOf(std::string_view path) {
    // The query goes first, since it may hold slashes of its own: "/a/b.zip?u=/x/y" gives "/a/".
    path = path.substr(0, path.find('?'));
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view("/") : path.substr(0, slash + 1);
}

} // namespace

void InternetSession::RememberLoginRequired(const std::string& serverKey, std::string_view path) {
    std::lock_guard lock(impl_->Mutex);
    impl_->LoginRequired.emplace(serverKey, std::string(FolderOf(path)));
}

bool InternetSession::IsLoginRequired(const std::string& serverKey, std::string_view path) const {
    std::lock_guard lock(impl_->Mutex);
    const std::string_view folder = FolderOf(path);
    for (const auto& [server, protectedFolder] : impl_->LoginRequired) {
        // A stored folder ends in a slash, so the prefix matches whole names: "/files/" covers
        // "/files/sub/" but not "/files2/".
        if (server == serverKey && folder.starts_with(protectedFolder))
            return true;
    }
    return false;
}

} // namespace torvik

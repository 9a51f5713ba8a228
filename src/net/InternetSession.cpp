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
    mutable std::mutex mutex;
    SessionSettings settings;        // guarded by mutex
    uint64_t nextGeneration = 1;     // guarded by mutex
    std::string proxyUserName;       // guarded by mutex
    std::string proxyPassword;       // guarded by mutex
    uint32_t maxPerServer = kDefaultMaxConnectionsPerServer; // guarded by mutex
    std::map<std::string, uint32_t> slotsInUse;              // guarded by mutex
    std::set<std::pair<std::string, std::string>> loginRequired; // server, folder; by mutex
    std::condition_variable slotFreed;
};

InternetSession::InternetSession() : impl_(std::make_unique<Impl>()) {}

InternetSession::~InternetSession() { Close(); }

InternetResult InternetSession::Open(std::string_view agent, uint32_t accessType,
                                     std::string_view proxyName) {
    Close();
    if (accessType > static_cast<uint32_t>(InternetAccessType::NamedProxy))
        return InternetResult::BadParameter;
    const auto type = static_cast<InternetAccessType>(accessType);
    if (type == InternetAccessType::NamedProxy && proxyName.empty())
        return InternetResult::BadParameter;
    ProxyConfig proxy;
    if (type == InternetAccessType::Preconfigured)
        proxy = ProxyConfig::System(std::make_shared<SystemProxyResolver>());
    else if (type == InternetAccessType::NamedProxy)
        proxy = ProxyConfig::Named(proxyName, "<local>");
    std::lock_guard lock(impl_->mutex);
    SessionSettings& s = impl_->settings;
    s = SessionSettings{};
    s.IsOpen = true;
    s.Generation = impl_->nextGeneration++;
    s.Agent.assign(agent);
    s.AccessType = type;
    s.ProxyName.assign(proxyName);
    s.Proxy = std::move(proxy);
    s.Cookies = std::make_shared<CookieJar>();
    impl_->loginRequired.clear();
    return InternetResult::Ok;
}

void InternetSession::SetTimeouts(uint32_t milliseconds) {
    std::lock_guard lock(impl_->mutex);
    SessionSettings& s = impl_->settings;
    if (!s.IsOpen)
        return;
    const int value = milliseconds > static_cast<uint32_t>(INT32_MAX)
                          ? INT32_MAX
                          : static_cast<int>(milliseconds);
    s.ReceiveTimeoutMs = value;
    s.SendTimeoutMs = value;
    s.ConnectTimeoutMs = value;
}

void InternetSession::SetProxyLogin(std::string_view userName, std::string_view password) {
    std::lock_guard lock(impl_->mutex);
    impl_->proxyUserName.assign(userName);
    impl_->proxyPassword.assign(password);
}

InternetResult InternetSession::ApplyProxyLogin(ProxyLogin& request) const {
    std::lock_guard lock(impl_->mutex);
    if (impl_->proxyUserName.empty())
        return InternetResult::Ok;
    request.UserName = impl_->proxyUserName;
    request.Password = impl_->proxyPassword;
    return InternetResult::Ok;
}

void InternetSession::Close() {
    std::lock_guard lock(impl_->mutex);
    SessionSettings& s = impl_->settings;
    if (!s.IsOpen)
        return;
    s.IsOpen = false;
    s.Generation = impl_->nextGeneration++;
    s.Cookies.reset();
}

bool InternetSession::IsOpen() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->settings.IsOpen;
}

bool InternetSession::IsOpenIn(uint64_t generation) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->settings.IsOpen && impl_->settings.Generation == generation;
}

SessionSettings InternetSession::Settings() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->settings;
}

void InternetSession::SetMaxConnectionsPerServer(uint32_t count) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->maxPerServer = count == 0 ? 1 : count;
    }
    impl_->slotFreed.notify_all();
}

uint32_t InternetSession::MaxConnectionsPerServer() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->maxPerServer;
}

bool InternetSession::AcquireServerSlot(const std::string& serverKey, AbortToken& abort) {
    std::unique_lock lock(impl_->mutex);
    // The token wakes pollers, not condition variables: look at it every few milliseconds.
    while (impl_->slotsInUse[serverKey] >= impl_->maxPerServer) {
        if (abort.IsAborted())
            return false;
        impl_->slotFreed.wait_for(lock, std::chrono::milliseconds(10));
    }
    if (abort.IsAborted())
        return false;
    ++impl_->slotsInUse[serverKey];
    return true;
}

void InternetSession::ReleaseServerSlot(const std::string& serverKey) {
    {
        std::lock_guard lock(impl_->mutex);
        auto it = impl_->slotsInUse.find(serverKey);
        if (it == impl_->slotsInUse.end())
            return;
        if (--it->second == 0)
            impl_->slotsInUse.erase(it);
    }
    impl_->slotFreed.notify_all();
}

namespace {

// The folder of a request path: everything up to its last "/" before any query.
std::string_view FolderOf(std::string_view path) {
    path = path.substr(0, path.find('?'));
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view("/") : path.substr(0, slash + 1);
}

} // namespace

void InternetSession::RememberLoginRequired(const std::string& serverKey, std::string_view path) {
    std::lock_guard lock(impl_->mutex);
    impl_->loginRequired.emplace(serverKey, std::string(FolderOf(path)));
}

bool InternetSession::IsLoginRequired(const std::string& serverKey, std::string_view path) const {
    std::lock_guard lock(impl_->mutex);
    const std::string_view folder = FolderOf(path);
    for (const auto& [server, protectedFolder] : impl_->loginRequired) {
        if (server == serverKey && folder.starts_with(protectedFolder))
            return true;
    }
    return false;
}

} // namespace torvik

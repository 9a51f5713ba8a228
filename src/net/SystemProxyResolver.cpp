#include "net/SystemProxyResolver.h"

#include "common/Text.h"
#include "common/TickTimer.h"
#include "net/AbortToken.h"
#include "net/Socket.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <proxy.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace torvik {

namespace {

// Lookups still running on their helper threads. A program that ends meanwhile waits a little
// for them at its exit: one may be loading libproxy's modules (and the desktop libraries they
// bring), which must not meet the process's own tear-down half way.
class LookupsInFlight {
  public:
    static LookupsInFlight& Get() {
        static LookupsInFlight* const lookups = [] {
            auto* made = new LookupsInFlight; // kept for the process's life, like the factory
            std::atexit([] { Get().WaitForAll(std::chrono::seconds(2)); });
            return made;
        }();
        return *lookups;
    }
    void Begin() {
        std::lock_guard lock(mutex_);
        ++running_;
    }
    void End() {
        std::lock_guard lock(mutex_);
        if (--running_ == 0)
            idle_.notify_all();
    }
    void WaitForAll(std::chrono::milliseconds most) {
        std::unique_lock lock(mutex_);
        idle_.wait_for(lock, most, [this] { return running_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int running_ = 0; // guarded by mutex_
};

pxProxyFactory* ProcessFactory() {
    // Made on the first lookup's helper thread, never on a caller's (loading the modules
    // may start a desktop settings helper); kept for the process's life on purpose.
    static pxProxyFactory* const factory = px_proxy_factory_new();
    return factory;
}

} // namespace

// What the helper thread hands back; shared, as the callers may leave first.
struct SystemProxyResolver::Pending {
    uint64_t StartedAtMs = 0;
    std::mutex Mutex;
    std::vector<std::string> Answers; // guarded by Mutex
    int DoneFd = -1;                  // readable once Answers is filled

    ~Pending() {
        if (DoneFd >= 0)
            close(DoneFd);
    }
};

std::vector<std::string> LibproxyLookup(const std::string& url) {
    std::vector<std::string> answers;
    pxProxyFactory* factory = ProcessFactory();
    if (factory == nullptr)
        return answers;
    char** proxies = px_proxy_factory_get_proxies(factory, url.c_str());
    if (proxies == nullptr)
        return answers;
    for (char** proxy = proxies; *proxy != nullptr; ++proxy)
        answers.emplace_back(*proxy);
    px_proxy_factory_free_proxies(proxies);
    return answers;
}

SystemProxyResolver::SystemProxyResolver(Lookup lookup)
    : lookup_(lookup ? std::move(lookup) : Lookup(LibproxyLookup)) {}

std::string SystemProxyResolver::UrlFor(std::string_view scheme, std::string_view host,
                                        uint16_t port) {
    std::string url = ToLowerAscii(scheme) + "://";
    const bool literal6 = host.find(':') != std::string_view::npos && host.front() != '[';
    url += literal6 ? "[" + std::string(host) + "]" : std::string(host);
    if (port != 0)
        url += ":" + std::to_string(port);
    return url + "/";
}

uint64_t SystemProxyResolver::LookupCount() const {
    std::lock_guard lock(mutex_);
    return lookups_;
}

NetResult<std::shared_ptr<SystemProxyResolver::Pending>>
SystemProxyResolver::JoinOrStart(const std::string& url) {
    const uint64_t now = TickTimer::NowMs();
    {
        std::lock_guard lock(mutex_);
        // A lookup that has run for longer than its answer would be kept (a PAC file that
        // never comes) is left to itself: the next caller asks again.
        auto it = running_.find(url);
        if (it != running_.end() && now - it->second->StartedAtMs < kCacheMs)
            return it->second;
    }
    auto pending = std::make_shared<Pending>();
    pending->StartedAtMs = now;
    pending->DoneFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (pending->DoneFd < 0)
        return NetErrorFromErrno("eventfd", errno);
    {
        std::lock_guard lock(mutex_);
        // Another caller may have started one meanwhile: that one serves both.
        auto it = running_.find(url);
        if (it != running_.end() && now - it->second->StartedAtMs < kCacheMs)
            return it->second;
        running_[url] = pending;
        ++lookups_;
    }
    try {
        LookupsInFlight::Get().Begin();
        std::thread([pending, lookup = lookup_, url] {
            std::vector<std::string> answers = lookup(url);
            {
                std::lock_guard lock(pending->Mutex);
                pending->Answers = std::move(answers);
                const uint64_t one = 1;
                [[maybe_unused]] ssize_t written = write(pending->DoneFd, &one, sizeof one);
            }
            LookupsInFlight::Get().End();
        }).detach();
    } catch (const std::exception& e) {
        LookupsInFlight::Get().End();
        std::lock_guard lock(mutex_);
        if (auto it = running_.find(url); it != running_.end() && it->second == pending)
            running_.erase(it);
        return NetError(NetErrorKind::SystemError,
                        StringPrintf("cannot start the proxy lookup: %s", e.what()));
    }
    return pending;
}

NetResult<std::vector<std::string>>
SystemProxyResolver::ProxiesFor(const std::string& url, int timeoutMs, AbortToken* abort) {
    {
        std::lock_guard lock(mutex_);
        auto it = cache_.find(url);
        if (it != cache_.end() && it->second.ExpiresAtMs > TickTimer::NowMs())
            return it->second.Answers;
    }
    AbortToken ownToken;
    AbortToken& token = abort != nullptr ? *abort : ownToken;
    if (token.IsAborted())
        return NetError(NetErrorKind::Aborted, "the proxy lookup was aborted");

    NetResult<std::shared_ptr<Pending>> joined = JoinOrStart(url);
    if (!joined)
        return joined.Error();
    const std::shared_ptr<Pending> pending = joined.Value();
    NetStatus waited = WaitForHandle(pending->DoneFd, WaitFor::Read, timeoutMs, token);
    if (!waited) {
        if (waited.Kind() == NetErrorKind::TimedOut)
            return NetError(
                NetErrorKind::TimedOut,
                StringPrintf("the system's proxy settings for %s took longer than %d ms",
                             url.c_str(), timeoutMs));
        return waited.Error();
    }
    std::vector<std::string> answers;
    {
        std::lock_guard lock(pending->Mutex);
        answers = pending->Answers;
    }
    std::lock_guard lock(mutex_);
    cache_[url] = Cached{answers, TickTimer::NowMs() + kCacheMs};
    if (auto it = running_.find(url); it != running_.end() && it->second == pending)
        running_.erase(it);
    return answers;
}

} // namespace torvik

#pragma once
// SystemProxyResolver: the desktop's proxy settings for one URL, through libproxy — GNOME's
// and KDE's settings, a PAC file, WPAD, and libproxy's forms in the environment
// ("http_proxy=pac+http://host/proxy.pac"). libproxy answers with proxy URLs in the order to
// try ("http://host:port", "socks5://host:port", "direct://").
//
// A lookup may block for long (a PAC file to download, a WPAD search), so it never runs on
// the caller's thread: a helper thread asks libproxy while the caller waits abortably with a
// time-out; an abandoned helper finishes on its own later. The answers for a URL are kept for
// kCacheMs, so the sections of a download ask once, and callers that ask for a URL while its
// lookup runs wait for that lookup instead of starting their own. A resolver belongs to one
// session (InternetSession opens one with access type 1), or is shared by every session of a
// run that is handed it (the downloads of one list ask once per server); every resolver
// shares the one libproxy factory of the process, made on first use and kept to the end as
// libproxy's documentation asks (it caches the configuration and the PAC file; its lookups are
// thread-safe). It is never freed on purpose: freeing unloads libproxy's modules with their
// allocations.
//
// Thread contract: any thread.

#include "net/NetError.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace torvik {

class AbortToken;

class SystemProxyResolver {
  public:
    static constexpr uint64_t kCacheMs = 30000;
    // Answers one URL, blocking; empty when it cannot. Must be callable from any thread and
    // may outlive the resolver on an abandoned helper thread.
    using Lookup = std::function<std::vector<std::string>(const std::string& url)>;

    // lookup: libproxy when empty (tests pass their own).
    explicit SystemProxyResolver(Lookup lookup = Lookup());

    // The URL asked for a request: "scheme://host[:port]/" ("[::1]" for IPv6 literals).
    static std::string UrlFor(std::string_view scheme, std::string_view host, uint16_t port);

    // The answers for url: from the cache, or from the lookup within timeoutMs (0: no limit;
    // TimedOut after it) unless abort fires first (Aborted; nullptr: no abort). An empty list
    // when libproxy had no answer.
    [[nodiscard]] NetResult<std::vector<std::string>> ProxiesFor(const std::string& url,
                                                                 int timeoutMs, AbortToken* abort);
    // How many lookups reached the lookup function (tests check the cache).
    uint64_t LookupCount() const;

  private:
    struct Cached {
        std::vector<std::string> Answers;
        uint64_t ExpiresAtMs = 0;
    };
    struct Pending;
    // The running lookup of url, started by this call unless one runs already.
    [[nodiscard]] NetResult<std::shared_ptr<Pending>> JoinOrStart(const std::string& url);

    Lookup lookup_;
    mutable std::mutex mutex_;
    std::map<std::string, Cached> cache_;                     // guarded by mutex_
    std::map<std::string, std::shared_ptr<Pending>> running_; // guarded by mutex_
    uint64_t lookups_ = 0;                                    // guarded by mutex_
};

// libproxy's answer for url through the process's factory.
std::vector<std::string> LibproxyLookup(const std::string& url);

} // namespace torvik

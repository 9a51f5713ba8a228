#pragma once
// CookieJar: the cookies of one internet session (RFC 6265 basics).
//
// Stores what Set-Cookie headers ask for and answers the Cookie header of later requests:
// host-only and domain cookies with domain matching (a server can set cookies only for its own
// host or a parent domain of it, never for an unrelated domain, a bare top-level label or an
// IP address it is not), path matching with the default path, expiry by Expires and Max-Age,
// Secure cookies only from and to HTTPS. The jar is bounded: long cookies are refused, and
// beyond the per-domain and total limits the oldest cookies go.
//
// Thread contract: any thread (one mutex); the section threads of a download share one jar.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace torvik {

class HttpHeaders;

struct CookieJarLimits {
    size_t MaxCookieBytes = 4096; // name plus value
    size_t MaxPerDomain = 50;
    size_t MaxTotal = 1000;
};

class CookieJar {
  public:
    // Pass as nowUnixSeconds to use the current time.
    static constexpr int64_t kNow = INT64_MIN;

    explicit CookieJar(CookieJarLimits limits = CookieJarLimits()) : limits_(limits) {}
    CookieJar(const CookieJar&) = delete;
    CookieJar& operator=(const CookieJar&) = delete;

    // Stores one Set-Cookie value received for a request to host and path (the path of the
    // request-target, a query is ignored) over HTTPS when secure. False when refused.
    bool Store(std::string_view setCookie, bool secure, std::string_view host,
               std::string_view requestPath, int64_t nowUnixSeconds = kNow);
    // Stores every Set-Cookie header of a response.
    void StoreFromHeaders(const HttpHeaders& headers, bool secure, std::string_view host,
                          std::string_view requestPath, int64_t nowUnixSeconds = kNow);
    // The Cookie header value for a request ("a=1; b=2"), "" when no cookie applies.
    std::string CookieHeaderFor(bool secure, std::string_view host, std::string_view requestPath,
                                int64_t nowUnixSeconds = kNow) const;

    size_t Count() const;
    void Clear();

  private:
    struct Cookie {
        std::string Name;
        std::string Value;
        std::string Domain; // lower case, no leading dot
        std::string Path;
        bool HostOnly = true;
        bool Secure = false;
        bool Persistent = false;
        int64_t Expiry = 0;   // unix seconds, when Persistent
        uint64_t Created = 0; // order of creation
    };
    void DropExpiredLocked(int64_t now);
    void EnforceLimitsLocked(const std::string& domain);

    CookieJarLimits limits_;
    mutable std::mutex mutex_;
    std::vector<Cookie> cookies_; // guarded by mutex_
    uint64_t nextCreated_ = 0;    // guarded by mutex_
};

} // namespace torvik

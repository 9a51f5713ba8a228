/*
 * Keeps the cookies that servers set and builds the Cookie header for later requests. Store parses
 * and checks one cookie on a local object, then takes the mutex to replace, delete or add it;
 * CookieHeaderFor filters the same list under the same mutex. Both put the host through
 * CanonicalHost first, and the plain string comparisons of domains depend on that. A running
 * creation number gives each cookie its age, which settles both the sending order and which cookie
 * goes first when a limit is passed. Methods ending in Locked need the caller to hold the mutex.
 */
#include "net/CookieJar.h"

#include "common/Text.h"
#include "net/HttpWire.h"

#include <algorithm>
#include <arpa/inet.h>
#include <ctime>

namespace torvik {

namespace {

// Any value but kNow is taken as the current time, so a caller can supply its own clock.
int64_t Resolve(int64_t now) {
    return now == CookieJar::kNow ? static_cast<int64_t>(time(nullptr)) : now;
}

// Expects IPv6 without brackets, the form CanonicalHost returns; 16 bytes hold either kind of
// address.
bool IsIpAddress(const std::string& host) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// "Example.COM." becomes "example.com" and "[::1]" becomes "::1". The result may be empty, which
// Store refuses.
std::string CanonicalHost(std::string_view host) {
    std::string text = ToLowerAscii(Trim(host));
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    while (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

// The path part of a request-target, without query or fragment.
std::string_view PathOnly(std::string_view requestPath) {
    const size_t end = requestPath.find_first_of("?#");
    if (end != std::string_view::npos)
        requestPath = requestPath.substr(0, end);
    return requestPath;
}

bool DomainMatches(const std::string& host, const std::string& domain) {
    if (host == domain)
        return true;
    return host.size() > domain.size() &&
           host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.' && !IsIpAddress(host);
}

// "/docs" covers "/docs/a" but not "/docsearch". cookiePath must not be empty because of back();
// Store always gives a cookie a path that begins with a slash.
bool PathMatches(std::string_view requestPath, const std::string& cookiePath) {
    if (requestPath == cookiePath)
        return true;
    if (requestPath.size() > cookiePath.size() &&
        requestPath.substr(0, cookiePath.size()) == cookiePath)
        return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
    return false;
}

// "/a/b/file.zip?x=1" gives "/a/b", and "/file.zip" gives "/".
std::string DefaultPath(std::string_view requestPath) {
    const std::string_view path = PathOnly(requestPath);
    if (path.empty() || path.front() != '/')
        return "/";
    const size_t lastSlash = path.rfind('/');
    if (lastSlash == 0)
        return "/";
    return std::string(path.substr(0, lastSlash));
}

} // namespace

// False means the cookie was refused, and the jar is then unchanged, as every check comes before
// the lock. True also covers an order to delete, whether or not the cookie was there.
bool CookieJar::Store(std::string_view setCookie, bool secure, std::string_view host,
                      std::string_view requestPath, int64_t nowUnixSeconds) {
    const int64_t now = Resolve(nowUnixSeconds);
    const std::string requestHost = CanonicalHost(host);
    if (requestHost.empty())
        return false;
    std::vector<std::string> parts = Split(setCookie, ';');
    if (parts.empty())
        return false;
    const std::string_view pair = Trim(parts[0]);
    // Only the first equals sign splits, so "a=b=c" is the name "a" with the value "b=c".
    const size_t equals = pair.find('=');
    if (equals == std::string_view::npos)
        return false;
    Cookie cookie;
    cookie.Name = std::string(Trim(pair.substr(0, equals)));
    cookie.Value = std::string(Trim(pair.substr(equals + 1)));
    if (cookie.Name.empty() || cookie.Name.size() + cookie.Value.size() > limits_.MaxCookieBytes)
        return false;
    // Name and value go into the request header as they are, where a line break would end the
    // header line.
    for (unsigned char c : cookie.Name + cookie.Value)
        if (c < 0x20 || c == 0x7F)
            return false;

    // Max-Age beats Expires in either order: an Expires after it is skipped, one before it is
    // overwritten.
    bool haveMaxAge = false;
    std::string domainAttribute;
    std::string pathAttribute;
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string_view attribute = Trim(parts[i]);
        const size_t eq = attribute.find('=');
        const std::string_view name = Trim(attribute.substr(0, eq));
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : Trim(attribute.substr(eq + 1));
        if (EqualsIgnoreCase(name, "Expires")) {
            if (haveMaxAge)
                continue;
            if (const std::optional<HttpDate> date = ParseHttpDate(value)) {
                cookie.Persistent = true;
                cookie.Expiry = date->UnixSeconds;
            }
        } else if (EqualsIgnoreCase(name, "Max-Age")) {
            if (value.empty())
                continue;
            const bool negative = value.front() == '-';
            const std::string_view digits = negative ? value.substr(1) : value;
            // A malformed Max-Age such as "10s" is ignored as a whole, so an Expires still counts.
            if (digits.empty() || !std::all_of(digits.begin(), digits.end(),
                                               [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            haveMaxAge = true;
            cookie.Persistent = true;
            // Twelve digits fit easily in 64 bits, so stoll cannot throw; a longer number means
            // the cookie does not expire.
            if (negative || digits.size() > 12) {
                cookie.Expiry = negative ? INT64_MIN : INT64_MAX;
            } else {
                const int64_t seconds = std::stoll(std::string(digits));
                // Zero means delete at once, and the smallest time counts as expired for any now.
                // With now 1000, a Max-Age of 60 gives 1060.
                cookie.Expiry = seconds <= 0 ? INT64_MIN : now + seconds;
            }
        } else if (EqualsIgnoreCase(name, "Domain")) {
            std::string domain = CanonicalHost(value);
            // ".example.com" means the same as "example.com".
            while (!domain.empty() && domain.front() == '.')
                domain.erase(0, 1);
            domainAttribute = domain;
        } else if (EqualsIgnoreCase(name, "Path")) {
            if (!value.empty() && value.front() == '/')
                pathAttribute = std::string(value);
        } else if (EqualsIgnoreCase(name, "Secure")) {
            cookie.Secure = true;
        }
    }
    // Tested after the loop, since Secure may stand anywhere among the attributes.
    if (cookie.Secure && !secure)
        return false; // only HTTPS may set a Secure cookie
    if (!domainAttribute.empty()) {
        // Without a public suffix list, a domain must at least have two labels: nobody sets
        // cookies for all of "com". An IP address host matches only itself.
        if (!DomainMatches(requestHost, domainAttribute))
            return false;
        // A single label passes only as the host's own name, so "localhost" may name itself.
        if (domainAttribute != requestHost && domainAttribute.find('.') == std::string::npos)
            return false;
        cookie.Domain = domainAttribute;
        cookie.HostOnly = IsIpAddress(requestHost);
    } else {
        cookie.Domain = requestHost;
        cookie.HostOnly = true;
    }
    cookie.Path = pathAttribute.empty() ? DefaultPath(requestPath) : pathAttribute;

    std::lock_guard<std::mutex> lock(mutex_);
    // These four fields are a cookie's identity: a host-only cookie and a domain cookie of the
    // same name stay side by side.
    auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& known) {
        return known.Name == cookie.Name && known.Domain == cookie.Domain &&
               known.Path == cookie.Path && known.HostOnly == cookie.HostOnly;
    });
    // A cookie is already expired in the second its expiry names; CookieHeaderFor and
    // DropExpiredLocked use the same test.
    const bool expired = cookie.Persistent && cookie.Expiry <= now;
    if (same != cookies_.end()) {
        if (expired) {
            cookies_.erase(same);
            return true;
        }
        // Copied before the assignment overwrites it, so a renewed cookie keeps its age. The
        // number of cookies stays the same, so no limit needs checking.
        cookie.Created = same->Created;
        *same = std::move(cookie);
        return true;
    }
    if (expired)
        return true; // an order to delete a cookie we do not have
    cookie.Created = nextCreated_++;
    // Copied because the move below may empty cookie. Expired cookies go before the limits are
    // applied, so that they don't push out live ones.
    const std::string domain = cookie.Domain;
    cookies_.push_back(std::move(cookie));
    DropExpiredLocked(now);
    EnforceLimitsLocked(domain);
    return true;
}

void CookieJar::StoreFromHeaders(const HttpHeaders& headers, bool secure, std::string_view host,
                                 std::string_view requestPath, int64_t nowUnixSeconds) {
    // Each field is stored by itself, and a refused cookie does not stop the ones after it.
    for (const HttpHeader& field : headers.All())
        if (EqualsIgnoreCase(field.Name, "Set-Cookie"))
            Store(field.Value, secure, host, requestPath, nowUnixSeconds);
}

std::string CookieJar::CookieHeaderFor(bool secure, std::string_view host,
                                       std::string_view requestPath, int64_t nowUnixSeconds) const {
    const int64_t now = Resolve(nowUnixSeconds);
    const std::string requestHost = CanonicalHost(host);
    std::string path(PathOnly(requestPath));
    // An empty path becomes "/", which cookies with the path "/" match.
    if (path.empty() || path.front() != '/')
        path = "/" + path;
    // The pointers lead into cookies_, so the lock has to be held until the header is built.
    std::vector<const Cookie*> matching;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Cookie& cookie : cookies_) {
        // Expired cookies are only passed over here; they are removed when Store adds a new one.
        if (cookie.Persistent && cookie.Expiry <= now)
            continue;
        if (cookie.Secure && !secure)
            continue;
        if (cookie.HostOnly ? requestHost != cookie.Domain
                            : !DomainMatches(requestHost, cookie.Domain))
            continue;
        if (!PathMatches(path, cookie.Path))
            continue;
        matching.push_back(&cookie);
    }
    // Longer paths first, then older cookies first.
    std::sort(matching.begin(), matching.end(), [](const Cookie* a, const Cookie* b) {
        // No two cookies share a creation number, so the order is fully settled although std::sort
        // is not stable.
        if (a->Path.size() != b->Path.size())
            return a->Path.size() > b->Path.size();
        return a->Created < b->Created;
    });
    std::string header;
    for (const Cookie* cookie : matching) {
        if (!header.empty())
            header += "; ";
        header += cookie->Name;
        header += '=';
        header += cookie->Value;
    }
    return header;
}

size_t CookieJar::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Includes expired cookies that have not been dropped yet.
    return cookies_.size();
}

void CookieJar::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    cookies_.clear();
}

// Cookies without an expiry are not Persistent and stay.
void CookieJar::DropExpiredLocked(int64_t now) {
    std::erase_if(cookies_, [now](const Cookie& cookie) {
        return cookie.Persistent && cookie.Expiry <= now;
    });
}

// Only the domain just added to can have grown past its limit, so no other is counted. The new
// cookie has the highest creation number and is therefore the last to go.
void CookieJar::EnforceLimitsLocked(const std::string& domain) {
    auto oldestWhere = [this](auto&& predicate) {
        auto oldest = cookies_.end();
        for (auto it = cookies_.begin(); it != cookies_.end(); ++it)
            if (predicate(*it) && (oldest == cookies_.end() || it->Created < oldest->Created))
                oldest = it;
        return oldest;
    };
    for (;;) {
        const size_t inDomain = static_cast<size_t>(std::count_if(
            cookies_.begin(), cookies_.end(), [&](const Cookie& c) { return c.Domain == domain; }));
        if (inDomain <= limits_.MaxPerDomain)
            break;
        // The count is above the limit here, so at least one cookie matches and erase never gets
        // end().
        cookies_.erase(oldestWhere([&](const Cookie& c) { return c.Domain == domain; }));
    }
    while (cookies_.size() > limits_.MaxTotal)
        cookies_.erase(oldestWhere([](const Cookie&) { return true; }));
}

} // namespace torvik

#pragma once
// ProxyConfig: how requests reach their servers — directly, through the system's proxy
// settings, or through a named proxy — and which proxy serves one request.
//
// A proxy is "[http://][user:password@]host[:port][/]" (an HTTP proxy, port 80 by default;
// HTTPS goes through it with CONNECT) or "socks5://..." / "socks5h://..." (a SOCKS 5 proxy,
// port 1080 by default: socks5 resolves the server's name here and sends the address,
// socks5h sends the name for the proxy to resolve; libproxy's "socks://" counts as socks5).
// Any other kind (socks4, a TLS proxy) is refused rather than silently bypassed.
//
// The three access types:
//  - Direct: never a proxy.
//  - System: first the environment as it was when the config was made: http_proxy,
//    https_proxy, ftp_proxy, all_proxy and no_proxy (each lower case first, then upper case),
//    read by the rules of the usual Linux tools (http_proxy serves http:// only, all_proxy
//    every scheme, no_proxy with names, suffixes, addresses and CIDR ranges). When the
//    environment names no proxy (a program started from the desktop's menu sees none), or
//    names one in libproxy's own forms ("pac+http://...", "wpad://"), libproxy answers per
//    URL from the desktop's settings (GNOME, KDE), a PAC file or WPAD (SystemProxyResolver).
//    The environment goes first on purpose: a variable there is a deliberate setting of this
//    one process (a terminal, a script, a service), and libproxy 0.4 reads the same
//    variables by other rules (http_proxy for every scheme, which would send FTP through an
//    HTTP gateway that cannot resume; all_proxy not at all), so the same environment would
//    route otherwise than curl or wget beside us. libproxy's direct:// is also its answer
//    when it finds no configuration at all, so it cannot overrule the environment either.
//  - Named: a proxy list "host:port" (every scheme) or per scheme "http=host:port
//    https=host:port ftp=host:port" (separated by blanks or ';'), with a bypass list:
//    "<local>" (host names without a dot, "localhost" and loopback addresses) and host
//    patterns with '*' ("*.example.org;10.*").
//
// Thread contract: an immutable value once made; any thread may ask it. A System config's
// libproxy lookups run on a helper thread, so ProxyFor may wait (abortably) for a PAC file.

#include "net/NetError.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvik {

class AbortToken;
class SystemProxyResolver;

enum class ProxyKind {
    Http,
    Socks5,         // the server's name is resolved here, the proxy gets its address
    Socks5Hostname, // the proxy gets the server's name ("socks5h")
};

// One proxy; empty (no host) means "go direct".
struct ProxyServer {
    ProxyKind Kind = ProxyKind::Http;
    std::string Host; // a name or a literal address, without brackets
    uint16_t Port = 0;
    std::string UserName; // from a proxy URL's user part ("" when none)
    std::string Password; // a secret: never in a log or message

    bool IsEmpty() const { return Host.empty(); }
    bool IsHttp() const { return !IsEmpty() && Kind == ProxyKind::Http; }
    bool IsSocks() const { return !IsEmpty() && Kind != ProxyKind::Http; }
    // "host:port" or "[::1]:port".
    std::string Text() const;
};

// A proxy as configured ("host:port", "http://user:pw@host:port/", "socks5h://host") or
// InvalidArgument for a kind that is not spoken here or a bad address or port.
[[nodiscard]] NetResult<ProxyServer> ParseProxyServer(std::string_view value);

// One request that wants its proxy.
struct ProxyQuery {
    std::string_view Scheme; // "http", "https", "ftp"
    std::string_view Host;
    uint16_t Port = 0;           // 0: the scheme's default
    int TimeoutMs = 60000;       // for a libproxy lookup (0 = no limit)
    AbortToken* Abort = nullptr; // ends a libproxy lookup early; nullptr: only the time-out
};

class ProxyConfig {
  public:
    enum class Mode { Direct, System, Named };
    // Reads one environment variable: nullopt when unset.
    using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

    ProxyConfig() = default; // Direct
    static ProxyConfig Direct() { return ProxyConfig(); }
    // A snapshot of the proxy variables, through lookup (default: the process environment).
    static ProxyConfig FromEnvironment(const EnvironmentLookup& lookup = EnvironmentLookup());
    // The system's settings: the environment snapshot, and the resolver for what it leaves to
    // libproxy (null: nothing beyond the environment).
    static ProxyConfig System(std::shared_ptr<SystemProxyResolver> resolver,
                              const EnvironmentLookup& lookup = EnvironmentLookup());
    // A named proxy list with its bypass list ("" for none).
    static ProxyConfig Named(std::string_view proxyList, std::string_view bypassList = "<local>");

    Mode GetMode() const { return mode_; }
    // The proxy for a request with scheme ("http", "https", "ftp") to host: an empty
    // ProxyServer when the request goes direct. InvalidArgument when the configured proxy
    // cannot be used (not an HTTP proxy, bad port).
    [[nodiscard]] NetResult<ProxyServer> ProxyFor(const ProxyQuery& query) const;
    [[nodiscard]] NetResult<ProxyServer> ProxyFor(std::string_view scheme,
                                                  std::string_view host) const {
        return ProxyFor(ProxyQuery{scheme, host});
    }
    // Whether the bypass rules send a request to host direct.
    bool Bypasses(std::string_view host) const;

  private:
    struct Entry {
        std::string Scheme; // "" for every scheme
        std::string Value;  // as configured, parsed when asked
    };
    Mode mode_ = Mode::Direct;
    std::vector<Entry> entries_;
    std::vector<std::string> bypass_;             // Named: lower-case patterns and "<local>"
    std::vector<std::string> noProxy_;            // System: lower-case no_proxy items
    std::shared_ptr<SystemProxyResolver> system_; // System: libproxy, or null

    const Entry* EntryFor(std::string_view scheme) const;
    NetResult<ProxyServer> SystemProxyFor(const ProxyQuery& query) const;
};

} // namespace torvik

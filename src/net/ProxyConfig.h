#pragma once
// ProxyConfig: how requests reach their servers — directly, through the proxies of the
// system's environment, or through a named proxy — and which proxy serves one request.
//
// The three access types:
//  - Direct: never a proxy.
//  - System: the environment as it was when the config was made: http_proxy, https_proxy,
//    ftp_proxy, all_proxy and no_proxy (each lower case first, then upper case). Values are
//    "http://[user:password@]host[:port][/]" or "host[:port]".
//  - Named: a proxy list "host:port" (every scheme) or per scheme "http=host:port
//    https=host:port ftp=host:port" (separated by blanks or ';'), with a bypass list:
//    "<local>" (host names without a dot, "localhost" and loopback addresses) and host
//    patterns with '*' ("*.example.org;10.*").
// Only HTTP proxies are spoken to (HTTPS goes through them with CONNECT); a socks or TLS proxy
// in the environment is refused rather than silently bypassed.
//
// Thread contract: an immutable value once made; any thread may ask it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/NetError.h"

namespace torvik {

// One HTTP proxy; empty (no host) means "go direct".
struct ProxyServer {
    std::string Host;  // a name or a literal address, without brackets
    uint16_t Port = 0;
    std::string UserName;  // from a proxy URL's user part ("" when none)
    std::string Password;

    bool IsEmpty() const { return Host.empty(); }
    // "host:port" or "[::1]:port".
    std::string Text() const;
};

class ProxyConfig {
public:
    enum class Mode { Direct, System, Named };
    // Reads one environment variable: nullopt when unset.
    using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

    ProxyConfig() = default;  // Direct
    static ProxyConfig Direct() { return ProxyConfig(); }
    // A snapshot of the proxy variables, through lookup (default: the process environment).
    static ProxyConfig FromEnvironment(const EnvironmentLookup& lookup = EnvironmentLookup());
    // A named proxy list with its bypass list ("" for none).
    static ProxyConfig Named(std::string_view proxyList, std::string_view bypassList = "<local>");

    Mode GetMode() const { return mode_; }
    // The proxy for a request with scheme ("http", "https", "ftp") to host: an empty
    // ProxyServer when the request goes direct. InvalidArgument when the configured proxy
    // cannot be used (not an HTTP proxy, bad port).
    [[nodiscard]] NetResult<ProxyServer> ProxyFor(std::string_view scheme,
                                                  std::string_view host) const;
    // Whether the bypass rules send a request to host direct.
    bool Bypasses(std::string_view host) const;

private:
    struct Entry {
        std::string Scheme;  // "" for every scheme
        std::string Value;   // as configured, parsed when asked
    };
    Mode mode_ = Mode::Direct;
    std::vector<Entry> entries_;
    std::vector<std::string> bypass_;  // Named: lower-case patterns and "<local>"
    std::vector<std::string> noProxy_;  // System: lower-case no_proxy items
};

} // namespace torvik

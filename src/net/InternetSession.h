#pragma once
// InternetSession: the root under which all connections of one download (or of one site
// listing, or one update check) are made. It fixes the user agent, how a proxy is reached
// (access type 0 direct, 1 the system's proxy configuration, 2 the named proxy with the
// "<local>" bypass), the time-outs, the proxy login attached to each HTTP request, the
// session's cookie jar and the most connections allowed to one server.
//
// Connections read the session's settings when they connect (Settings() gives a copy), so a
// session must outlive every connection made on it. Closing or re-opening a session makes the
// later operations of connections made before fail with NotConnected.
//
// Thread contract: configured by its owner (Open, SetTimeouts, SetProxyLogin, Close) while no
// connection works on it; Settings(), ApplyProxyLogin(), IsOpen() and the per-server slots are
// safe from any thread at any time.

#include "net/InternetResult.h"
#include "net/ProxyConfig.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace torvik {

class AbortToken;
class CookieJar;
class KeptConnections;
class SystemProxyResolver;

// The InternetAccessType values of a download's connection parameters.
enum class InternetAccessType : uint32_t {
    Direct = 0,
    Preconfigured = 1, // the system's proxy settings (the environment, then libproxy)
    NamedProxy = 2,    // the proxy named in the download's parameters
};

// The proxy user name and password of one request.
struct ProxyLogin {
    std::string UserName;
    std::string Password;
};

// What the sessions of one run may share (null: not shared): the answers of the system's proxy
// settings (else each session asks for itself), and idle connections that one download leaves
// for the next (else none is kept).
struct SessionShares {
    std::shared_ptr<SystemProxyResolver> SystemProxies;
    std::shared_ptr<KeptConnections> Connections;
};

// What a connection needs to know of its session, copied at connect time.
struct SessionSettings {
    bool IsOpen = false;
    uint64_t Generation = 0; // changes with every Open and Close
    std::string Agent;
    InternetAccessType AccessType = InternetAccessType::Direct;
    std::string ProxyName; // "" when none was given
    ProxyConfig Proxy;     // how requests reach their servers (from the access type)
    int ConnectTimeoutMs = 60000;
    int SendTimeoutMs = 60000;
    int ReceiveTimeoutMs = 60000;
    std::shared_ptr<CookieJar> Cookies;           // the session's jar; null before the first Open
    std::shared_ptr<KeptConnections> Connections; // idle connections shared; null: none kept
};

class InternetSession {
  public:
    // No most-connections-per-server limit to speak of, as the downloads manage their own.
    static constexpr uint32_t kDefaultMaxConnectionsPerServer = 999999;

    InternetSession();
    ~InternetSession();
    InternetSession(const InternetSession&) = delete;
    InternetSession& operator=(const InternetSession&) = delete;

    // Closes an open session, then opens anew with the agent (the User-Agent text), the access
    // type (0, 1 or 2; anything else is BadParameter and leaves the session closed) and the
    // proxy name ("host:port", or a per-scheme list "http=host:port https=host:port"; "" for
    // none). With a proxy name the bypass list is "<local>": host names without a dot and
    // loopback addresses go direct. The proxy name is used only for access type 2, which
    // without a proxy name is BadParameter. Access type 1 reads the proxy environment
    // (http_proxy, https_proxy, no_proxy, ...) at this moment, and leaves the rest to the
    // desktop's settings through libproxy, asked per server when a connection is made
    // (ProxyConfig): through the shares' resolver when given (its answers serve every session
    // it is shared with), else through one of this session's own. The session's HTTP clients
    // keep idle connections in the shares' Connections, and take them from there, when given.
    // A new, empty cookie jar comes with every Open. The session never dials. ftp:// URLs go
    // through a proxy only where the configuration names one for "ftp": an HTTP proxy is asked
    // over HTTP (ProtocolFile), a SOCKS proxy carries the FTP connections themselves.
    InternetResult Open(std::string_view agent, uint32_t accessType,
                        std::string_view proxyName = {}, const SessionShares& shares = {});
    // The receive, send and connect time-outs, all to the same value (0 = none). Does nothing
    // while the session is closed.
    void SetTimeouts(uint32_t milliseconds);
    // Replaces the proxy login; empty strings mean absent.
    void SetProxyLogin(std::string_view userName, std::string_view password);
    // Fills the proxy login of one request: nothing (and Ok) when the stored user name is
    // empty, even if a password is stored; otherwise both strings.
    InternetResult ApplyProxyLogin(ProxyLogin& request) const;
    // Forgets the open state; connections made before fail from now on.
    void Close();

    bool IsOpen() const;
    // Open, and still in the generation a connection was made under.
    bool IsOpenIn(uint64_t generation) const;
    SessionSettings Settings() const;

    // The most connections to one server (host and port) at a time; connects beyond it wait
    // until one ends. kDefaultMaxConnectionsPerServer after construction.
    void SetMaxConnectionsPerServer(uint32_t count);
    uint32_t MaxConnectionsPerServer() const;

    // For connections: takes one of the server's slots, waiting while all are taken. False
    // when abort fired first. Every true is paired with ReleaseServerSlot.
    [[nodiscard]] bool AcquireServerSlot(const std::string& serverKey, AbortToken& abort);
    void ReleaseServerSlot(const std::string& serverKey);

    // For HTTP files: a server ("host:port") asked for a login for path on this session, so
    // later requests to it for paths in the same folder or below send the login at once
    // instead of waiting for the challenge.
    void RememberLoginRequired(const std::string& serverKey, std::string_view path);
    bool IsLoginRequired(const std::string& serverKey, std::string_view path) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace torvik

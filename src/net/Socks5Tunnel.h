#pragma once
// Socks5Tunnel: a TCP connection to a server through a SOCKS 5 proxy (RFC 1928), with the
// proxy's user name and password login (RFC 1929) when it asks for one. The exchange is a
// short row of named steps over the proxy's socket — connect to the proxy, greet, log in,
// ask for the server, read the answer — each waiting in poll() with the abort token's
// wake-up and the connect time-out. What comes after is the server's stream (HTTP, TLS, FTP).
//
// socks5h sends the server's name for the proxy to resolve; socks5 resolves it here and asks
// for each address in turn while the proxy cannot reach the one before.
//
// Failures are NetErrors with a message for the user: a refused login is ProxyAuthRequired,
// a server the proxy cannot reach CannotConnect (ConnectionRefused when the server refused),
// any other refusal ProxyError, and a peer that is no SOCKS 5 proxy ProtocolError. The
// password never appears in them.
//
// Thread contract: one thread runs a handshake; the token may be aborted from any thread.

#include "net/NetError.h"
#include "net/ProxyConfig.h"
#include "net/Socket.h"

#include <cstdint>
#include <memory>
#include <string>

namespace torvik {

class AbortToken;

struct Socks5Login {
    std::string UserName; // "" for none (then the proxy URL's own login, if any)
    std::string Password;
};

struct Socks5Tunnel {
    std::unique_ptr<TcpStream> Stream; // connected to the server through the proxy
    std::string Target; // the server as the proxy was asked for it: the name, or an address
};

// Opens a tunnel to host:port through proxy (a SOCKS proxy), all within timeouts.ConnectMs
// for each wait. The stream keeps timeouts afterwards.
[[nodiscard]] NetResult<Socks5Tunnel> OpenSocks5Tunnel(const ProxyServer& proxy,
                                                       const std::string& host, uint16_t port,
                                                       const Socks5Login& login,
                                                       const Timeouts& timeouts, AbortToken& abort);

} // namespace torvik

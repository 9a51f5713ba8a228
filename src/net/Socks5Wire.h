#pragma once
// Socks5Wire: the bytes of a SOCKS 5 exchange (RFC 1928, with the user name and password
// login of RFC 1929): the requests a client sends and parsers of the proxy's replies. The
// parsers take bytes and return codes; they touch no socket, and each tells how many bytes it
// needs in all, so a reader can take exactly the reply and leave the tunnel's first bytes
// where they are.
//
// Thread contract: plain functions of their arguments; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torvik {

namespace socks5 {
constexpr unsigned char kVersion = 0x05;
constexpr unsigned char kMethodNoLogin = 0x00;
constexpr unsigned char kMethodUserPassword = 0x02;
constexpr unsigned char kNoAcceptableMethod = 0xFF;
constexpr unsigned char kLoginVersion = 0x01;
constexpr unsigned char kCommandConnect = 0x01;
constexpr unsigned char kAddressIPv4 = 0x01;
constexpr unsigned char kAddressName = 0x03;
constexpr unsigned char kAddressIPv6 = 0x04;
// RFC 1929 counts user name and password in one byte each.
constexpr size_t kMaxLoginPart = 255;
constexpr size_t kMaxHostName = 255;
} // namespace socks5

// How far a parser got with the bytes it was given.
enum class Socks5Parse {
    NeedMore,  // fewer bytes than Needed
    Complete,  // the reply is whole (Needed bytes of it)
    Malformed, // not a SOCKS 5 reply (wrong version, reserved byte, unknown address type)
};

// The proxy's choice among the methods of the greeting.
struct Socks5MethodReply {
    Socks5Parse State = Socks5Parse::NeedMore;
    size_t Needed = 2;
    unsigned char Method = socks5::kNoAcceptableMethod;
};

// The answer to a user name and password login (RFC 1929).
struct Socks5LoginReply {
    Socks5Parse State = Socks5Parse::NeedMore;
    size_t Needed = 2;
    bool Accepted = false;
};

// The answer to CONNECT: its reply code and the address the proxy bound. A refusal is
// Complete after its first two bytes, as nothing after them matters.
struct Socks5ConnectReply {
    Socks5Parse State = Socks5Parse::NeedMore;
    size_t Needed = 5;         // enough to learn the length of the bound address
    unsigned char Code = 0xFF; // 0 succeeded; 1..8 the failures of RFC 1928, 6
    std::string BoundHost;     // "1.2.3.4", "::1" or a name
    uint16_t BoundPort = 0;
};

[[nodiscard]] Socks5MethodReply ParseSocks5MethodReply(std::string_view bytes);
[[nodiscard]] Socks5LoginReply ParseSocks5LoginReply(std::string_view bytes);
[[nodiscard]] Socks5ConnectReply ParseSocks5ConnectReply(std::string_view bytes);

// The greeting: no login, and user name and password when the client has a login to give.
[[nodiscard]] std::string Socks5Greeting(bool offerLogin);
// The login request; nullopt when a part is empty or longer than 255 bytes.
[[nodiscard]] std::optional<std::string> Socks5LoginRequest(std::string_view userName,
                                                            std::string_view password);
// CONNECT to host (a literal IPv4 or IPv6 address is sent as one, anything else as a name the
// proxy resolves) and port; nullopt for an empty name or one longer than 255 bytes.
[[nodiscard]] std::optional<std::string> Socks5ConnectRequest(std::string_view host, uint16_t port);

} // namespace torvik

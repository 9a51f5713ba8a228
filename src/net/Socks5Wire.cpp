/*
 * Builds the client's SOCKS 5 messages as byte strings and parses the proxy's replies. Each parser
 * starts from a default reply in state NeedMore and returns it while bytes are lacking, so a
 * reader calls it again with the same bytes plus the new ones. The login and CONNECT builders
 * return nullopt for values that do not fit the format.
 */
#include "net/Socks5Wire.h"

#include <arpa/inet.h>
#include <cstring>

namespace torvik {

namespace {

// The cast matters where char is signed: 0xFF would otherwise become -1 and not equal
// kNoAcceptableMethod. The index is unchecked, so callers test the size first.
unsigned char Byte(std::string_view bytes, size_t at) {
    return static_cast<unsigned char>(bytes[at]);
}

// High byte first, as the protocol wants: port 443 becomes 0x01 0xBB.
void AppendPort(std::string& out, uint16_t port) {
    out += static_cast<char>(port >> 8);
    out += static_cast<char>(port & 0xFF);
}

} // namespace

Socks5MethodReply ParseSocks5MethodReply(std::string_view bytes) {
    Socks5MethodReply reply;
    if (bytes.size() < reply.Needed)
        return reply;
    if (Byte(bytes, 0) != socks5::kVersion) {
        reply.State = Socks5Parse::Malformed;
        return reply;
    }
    reply.State = Socks5Parse::Complete;
    reply.Method = Byte(bytes, 1);
    return reply;
}

Socks5LoginReply ParseSocks5LoginReply(std::string_view bytes) {
    Socks5LoginReply reply;
    if (bytes.size() < reply.Needed)
        return reply;
    // Some proxies answer the login with version 5 instead of the subnegotiation's 1.
    if (Byte(bytes, 0) != socks5::kLoginVersion && Byte(bytes, 0) != socks5::kVersion) {
        reply.State = Socks5Parse::Malformed;
        return reply;
    }
    reply.State = Socks5Parse::Complete;
    reply.Accepted = Byte(bytes, 1) == 0;
    return reply;
}

// Parses in three stages: 2 bytes give version and code, 5 reach the address type and a name's
// length, and the total size follows from those.
Socks5ConnectReply ParseSocks5ConnectReply(std::string_view bytes) {
    Socks5ConnectReply reply;
    // Tests for 2 rather than Needed, as a refusal may be cut off after its code.
    if (bytes.size() < 2)
        return reply;
    if (Byte(bytes, 0) != socks5::kVersion) {
        reply.State = Socks5Parse::Malformed;
        return reply;
    }
    reply.Code = Byte(bytes, 1);
    // A refusal ends the connection: its code is all there is to learn, whatever follows.
    if (reply.Code != 0) {
        reply.Needed = 2;
        reply.State = Socks5Parse::Complete;
        return reply;
    }
    if (bytes.size() < reply.Needed)
        return reply;
    if (Byte(bytes, 2) != 0) {
        reply.State = Socks5Parse::Malformed;
        return reply;
    }
    size_t addressLength = 0;
    switch (Byte(bytes, 3)) {
    case socks5::kAddressIPv4:
        addressLength = 4;
        break;
    case socks5::kAddressIPv6:
        addressLength = 16;
        break;
    case socks5::kAddressName:
        // A name has its length in front: 11 characters make 12 bytes here and a Needed of 4 + 12
        // + 2 = 18.
        addressLength = 1 + Byte(bytes, 4);
        break;
    default:
        reply.State = Socks5Parse::Malformed;
        return reply;
    }
    reply.Needed = 4 + addressLength + 2;
    if (bytes.size() < reply.Needed)
        return reply;
    const char* address = bytes.data() + 4;
    char text[INET6_ADDRSTRLEN] = {};
    if (Byte(bytes, 3) == socks5::kAddressIPv4)
        reply.BoundHost = inet_ntop(AF_INET, address, text, sizeof text) ? text : "";
    else if (Byte(bytes, 3) == socks5::kAddressIPv6)
        reply.BoundHost = inet_ntop(AF_INET6, address, text, sizeof text) ? text : "";
    else
        reply.BoundHost.assign(address + 1, addressLength - 1);
    // The port follows the address: for IPv4 it is bytes 8 and 9, and 0x04 0x38 give 1080.
    reply.BoundPort = static_cast<uint16_t>((Byte(bytes, 4 + addressLength) << 8) |
                                            Byte(bytes, 5 + addressLength));
    reply.State = Socks5Parse::Complete;
    return reply;
}

std::string Socks5Greeting(bool offerLogin) {
    std::string out;
    out += static_cast<char>(socks5::kVersion);
    // The count of methods that follow: with a login the greeting is 05 02 00 02, without one 05
    // 01 00.
    out += static_cast<char>(offerLogin ? 2 : 1);
    out += static_cast<char>(socks5::kMethodNoLogin);
    if (offerLogin)
        out += static_cast<char>(socks5::kMethodUserPassword);
    return out;
}

std::optional<std::string> Socks5LoginRequest(std::string_view userName,
                                              std::string_view password) {
    // Each length travels in one byte, so a size of 256 would wrap to 0 and the proxy would
    // misread the rest.
    if (userName.empty() || userName.size() > socks5::kMaxLoginPart ||
        password.size() > socks5::kMaxLoginPart)
        return std::nullopt;
    std::string out;
    out += static_cast<char>(socks5::kLoginVersion);
    out += static_cast<char>(userName.size());
    out += userName;
    out += static_cast<char>(password.size());
    out += password;
    return out;
}

std::optional<std::string> Socks5ConnectRequest(std::string_view host, uint16_t port) {
    std::string bare(host);
    // inet_pton takes no brackets, so "[::1]" must become "::1" to be sent as an address.
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']')
        bare = bare.substr(1, bare.size() - 2);
    std::string out;
    out += static_cast<char>(socks5::kVersion);
    out += static_cast<char>(socks5::kCommandConnect);
    out += '\0';
    unsigned char address[16];
    if (inet_pton(AF_INET, bare.c_str(), address) == 1) {
        out += static_cast<char>(socks5::kAddressIPv4);
        out.append(reinterpret_cast<const char*>(address), 4);
    } else if (inet_pton(AF_INET6, bare.c_str(), address) == 1) {
        out += static_cast<char>(socks5::kAddressIPv6);
        out.append(reinterpret_cast<const char*>(address), 16);
    } else {
        // Reached only when the text is neither kind of address: "example.org" goes as type 3,
        // length 11 and the name.
        if (bare.empty() || bare.size() > socks5::kMaxHostName)
            return std::nullopt;
        out += static_cast<char>(socks5::kAddressName);
        out += static_cast<char>(bare.size());
        out += bare;
    }
    AppendPort(out, port);
    return out;
}

} // namespace torvik

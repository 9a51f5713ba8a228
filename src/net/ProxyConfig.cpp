#include "net/ProxyConfig.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>

#include "common/Text.h"
#include "common/TextEncodings.h"

namespace torvik {

namespace {

std::vector<std::string> SplitAny(std::string_view text, std::string_view separators) {
    std::vector<std::string> items;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find_first_of(separators, pos);
        const std::string_view item = Trim(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        if (!item.empty())
            items.emplace_back(item);
        if (end == std::string_view::npos)
            break;
        pos = end + 1;
    }
    return items;
}

std::string CanonicalHost(std::string_view host) {
    std::string text = ToLowerAscii(Trim(host));
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    while (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

// The 16-byte form of a literal address (IPv4 mapped), or false.
bool AddressBytes(const std::string& host, unsigned char (&bytes)[16], bool& isV4) {
    unsigned char v4[4];
    if (inet_pton(AF_INET, host.c_str(), v4) == 1) {
        std::memset(bytes, 0, 16);
        bytes[10] = bytes[11] = 0xFF;
        std::memcpy(bytes + 12, v4, 4);
        isV4 = true;
        return true;
    }
    isV4 = false;
    return inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

bool IsLoopbackLiteral(const std::string& host) {
    unsigned char bytes[16];
    bool isV4 = false;
    if (!AddressBytes(host, bytes, isV4))
        return false;
    if (bytes[10] == 0xFF && bytes[11] == 0xFF && std::all_of(bytes, bytes + 10, [](unsigned char b) { return b == 0; }))
        return bytes[12] == 127;
    static const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(bytes, kLoopback6, 16) == 0;
}

// Glob match with '*' for any run of characters (both lower case already).
bool GlobMatches(std::string_view pattern, std::string_view text) {
    size_t p = 0, t = 0, starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == text[t] || pattern[p] == '?')) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// "10.0.0.0/8" or "fd00::/8" containing host.
bool CidrContains(const std::string& cidr, const std::string& host) {
    const size_t slash = cidr.find('/');
    if (slash == std::string::npos)
        return false;
    unsigned char net[16], addr[16];
    bool netV4 = false, addrV4 = false;
    if (!AddressBytes(cidr.substr(0, slash), net, netV4) || !AddressBytes(host, addr, addrV4))
        return false;
    const std::string bitsText = cidr.substr(slash + 1);
    if (bitsText.empty() || bitsText.size() > 3 || bitsText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    int bits = std::atoi(bitsText.c_str());
    if (netV4)
        bits += 96;
    if (bits > 128)
        return false;
    for (int i = 0; i < bits; ++i) {
        const unsigned char mask = static_cast<unsigned char>(0x80 >> (i % 8));
        if ((net[i / 8] & mask) != (addr[i / 8] & mask))
            return false;
    }
    return true;
}

std::string PercentDecode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = HexDigitValue(text[i + 1]);
            const int lo = HexDigitValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// "http://user:pw@host:port/" or "host:port" or "host" into a ProxyServer.
NetResult<ProxyServer> ParseProxy(std::string_view value) {
    std::string_view text = Trim(value);
    const size_t schemeEnd = text.find("://");
    if (schemeEnd != std::string_view::npos) {
        const std::string_view scheme = text.substr(0, schemeEnd);
        if (!EqualsIgnoreCase(scheme, "http"))
            return NetError(NetErrorKind::InvalidArgument,
                            "only HTTP proxies are supported, not \"" + std::string(scheme) + "\"");
        text.remove_prefix(schemeEnd + 3);
    }
    const size_t slash = text.find('/');
    if (slash != std::string_view::npos)
        text = text.substr(0, slash);
    ProxyServer proxy;
    const size_t at = text.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view login = text.substr(0, at);
        const size_t colon = login.find(':');
        proxy.UserName = PercentDecode(login.substr(0, colon));
        if (colon != std::string_view::npos)
            proxy.Password = PercentDecode(login.substr(colon + 1));
        text.remove_prefix(at + 1);
    }
    std::string_view hostPart = text;
    std::string_view portPart;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos)
            return NetError(NetErrorKind::InvalidArgument, "bad proxy address \"" + std::string(value) + "\"");
        hostPart = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':')
                return NetError(NetErrorKind::InvalidArgument, "bad proxy address \"" + std::string(value) + "\"");
            portPart = text.substr(close + 2);
        }
    } else {
        const size_t colon = text.rfind(':');
        if (colon != std::string_view::npos) {
            hostPart = text.substr(0, colon);
            portPart = text.substr(colon + 1);
        }
    }
    if (hostPart.empty())
        return NetError(NetErrorKind::InvalidArgument, "bad proxy address \"" + std::string(value) + "\"");
    proxy.Host = std::string(hostPart);
    proxy.Port = 80;
    if (!portPart.empty()) {
        if (portPart.size() > 5 || portPart.find_first_not_of("0123456789") != std::string_view::npos)
            return NetError(NetErrorKind::InvalidArgument, "bad proxy port in \"" + std::string(value) + "\"");
        const int port = std::atoi(std::string(portPart).c_str());
        if (port <= 0 || port > 65535)
            return NetError(NetErrorKind::InvalidArgument, "bad proxy port in \"" + std::string(value) + "\"");
        proxy.Port = static_cast<uint16_t>(port);
    }
    return proxy;
}

std::optional<std::string> ProcessEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

} // namespace

std::string ProxyServer::Text() const {
    if (Host.find(':') != std::string::npos)
        return "[" + Host + "]:" + std::to_string(Port);
    return Host + ":" + std::to_string(Port);
}

ProxyConfig ProxyConfig::FromEnvironment(const EnvironmentLookup& lookup) {
    const EnvironmentLookup read = lookup ? lookup : EnvironmentLookup(ProcessEnvironment);
    auto variable = [&read](const char* lower, const char* upper) -> std::optional<std::string> {
        std::optional<std::string> value = read(lower);
        if (!value || Trim(*value).empty())
            value = read(upper);
        if (value && Trim(*value).empty())
            value.reset();
        return value;
    };
    ProxyConfig config;
    config.mode_ = Mode::System;
    if (auto value = variable("http_proxy", "HTTP_PROXY"))
        config.entries_.push_back(Entry{"http", *value});
    if (auto value = variable("https_proxy", "HTTPS_PROXY"))
        config.entries_.push_back(Entry{"https", *value});
    if (auto value = variable("ftp_proxy", "FTP_PROXY"))
        config.entries_.push_back(Entry{"ftp", *value});
    if (auto value = variable("all_proxy", "ALL_PROXY"))
        config.entries_.push_back(Entry{"", *value});
    if (auto value = variable("no_proxy", "NO_PROXY"))
        for (const std::string& item : SplitAny(*value, ", \t"))
            config.noProxy_.push_back(ToLowerAscii(item));
    return config;
}

ProxyConfig ProxyConfig::Named(std::string_view proxyList, std::string_view bypassList) {
    ProxyConfig config;
    config.mode_ = Mode::Named;
    for (const std::string& item : SplitAny(proxyList, "; \t")) {
        const size_t equals = item.find('=');
        if (equals != std::string::npos)
            config.entries_.push_back(Entry{ToLowerAscii(item.substr(0, equals)), item.substr(equals + 1)});
        else
            config.entries_.push_back(Entry{"", item});
    }
    for (const std::string& item : SplitAny(bypassList, "; \t,"))
        config.bypass_.push_back(ToLowerAscii(item));
    return config;
}

bool ProxyConfig::Bypasses(std::string_view hostName) const {
    const std::string host = CanonicalHost(hostName);
    if (mode_ == Mode::Named) {
        for (const std::string& pattern : bypass_) {
            if (pattern == "<local>") {
                if (host.find('.') == std::string::npos && host.find(':') == std::string::npos)
                    return true;  // "intranet", "localhost"
                if (IsLoopbackLiteral(host))
                    return true;
                continue;
            }
            if (GlobMatches(pattern, host))
                return true;
        }
        return false;
    }
    if (mode_ == Mode::System) {
        for (std::string item : noProxy_) {
            if (item == "*")
                return true;
            if (CidrContains(item, host))
                return true;
            // "host:port" items: the port does not matter here.
            if (item.front() != '[' && std::count(item.begin(), item.end(), ':') == 1)
                item = item.substr(0, item.find(':'));
            item = CanonicalHost(item);
            while (!item.empty() && item.front() == '.')
                item.erase(0, 1);
            if (item.empty())
                continue;
            if (host == item)
                return true;
            if (host.size() > item.size() && host.compare(host.size() - item.size(), item.size(), item) == 0 &&
                host[host.size() - item.size() - 1] == '.')
                return true;
        }
        return false;
    }
    return true;
}

NetResult<ProxyServer> ProxyConfig::ProxyFor(std::string_view scheme, std::string_view host) const {
    if (mode_ == Mode::Direct || Bypasses(host))
        return ProxyServer();
    const Entry* chosen = nullptr;
    for (const Entry& entry : entries_)
        if (EqualsIgnoreCase(entry.Scheme, scheme)) {
            chosen = &entry;
            break;
        }
    if (chosen == nullptr)
        for (const Entry& entry : entries_)
            if (entry.Scheme.empty()) {
                chosen = &entry;
                break;
            }
    if (chosen == nullptr)
        return ProxyServer();
    return ParseProxy(chosen->Value);
}

} // namespace torvik

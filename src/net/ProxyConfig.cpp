/*
 * Decides which proxy, if any, serves a request. The factory functions split the environment or
 * the given lists into entries and bypass rules and leave each proxy's text unparsed. ProxyFor
 * then applies the bypass rules, picks an entry by scheme and only then parses it, so a bad
 * setting shows up as an error of the request that needs it. In System mode the resolver is asked
 * only where the environment has left the choice open. An empty ProxyServer stands for a direct
 * connection throughout.
 */
#include "net/ProxyConfig.h"

#include "common/Text.h"
#include "common/TextEncodings.h"
#include "net/SystemProxyResolver.h"
#include "net/Url.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>

namespace torvik {

namespace {

// Blank items are dropped, so "a;;b;" gives just a and b, and callers may look at the first
// character of an item without a check.
std::vector<std::string> SplitAny(std::string_view text, std::string_view separators) {
    std::vector<std::string> items;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find_first_of(separators, pos);
        const std::string_view item = Trim(
            text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        if (!item.empty())
            items.emplace_back(item);
        if (end == std::string_view::npos)
            break;
        pos = end + 1;
    }
    return items;
}

// Brings a host to the one form the comparisons use: "[::1]" becomes "::1" and "Example.ORG."
// becomes "example.org".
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
    if (bytes[10] == 0xFF && bytes[11] == 0xFF &&
        std::all_of(bytes, bytes + 10, [](unsigned char b) { return b == 0; }))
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
    if (bitsText.empty() || bitsText.size() > 3 ||
        bitsText.find_first_not_of("0123456789") != std::string::npos)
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

std::optional<std::string> ProcessEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

// A proxy setting as an error message may show it: its password masked.
std::string Shown(std::string_view value) {
    if (value.find("://") != std::string_view::npos)
        return MaskUrlPasswords(value);
    return MaskUrlPasswords("http://" + std::string(value));
}

// libproxy's ways of naming a configuration rather than a proxy.
bool IsLibproxyForm(std::string_view value) {
    const std::string_view text = Trim(value);
    return StartsWithIgnoreCase(text, "pac+") || StartsWithIgnoreCase(text, "wpad:");
}

} // namespace

// "http://user:pw@host:port/", "socks5h://host:port", "host:port" or "host" into a ProxyServer.
NetResult<ProxyServer> ParseProxyServer(std::string_view value) {
    std::string_view text = Trim(value);
    ProxyServer proxy;
    const size_t schemeEnd = text.find("://");
    if (schemeEnd != std::string_view::npos) {
        const std::string_view scheme = text.substr(0, schemeEnd);
        if (EqualsIgnoreCase(scheme, "http"))
            proxy.Kind = ProxyKind::Http;
        else if (EqualsIgnoreCase(scheme, "socks5") || EqualsIgnoreCase(scheme, "socks"))
            proxy.Kind = ProxyKind::Socks5;
        else if (EqualsIgnoreCase(scheme, "socks5h"))
            proxy.Kind = ProxyKind::Socks5Hostname;
        else
            return NetError(NetErrorKind::InvalidArgument,
                            "only HTTP and SOCKS 5 proxies are supported, not \"" +
                                std::string(scheme) + "\"");
        text.remove_prefix(schemeEnd + 3);
    }
    const size_t slash = text.find('/');
    if (slash != std::string_view::npos)
        text = text.substr(0, slash);
    // The last '@' ends the login, so a bare '@' in the password stays part of it. The first ':'
    // then splits the name from the password: "me:a:b@host" gives "me" and "a:b".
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
    // An IPv6 address must come in brackets, as its own colons would otherwise be taken for the
    // port's. "[::1]:3128" gives host "::1" and port "3128"; anything but ':' after the bracket is
    // an error.
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos)
            return NetError(NetErrorKind::InvalidArgument,
                            "bad proxy address \"" + Shown(value) + "\"");
        hostPart = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':')
                return NetError(NetErrorKind::InvalidArgument,
                                "bad proxy address \"" + Shown(value) + "\"");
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
        return NetError(NetErrorKind::InvalidArgument,
                        "bad proxy address \"" + Shown(value) + "\"");
    proxy.Host = std::string(hostPart);
    // The default depends on Kind, settled above, and stays in force for "host:" with nothing
    // after the colon.
    proxy.Port = proxy.Kind == ProxyKind::Http ? 80 : 1080;
    if (!portPart.empty()) {
        if (portPart.size() > 5 ||
            portPart.find_first_not_of("0123456789") != std::string_view::npos)
            return NetError(NetErrorKind::InvalidArgument,
                            "bad proxy port in \"" + Shown(value) + "\"");
        const int port = std::atoi(std::string(portPart).c_str());
        if (port <= 0 || port > 65535)
            return NetError(NetErrorKind::InvalidArgument,
                            "bad proxy port in \"" + Shown(value) + "\"");
        proxy.Port = static_cast<uint16_t>(port);
    }
    return proxy;
}

std::string ProxyServer::Text() const {
    // Host is stored without brackets, so a colon in it means an IPv6 address and the brackets go
    // back on.
    if (Host.find(':') != std::string::npos)
        return "[" + Host + "]:" + std::to_string(Port);
    return Host + ":" + std::to_string(Port);
}

ProxyConfig ProxyConfig::FromEnvironment(const EnvironmentLookup& lookup) {
    const EnvironmentLookup read = lookup ? lookup : EnvironmentLookup(ProcessEnvironment);
    auto variable = [&read](const char* lower, const char* upper) -> std::optional<std::string> {
        // Lower case wins, but a blank value counts as unset: with http_proxy empty and
        // HTTP_PROXY=proxy:3128 the latter is used.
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

ProxyConfig ProxyConfig::System(std::shared_ptr<SystemProxyResolver> resolver,
                                const EnvironmentLookup& lookup) {
    ProxyConfig config = FromEnvironment(lookup);
    config.system_ = std::move(resolver);
    return config;
}

ProxyConfig ProxyConfig::Named(std::string_view proxyList, std::string_view bypassList) {
    ProxyConfig config;
    config.mode_ = Mode::Named;
    for (const std::string& item : SplitAny(proxyList, "; \t")) {
        // "http=web:8080" serves http alone, "proxy:3128" every scheme without an entry of its
        // own.
        const size_t equals = item.find('=');
        if (equals != std::string::npos)
            config.entries_.push_back(
                Entry{ToLowerAscii(item.substr(0, equals)), item.substr(equals + 1)});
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
                    return true; // "intranet", "localhost"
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
        // Each item is copied, as the steps below cut it down. A single colon marks a port there,
        // since an IPv6 address has at least two.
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
            if (host.size() > item.size() &&
                host.compare(host.size() - item.size(), item.size(), item) == 0 &&
                host[host.size() - item.size() - 1] == '.')
                return true;
        }
        return false;
    }
    // In Direct mode every host bypasses the proxy.
    return true;
}

const ProxyConfig::Entry* ProxyConfig::EntryFor(std::string_view scheme) const {
    // Two passes, so a scheme's own entry wins wherever it stands in the list: "proxy:3128
    // http=web:8080" gives http web:8080 and ftp proxy:3128. The pointer leads into entries_ and
    // is good only as long as the config lives.
    for (const Entry& entry : entries_)
        if (EqualsIgnoreCase(entry.Scheme, scheme))
            return &entry;
    for (const Entry& entry : entries_)
        if (entry.Scheme.empty())
            return &entry;
    return nullptr;
}

NetResult<ProxyServer> ProxyConfig::ProxyFor(const ProxyQuery& query) const {
    // The bypass rules go first, so a bypassed host never waits for a libproxy lookup and never
    // fails over a bad proxy setting.
    if (mode_ == Mode::Direct || Bypasses(query.Host))
        return ProxyServer();
    if (mode_ == Mode::System)
        return SystemProxyFor(query);
    const Entry* chosen = EntryFor(query.Scheme);
    if (chosen == nullptr)
        return ProxyServer();
    // An entry that does not parse fails the request; it is not sent direct instead.
    return ParseProxyServer(chosen->Value);
}

NetResult<ProxyServer> ProxyConfig::SystemProxyFor(const ProxyQuery& query) const {
    // A plain proxy in the environment is used at once. With only https_proxy=proxy:3128 set, an
    // http request finds no entry and goes direct without a lookup; with no entries at all, or a
    // libproxy form, the resolver decides.
    const Entry* chosen = EntryFor(query.Scheme);
    if (chosen != nullptr && !IsLibproxyForm(chosen->Value))
        return ParseProxyServer(chosen->Value);
    // The environment names proxies, just none for this scheme: it has decided.
    if (chosen == nullptr && std::any_of(entries_.begin(), entries_.end(),
                                         [](const Entry& e) { return !IsLibproxyForm(e.Value); }))
        return ProxyServer();
    if (!system_)
        return ProxyServer();
    NetResult<std::vector<std::string>> answers =
        system_->ProxiesFor(SystemProxyResolver::UrlFor(query.Scheme, query.Host, query.Port),
                            query.TimeoutMs, query.Abort);
    if (!answers)
        return answers.Error();
    // libproxy lists what to try in order; the first kind spoken here wins.
    for (const std::string& answer : answers.Value()) {
        if (StartsWithIgnoreCase(answer, "direct://"))
            return ProxyServer();
        NetResult<ProxyServer> proxy = ParseProxyServer(answer);
        if (proxy)
            return proxy;
    }
    return ProxyServer();
}

} // namespace torvik

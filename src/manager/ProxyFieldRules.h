#pragma once
// ProxyFieldRules: what the proxy page of the property sheets accepts as a manually named
// proxy beyond an address and a port: the kinds the internet library speaks (HTTP, and SOCKS
// 5 written "socks5://host" or "socks5h://host"), and for a SOCKS proxy the login limits of
// RFC 1929 (user name 1 to 255 bytes, password at most 255).
//
// Thread contract: plain functions; any thread.

#include <string>
#include <string_view>

namespace torvik {

class LanguageTable;

enum class ProxyFieldProblem {
    None,
    UnsupportedKind,   // "socks4://host", "https://host", ...
    SocksLoginTooLong, // a SOCKS login that RFC 1929 cannot carry
};

// proxy: "address:port" as the page stores it; the login only counts when withLogin.
[[nodiscard]] ProxyFieldProblem CheckProxyFields(std::string_view proxy, bool withLogin,
                                                 std::string_view userName,
                                                 std::string_view password);
// The message of a problem in the language (empty for None).
[[nodiscard]] std::string ProxyFieldProblemText(const LanguageTable& language,
                                                ProxyFieldProblem problem);

} // namespace torvik

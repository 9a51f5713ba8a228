/*
 * Judges a proxy typed by hand and turns the verdict into a message. The text is parsed first,
 * since the login limits depend on the kind the parser found; the message function then maps the
 * resulting problem to a language string.
 */
#include "manager/ProxyFieldRules.h"

#include "app/LanguageTable.h"
#include "net/ProxyConfig.h"
#include "net/Socks5Wire.h"

namespace torvik {

ProxyFieldProblem CheckProxyFields(std::string_view proxy, bool withLogin,
                                   std::string_view userName, std::string_view password) {
    // A text that fails to parse is blamed on its kind only if it contains "://"; otherwise the
    // answer is None.
    const NetResult<ProxyServer> parsed = ParseProxyServer(proxy);
    // The address and port rules of the page come first; only the kind is judged here.
    if (!parsed)
        return proxy.find("://") != std::string_view::npos ? ProxyFieldProblem::UnsupportedKind
                                                           : ProxyFieldProblem::None;
    // Sizes count bytes, not characters. An empty user name is refused here too, while an empty
    // password passes.
    if (withLogin && parsed.Value().IsSocks() &&
        (userName.empty() || userName.size() > socks5::kMaxLoginPart ||
         password.size() > socks5::kMaxLoginPart))
        return ProxyFieldProblem::SocksLoginTooLong;
    return ProxyFieldProblem::None;
}

std::string ProxyFieldProblemText(const LanguageTable& language, ProxyFieldProblem problem) {
    switch (problem) {
    case ProxyFieldProblem::None:
        return std::string();
    case ProxyFieldProblem::UnsupportedKind:
        return language.Named("property.proxyKind",
                              "Only HTTP and SOCKS 5 proxies can be used: give the address as "
                              "host, http://host, socks5://host or socks5h://host.");
    case ProxyFieldProblem::SocksLoginTooLong:
        return language.Named("property.socksLoginTooLong",
                              "A SOCKS proxy takes a user name of 1 to 255 bytes and a password "
                              "of at most 255 bytes.");
    }
    // Reached only by a value outside the enumerators.
    return std::string();
}

} // namespace torvik

// Which proxy serves a request: direct, the environment's proxies, or a named proxy list with
// its bypass rules.

#include "net/ProxyConfig.h"

#include <gtest/gtest.h>

#include <map>

namespace torvik {
namespace {

ProxyServer ProxyOf(const ProxyConfig& config, const char* scheme, const char* host) {
    NetResult<ProxyServer> proxy = config.ProxyFor(scheme, host);
    EXPECT_TRUE(proxy) << proxy.Error().Text();
    return proxy ? proxy.Value() : ProxyServer();
}

ProxyConfig::EnvironmentLookup Environment(std::map<std::string, std::string> values) {
    return [values](const char* name) -> std::optional<std::string> {
        auto found = values.find(name);
        if (found == values.end())
            return std::nullopt;
        return found->second;
    };
}

TEST(ProxyConfigTest, DirectNeverUsesAProxy) {
    EXPECT_TRUE(ProxyOf(ProxyConfig::Direct(), "http", "example.org").IsEmpty());
}

TEST(ProxyConfigTest, NamedProxyServesEverySchemeOrEachItsOwn) {
    const ProxyConfig single = ProxyConfig::Named("proxy.lan:3128");
    for (const char* scheme : {"http", "https", "ftp"}) {
        const ProxyServer proxy = ProxyOf(single, scheme, "example.org");
        EXPECT_EQ(proxy.Host, "proxy.lan") << scheme;
        EXPECT_EQ(proxy.Port, 3128) << scheme;
    }
    const ProxyConfig perScheme = ProxyConfig::Named("http=web.lan:8080; https=secure.lan:8443 ftp=[fd00::1]:2121");
    EXPECT_EQ(ProxyOf(perScheme, "http", "example.org").Text(), "web.lan:8080");
    EXPECT_EQ(ProxyOf(perScheme, "HTTPS", "example.org").Text(), "secure.lan:8443");
    EXPECT_EQ(ProxyOf(perScheme, "ftp", "example.org").Text(), "[fd00::1]:2121");
    EXPECT_EQ(ProxyOf(ProxyConfig::Named("web.lan"), "http", "example.org").Port, 80);
    EXPECT_TRUE(ProxyOf(ProxyConfig::Named("http=web.lan:8080"), "https", "example.org").IsEmpty());
}

TEST(ProxyConfigTest, LocalBypassCoversDotlessNamesAndLoopback) {
    const ProxyConfig config = ProxyConfig::Named("proxy.lan:3128", "<local>");
    for (const char* host : {"intranet", "localhost", "LOCALHOST", "127.0.0.1", "127.1.2.3", "::1", "[::1]"})
        EXPECT_TRUE(ProxyOf(config, "http", host).IsEmpty()) << host;
    for (const char* host : {"files.example.test", "192.168.1.10", "intranet.corp", "fd00::1"})
        EXPECT_FALSE(ProxyOf(config, "http", host).IsEmpty()) << host;
    // Without a bypass list even dotless names go through the proxy.
    EXPECT_FALSE(ProxyOf(ProxyConfig::Named("proxy.lan:3128", ""), "http", "intranet").IsEmpty());
}

TEST(ProxyConfigTest, BypassPatternsMatchWithWildcards) {
    const ProxyConfig config = ProxyConfig::Named("proxy.lan:3128", "*.corp.example; 10.*");
    EXPECT_TRUE(config.Bypasses("build.corp.example"));
    EXPECT_TRUE(config.Bypasses("10.1.2.3"));
    EXPECT_FALSE(config.Bypasses("corp.example.org"));
    EXPECT_FALSE(config.Bypasses("110.1.2.3"));
}

TEST(ProxyConfigTest, EnvironmentGivesProxiesPerSchemeWithLowerCaseFirst) {
    const ProxyConfig config = ProxyConfig::FromEnvironment(Environment({
        {"http_proxy", "http://web.lan:8080/"},
        {"HTTP_PROXY", "http://ignored.lan:1"},
        {"HTTPS_PROXY", "secure.lan:8443"},
        {"all_proxy", "http://fallback.lan:3128"},
    }));
    EXPECT_EQ(config.GetMode(), ProxyConfig::Mode::System);
    EXPECT_EQ(ProxyOf(config, "http", "example.org").Text(), "web.lan:8080");
    EXPECT_EQ(ProxyOf(config, "https", "example.org").Text(), "secure.lan:8443");
    EXPECT_EQ(ProxyOf(config, "ftp", "example.org").Text(), "fallback.lan:3128");
    EXPECT_TRUE(ProxyOf(ProxyConfig::FromEnvironment(Environment({})), "http", "example.org").IsEmpty());
}

TEST(ProxyConfigTest, EnvironmentProxyUrlsCarryTheirLogin) {
    const ProxyConfig config = ProxyConfig::FromEnvironment(Environment({{"http_proxy", "http://us%40er:p%3Ass@web.lan:8080"}}));
    const ProxyServer proxy = ProxyOf(config, "http", "example.org");
    EXPECT_EQ(proxy.UserName, "us@er");
    EXPECT_EQ(proxy.Password, "p:ss");
    EXPECT_EQ(proxy.Host, "web.lan");
}

TEST(ProxyConfigTest, NoProxyMatchesDomainsAddressesAndNetworks) {
    const ProxyConfig config = ProxyConfig::FromEnvironment(Environment({
        {"http_proxy", "web.lan:8080"},
        {"no_proxy", "example.org, .internal.test,192.168.0.0/16, fd00::/8, 10.0.0.1, mirror.test:8080"},
    }));
    for (const char* host : {"example.org", "www.example.org", "a.internal.test", "internal.test",
                             "192.168.7.7", "fd00::5", "10.0.0.1", "mirror.test"})
        EXPECT_TRUE(config.Bypasses(host)) << host;
    for (const char* host : {"badexample.org", "org", "192.169.0.1", "10.0.0.2", "fe80::1", "example.org.evil"})
        EXPECT_FALSE(config.Bypasses(host)) << host;
    EXPECT_TRUE(ProxyConfig::FromEnvironment(Environment({{"http_proxy", "web.lan:8080"}, {"NO_PROXY", "*"}}))
                    .Bypasses("anything.example"));
}

TEST(ProxyConfigTest, RefusesProxiesItCannotSpeakTo) {
    for (const char* value : {"socks5://tor.lan:9050", "https://secure-proxy.lan:443", "web.lan:0",
                              "web.lan:70000", "web.lan:80x", ":8080"}) {
        const ProxyConfig config = ProxyConfig::FromEnvironment(Environment({{"http_proxy", value}}));
        NetResult<ProxyServer> proxy = config.ProxyFor("http", "example.org");
        ASSERT_FALSE(proxy) << value;
        EXPECT_EQ(proxy.Kind(), NetErrorKind::InvalidArgument) << value;
    }
}

} // namespace
} // namespace torvik

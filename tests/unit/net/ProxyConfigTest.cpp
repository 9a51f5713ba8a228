// Which proxy serves a request: direct, the environment's proxies, libproxy's answers where
// the environment names none, or a named proxy list with its bypass rules.

#include "net/ProxyConfig.h"

#include "net/SystemProxyResolver.h"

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
    const ProxyConfig perScheme =
        ProxyConfig::Named("http=web.lan:8080; https=secure.lan:8443 ftp=[fd00::1]:2121");
    EXPECT_EQ(ProxyOf(perScheme, "http", "example.org").Text(), "web.lan:8080");
    EXPECT_EQ(ProxyOf(perScheme, "HTTPS", "example.org").Text(), "secure.lan:8443");
    EXPECT_EQ(ProxyOf(perScheme, "ftp", "example.org").Text(), "[fd00::1]:2121");
    EXPECT_EQ(ProxyOf(ProxyConfig::Named("web.lan"), "http", "example.org").Port, 80);
    EXPECT_TRUE(ProxyOf(ProxyConfig::Named("http=web.lan:8080"), "https", "example.org").IsEmpty());
}

TEST(ProxyConfigTest, LocalBypassCoversDotlessNamesAndLoopback) {
    const ProxyConfig config = ProxyConfig::Named("proxy.lan:3128", "<local>");
    for (const char* host :
         {"intranet", "localhost", "LOCALHOST", "127.0.0.1", "127.1.2.3", "::1", "[::1]"})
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
    EXPECT_TRUE(
        ProxyOf(ProxyConfig::FromEnvironment(Environment({})), "http", "example.org").IsEmpty());
}

TEST(ProxyConfigTest, EnvironmentProxyUrlsCarryTheirLogin) {
    const ProxyConfig config = ProxyConfig::FromEnvironment(
        Environment({{"http_proxy", "http://us%40er:p%3Ass@web.lan:8080"}}));
    const ProxyServer proxy = ProxyOf(config, "http", "example.org");
    EXPECT_EQ(proxy.UserName, "us@er");
    EXPECT_EQ(proxy.Password, "p:ss");
    EXPECT_EQ(proxy.Host, "web.lan");
}

TEST(ProxyConfigTest, NoProxyMatchesDomainsAddressesAndNetworks) {
    const ProxyConfig config = ProxyConfig::FromEnvironment(Environment({
        {"http_proxy", "web.lan:8080"},
        {"no_proxy",
         "example.org, .internal.test,192.168.0.0/16, fd00::/8, 10.0.0.1, mirror.test:8080"},
    }));
    for (const char* host : {"example.org", "www.example.org", "a.internal.test", "internal.test",
                             "192.168.7.7", "fd00::5", "10.0.0.1", "mirror.test"})
        EXPECT_TRUE(config.Bypasses(host)) << host;
    for (const char* host :
         {"badexample.org", "org", "192.169.0.1", "10.0.0.2", "fe80::1", "example.org.evil"})
        EXPECT_FALSE(config.Bypasses(host)) << host;
    EXPECT_TRUE(ProxyConfig::FromEnvironment(
                    Environment({{"http_proxy", "web.lan:8080"}, {"NO_PROXY", "*"}}))
                    .Bypasses("anything.example"));
}

TEST(ProxyConfigTest, RefusesProxiesItCannotSpeakTo) {
    for (const char* value : {"socks4://tor.lan:9050", "https://secure-proxy.lan:443", "web.lan:0",
                              "web.lan:70000", "web.lan:80x", ":8080"}) {
        const ProxyConfig config =
            ProxyConfig::FromEnvironment(Environment({{"http_proxy", value}}));
        NetResult<ProxyServer> proxy = config.ProxyFor("http", "example.org");
        ASSERT_FALSE(proxy) << value;
        EXPECT_EQ(proxy.Kind(), NetErrorKind::InvalidArgument) << value;
    }
}

TEST(ProxyConfigTest, ARefusedProxyIsShownWithoutItsPassword) {
    for (const char* value : {"socks5h://suser:s3cret@tor.lan:80x", "suser:s3cret@web.lan:0"}) {
        NetResult<ProxyServer> proxy = ParseProxyServer(value);
        ASSERT_FALSE(proxy) << value;
        EXPECT_EQ(proxy.Error().Text().find("s3cret"), std::string::npos) << proxy.Error().Text();
        EXPECT_NE(proxy.Error().Text().find("suser"), std::string::npos) << proxy.Error().Text();
    }
}

TEST(ProxyConfigTest, ReadsHttpAndSocksProxiesWithTheirDefaultPorts) {
    struct Case {
        const char* Value;
        ProxyKind Kind;
        const char* Text;
        const char* User;
    };
    const Case cases[] = {
        {"web.lan", ProxyKind::Http, "web.lan:80", ""},
        {"http://u:p@web.lan:8080/", ProxyKind::Http, "web.lan:8080", "u"},
        {"socks5://tor.lan", ProxyKind::Socks5, "tor.lan:1080", ""},
        {"SOCKS5H://name%40x:pw@[fd00::5]:9050", ProxyKind::Socks5Hostname, "[fd00::5]:9050",
         "name@x"},
        // libproxy's "socks://" is "SOCKS, version 5 first".
        {"socks://10.0.0.1:1081", ProxyKind::Socks5, "10.0.0.1:1081", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Value);
        NetResult<ProxyServer> proxy = ParseProxyServer(c.Value);
        ASSERT_TRUE(proxy) << proxy.Error().Text();
        EXPECT_EQ(proxy.Value().Kind, c.Kind);
        EXPECT_EQ(proxy.Value().Text(), c.Text);
        EXPECT_EQ(proxy.Value().UserName, c.User);
    }
}

TEST(ProxyConfigTest, NamedAndEnvironmentProxiesMaySpeakSocks) {
    const ProxyServer named =
        ProxyOf(ProxyConfig::Named("socks5h://tor.lan:9050"), "https", "example.org");
    EXPECT_TRUE(named.IsSocks());
    EXPECT_EQ(named.Kind, ProxyKind::Socks5Hostname);
    const ProxyConfig environment =
        ProxyConfig::FromEnvironment(Environment({{"ALL_PROXY", "socks5://tor.lan"}}));
    for (const char* scheme : {"http", "https", "ftp"}) {
        const ProxyServer proxy = ProxyOf(environment, scheme, "example.org");
        EXPECT_EQ(proxy.Kind, ProxyKind::Socks5) << scheme;
        EXPECT_EQ(proxy.Text(), "tor.lan:1080") << scheme;
    }
}

// A stand-in for libproxy that answers from a table and counts its questions.
struct FakeLibproxy {
    std::map<std::string, std::vector<std::string>> Answers;
    std::shared_ptr<std::vector<std::string>> Asked = std::make_shared<std::vector<std::string>>();

    std::shared_ptr<SystemProxyResolver> Resolver() const {
        return std::make_shared<SystemProxyResolver>(
            [answers = Answers, asked = Asked](const std::string& url) {
                asked->push_back(url);
                auto found = answers.find(url);
                return found == answers.end() ? std::vector<std::string>() : found->second;
            });
    }
};

TEST(ProxyConfigTest, SystemSettingsAskLibproxyOnlyWhereTheEnvironmentNamesNoProxy) {
    FakeLibproxy libproxy;
    libproxy.Answers["http://files.example.org/"] = {"socks4://old.lan:1080", "http://pac.lan:3128",
                                                     "direct://"};
    libproxy.Answers["https://files.example.org:8443/"] = {"socks5://tor.lan:9050"};
    libproxy.Answers["ftp://inside.example.org/"] = {"direct://", "http://pac.lan:3128"};
    struct Case {
        std::map<std::string, std::string> Environment;
        const char* Scheme;
        const char* Host;
        uint16_t Port;
        const char* Expected; // "" for direct
        bool AsksLibproxy;
    };
    const Case cases[] = {
        // Nothing in the environment: libproxy's first answer spoken here.
        {{}, "http", "files.example.org", 0, "pac.lan:3128", true},
        {{}, "https", "files.example.org", 8443, "tor.lan:9050", true},
        {{}, "ftp", "inside.example.org", 0, "", true},
        {{}, "http", "unknown.example.org", 0, "", true},
        // libproxy's own forms in the environment leave the answer to it.
        {{{"http_proxy", "pac+http://wpad.lan/proxy.pac"}},
         "http",
         "files.example.org",
         0,
         "pac.lan:3128",
         true},
        // A proxy in the environment's own form decides, also that https goes direct.
        {{{"http_proxy", "web.lan:8080"}}, "http", "files.example.org", 0, "web.lan:8080", false},
        {{{"http_proxy", "web.lan:8080"}}, "https", "files.example.org", 8443, "", false},
        // no_proxy sends a host direct before anybody is asked.
        {{{"no_proxy", ".example.org"}}, "http", "files.example.org", 0, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Scheme) + "://" + c.Host);
        libproxy.Asked->clear();
        const ProxyConfig config =
            ProxyConfig::System(libproxy.Resolver(), Environment(c.Environment));
        NetResult<ProxyServer> proxy = config.ProxyFor(ProxyQuery{c.Scheme, c.Host, c.Port});
        ASSERT_TRUE(proxy) << proxy.Error().Text();
        EXPECT_EQ(proxy.Value().IsEmpty() ? std::string() : proxy.Value().Text(), c.Expected);
        EXPECT_EQ(!libproxy.Asked->empty(), c.AsksLibproxy);
    }
}

} // namespace
} // namespace torvik

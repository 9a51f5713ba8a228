// The system's proxy settings through libproxy: a PAC file named in the environment the way
// libproxy reads it ("http_proxy=pac+http://..."), served by nginx, sends one host through
// squid, another through the SOCKS test proxy, and the rest direct; squid's and nginx's logs
// show which way each request went.

#include "NetTestHelpers.h"
#include "net/InternetSession.h"
#include "net/ProtocolFile.h"
#include "support/LocalServerProcess.h"
#include "support/NginxServer.h"
#include "support/TempFolder.h"
#include "support/TestPattern.h"
#include "support/TestSocks5Server.h"

#include <fstream>
#include <glob.h>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

namespace torvik {
namespace {

// libproxy evaluates PAC files only with a PAC runner module (Debian's
// libproxy1-plugin-webkit); without one every answer is direct.
bool HasPacRunner() {
    // Starts zeroed because globfree runs on both outcomes: glob returns a non-zero code when
    // nothing matches, and the structure is then released just the same.
    glob_t found{};
    const bool any =
        glob("/usr/lib/*/libproxy/*/modules/pacrunner_*.so", 0, nullptr, &found) == 0 &&
        found.gl_pathc > 0;
    globfree(&found);
    return any;
}

// Reads through stream buffer iterators, so white space and line ends are kept. A file that can't
// be opened gives an empty string instead of an error, and a search for a path in it then fails.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Copies the error text straight after Open, so error describes the opening even when the result
// returned comes from reading the body. When Open fails, data is left as the caller passed it.
InternetResult Fetch(InternetSession& session, const std::string& host, uint16_t port,
                     const std::string& path, std::string& data, std::string& error) {
    ProtocolFile file(&session);
    const InternetResult result = file.Open(InternetScheme::Http, host, "", "", port, path, 0);
    error = file.ErrorText();
    if (result != InternetResult::Ok)
        return result;
    const ReadOutcome read = ReadToEnd(file);
    data = read.Data;
    return read.Result;
}

TEST(SystemProxyTest, LibproxyFollowsAPacFileToSquidToSocksAndDirect) {
    TORVIK_SKIP_WITHOUT_NGINX();
    if (!test::SquidServer::IsAvailable() || !HasPacRunner())
        GTEST_SKIP() << "squid or libproxy's PAC runner is not installed "
                        "(scripts/install-deps.sh test installs them)";
    test::SquidServer squid;
    ASSERT_TRUE(squid.Start()) << squid.Error();
    test::TestSocks5Server socks;
    socks.MapHost("socks.example.test");

    test::TempFolder served;
    test::TempFolder logs;
    // The three files hold the same pattern from offset 0, so a shorter one is a prefix of a
    // longer one. Their different sizes are what tells them apart when the answers are checked.
    ASSERT_TRUE(test::WriteTestFile(served / "via-squid.bin", test::PatternBytes(0, 30000)));
    ASSERT_TRUE(test::WriteTestFile(served / "via-socks.bin", test::PatternBytes(0, 20000)));
    ASSERT_TRUE(test::WriteTestFile(served / "direct.bin", test::PatternBytes(0, 10000)));
    const std::string accessLog = logs / "access.log";
    // The extra text goes into nginx's configuration. "location =" matches only the exact path, so
    // the PAC type is given to /proxy.pac and not to the .bin files.
    test::NginxServer nginx(served.Path(),
                            "    access_log " + accessLog +
                                ";\n"
                                "    location = /proxy.pac {\n"
                                "      default_type application/x-ns-proxy-autoconfig;\n"
                                "    }\n");
    ASSERT_TRUE(nginx.IsRunning()) << nginx.Error();
    ASSERT_TRUE(
        test::WriteTestFile(served / "proxy.pac",
                            "function FindProxyForURL(url, host) {\n"
                            "  if (host == \"localhost\") return \"PROXY 127.0.0.1:" +
                                std::to_string(squid.Port()) +
                                "\";\n"
                                "  if (host == \"socks.example.test\") return \"SOCKS5 127.0.0.1:" +
                                std::to_string(socks.Port()) +
                                "\";\n"
                                "  return \"DIRECT\";\n"
                                "}\n"));
    // Put in place before the session is opened, and after nginx has its port, which is part of
    // the PAC address.
    ProxyEnvironment environment(
        {{"http_proxy", "pac+http://127.0.0.1:" + std::to_string(nginx.Port()) + "/proxy.pac"}});
    // socks5 (libproxy's answer to "SOCKS5") resolves the name here.
    LoopbackResolver resolver;

    InternetSession session;
    ASSERT_EQ(session.Open("TorvikTest/1.0", 1), InternetResult::Ok);
    session.SetTimeouts(20000);
    struct Case {
        const char* Host;
        const char* Path;
        size_t Size;
    };
    // All three hosts lead to the same nginx port, so the host name alone decides the way a
    // request takes.
    const Case cases[] = {{"localhost", "/via-squid.bin", 30000},
                          {"socks.example.test", "/via-socks.bin", 20000},
                          {"127.0.0.1", "/direct.bin", 10000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        std::string data;
        std::string error;
        ASSERT_EQ(Fetch(session, c.Host, nginx.Port(), c.Path, data, error), InternetResult::Ok)
            << error;
        // The size is asserted first, since a truncated body would still match the pattern.
        ASSERT_EQ(data.size(), c.Size);
        EXPECT_TRUE(test::MatchesPattern(0, data.data(), data.size()));
    }

    // Waits up to 10 seconds for the entry, as squid writes its log on its own time. The two
    // absences below are then checked against one copy of the log.
    EXPECT_TRUE(squid.WaitForAccessLog("/via-squid.bin", 10000)) << squid.AccessLog();
    const std::string squidLog = squid.AccessLog();
    EXPECT_EQ(squidLog.find("/via-socks.bin"), std::string::npos) << squidLog;
    EXPECT_EQ(squidLog.find("/direct.bin"), std::string::npos) << squidLog;
    // Must stop the test on failure because the next lines index the first entry. Exactly one
    // request also shows that the other two hosts did not come this way.
    ASSERT_EQ(socks.Requests().size(), 1u);
    // The proxy was given an address and not "socks.example.test", which shows that the name was
    // resolved on the client's side.
    EXPECT_EQ(socks.Requests()[0].Host, "127.0.0.1");
    EXPECT_EQ(socks.Requests()[0].Port, nginx.Port());
    // nginx served all three, and libproxy fetched the PAC file from it.
    const std::string nginxLog = ReadWholeFile(accessLog);
    for (const char* path : {"/proxy.pac", "/via-squid.bin", "/via-socks.bin", "/direct.bin"})
        EXPECT_NE(nginxLog.find(path), std::string::npos) << path << "\n" << nginxLog;
}

} // namespace
} // namespace torvik

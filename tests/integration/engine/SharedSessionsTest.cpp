// Downloads whose context shares what their sessions learn: the answers of the system's proxy
// settings serve every download to the same server, and a connection one download leaves
// carries the next download's request, unless the server closed it meanwhile.

#include "EngineFixture.h"
#include "net/KeptConnections.h"
#include "net/SystemProxyResolver.h"
#include "support/TestHttpServer.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace torvik::test {
namespace {

constexpr uint64_t kSize = 150'000;

class SharedSessionsTest : public EngineTest {
  protected:
    // Downloads each path into a file of its own name, one after the other.
    void DownloadInTurn(const DownloadContext& context, const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            auto download = std::make_unique<Download>(context);
            ASSERT_EQ(download->SetUrl(server_.Url("/" + name)), InternetResult::Ok);
            DownloadOptions options = download->GetOptions();
            options.FileName = Path(name);
            options.RetriesTime = 200;
            options.Timeout = 10000;
            // One connection each: a slow run could split a file and open another.
            options.MaxSections = 1;
            download->SetOptions(options);
            recorder_.Attach(*download);
            ASSERT_TRUE(RunToEnd(*download));
            EXPECT_EQ(download->Flags(), Download::kCompleted) << recorder_.Dump();
            EXPECT_TRUE(FileMatchesPattern(Path(name), kSize));
        }
    }
    void Serve(const std::vector<std::string>& names, bool closeAfterResponse = false) {
        for (const std::string& name : names) {
            TestRoute route = TestRoute::Pattern(kSize);
            route.CloseAfterResponse = closeAfterResponse;
            server_.SetRoute("/" + name, route);
        }
    }

    // The requests as the server saw them, for failure messages.
    std::string Requests() const {
        std::string out;
        for (const RecordedRequest& request : server_.Requests())
            out += std::to_string(request.ConnectionId) + " " + request.Method + " " +
                   request.Target + " " + request.Header("Range") + "\n";
        return out;
    }

    TestHttpServer server_;
};

TEST_F(SharedSessionsTest, DownloadsFromOneServerAskTheSystemProxySettingsOnce) {
    for (const char* variable :
         {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        if (std::getenv(variable) != nullptr)
            GTEST_SKIP() << variable << " is set: the environment decides, not the desktop";
    store_.Settings.SetInternetAccessType(1); // the system's proxy settings
    auto asked = std::make_shared<std::atomic<int>>(0);
    DownloadContext context = Context();
    context.Shares.SystemProxies =
        std::make_shared<SystemProxyResolver>([asked](const std::string&) {
            ++*asked;
            return std::vector<std::string>{"direct://"};
        });
    const std::vector<std::string> names{"a.bin", "b.bin", "c.bin"};
    Serve(names);
    DownloadInTurn(context, names);
    EXPECT_EQ(asked->load(), 1);
}

TEST_F(SharedSessionsTest, TheNextDownloadFromAServerGoesOnOverTheConnectionTheLastOneLeft) {
    DownloadContext context = Context();
    context.Shares.Connections = std::make_shared<KeptConnections>();
    const std::vector<std::string> names{"a.bin", "b.bin", "c.bin"};
    Serve(names);
    DownloadInTurn(context, names);
    EXPECT_EQ(server_.ConnectionCount(), 1u) << Requests();
    EXPECT_EQ(server_.RequestCount(), names.size()) << Requests();
    EXPECT_EQ(context.Shares.Connections->Count(), 1u);
}

TEST_F(SharedSessionsTest, AConnectionTheServerClosedIsNotTakenAgain) {
    DownloadContext context = Context();
    context.Shares.Connections = std::make_shared<KeptConnections>();
    const std::vector<std::string> names{"a.bin", "b.bin", "c.bin"};
    Serve(names, true); // keep-alive promised, the connection closed after each response
    DownloadInTurn(context, names);
    EXPECT_EQ(server_.ConnectionCount(), names.size()) << Requests();
    EXPECT_EQ(server_.RequestCount(), names.size()) << Requests();
}

TEST_F(SharedSessionsTest, WithoutSharedConnectionsEachDownloadConnectsAnew) {
    const std::vector<std::string> names{"a.bin", "b.bin"};
    Serve(names);
    DownloadInTurn(Context(), names);
    EXPECT_EQ(server_.ConnectionCount(), names.size());
}

} // namespace
} // namespace torvik::test

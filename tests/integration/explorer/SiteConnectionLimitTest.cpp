// A site's connection limit against a real transfer: with a limit of 1, two downloads from the
// site never talk to it at the same time; the second starts once the first is done.

#include "support/ManagerTestbed.h"
#include "support/TestHttpServer.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace torvik::test {
namespace {

bool LogHas(const EntryRef& entry, const std::string& text) {
    for (const LogRecord& record : entry->Log())
        if (record.Text == text)
            return true;
    return false;
}

TEST(SiteConnectionLimit, ALimitOfOneHoldsForTwoDownloadsFromTheSite) {
    TestHttpServer server;
    for (const char* path : {"/a.bin", "/b.bin"}) {
        TestRoute route = TestRoute::Pattern(200 * 1024);
        route.HoldFrom = 1024; // the first response stays open until the test lets it go
        server.SetRoute(path, route);
    }
    ManagerTestbed bed(100);
    SiteRecord site;
    site.Name = "127.0.0.1";
    site.MaxConnections = 1;
    bed.sites.AddSite(site);
    std::vector<EntryTemplate> templates;
    templates.push_back(bed.Template(server.Url("/a.bin")));
    templates.push_back(bed.Template(server.Url("/b.bin")));
    const std::vector<uint32_t> ids = bed.manager->AddDownloads(std::move(templates), std::nullopt);
    ASSERT_EQ(ids.size(), 2u);
    const EntryRef first = bed.manager->FindDownload(ids[0]);
    const EntryRef second = bed.manager->FindDownload(ids[1]);
    ASSERT_TRUE(first && second);

    ASSERT_TRUE(server.WaitForRequests(1, 20000));
    const std::string refused = EnglishTexts().Text(176);
    ASSERT_TRUE(bed.WaitFor([&] { return LogHas(first, refused) || LogHas(second, refused); }))
        << "no download was held back by the site's limit";
    EXPECT_EQ(server.RequestCount(), 1u); // the held transfer is the only one
    server.SetHolding(false);
    const auto done = [&] {
        for (const char* name : {"a.bin", "b.bin"}) {
            std::error_code error;
            if (std::filesystem::file_size(bed.work / name, error) != 200 * 1024 || error)
                return false;
        }
        return true;
    };
    ASSERT_TRUE(bed.WaitFor(done)) << "the downloads did not complete";
    EXPECT_GE(server.RequestCount("/a.bin"), 1u);
    EXPECT_GE(server.RequestCount("/b.bin"), 1u);
}

} // namespace
} // namespace torvik::test

// An owner whose event handler waits for the download's section threads (stops them and waits
// until none works, as a handler that must see the file at rest would): the ends of sections
// reach the owner on the download's worker with no lock of the engine held, so the wait ends
// and the download goes on to its end.

#include "EngineFixture.h"
#include "support/TestHttpServer.h"
#include "support/Watchdog.h"

#include <atomic>
#include <chrono>

namespace torvik::test {
namespace {

struct WaitingHandlerCase {
    const char* Name;
    DownloaderEvent Event; // the first of these makes the handler wait
};

class WaitingHandlerTest : public EngineTest,
                           public ::testing::WithParamInterface<WaitingHandlerCase> {
  protected:
    TestHttpServer server_;
};

TEST_P(WaitingHandlerTest, HandlerThatStopsAndWaitsForTheSectionThreadsReturns) {
    const WaitingHandlerCase& c = GetParam();
    // Armed before the download is made: a download that hangs in its destructor is caught too.
    Watchdog watchdog(std::chrono::seconds(60), "the handler waits for the section threads");
    std::atomic<int> calls{0};
    std::atomic<bool> waited{false};
    std::atomic<size_t> downloadingAfter{0};
    std::atomic<bool> busyAfter{true};
    const uint64_t size = 6'000'000;
    TestRoute route = TestRoute::Pattern(size);
    route.ThrottleBytesPerSecond = 1'500'000; // per connection: the download gets split
    server_.SetRoute("/w.bin", route);
    auto download = MakeDownload(server_.Url("/w.bin"), [](DownloadOptions& o) {
        o.MaxSections = 4;
        o.SectionMinSize = 100'000;
    });

    recorder_.OnEvent([&](Download& d, DownloaderEvent event, uint32_t) {
        if (event != c.Event || calls.fetch_add(1) != 0)
            return;
        SectionedDownloader& downloader = d.GetDownloader();
        downloader.Stop();
        downloader.WaitIdle();
        downloadingAfter.store(downloader.DownloadingCount());
        busyAfter.store(downloader.IsBusy());
        waited.store(true);
    });

    ASSERT_EQ(download->Start(), 0);
    ASSERT_TRUE(recorder_.WaitFor([&] { return waited.load(); }, 30000)) << recorder_.Dump();
    watchdog.Step("the download stops after the handler returned");
    download->Stop();
    ASSERT_TRUE(WaitToEnd(*download, 30000));
    watchdog.Disarm();
    EXPECT_EQ(downloadingAfter.load(), 0u);
    EXPECT_FALSE(busyAfter.load());
    EXPECT_FALSE(download->GetDownloader().IsBusy());
}

INSTANTIATE_TEST_SUITE_P(
    Events, WaitingHandlerTest,
    ::testing::Values(WaitingHandlerCase{"FirstSectionDone", DownloaderEvent::SectionDone},
                      WaitingHandlerCase{"LastSectionEnded", DownloaderEvent::LastSectionEnded}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace torvik::test

// How long the Downloads view's one-second refresh keeps the UI thread busy: 200 downloads in
// the list, 20 of them running against throttled test servers on 127.0.0.1 (two connections
// each), the others stopped half way with their sections. The view runs offscreen; every second
// its timer refreshes the rows of the running downloads and the sections map, and the time of
// each refresh is taken. Prints the milliseconds per refresh (a benchmark, not a test).
//
// Usage: bench_downloads_view [seconds]   (default 15)

#include "app/HistoryList.h"
#include "app/LanguageTable.h"
#include "app/SettingsStore.h"
#include "engine/SectionTable.h"
#include "manager/DownloadManager.h"
#include "support/FakeConnectionState.h"
#include "support/TestHttpServer.h"
#include "support/TestSettingsStore.h"
#include "ui/DownloadsView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numeric>
#include <vector>

namespace torvik {
namespace {

// The first 20 of the 200 entries, indexes 0 to 19, are the running ones, which makes five on each
// of the four servers.
constexpr int kDownloads = 200;
constexpr int kRunning = 20;
constexpr int kServers = 4;
// At 256 KiB per second and two connections, 64 MiB last 128 seconds. The warm-up and the default
// 15 seconds end long before that, so the downloads are still busy at the last sample.
constexpr uint64_t kFileSize = 64ull << 20;
constexpr uint64_t kThrottle = 256 * 1024; // bytes per second and connection

int Run(int seconds) {
    test::TempFolder folder;
    std::filesystem::create_directories(folder / "config");
    std::filesystem::create_directories(folder / "data");
    std::filesystem::create_directories(folder / "Downloads");
    std::shared_ptr<SecretProtector> protector = test::MakeTestProtector(folder / "config");
    SettingsStore settings(folder / "config/settings", protector);
    LanguageTable language;
    if (!language.Discover(std::string(TORVIK_SOURCE_DIR) + "/language") ||
        !language.Load(language.FindByName("English"))) {
        std::fprintf(stderr, "no language file\n");
        return 1;
    }
    HistoryLists histories;
    FakeConnectionState connection;

    std::vector<std::unique_ptr<test::TestHttpServer>> servers;
    for (int i = 0; i < kServers; ++i) {
        auto server = std::make_unique<test::TestHttpServer>();
        test::TestRoute route = test::TestRoute::Pattern(kFileSize);
        route.ThrottleBytesPerSecond = kThrottle;
        for (int n = 0; n < kRunning; ++n)
            server->SetRoute("/file" + std::to_string(n) + ".bin", route);
        servers.push_back(std::move(server));
    }

    DownloadsView::Options options;
    options.Core.Settings = &settings;
    options.Core.Language = &language;
    options.Core.Histories = &histories;
    options.Core.WorkingFolder = folder / "data";
    options.Core.DownloadFolder = folder / "Downloads";
    options.Core.ConfigFolder = folder / "config";
    options.Core.Protector = protector.get();
    options.Core.Connection = &connection;
    QWidget host;
    host.resize(1000, 700);
    auto view = std::make_unique<DownloadsView>(std::move(options));
    QWidget* window = view->CreateViewWindow(&host);
    window->setGeometry(0, 0, 1000, 700);
    host.show();
    DownloadManager& manager = view->Core().Manager();
    manager.Modes().SetTable(TrafficModeTable{}); // no limits: all 20 run
    // After the manager's first start, which fills in the connection presets.
    settings.SetMaxSections(2);

    std::vector<EntryTemplate> templates;
    for (int i = 0; i < kDownloads; ++i) {
        EntryTemplate entry;
        entry.DownloadObject = std::make_unique<Download>(view->Core().Context());
        const bool running = i < kRunning;
        const std::string url = running ? servers[static_cast<size_t>(i % kServers)]->Url(
                                              "/file" + std::to_string(i) + ".bin")
                                        : "http://127.0.0.1:9/idle" + std::to_string(i) + ".bin";
        (void)entry.DownloadObject->SetUrl(url);
        DownloadOptions downloadOptions = entry.DownloadObject->GetOptions();
        downloadOptions.FileName = folder / ("Downloads/" + std::to_string(i) + ".bin");
        entry.DownloadObject->SetOptions(downloadOptions);
        if (!running) {
            SectionRecord first, second;
            first.End = 500000;
            first.Position = 250000;
            first.State = SectionState::Stopped;
            second.Start = 500000;
            second.End = 1000000;
            second.Position = 750000;
            second.State = SectionState::Stopped;
            second.Index = 1;
            (void)entry.DownloadObject->LoadSections(EncodeSectionTable({first, second}));
        }
        entry.StartFlag = running ? 1 : 0;
        entry.Comment = "download " + std::to_string(i);
        templates.push_back(std::move(entry));
    }
    (void)manager.AddDownloads(std::move(templates), std::nullopt);
    view->SelectTreeItem(TreeItemKind::GroupsRoot);
    view->SelectRows({0});

    // Let the downloads reach their second sections before measuring.
    QEventLoop warmUp;
    QTimer::singleShot(3000, &warmUp, &QEventLoop::quit);
    warmUp.exec();

    std::vector<double> samples;
    QEventLoop loop;
    QTimer tick;
    int running = 0;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        // The same pass the view's own timer makes, timed on the UI thread.
        QElapsedTimer timer;
        timer.start();
        view->Refresh();
        samples.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        running = 0;
        for (const EntryRef& entry : manager.Entries())
            running += entry->GetDownload().IsWorkerActive() ? 1 : 0;
        if (static_cast<int>(samples.size()) >= seconds)
            loop.quit();
    });
    tick.start(DownloadsView::kRefreshIntervalMs);
    loop.exec();

    if (running == 0)
        for (const LogRecord& line : manager.EntryAt(0)->Log())
            std::fprintf(stderr, "log: %s\n", line.Text.c_str());
    std::sort(samples.begin(), samples.end());
    const double sum = std::accumulate(samples.begin(), samples.end(), 0.0);
    std::printf("downloads in the list: %d, running: %d (of %d asked), servers: %d\n",
                view->RowCount(), running, kRunning, kServers);
    std::printf("refresh on the UI thread over %zu seconds: min %.3f ms, median %.3f ms, "
                "mean %.3f ms, max %.3f ms per refresh\n",
                samples.size(), samples.front(), samples[samples.size() / 2],
                sum / static_cast<double>(samples.size()), samples.back());
    view->Shutdown();
    view.reset();
    return 0;
}

} // namespace
} // namespace torvik

int main(int argc, char** argv) {
    // Qt picks its platform plugin while the application object is constructed, so the variable
    // must be set before that. A value already in the environment wins, which lets the view be
    // watched on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // Text that is no number reads as 0 and becomes 1, so at least one refresh is measured.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    return torvik::Run(seconds);
}

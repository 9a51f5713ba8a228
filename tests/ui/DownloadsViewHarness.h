#pragma once
// The Downloads view on a desktop of its own for the window tests: settings, password store,
// language, histories and working folder in a temporary folder, a fixed connection state, and
// the view's window in a host widget. The view can be closed and opened again on the same
// folders, as a quit and a new start of the program would.

#include "app/HistoryList.h"
#include "app/LanguageTable.h"
#include "app/SettingsStore.h"
#include "manager/DownloadManager.h"
#include "support/FakeConnectionState.h"
#include "support/TestSettingsStore.h"
#include "ui/DownloadsView.h"

#include <QTest>
#include <QWidget>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace torvik::test {

class DownloadsViewHarness {
  public:
    DownloadsViewHarness() {
        std::filesystem::create_directories(folder_ / "config");
        std::filesystem::create_directories(folder_ / "data");
        std::filesystem::create_directories(folder_ / "Downloads");
        EXPECT_TRUE(language_.Discover(std::string(TORVIK_SOURCE_DIR) + "/language"));
        EXPECT_TRUE(language_.Load(language_.FindByName("English")));
    }
    ~DownloadsViewHarness() { Close(); }
    DownloadsViewHarness(const DownloadsViewHarness&) = delete;
    DownloadsViewHarness& operator=(const DownloadsViewHarness&) = delete;

    // Makes the view and its window (a "start of the program").
    DownloadsView& Open() {
        DownloadsView::Options options;
        options.Core.Settings = &settings_;
        options.Core.Language = &language_;
        options.Core.Histories = &histories_;
        options.Core.WorkingFolder = folder_ / "data";
        options.Core.DownloadFolder = DownloadFolder();
        options.Core.ConfigFolder = folder_ / "config";
        options.Core.Protector = protector_.get();
        options.Core.Connection = &connection_;
        options.Core.BeatMs = 100;
        options.Frame = frame_;
        options.RefreshMs = refreshMs_;
        host_ = std::make_unique<QWidget>();
        host_->resize(900, 600);
        view_ = std::make_unique<DownloadsView>(std::move(options));
        QWidget* window = view_->CreateViewWindow(host_.get());
        window->setGeometry(0, 0, 900, 600);
        host_->show();
        return *view_;
    }

    // The close sequence: every download stops, the lists are saved, the view goes.
    void Close() {
        if (!view_)
            return;
        view_->Shutdown();
        view_.reset();
        host_.reset();
    }

    DownloadsView& View() { return *view_; }
    DownloadManager& Manager() { return view_->Core().Manager(); }
    SettingsStore& Settings() { return settings_; }
    const LanguageTable& Language() const { return language_; }
    HistoryLists& Histories() { return histories_; }
    std::string DownloadFolder() const { return folder_ / "Downloads"; }
    std::string Path(const std::string& name) const { return folder_ / name; }
    void SetFrame(CMainFrame* frame) { frame_ = frame; }
    void SetRefreshMs(int ms) { refreshMs_ = ms; }

  private:
    TempFolder folder_;
    std::shared_ptr<SecretProtector> protector_ = MakeTestProtector(folder_ / "config");
    SettingsStore settings_{folder_ / "config/settings", protector_};
    LanguageTable language_;
    HistoryLists histories_;
    FakeConnectionState connection_;
    CMainFrame* frame_ = nullptr;
    int refreshMs_ = DownloadsView::kRefreshIntervalMs;
    std::unique_ptr<QWidget> host_;
    std::unique_ptr<DownloadsView> view_;
};

} // namespace torvik::test

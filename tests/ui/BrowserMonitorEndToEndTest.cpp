// The browser monitor end to end: Debian's Chromium, headless, with the Torvik extension
// loaded and torvik-native-host registered in its profile, opens a page on a local nginx and
// follows a link to a zip archive. With Torvik running and monitoring on, "Create download"
// opens with that URL, Torvik downloads the file whole, and the browser's own download is
// cancelled and removed; with monitoring off, and with no Torvik at all, the browser downloads
// the file itself. The browser is driven by playwright-core (tests/browser/drive.mjs) and
// never downloads anything but the test file.
//
// Registered to run under xvfb-run with the xcb platform (ui.xvfb_monitor); skipped where
// Chromium, Node or the test's npm packages are missing (scripts/test.sh installs them).

#include "UiTestSupport.h"
#include "WindowManager.h"
#include "common/AtomicFile.h"
#include "monitor/BrowserBridgeInstaller.h"
#include "support/ChildProcess.h"
#include "support/NginxServer.h"
#include "support/TempFolder.h"
#include "ui/CommandIds.h"
#include "ui/CreateDownloadDialog.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGuiApplication>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <random>

namespace torvik::test {
namespace {

namespace fs = std::filesystem;

constexpr int kDeadlineMs = 60000;
const char* const kChromium = "/usr/bin/chromium";
const char* const kNode = "/usr/bin/node";

std::string Browsers() {
    return std::string(TORVIK_SOURCE_DIR) + "/tests/browser";
}

std::string TestBytes(size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

struct DriveResult {
    std::string Outcome;
    std::string Line;
};

class BrowserMonitorEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "runs on an X server (ui.xvfb_monitor)";
        if (!fs::exists(kChromium) || !fs::exists(kNode))
            GTEST_SKIP() << "needs chromium and node (scripts/install-deps.sh test)";
        if (!fs::exists(Browsers() + "/node_modules/playwright-core"))
            GTEST_SKIP() << "needs playwright-core (scripts/test.sh runs npm ci in tests/browser)";
        TORVIK_SKIP_WITHOUT_NGINX();
        fs::create_directories(site_.Path() + "/files");
        std::ofstream(site_.Path() + "/files/archive.zip", std::ios::binary) << bytes_;
        std::ofstream(site_.Path() + "/page.html")
            << "<!doctype html><title>files</title><a id=zip href=\"/files/archive.zip\">zip</a>\n";
        // A login that sets a session cookie, and a folder only that cookie opens.
        fs::create_directories(site_.Path() + "/private");
        std::ofstream(site_.Path() + "/private/archive.zip", std::ios::binary) << bytes_;
        std::ofstream(site_.Path() + "/private/page.html")
            << "<!doctype html><title>mine</title><a id=zip "
               "href=\"/private/archive.zip\">zip</a>\n";
        nginx_ = std::make_unique<NginxServer>(
            site_.Path(),
            "    location = /login { add_header Set-Cookie \"session=letmein; Path=/\" always;\n"
            "                        return 302 /private/page.html; }\n"
            "    location /private/ { if ($cookie_session != \"letmein\") { return 403; } }\n");
        ASSERT_TRUE(nginx_->IsRunning()) << nginx_->Error();

        // The browser's own home: its download folder is not Torvik's.
        for (const char* sub : {"home/Downloads", "tmp", "profile/NativeMessagingHosts"})
            fs::create_directories(browser_.Path() + "/" + sub);
        const std::string host =
            std::string(TORVIK_BINARY_DIR) + "/src/nativehost/torvik-native-host";
        ASSERT_TRUE(fs::exists(host));
        ASSERT_TRUE(WriteFileAtomically(browser_.Path() + "/profile/NativeMessagingHosts/" +
                                            kBridgeHostName + ".json",
                                        BridgeManifestText(host, false))
                        .Ok);
        // Downloads go to the browser's download folder without a question.
        fs::create_directories(browser_.Path() + "/profile/Default");
        std::ofstream(browser_.Path() + "/profile/Default/Preferences")
            << "{\"download\":{\"default_directory\":\"" << BrowserDownloads()
            << "\",\"prompt_for_download\":false}}";
    }

    std::string BrowserDownloads() const { return browser_.Path() + "/home/Downloads"; }

    // Runs the driver against runtimeFolder's Torvik (if any) while the UI keeps running.
    DriveResult Drive(const std::string& runtimeFolder, const std::string& page = "/page.html",
                      bool extensionSwitch = true) {
        const std::string config = browser_.Path() + "/drive.json";
        std::ofstream(config) << "{\"chromium\":\"" << kChromium << "\",\"extension\":\""
                              << TORVIK_BINARY_DIR << "/browser/chromium\",\"extensionId\":\""
                              << kChromiumExtensionId << "\",\"userDataDir\":\"" << browser_.Path()
                              << "/profile\",\"page\":\"" << nginx_->Url(page)
                              << "\",\"link\":\"#zip\",\"deadlineMs\":" << kDeadlineMs / 2
                              << ",\"extensionSwitch\":" << (extensionSwitch ? "true" : "false")
                              << "}";
        ChildLaunch launch;
        launch.Program = kNode;
        launch.Args = {Browsers() + "/drive.mjs", config};
        launch.Environment =
            std::vector<std::string>{"HOME=" + browser_.Path() + "/home",
                                     "TMPDIR=" + browser_.Path() + "/tmp",
                                     "XDG_RUNTIME_DIR=" + runtimeFolder,
                                     "XDG_CONFIG_HOME=" + browser_.Path() + "/home/.config",
                                     "PATH=/usr/bin:/bin",
                                     "PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1"};
        launch.OutputPath = browser_.Path() + "/drive.out";
        launch.ErrorPath = browser_.Path() + "/drive.err";
        launch.OwnProcessGroup = true;
        ChildProcess driver(launch);
        EXPECT_TRUE(driver.IsStarted()) << driver.Error();
        // The UI answers the bridge meanwhile.
        EXPECT_TRUE(QTest::qWaitFor([&] { return driver.Wait(0).has_value(); }, kDeadlineMs));
        std::ifstream out(launch.OutputPath);
        DriveResult result;
        std::getline(out, result.Line);
        const size_t at = result.Line.find("\"outcome\":\"");
        if (at != std::string::npos)
            result.Outcome = result.Line.substr(at + 11, result.Line.find('"', at + 11) - at - 11);
        if (result.Outcome.empty()) {
            std::ifstream err(launch.ErrorPath);
            result.Line += std::string(std::istreambuf_iterator<char>(err), {});
        }
        return result;
    }

    bool BrowserDownloaded() const {
        for (const auto& entry : fs::directory_iterator(BrowserDownloads()))
            if (entry.path().filename().string().find("archive") != std::string::npos)
                return true;
        return false;
    }

    const std::string bytes_ = TestBytes(256 * 1024);
    WindowManager windowManager_;
    TempFolder site_{"torvik-site"};
    TempFolder browser_{"torvik-browser"};
    std::unique_ptr<NginxServer> nginx_;
};

// Answers "Create download" with OK and notes its URL and folder.
DialogDriver::Handler ConfirmCreateDownload(std::vector<std::string>& opened, std::string& folder) {
    return [&opened, &folder](QDialog& dialog) {
        auto* create = qobject_cast<CreateDownloadDialog*>(&dialog);
        if (!create)
            return false;
        opened.push_back(create->UrlBox()->currentText().toStdString());
        folder = Control<QComboBox>(create, CreateDownloadDialog::kFolderBox)
                     ->currentText()
                     .toStdString();
        Control<QAbstractButton>(create, CreateDownloadDialog::kOkButton)->click();
        return true;
    };
}

TEST_F(BrowserMonitorEndToEnd, TorvikTakesTheLinkAndTheBrowsersDownloadIsCancelled) {
    TestProgram program;
    ASSERT_EQ(program.Result().Outcome, StartupOutcome::Run);
    DialogDriver dialogs;
    std::vector<std::string> opened;
    std::string folder;
    dialogs.OnDialog(ConfirmCreateDownload(opened, folder));
    const DriveResult result = Drive(program.Folders().Root() + "/runtime");
    EXPECT_EQ(result.Outcome, "erased") << result.Line;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.empty(); }, kDeadlineMs));
    EXPECT_EQ(opened, std::vector<std::string>{nginx_->Url("/files/archive.zip")});
    EXPECT_FALSE(BrowserDownloaded());
    EXPECT_TRUE(program.Frame().LastBrowserContact().has_value());

    // Torvik fetches the file whole into the folder the dialog showed.
    const std::string target = folder + "/archive.zip";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return fs::exists(target) && fs::file_size(target) == bytes_.size(); }, kDeadlineMs))
        << target;
    EXPECT_EQ(ReadWholeFile(target).Data, bytes_);
}

TEST_F(BrowserMonitorEndToEnd, ALinkBehindACookieLoginDownloadsWholeThroughTorvik) {
    TestProgram program;
    ASSERT_EQ(program.Result().Outcome, StartupOutcome::Run);
    DialogDriver dialogs;
    std::vector<std::string> opened;
    std::string folder;
    dialogs.OnDialog(ConfirmCreateDownload(opened, folder));
    const DriveResult result = Drive(program.Folders().Root() + "/runtime", "/login");
    EXPECT_EQ(result.Outcome, "erased") << result.Line;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.empty(); }, kDeadlineMs));
    EXPECT_EQ(opened, std::vector<std::string>{nginx_->Url("/private/archive.zip")});
    const std::string target = folder + "/archive.zip";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return fs::exists(target) && fs::file_size(target) == bytes_.size(); }, kDeadlineMs))
        << target;
    EXPECT_EQ(ReadWholeFile(target).Data, bytes_);
    EXPECT_FALSE(BrowserDownloaded());
}

TEST_F(BrowserMonitorEndToEnd, WithMonitoringOffTheBrowserDownloadsItself) {
    TestProgram program;
    ASSERT_EQ(program.Result().Outcome, StartupOutcome::Run);
    DialogDriver dialogs;
    struct Case {
        const char* Name;
        bool TorvikMonitors;  // command 32845
        bool ExtensionSwitch; // the extension's toolbar button
    };
    const Case cases[] = {{"Torvik's browser monitoring off", false, true},
                          {"the extension switched off", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (program.Frame().IsCommandChecked(kCmdMonitorBrowser) != c.TorvikMonitors)
            program.Frame().RunCommand(kCmdMonitorBrowser);
        ASSERT_EQ(program.Frame().IsCommandChecked(kCmdMonitorBrowser), c.TorvikMonitors);
        fs::remove(BrowserDownloads() + "/archive.zip");
        const DriveResult result =
            Drive(program.Folders().Root() + "/runtime", "/page.html", c.ExtensionSwitch);
        ASSERT_EQ(result.Outcome, "complete") << result.Line;
        EXPECT_EQ(ReadWholeFile(BrowserDownloads() + "/archive.zip").Data, bytes_);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogs.DialogCount(), 0);
    EXPECT_EQ(program.Downloads().WaitingOfferedUrls(), 0u);
}

TEST_F(BrowserMonitorEndToEnd, WithoutTorvikTheBrowserDownloadsItself) {
    TempFolder runtime{"torvik-runtime"};
    const DriveResult result = Drive(runtime.Path());
    ASSERT_EQ(result.Outcome, "complete") << result.Line;
    EXPECT_EQ(ReadWholeFile(BrowserDownloads() + "/archive.zip").Data, bytes_);
    // For the report: how long the browser held the download before going on by itself.
    std::printf("browser download without Torvik: %s\n", result.Line.c_str());
}

} // namespace
} // namespace torvik::test

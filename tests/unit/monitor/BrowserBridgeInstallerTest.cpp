/*
 * Checks that the native messaging manifest is registered for the browsers present under a home
 * folder. Each test gets a temporary home, creates the folders that make a browser count as found,
 * and runs InstallBrowserBridge on it. The returned lines, one for each known browser, are then
 * compared with the files on disk, with RegisteredBridgeBrowsers and with the text of
 * BridgeInstallReport. Nothing outside the temporary home is written, because the home and config
 * paths are passed in as arguments.
 */
#include "monitor/BrowserBridgeInstaller.h"

#include "common/AtomicFile.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>

namespace torvik {
namespace {

namespace fs = std::filesystem;

// Gives each test its own empty home folder and removes it afterwards. The host path is only text
// that goes into the manifests; no program has to exist there.
class BridgeHome : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "torvik-bridge-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs the writable buffer of the
        // string, and the pattern holds the real path only after this call. If it fails, the fatal
        // assertion keeps the test body from running.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
        config_ = home_ + "/.config";
    }
    void TearDown() override {
        // With an error code remove_all reports failure without throwing, so a cleanup problem
        // does not fail the test.
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }
    void MakeFolder(const std::string& relative) { fs::create_directories(home_ + "/" + relative); }

    std::string home_;
    std::string config_;
    const std::string host_ = "/opt/torvik/bin/torvik-native-host";
};

// Indexes the lines by browser name so that the tests do not depend on their order. A repeated
// name would silently overwrite the earlier line.
std::map<std::string, BridgeInstallLine> ByBrowser(const std::vector<BridgeInstallLine>& lines) {
    std::map<std::string, BridgeInstallLine> map;
    for (const BridgeInstallLine& line : lines)
        map[line.Location.Browser] = line;
    return map;
}

TEST_F(BridgeHome, WritesManifestsWhereEachFoundBrowserReadsThemAndASecondRunChangesNothing) {
    // Only the base folders are made. The deeper ones, such as
    // snap/chromium/common/chromium/NativeMessagingHosts, have to be created by the installer.
    // Vivaldi, Microsoft Edge and the Flatpak of Google Chrome get no folder and must be reported
    // as not found.
    for (const char* folder :
         {".config/chromium", ".config/google-chrome", ".config/BraveSoftware/Brave-Browser",
          ".mozilla", "snap/chromium", "snap/firefox", ".var/app/org.chromium.Chromium",
          ".var/app/org.mozilla.firefox"})
        MakeFolder(folder);

    struct Expected {
        const char* Browser;
        const char* Manifest; // below home; "" when the browser is not there
        bool Firefox;
    };
    const Expected expected[] = {
        {"Chromium", ".config/chromium/NativeMessagingHosts/torvik_native_host.json", false},
        {"Google Chrome", ".config/google-chrome/NativeMessagingHosts/torvik_native_host.json",
         false},
        {"Brave",
         ".config/BraveSoftware/Brave-Browser/NativeMessagingHosts/torvik_native_host.json", false},
        {"Vivaldi", "", false},
        {"Microsoft Edge", "", false},
        {"Firefox", ".mozilla/native-messaging-hosts/torvik_native_host.json", true},
        {"Chromium (Snap)",
         "snap/chromium/common/chromium/NativeMessagingHosts/torvik_native_host.json", false},
        {"Firefox (Snap)",
         "snap/firefox/common/.mozilla/native-messaging-hosts/torvik_native_host.json", true},
        {"Chromium (Flatpak)",
         ".var/app/org.chromium.Chromium/config/chromium/NativeMessagingHosts/"
         "torvik_native_host.json",
         false},
        {"Google Chrome (Flatpak)", "", false},
        {"Firefox (Flatpak)",
         ".var/app/org.mozilla.firefox/.mozilla/native-messaging-hosts/torvik_native_host.json",
         true},
    };

    const auto first = ByBrowser(InstallBrowserBridge(home_, config_, host_));
    std::map<std::string, fs::file_time_type> written;
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.Browser);
        ASSERT_EQ(first.count(e.Browser), 1u);
        const BridgeInstallLine& line = first.at(e.Browser);
        if (*e.Manifest == '\0') {
            EXPECT_EQ(line.Status, BridgeStatus::NotFound);
            // A browser that was not found still has a manifest path in its line, but no file may
            // appear there.
            EXPECT_FALSE(fs::exists(line.ManifestPath));
            continue;
        }
        EXPECT_EQ(line.Status, BridgeStatus::Written);
        const std::string path = home_ + "/" + e.Manifest;
        EXPECT_EQ(line.ManifestPath, path);
        const FileReadResult file = ReadWholeFile(path);
        ASSERT_TRUE(file.Ok);
        EXPECT_NE(file.Data.find("\"name\": \"torvik_native_host\""), std::string::npos);
        EXPECT_NE(file.Data.find("\"path\": \"" + host_ + "\""), std::string::npos);
        EXPECT_NE(file.Data.find("\"type\": \"stdio\""), std::string::npos);
        // The two families name the permitted extension differently: Firefox lists the add-on id
        // itself, Chromium browsers list an origin that ends in a slash.
        const std::string allowed =
            e.Firefox ? std::string("\"allowed_extensions\": [\"bridge@torvik.local\"]")
                      : "\"allowed_origins\": [\"chrome-extension://" +
                            std::string(kChromiumExtensionId) + "/\"]";
        EXPECT_NE(file.Data.find(allowed), std::string::npos);
        // Remembered for two later checks: the times show whether the second run touched a file,
        // and the number of entries is the number of browsers that must count as registered.
        written[e.Browser] = fs::last_write_time(path);
    }

    const auto second = ByBrowser(InstallBrowserBridge(home_, config_, host_));
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.Browser);
        const BridgeInstallLine& line = second.at(e.Browser);
        EXPECT_EQ(line.Status, *e.Manifest ? BridgeStatus::Unchanged : BridgeStatus::NotFound);
        if (*e.Manifest) {
            // An equal write time shows that the file was really left alone, not rewritten with
            // the same content.
            EXPECT_EQ(fs::last_write_time(line.ManifestPath), written[e.Browser]);
        }
    }
    const std::vector<std::string> registered = RegisteredBridgeBrowsers(home_, config_, host_);
    EXPECT_EQ(registered.size(), written.size());
    // Another program path is not this registration.
    EXPECT_TRUE(RegisteredBridgeBrowsers(home_, config_, "/elsewhere/torvik-native-host").empty());
}

TEST_F(BridgeHome, AnOutdatedManifestIsRewrittenAndTheReportSaysWhatHappened) {
    MakeFolder(".config/chromium/NativeMessagingHosts");
    const std::string path = config_ + "/chromium/NativeMessagingHosts/torvik_native_host.json";
    // The old manifest sits at the right place but names another program, so the file's existence
    // alone must not lead to Unchanged.
    ASSERT_TRUE(WriteFileAtomically(path, "{\"path\": \"/old/place\"}").Ok);
    const std::vector<BridgeInstallLine> lines = InstallBrowserBridge(home_, config_, host_);
    const auto map = ByBrowser(lines);
    EXPECT_EQ(map.at("Chromium").Status, BridgeStatus::Written);
    EXPECT_EQ(ReadWholeFile(path).Data, BridgeManifestText(host_, false));
    // The report has one text line for each browser; the manifest path is given in brackets only
    // where one is registered.
    const std::string report = BridgeInstallReport(lines);
    EXPECT_NE(report.find("Chromium: registered (" + path + ")\n"), std::string::npos);
    EXPECT_NE(report.find("Vivaldi: not found\n"), std::string::npos);
}

} // namespace
} // namespace torvik

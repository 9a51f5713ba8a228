#pragma once
// Registration of the browser bridge: the native messaging host manifests that tell each
// browser where torvik-native-host is and which extension may start it. Chromium-family
// browsers read "<profile>/NativeMessagingHosts/<name>.json" (with "allowed_origins"), Firefox
// "~/.mozilla/native-messaging-hosts/<name>.json" (with "allowed_extensions"); the Snap and
// Flatpak builds read the same files inside their own home folders. A manifest is written only
// for a browser whose folder exists, and only when its content differs, so a second run
// changes nothing.
//
// Thread contract: plain functions, any thread (they touch only the user's files).

#include "platform/Paths.h"

#include <string>
#include <vector>

namespace torvik {

// The host's name in the manifests and the extension that may start it.
inline constexpr const char* kBridgeHostName = "torvik_native_host";
inline constexpr const char* kChromiumExtensionId = "ocmgnikklmmdmdchjfbcgfolldmdklbm";
inline constexpr const char* kFirefoxExtensionId = "bridge@torvik.local";

struct BridgeLocation {
    std::string Browser;        // "Chromium", "Google Chrome (Flatpak)", ...
    std::string BrowserFolder;  // must exist for the browser to count as found
    std::string ManifestFolder; // where the manifest goes
    bool Firefox = false;
};

enum class BridgeStatus { Written, Unchanged, NotFound, Failed };

struct BridgeInstallLine {
    BridgeLocation Location;
    BridgeStatus Status = BridgeStatus::NotFound;
    std::string ManifestPath;
    std::string Problem; // for Failed
};

// Every place a supported browser reads host manifests from, for the home and configuration
// folders given (configHome: $XDG_CONFIG_HOME or ~/.config).
std::vector<BridgeLocation> BridgeLocations(const std::string& home, const std::string& configHome);

std::string BridgeManifestText(const std::string& hostPath, bool firefox);

// Writes the manifests for every browser found; one line per location.
std::vector<BridgeInstallLine> InstallBrowserBridge(const std::string& home,
                                                    const std::string& configHome,
                                                    const std::string& hostPath);
// The browsers whose manifest is in place and names hostPath.
std::vector<std::string> RegisteredBridgeBrowsers(const std::string& home,
                                                  const std::string& configHome,
                                                  const std::string& hostPath);
// The report printed by "Torvik --install-browser-bridge" and shown by the Monitor page.
std::string BridgeInstallReport(const std::vector<BridgeInstallLine>& lines);

} // namespace torvik

namespace torvik {

// $XDG_CONFIG_HOME when absolute, else ~/.config.
std::string ConfigHome(const EnvironmentLookup& environment = ProcessEnvironment());
// torvik-native-host of this installation (<prefix>/libexec/torvik, or beside the program, or
// the build tree's nativehost folder), as an absolute path; empty when there is none.
std::string BridgeHostPath();

} // namespace torvik

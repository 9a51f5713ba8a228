/*
 * Registers the native messaging host with the browsers found in a user's home, and tells which
 * ones already have it. BridgeLocations supplies the list of places that both installing and
 * checking walk through, and BridgeManifestText supplies the exact text both compare with the file
 * on disk. The host path passed to the two must therefore be the same string, such as the one
 * BridgeHostPath returns. Nothing is remembered between calls except the manifests themselves.
 */
#include "monitor/BrowserBridgeInstaller.h"

#include "common/AtomicFile.h"
#include "platform/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace torvik {
namespace {

// stat follows symbolic links, so a link to a program counts. Only the owner's execute bit is
// looked at, not whether this process may run the file.
bool IsProgram(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Browsers look a host up by its file name, which has to agree with the "name" inside the
// manifest; both come from kBridgeHostName.
std::string ManifestPath(const BridgeLocation& location) {
    return location.ManifestFolder + "/" + kBridgeHostName + ".json";
}

// Quotes the text and puts a backslash before quotes and backslashes, so a folder named a"b does
// not end the string early.
std::string JsonText(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

std::string ConfigHome(const EnvironmentLookup& environment) {
    const std::optional<std::string> config = environment("XDG_CONFIG_HOME");
    // A relative value would make the result depend on the working directory, so it is passed over
    // like an unset or empty one.
    if (config && !config->empty() && (*config)[0] == '/')
        return *config;
    return HomeFolder(environment) + "/.config";
}

std::string BridgeHostPath() {
    const std::string folder = ProgramFolder();
    // With an empty folder the candidates below would turn into paths from the root, such as
    // "/torvik-native-host".
    if (folder.empty())
        return {};
    // Installed: in <prefix>/libexec/torvik beside <prefix>/bin; in a build tree: beside the
    // program or in the nativehost folder next to its own.
    for (const char* candidate :
         {"/../libexec/torvik/torvik-native-host", "/torvik-native-host",
          "/../nativehost/torvik-native-host", "/../src/nativehost/torvik-native-host"}) {
        const std::string path = folder + candidate;
        if (!IsProgram(path))
            continue;
        // realpath removes the ".." parts and symbolic links, so the manifest gets a plain
        // absolute path. If it fails, the next candidate is tried. The first match wins, which
        // puts an installed host before one from a build tree.
        char resolved[4096];
        if (::realpath(path.c_str(), resolved) != nullptr)
            return resolved;
    }
    return {};
}

std::vector<BridgeLocation> BridgeLocations(const std::string& home,
                                            const std::string& configHome) {
    struct Chromium {
        const char* Name;
        const char* Folder;  // below the configuration folder
        const char* Flatpak; // the Flatpak application id
    };
    // Used twice: Folder is joined to configHome for ordinary installations and to the
    // application's own config folder for Flatpak.
    const Chromium chromiums[] = {
        {"Chromium", "chromium", "org.chromium.Chromium"},
        {"Google Chrome", "google-chrome", "com.google.Chrome"},
        {"Brave", "BraveSoftware/Brave-Browser", "com.brave.Browser"},
        {"Vivaldi", "vivaldi", "com.vivaldi.Vivaldi"},
        {"Microsoft Edge", "microsoft-edge", "com.microsoft.Edge"},
    };
    std::vector<BridgeLocation> locations;
    for (const Chromium& c : chromiums) {
        // The profile folder shows that the browser is present; the manifest folder below it may
        // not exist yet and is created during installation.
        const std::string folder = configHome + "/" + c.Folder;
        locations.push_back({c.Name, folder, folder + "/NativeMessagingHosts", false});
    }
    locations.push_back(
        {"Firefox", home + "/.mozilla", home + "/.mozilla/native-messaging-hosts", true});
    // Snap keeps each browser's profile below ~/snap/<name>/common.
    locations.push_back({"Chromium (Snap)", home + "/snap/chromium",
                         home + "/snap/chromium/common/chromium/NativeMessagingHosts", false});
    locations.push_back({"Firefox (Snap)", home + "/snap/firefox",
                         home + "/snap/firefox/common/.mozilla/native-messaging-hosts", true});
    // Flatpak gives each application a home of its own below ~/.var/app/<id>.
    for (const Chromium& c : chromiums) {
        // configHome plays no part here. For home "/home/u" and Vivaldi the manifests go to
        // "/home/u/.var/app/com.vivaldi.Vivaldi/config/vivaldi/NativeMessagingHosts".
        const std::string app = home + "/.var/app/" + c.Flatpak;
        locations.push_back({std::string(c.Name) + " (Flatpak)", app,
                             app + "/config/" + c.Folder + "/NativeMessagingHosts", false});
    }
    const std::string firefoxApp = home + "/.var/app/org.mozilla.firefox";
    locations.push_back(
        {"Firefox (Flatpak)", firefoxApp, firefoxApp + "/.mozilla/native-messaging-hosts", true});
    return locations;
}

// The same arguments must give the same bytes, because the callers compare whole files. After a
// change to this text, even in spacing, existing manifests no longer count as registered until the
// next installation rewrites them.
std::string BridgeManifestText(const std::string& hostPath, bool firefox) {
    std::string text = "{\n";
    text += "  \"name\": " + JsonText(kBridgeHostName) + ",\n";
    text += "  \"description\": \"Torvik browser bridge\",\n";
    text += "  \"path\": " + JsonText(hostPath) + ",\n";
    text += "  \"type\": \"stdio\",\n";
    // Firefox expects bare extension ids, Chromium-family browsers an origin URL with its closing
    // slash.
    if (firefox)
        text += "  \"allowed_extensions\": [" + JsonText(kFirefoxExtensionId) + "]\n";
    else
        text += "  \"allowed_origins\": [" +
                JsonText(std::string("chrome-extension://") + kChromiumExtensionId + "/") + "]\n";
    text += "}\n";
    return text;
}

std::vector<BridgeInstallLine> InstallBrowserBridge(const std::string& home,
                                                    const std::string& configHome,
                                                    const std::string& hostPath) {
    std::vector<BridgeInstallLine> lines;
    for (const BridgeLocation& location : BridgeLocations(home, configHome)) {
        BridgeInstallLine line;
        line.Location = location;
        line.ManifestPath = ManifestPath(location);
        // The line keeps its initial status NotFound, and no folders are created for a browser
        // that is absent.
        if (!IsFolder(location.BrowserFolder)) {
            lines.push_back(std::move(line));
            continue;
        }
        const std::string text = BridgeManifestText(hostPath, location.Firefox);
        // A missing manifest just fails the read and goes on to be written, as does one with other
        // content, for example an old host path.
        const FileReadResult old = ReadWholeFile(line.ManifestPath, 64 * 1024);
        if (old.Ok && old.Data == text) {
            line.Status = BridgeStatus::Unchanged;
            lines.push_back(std::move(line));
            continue;
        }
        // The browser's own folders are 0700; ours inside them follow suit.
        if (!CreateFolders(location.ManifestFolder, 0700)) {
            line.Status = BridgeStatus::Failed;
            // errno is turned into text at once, before another call can change it. A failure is
            // recorded in this location's line and the loop goes on with the next browser.
            line.Problem = std::strerror(errno);
            lines.push_back(std::move(line));
            continue;
        }
        const FileWriteResult written = WriteFileAtomically(line.ManifestPath, text, 0644);
        line.Status = written.Ok ? BridgeStatus::Written : BridgeStatus::Failed;
        if (!written.Ok)
            line.Problem = std::strerror(written.ErrorNumber);
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<std::string> RegisteredBridgeBrowsers(const std::string& home,
                                                  const std::string& configHome,
                                                  const std::string& hostPath) {
    std::vector<std::string> browsers;
    for (const BridgeLocation& location : BridgeLocations(home, configHome)) {
        const FileReadResult file = ReadWholeFile(ManifestPath(location), 64 * 1024);
        // A manifest that names another host path does not count, so a browser drops out of the
        // list when the program has moved.
        if (file.Ok && file.Data == BridgeManifestText(hostPath, location.Firefox))
            browsers.push_back(location.Browser);
    }
    return browsers;
}

std::string BridgeInstallReport(const std::vector<BridgeInstallLine>& lines) {
    std::string report;
    for (const BridgeInstallLine& line : lines) {
        report += line.Location.Browser + ": ";
        // The path appears wherever a manifest was written, found or attempted, and is left out
        // for NotFound. A line reads, for example, "Brave: not found".
        switch (line.Status) {
        case BridgeStatus::Written:
            report += "registered (" + line.ManifestPath + ")";
            break;
        case BridgeStatus::Unchanged:
            report += "already registered (" + line.ManifestPath + ")";
            break;
        case BridgeStatus::NotFound:
            report += "not found";
            break;
        case BridgeStatus::Failed:
            report += "failed (" + line.ManifestPath + ": " + line.Problem + ")";
            break;
        }
        report += "\n";
    }
    return report;
}

} // namespace torvik

#pragma once
// The update list "proupd.lst": an initialisation-style text file that names the newest build,
// its version, the sizes and SHA-256 digests of its installers, what is new in every build
// newer than ours, and the folder that holds the installers.
//
//   [97]                     the first section is the newest build
//   Version=1.4
//   FullSize=5.1 MB
//   FullSHA256=<64 hex digits>
//   95=1.2 MB                the incremental installer for build 95 (absent: none)
//   95SHA256=<64 hex digits>
//   WN1=A new line of what is new
//   [Common]
//   DownloadPath=https://example.org/updates/
//
// Pure: bytes in, a record out; no file or socket is touched. Any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace torvik {

// The build this program is; the user agent "Torvik/95" carries the same number.
inline constexpr int kRunningBuild = 95;
// Larger lists are refused before they are parsed.
inline constexpr size_t kMaxUpdateListBytes = 256 * 1024;
// The list keeps at most this many bytes of section names, and of lines per section.
inline constexpr size_t kMaxSectionNameBytes = 10000;
inline constexpr size_t kMaxSectionBytes = 10000;

struct UpdateList {
    bool HasNewerBuild = false; // the first section names a build above ours
    std::string NewestBuild;    // the first section's name
    std::string Version;
    std::string FullSize;
    std::string IncrementalSize; // empty: no incremental installer for our build
    std::string FullSha256;      // lower-case hex; empty when the list names none
    std::string IncrementalSha256;
    std::string DownloadPath; // ends in "/" or "\" when set
    std::vector<std::string> WhatsNew;
};

[[nodiscard]] UpdateList ParseUpdateList(std::string_view text, int runningBuild = kRunningBuild);

// "<path>torvik<newest>.exe" and "<path>torvik<running>to<newest>upg.exe".
[[nodiscard]] std::string FullInstallerUrl(const UpdateList& list);
[[nodiscard]] std::string IncrementalInstallerUrl(const UpdateList& list,
                                                  int runningBuild = kRunningBuild);

} // namespace torvik

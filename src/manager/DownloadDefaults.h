#pragma once
// The data side of the editor of the defaults for new downloads ("Default settings for
// download"): three temporary downloads whose records are seeded from the settings, one each
// for HTTP, HTTPS and FTP so that each carries its protocol's proxy, edited together in the
// download property sheet; on OK the settings of "Settings\Network" are written back from them.
//
// Thread contract: free functions; the settings store is safe on any thread.

#include "manager/DownloadPropertiesModel.h"

#include <vector>

namespace torvik {

class SettingsStore;

// Title of the editor's property sheet.
constexpr int kDefaultSettingsTitle = 22;

// The URLs the three temporary downloads stand for.
inline constexpr const char* kDefaultsEditorUrls[] = {"http://", "https://", "ftp://"};

// Three targets (HTTP, HTTPS, FTP) with records filled from the settings.
[[nodiscard]] std::vector<PropertyTarget> DefaultDownloadTargets(const SettingsStore& settings);

// Writes every setting of "Settings\Network" that the sheet covers: the download options and
// the connection settings from the first target, the HTTP proxy from the first, the HTTPS proxy
// from the second and the FTP proxy from the third. "TransferType" is not written.
void WriteDownloadDefaults(SettingsStore& settings, const std::vector<PropertyTarget>& targets);

// Applies the sheet's edits to the targets and writes the defaults. False (nothing written)
// when the edits do not match the targets.
[[nodiscard]] bool CommitDownloadDefaults(SettingsStore& settings,
                                          std::vector<PropertyTarget> targets,
                                          const std::vector<TargetEdits>& edits);

} // namespace torvik

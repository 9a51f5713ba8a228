#pragma once
// The state file of an interrupted torvik-get download: "<partial file>.state" beside the
// partial file ("big.iso.!!!.state"), from which a second run with the same address resumes
// every section where the first one stopped.
//
// It holds the download's record in the form of the downloads file — the section table, the
// DownloadOptions and ConnectionParams words with their texts, the state word — followed by
// the address the download was started for (a 32-bit byte count and the text, without its
// login), so that a later run recognises its own state even after a redirect changed the
// download's address. Passwords are never written: both password texts are stored empty, and
// a resumed download takes them from the command line and the settings again.
//
// The file is replaced atomically (a new file, synced, renamed over the old one, the folder
// synced) and never removed while its download goes on, and the section table is taken only
// after every byte below its positions is on disk, so a crash at any moment leaves a state that
// never claims data that is not in the partial file. A record with an empty section table
// claims no byte: a fresh download writes it before its partial file exists, so that a later
// run knows that file as its own and starts it again from byte 0 under its name.
//
// Thread contract: plain functions on values; any thread.

#include "engine/DownloadRecords.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torvik {

// The longest state file read; anything larger is not ours.
constexpr size_t kMaxStateFileBytes = 64u * 1024 * 1024;

struct DownloadState {
    std::string SourceUrl;    // the address as started, without its login
    std::string SectionTable; // EncodeSectionTable form
    DownloadOptions Options;
    ConnectionParams Params; // the address the sections belong to (after redirects)
    uint32_t Flags = 0;      // only the Completed bit is kept
};

// The record bytes; the passwords of Params are left out.
std::string EncodeDownloadState(const DownloadState& state);
// Nothing when the bytes are not a whole, well-formed record (truncated, lengths that do not
// fit, record sizes other than 68 and 72, bytes left over).
std::optional<DownloadState> DecodeDownloadState(std::string_view bytes);

// "<partialFile>.state".
std::string StatePathFor(const std::string& partialFile);

} // namespace torvik

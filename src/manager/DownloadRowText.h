#pragma once
// The texts of one row of the downloads list, made from a snapshot of the download: the file
// name, size, amount done, time left, sections, speed, comment and status, and the state
// picture.
// Everything is computed in 64 bits with an explicit "size unknown", so sizes above 2 GiB and
// servers that send no length read right.
//
// Thread contract: TakeRowFacts reads a consistent copy of a download's sections and counters
// on any thread without waiting for its workers; MakeRowTexts is a pure function.

#include "engine/Section.h"
#include "manager/DownloadEntry.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace torvik {

enum class RowColumn : int { Name = 0, Size, Done, TimeLeft, Sections, Speed, Comment, Status };
constexpr int kRowColumnCount = 8;
// The columns before Status have numbered headers: language string kFirstColumnHeaderString + c.
// Layouts stored before the Status column existed hold this many columns.
constexpr int kNumberedColumnCount = 7;
constexpr int kFirstColumnHeaderString = 142;
inline constexpr int kInitialColumnWidths[kRowColumnCount] = {200, 50, 100, 60, 58, 70, 200, 160};

class LanguageTable;

// The header of a column.
[[nodiscard]] std::string ColumnTitle(const LanguageTable& language, RowColumn column);

// What a download is doing, in the words of the Status column.
enum class DownloadStatusKind {
    Queued,           // waits for its turn under the rules
    WaitingServer,    // queued, held back by the limit of connections per server
    WaitingTotal,     // queued, held back by the limit of all connections
    Connecting,       // runs, no section transfers yet
    Downloading,      // runs, a section transfers
    FewerConnections, // runs, a section transfers, on fewer connections as the server asked
    Verifying,        // runs, its finished file is checked against its checksum
    Retrying,         // runs, in the pause before its next attempt
    Stopped,
    Failed, // ended by an error of its own (not stopped by the user)
    Complete,
};

// Pictures of the row states (bitmap 135).
enum class RowImage : int {
    Stopped = 0,
    Complete = 1,
    Scheduled = 2,
    Transferring = 3, // runs, at least one section transfers
    Connecting = 4,   // runs, no section transfers (connecting or waiting)
    Queued = 5,       // does not run, its start flag is set
};

struct DownloadRowFacts {
    std::vector<SectionRecord> Sections;
    int64_t BytesLeft = 0;
    uint64_t Speed = 0;   // bytes per second
    bool Running = false; // its worker runs
    bool Complete = false;
    bool Scheduled = false; // the scheduler holds a task for it
    bool Queued = false;    // its start flag is set
    WaitReason Waiting = WaitReason::None;
    // The error the download ended with, while it is neither running nor stopped by the user.
    std::optional<uint32_t> Failure;
    uint64_t RetryUntilMs = 0; // tick of the end of the pause before its next attempt
    // The connections its server allows since it pushed back, when fewer than the download's
    // own most sections; 0 otherwise.
    uint32_t ServerConnections = 0;
    uint64_t NowMs = 0;   // tick when the facts were taken
    std::string FileName; // the local path (a folder when the name is not known yet)
    std::string AddExt;   // the temporary extension, which the name shown leaves out
    std::string UrlPath;  // names the file while FileName is a folder
    std::string Comment;
    Verification Verified;   // how the last check of the finished file went
    int64_t VerifyDone = 0;  // bytes of the file checked so far, while a check runs
    int64_t VerifyTotal = 0; // bytes to check (0 when no check runs)
};

struct DownloadRowTexts {
    std::array<std::string, kRowColumnCount> Cells;
    RowImage Image = RowImage::Stopped;

    const std::string& Cell(RowColumn column) const { return Cells[static_cast<size_t>(column)]; }
    bool operator==(const DownloadRowTexts&) const = default;
};

// The total size the sections give: the largest section end, none while any end is unknown
// (or while there are no sections).
[[nodiscard]] std::optional<uint64_t> SectionsTotalSize(const std::vector<SectionRecord>& sections);

[[nodiscard]] DownloadRowFacts TakeRowFacts(DownloadEntry& entry, bool scheduled);
[[nodiscard]] RowImage RowStateImage(const DownloadRowFacts& facts);
[[nodiscard]] DownloadStatusKind StatusKind(const DownloadRowFacts& facts);
// The Status cell: "Downloading", "Retrying in 5 s", "Failed: File not found", ...
[[nodiscard]] std::string StatusText(const LanguageTable& language, const DownloadRowFacts& facts);
// Every cell; the Status cell only with a language.
[[nodiscard]] DownloadRowTexts MakeRowTexts(const DownloadRowFacts& facts,
                                            const LanguageTable* language = nullptr);
// The name shown in the first column and in the properties: the final name, without the
// temporary extension the file carries while it is incomplete.
[[nodiscard]] std::string RowFileName(const std::string& fileName, const std::string& urlPath,
                                      const std::string& addExt = {});
// The error a download that does not run ended with, if it ended by one of its own (a final
// refusal, its attempts used up); none for a download that runs, is complete, never ran or was
// stopped by the user.
[[nodiscard]] std::optional<uint32_t> FinalFailure(const DownloadEntry& entry);

} // namespace torvik

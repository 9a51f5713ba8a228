#pragma once
// The texts of one row of the downloads list, made from a snapshot of the download: the file
// name, size, amount done, time left, sections, speed and comment, and the state picture.
// Everything is computed in 64 bits with an explicit "size unknown", so sizes above 2 GiB and
// servers that send no length read right.
//
// Thread contract: TakeRowFacts reads a consistent copy of a download's sections and counters
// on any thread without waiting for its workers; MakeRowTexts is a pure function.

#include "engine/Section.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace torvik {

class DownloadEntry;

enum class RowColumn : int { Name = 0, Size, Done, TimeLeft, Sections, Speed, Comment };
constexpr int kRowColumnCount = 7;
// Header of column c: language string kFirstColumnHeaderString + c.
constexpr int kFirstColumnHeaderString = 142;
inline constexpr int kInitialColumnWidths[kRowColumnCount] = {200, 50, 100, 60, 58, 70, 200};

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
    uint64_t Speed = 0;      // bytes per second
    bool Running = false;    // its worker runs
    bool Complete = false;
    bool Scheduled = false;  // the scheduler holds a task for it
    bool Queued = false;     // its start flag is set
    std::string FileName;    // the local path (a folder when the name is not known yet)
    std::string UrlPath;     // names the file while FileName is a folder
    std::string Comment;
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
[[nodiscard]] DownloadRowTexts MakeRowTexts(const DownloadRowFacts& facts);
// The name shown in the first column.
[[nodiscard]] std::string RowFileName(const std::string& fileName, const std::string& urlPath);

} // namespace torvik

#pragma once
// The progress line of torvik-get: how far one download has come, how fast it goes, how long
// it still needs and how many of its sections are downloading, in the program's size, speed
// and duration formats with the labels of the language file:
//
//   42% [430Mb]  Size 1024 Mb  Speed 85.3 Mb/s  Time left 00:00:07  Sections 8/10
//
// Thread contract: plain functions on values; FiguresOf reads a downloader from any thread.

#include <cstddef>
#include <cstdint>
#include <string>

namespace torvik {

class LanguageTable;
class SectionedDownloader;

struct ProgressFigures {
    int64_t Size = -1;  // bytes; -1 while unknown
    int64_t Done = 0;   // bytes on disk
    uint64_t Speed = 0; // bytes per second
    size_t Active = 0;  // sections downloading now
    size_t Total = 0;   // sections of the download
};

// Language strings of the labels.
constexpr int kSizeLabel = 143;
constexpr int kTimeLeftLabel = 145;
constexpr int kSectionsLabel = 146;
constexpr int kSpeedLabel = 147;

// The figures of a download now. size is the remote size the downloader learnt (-1 unknown).
ProgressFigures FiguresOf(SectionedDownloader& downloader);

// The line for the figures; the time left only while the speed is not 0 and the size known.
std::string ProgressLineText(const LanguageTable& language, const ProgressFigures& figures);

// Cuts text to at most `columns` characters (UTF-8 sequences are kept whole).
std::string FitToColumns(const std::string& text, size_t columns);

} // namespace torvik

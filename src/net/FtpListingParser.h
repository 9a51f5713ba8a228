#pragma once
// Turns the bytes of an FTP folder listing into entries: the LIST output of the usual servers
// (Unix "ls -l" in its variants, MS-DOS/IIS, EPLF) and the machine-readable MLSD facts lines.
// A pure parser over bytes: it touches no socket or file, never trusts a length, and keeps the
// memory a hostile listing can claim bounded (line length, total bytes, entry count).
//
// FtpListingParser takes the listing in pieces as the data channel delivers them; the free
// function ParseFtpListing parses a listing held whole. Any thread; one parser per thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace torvik {

// Size of an entry whose listing gave none (folders, devices, lines without a size field).
constexpr uint64_t kFtpSizeUnknown = UINT64_MAX;

// The calendar fields of a listed time, as the server wrote them (no time-zone shift applied).
struct FtpListTime {
    bool Known = false; // false: the listing gave no usable time
    bool IsUtc =
        false; // MLSD "modify" and EPLF "m" are UTC; LIST times are the server's local time
    bool HasTime = false; // hour and minute were given (the Unix "Mon dd yyyy" form has none)
    int Year = 0;
    int Month = 0; // 1..12
    int Day = 0;   // 1..31
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
};

// The date the parser treats as "now" when a Unix line gives "Mon dd hh:mm" without a year.
struct FtpCalendarDate {
    int Year = 1970;
    int Month = 1;
    int Day = 1;
};

struct FtpListEntry {
    std::string Name;
    bool IsFolder = false;
    bool IsLink = false; // a Unix symbolic link; the parser cannot know whether it names a folder
    std::string LinkTarget; // the text after " -> " of a symbolic link
    uint64_t Size = kFtpSizeUnknown;
    FtpListTime Modified;
};

enum class FtpListingSyntax {
    List, // LIST output: Unix, MS-DOS/IIS or EPLF lines, recognised line by line
    Mlsd, // MLSD facts lines ("type=file;size=10;modify=20260101120000; name")
};

enum class FtpListingStatus {
    Ok,
    TooLarge,       // more bytes than MaxTotalBytes arrived
    TooManyEntries, // more entries than MaxEntries
};

struct FtpListingLimits {
    size_t MaxLineBytes = 64 * 1024; // a longer line is skipped, never buffered whole
    size_t MaxTotalBytes = 16 * 1024 * 1024;
    size_t MaxEntries = 200000;
};

struct FtpListingOptions {
    FtpListingSyntax Syntax = FtpListingSyntax::List;
    FtpCalendarDate Now; // see FtpCalendarDate
    FtpListingLimits Limits;
};

// A user-facing explanation of a status ("" for Ok).
const char* FtpListingStatusText(FtpListingStatus status);

class FtpListingParser {
  public:
    explicit FtpListingParser(const FtpListingOptions& options);

    // Parses the complete lines in bytes and keeps an incomplete last line for the next call.
    // Returns false once a limit was exceeded (Status() says which); later calls do nothing.
    [[nodiscard]] bool Feed(std::string_view bytes);
    // The listing ended: parses a last line that had no line end.
    [[nodiscard]] bool Finish();

    FtpListingStatus Status() const { return status_; }
    const std::vector<FtpListEntry>& Entries() const { return entries_; }
    std::vector<FtpListEntry> TakeEntries() { return std::move(entries_); }
    // Lines that were not understood, were too long, or named "." or "..".
    size_t SkippedLines() const { return skippedLines_; }
    uint64_t BytesSeen() const { return bytesSeen_; }
    // Bytes of an incomplete line held for the next Feed (never above MaxLineBytes).
    size_t BufferedBytes() const { return partial_.size(); }

    // Parses one line without its line end. Returns false (entry untouched) for lines that
    // carry no entry: unknown formats, "total N", ".", "..", names with control bytes.
    [[nodiscard]] static bool ParseLine(std::string_view line, const FtpListingOptions& options,
                                        FtpListEntry& entry);

  private:
    void TakeLine(std::string_view line);

    FtpListingOptions options_;
    FtpListingStatus status_ = FtpListingStatus::Ok;
    std::vector<FtpListEntry> entries_;
    std::string partial_;     // the incomplete last line, at most MaxLineBytes
    bool discarding_ = false; // inside an over-long line: drop bytes up to its end
    uint64_t bytesSeen_ = 0;
    size_t skippedLines_ = 0;
};

struct FtpListing {
    FtpListingStatus Status = FtpListingStatus::Ok;
    std::vector<FtpListEntry> Entries; // on a limit error: the entries read before it
    size_t SkippedLines = 0;
};

// An FTP time value "YYYYMMDDHHMMSS[.sss]" (UTC), as in MLSD "modify" facts and MDTM replies.
[[nodiscard]] bool ParseFtpTimeValue(std::string_view text, FtpListTime& time);

[[nodiscard]] FtpListing ParseFtpListing(std::string_view bytes, const FtpListingOptions& options);

} // namespace torvik

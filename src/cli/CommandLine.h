#pragma once
// The command line of torvik-get: the addresses to fetch and the options that override the
// stored settings for this run.
//
//   torvik-get URL... [-d DIR] [-s SECTIONS] [--limit RATE] [-o NAME]
//              [--on-exists=rename|resume|rewrite|stop] [--on-size-change=restart|adjust|stop]
//              [--max-attempts N] [--retry-wait SECONDS] [--ask-password] [-q]
//              [-i LIST] [-j N] [--checksum sha256=HEX|sha512=HEX]
//
// Options may stand before, between and after the addresses; "--" ends the options. A value
// follows its option as the next argument or after "=" ("--limit=2M", "-s16" too).
//
// Thread contract: plain functions on values; any thread.

#include "engine/DownloadRecords.h"
#include "net/DigestHeaders.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvik {

// The most sections one download may be given (the bound of the download's options).
constexpr int kMaxCommandLineSections = 32767;
// Start attempts of a download when neither the command line nor the settings bound them: a
// program that scripts wait for never tries for ever unless told so (--max-attempts 0).
constexpr uint32_t kDefaultCliAttempts = 5;
// The longest pause between attempts, in seconds (the engine keeps milliseconds in 32 bits).
constexpr uint32_t kMaxRetryWaitSeconds = 86400;
// The most downloads -j runs at once.
constexpr int kMaxCommandLineJobs = 1000;

struct CommandLineOptions {
    std::vector<std::string> Urls;
    std::string Folder;                           // -d; empty: the current folder
    std::optional<int> Sections;                  // -s; empty: the setting "MaxSections"
    std::optional<uint32_t> Limit;                // --limit, bytes per second; empty: the setting
    std::string OutputName;                       // -o; only with one address
    std::optional<AlreadyExistChoice> OnExists;   // never Ask
    std::optional<SizeChangeChoice> OnSizeChange; // never Ask
    std::optional<uint32_t> MaxAttempts;          // --max-attempts; kUnlimited for 0
    std::optional<uint32_t> RetryWaitMs;          // --retry-wait, in milliseconds
    std::optional<Checksum> ExpectedChecksum;     // --checksum; only with one address
    std::vector<std::string> ListFiles;           // -i, in order; "-" is standard input
    int Jobs = 1;                                 // -j: downloads at once
    bool AskPassword = false;                     // --ask-password: the login's password from
                                                  // the terminal
    bool Quiet = false;                           // -q: no progress, only failures
    bool Help = false;                            // -h, --help
    bool Version = false;                         // --version
};

struct CommandLineResult {
    bool Ok = false;
    std::string Problem; // English, for the usage message, when !Ok
    CommandLineOptions Options;
};

// args are the arguments after the program's name.
[[nodiscard]] CommandLineResult ParseCommandLine(const std::vector<std::string>& args);

// A speed in bytes per second: a whole or decimal number with an optional unit k (1024),
// M (1024 × 1024) or G, in either letter case, optionally followed by "B", "/s" or "B/s"
// ("500k", "2M", "1.5M", "64000"). Nothing for text that is no speed, for 0, and for speeds of
// 4 GiB per second and more (which the engine's 32-bit limits cannot hold).
[[nodiscard]] std::optional<uint32_t> ParseRate(std::string_view text);

// A pause in seconds, whole or decimal ("5", "0.5"), at most kMaxRetryWaitSeconds; in
// milliseconds.
[[nodiscard]] std::optional<uint32_t> ParseSeconds(std::string_view text);

// The addresses of a list file: one a line, blanks around it trimmed; blank lines and lines
// whose first non-blank character is "#" are left out.
[[nodiscard]] std::vector<std::string> ParseUrlList(std::string_view text);

// The usage text printed for -h and after a bad command line.
std::string UsageText();

} // namespace torvik

/*
 * Turns the program's arguments into a CommandLineOptions in one pass from left to right, and
 * splits the text of an address list into its addresses. ParseCommandLine separates each option
 * from its value, looks the name up in kOptions to learn whether a value belongs to it, and hands
 * both to Apply, which converts the value and stores it. The first problem ends the pass with its
 * text and Ok still false. Rules that involve several options are checked after the pass, so the
 * order of the arguments does not matter to them.
 */
#include "cli/CommandLine.h"

#include "common/Text.h"

#include <cmath>
#include <cstdlib>

namespace torvik {

namespace {

// An option's name and whether it takes a value.
struct KnownOption {
    std::string_view Name;
    bool TakesValue;
};

// Each spelling has its own entry, and TakesValue decides whether the following argument is used
// up as a value. A name added here also needs a branch in Apply; without one the option would be
// accepted and change nothing.
constexpr KnownOption kOptions[] = {
    {"-d", true},
    {"--dir", true},
    {"-s", true},
    {"--sections", true},
    {"--limit", true},
    {"-o", true},
    {"--output", true},
    {"--on-exists", true},
    {"--on-size-change", true},
    {"-q", false},
    {"--quiet", false},
    {"-h", false},
    {"--help", false},
    {"--max-attempts", true},
    {"--retry-wait", true},
    {"--ask-password", false},
    {"--version", false},
    {"-i", true},
    {"--input-file", true},
    {"-j", true},
    {"--jobs", true},
    {"--checksum", true},
};

// The match is exact and case-sensitive, so an abbreviation such as "--out" is unknown. The
// pointer refers to the constant table and stays valid; null means no such option.
const KnownOption* FindOption(std::string_view name) {
    for (const KnownOption& option : kOptions)
        if (option.Name == name)
            return &option;
    return nullptr;
}

// Digits only, so a sign, a blank or a decimal point is refused. Leading zeros pass: "08" gives 8.
// Apply uses it for -j too and then checks the smaller maximum of that option.
std::optional<int> ParseSections(std::string_view text) {
    // Six digits give at most 999999, which fits an int, so the sum below cannot overflow; the
    // real range is checked at the end.
    if (text.empty() || text.size() > 6)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > kMaxCommandLineSections)
        return std::nullopt;
    return value;
}

// A whole number of attempts; 0 means no limit.
std::optional<uint32_t> ParseAttempts(std::string_view text) {
    // Nine digits give at most 999999999, below the 32-bit limit of 4294967295, so the sum cannot
    // wrap. Ten digits could.
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return value == 0 ? kUnlimited : value;
}

std::optional<AlreadyExistChoice> ParseOnExists(std::string_view text) {
    if (text == "rename")
        return AlreadyExistChoice::Rename;
    if (text == "resume")
        return AlreadyExistChoice::Resume;
    if (text == "rewrite")
        return AlreadyExistChoice::Rewrite;
    if (text == "stop")
        return AlreadyExistChoice::Stop;
    return std::nullopt;
}

std::optional<SizeChangeChoice> ParseOnSizeChange(std::string_view text) {
    if (text == "restart")
        return SizeChangeChoice::Restart;
    if (text == "adjust")
        return SizeChangeChoice::Adjust;
    if (text == "stop")
        return SizeChangeChoice::Stop;
    return std::nullopt;
}

// Applies one option with its value; the problem text when the value is refused.
std::string Apply(std::string_view name, std::string_view value, CommandLineOptions& options) {
    // An option given twice keeps its last value, because the branches overwrite their field; only
    // -i adds to a list.
    if (name == "-d" || name == "--dir") {
        if (value.empty())
            return "the folder of -d is empty";
        options.Folder = value;
    } else if (name == "-s" || name == "--sections") {
        const std::optional<int> sections = ParseSections(value);
        if (!sections)
            return StringPrintf("the number of sections must lie between 1 and %d, not \"%.*s\"",
                                kMaxCommandLineSections, static_cast<int>(value.size()),
                                value.data());
        options.Sections = sections;
    } else if (name == "--limit") {
        const std::optional<uint32_t> rate = ParseRate(value);
        if (!rate)
            return StringPrintf("\"%.*s\" is no speed (try 500k or 2M)",
                                static_cast<int>(value.size()), value.data());
        options.Limit = rate;
    } else if (name == "-o" || name == "--output") {
        if (value.empty())
            return "the file name of -o is empty";
        options.OutputName = value;
    } else if (name == "--checksum") {
        // A refused text leaves the field empty, which the next line takes as the sign of failure.
        // The branches below that store an optional directly work the same way.
        options.ExpectedChecksum = ParseChecksumText(value);
        if (!options.ExpectedChecksum)
            return "--checksum takes sha256= with 64 hex digits or sha512= with 128 hex digits";
    } else if (name == "--on-exists") {
        options.OnExists = ParseOnExists(value);
        if (!options.OnExists)
            return "--on-exists takes rename, resume, rewrite or stop";
    } else if (name == "--on-size-change") {
        options.OnSizeChange = ParseOnSizeChange(value);
        if (!options.OnSizeChange)
            return "--on-size-change takes restart, adjust or stop";
    } else if (name == "--max-attempts") {
        options.MaxAttempts = ParseAttempts(value);
        if (!options.MaxAttempts)
            return StringPrintf("--max-attempts takes a whole number (0: no limit), not \"%.*s\"",
                                static_cast<int>(value.size()), value.data());
    } else if (name == "--retry-wait") {
        options.RetryWaitMs = ParseSeconds(value);
        if (!options.RetryWaitMs)
            return StringPrintf("--retry-wait takes seconds between 0 and %u, not \"%.*s\"",
                                kMaxRetryWaitSeconds, static_cast<int>(value.size()), value.data());
    } else if (name == "-i" || name == "--input-file") {
        if (value.empty())
            return "the list file of -i is empty";
        options.ListFiles.emplace_back(value);
    } else if (name == "-j" || name == "--jobs") {
        const std::optional<int> jobs = ParseSections(value);
        if (!jobs || *jobs > kMaxCommandLineJobs)
            return StringPrintf("the number of downloads at once must lie between 1 and %d, "
                                "not \"%.*s\"",
                                kMaxCommandLineJobs, static_cast<int>(value.size()), value.data());
        options.Jobs = *jobs;
    } else if (name == "--ask-password") {
        options.AskPassword = true;
    } else if (name == "-q" || name == "--quiet") {
        options.Quiet = true;
    } else if (name == "-h" || name == "--help") {
        options.Help = true;
    } else if (name == "--version") {
        options.Version = true;
    }
    return {};
}

// Digits with at most one decimal point, no more than maxLength characters in all: no sign,
// exponent, blank or locale.
std::optional<double> ParsePlainNumber(std::string_view text, size_t maxLength) {
    if (text.empty() || text.size() > maxLength)
        return std::nullopt;
    bool point = false;
    bool digit = false;
    for (char c : text) {
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            digit = true;
        } else {
            return std::nullopt;
        }
    }
    // Refuses a lone ".", while ".5" and "5." pass. A second point, as in "1.2.3", was already
    // refused in the loop.
    if (!digit)
        return std::nullopt;
    // strtod reads up to a terminating zero, which a string_view need not have, so it gets a copy.
    const std::string number(text);
    return std::strtod(number.c_str(), nullptr);
}

} // namespace

// Works from the end of the text inwards: first the suffixes, then the unit letter, then the
// number. "1.5MB/s" loses "/s" and "B", "M" sets the unit to 1048576, and 1.5 times that gives
// 1572864.
std::optional<uint32_t> ParseRate(std::string_view text) {
    std::string_view rest = text;
    // "/s" has to go first, because the "B" of "B/s" stands at the end only after that. A text
    // that consists of the suffix alone is kept and then fails as a number.
    for (std::string_view suffix : {"/s", "B"}) {
        if (rest.size() > suffix.size() && EndsWithIgnoreCase(rest, suffix))
            rest.remove_suffix(suffix.size());
    }
    double unit = 1;
    if (!rest.empty()) {
        switch (rest.back()) {
        case 'k':
        case 'K':
            unit = 1024.0;
            break;
        case 'm':
        case 'M':
            unit = 1024.0 * 1024.0;
            break;
        case 'g':
        case 'G':
            unit = 1024.0 * 1024.0 * 1024.0;
            break;
        default:
            break;
        }
        if (unit != 1)
            rest.remove_suffix(1);
    }
    const std::optional<double> number = ParsePlainNumber(rest, 20);
    if (!number)
        return std::nullopt;
    // Fractions of a byte are dropped before the range test, so "0.5" becomes 0 and is refused.
    // "4G" gives 4294967296, which is too large.
    const double value = std::floor(*number * unit);
    // All ones means "no limit" to the engine, so the largest limit is one below it.
    if (!(value >= 1) || value >= static_cast<double>(kUnlimited))
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

std::optional<uint32_t> ParseSeconds(std::string_view text) {
    const std::optional<double> seconds = ParsePlainNumber(text, 12);
    if (!seconds)
        return std::nullopt;
    // The upper bound also keeps the result within 32 bits: 86400 seconds are 86400000
    // milliseconds. Zero is a valid pause.
    if (!(*seconds >= 0) || *seconds > kMaxRetryWaitSeconds)
        return std::nullopt;
    return static_cast<uint32_t>(std::llround(*seconds * 1000.0));
}

CommandLineResult ParseCommandLine(const std::vector<std::string>& args) {
    CommandLineResult result;
    CommandLineOptions& options = result.Options;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty argument and a lone "-" count as addresses, and so does everything after "--":
        // in "-- -x" the "-x" is an address. The test for an empty argument must come before the
        // look at arg[0].
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            options.Urls.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        // Stays unset when no value is attached. "--limit=" sets it to an empty string instead, so
        // the next argument is not taken and Apply judges the empty value.
        std::optional<std::string> value;
        if (arg.starts_with("--")) {
            // Only the first "=" separates, so the value may contain more: "--checksum=sha256=HEX"
            // gives the name "--checksum" and the value "sha256=HEX".
            const size_t equals = arg.find('=');
            if (equals != std::string::npos) {
                name = arg.substr(0, equals);
                value = arg.substr(equals + 1);
            }
        } else if (arg.size() > 2) {
            // "-s16": a short option with its value attached.
            name = arg.substr(0, 2);
            // Everything after the letter is the value, an equals sign included: "-s=16" gives
            // "=16", which ParseSections refuses. Short flags cannot be joined: "-qh" reads as -q
            // with the value "h" and is refused below.
            value = arg.substr(2);
        }
        const KnownOption* known = FindOption(name);
        if (!known) {
            result.Problem = "unknown option " + arg;
            return result;
        }
        if (!known->TakesValue && value) {
            result.Problem = "option " + name + " takes no value";
            return result;
        }
        if (known->TakesValue && !value) {
            if (i + 1 >= args.size()) {
                result.Problem = "option " + name + " needs a value";
                return result;
            }
            // The next argument is taken whatever it looks like, so "-o -q" names the file "-q".
            // The increment keeps the loop from reading it again as an option or address.
            value = args[++i];
        }
        const std::string problem = Apply(name, value.value_or(std::string()), options);
        if (!problem.empty()) {
            result.Problem = problem;
            return result;
        }
    }
    // Comes before the checks for addresses, so that "-h" works alone. A bad option anywhere
    // before "--" has already ended the parse, even beside -h.
    if (options.Help || options.Version) {
        result.Ok = true;
        return result;
    }
    if (options.Urls.empty() && options.ListFiles.empty()) {
        result.Problem = "no address given";
        return result;
    }
    // A list counts as several addresses even if it holds just one, because its content is not
    // read here.
    if (!options.OutputName.empty() && (options.Urls.size() > 1 || !options.ListFiles.empty())) {
        result.Problem = "-o names the file of one address only";
        return result;
    }
    if (options.ExpectedChecksum && (options.Urls.size() > 1 || !options.ListFiles.empty())) {
        result.Problem = "--checksum gives the checksum of one address only";
        return result;
    }
    result.Ok = true;
    return result;
}

// Order and duplicates are kept. The addresses are copies, so the text may go away afterwards.
std::vector<std::string> ParseUrlList(std::string_view text) {
    std::vector<std::string> urls;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        line = Trim(line);
        // The "#" counts only at the start of the trimmed line; one inside an address stays part
        // of it.
        if (line.empty() || line.front() == '#')
            continue;
        urls.emplace_back(line);
    }
    return urls;
}

// English only, because RunTorvikGet prints it before it loads a language. The 5 attempts and the
// 1 download at once repeat kDefaultCliAttempts and the default of Jobs and have to change with
// them. 130 and 143 are 128 plus the signal numbers 2 and 15.
std::string UsageText() {
    return "Usage: torvik-get URL... [options]\n"
           "       torvik-get -i LIST [-j N] [options]\n"
           "Fetches each address (HTTP, HTTPS, FTP) over several connections, one address after\n"
           "another (or N at once with -j). An interrupted download (Ctrl+C, a lost connection, a "
           "crash) keeps its\n"
           "partial file and a \".state\" file beside it; running the same command again\n"
           "resumes it.\n"
           "\n"
           "  -d, --dir DIR          folder of the files (default: the current folder)\n"
           "  -s, --sections N       most connections per file (default: the setting\n"
           "                         MaxSections)\n"
           "      --limit RATE       speed limit per file in bytes per second, with k or M\n"
           "                         (500k, 2M)\n"
           "  -o, --output NAME      file name (one address only)\n"
           "      --checksum sha256=HEX or sha512=HEX\n"
           "                         the file's checksum (one address only); without it\n"
           "                         the server's Repr-Digest or Digest, or a .sha256 or\n"
           "                         .sha512 file beside the address, is checked\n"
           "      --on-exists=rename|resume|rewrite|stop\n"
           "                         when the file is there already; resume continues it\n"
           "                         from its length\n"
           "      --on-size-change=restart|adjust|stop\n"
           "                         when the file on the server changed its size\n"
           "      --max-attempts N   start attempts per file, 0 for no limit (default: the\n"
           "                         setting MaxAttempts, or 5 when that has no limit)\n"
           "      --retry-wait SECONDS\n"
           "                         pause between attempts (default: the setting\n"
           "                         RetriesTime)\n"
           "  -i, --input-file LIST  the addresses of a file, one a line (- for standard\n"
           "                         input; blank lines and lines starting with # are left\n"
           "                         out); after those of the command line\n"
           "  -j, --jobs N           downloads at once (default 1); all of them together use\n"
           "                         at most the total connections of the traffic mode\n"
           "      --ask-password     ask for the password of the address's login\n"
           "  -q, --quiet            no progress line, only failures\n"
           "      --version          the program's version\n"
           "  -h, --help             this text\n"
           "\n"
           "A password in the address (user:password@host) can be read by every user of the\n"
           "machine while the program starts; rather give it with --ask-password, in the\n"
           "environment variable TORVIK_PASSWORD, or in ~/.netrc (machine HOST login USER\n"
           "password PASSWORD).\n"
           "\n"
           "Examples:\n"
           "  torvik-get -d ~/Downloads -s 8 --limit 2M https://example.org/big.iso\n"
           "  grep -v beta urls.txt | torvik-get -i - -j 4 -d ~/Downloads\n"
           "  torvik-get --on-exists=resume ftp://alice@example.org/pub/big.iso --ask-password\n"
           "\n"
           "Exit status: 0 when every file is complete, 1 when a download failed, 2 for a bad\n"
           "command line or an unreadable list, 130 or 143 when stopped by SIGINT or SIGTERM (the "
           "state is kept).\n";
}

} // namespace torvik

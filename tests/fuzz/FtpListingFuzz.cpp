// Feeds arbitrary bytes to the FTP listing parser, whole and in pieces, in both syntaxes.
// The parser must never crash, read out of bounds, exceed its limits or return an entry whose
// name could not be sent back to the server.

#include "net/FtpListingParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void CheckEntries(const std::vector<torvik::FtpListEntry>& entries,
                  const torvik::FtpListingLimits& limits) {
    if (entries.size() > limits.MaxEntries)
        std::abort();
    for (const torvik::FtpListEntry& e : entries) {
        if (e.Name.empty() || e.Name == "." || e.Name == ".." ||
            e.Name.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos)
            std::abort();
        if (e.Modified.Known && (e.Modified.Month < 1 || e.Modified.Month > 12 ||
                                 e.Modified.Day < 1 || e.Modified.Day > 31))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The first byte picks the syntax and the piece size, so that line joining is explored.
    const unsigned control = size > 0 ? data[0] : 0;
    torvik::FtpListingOptions options;
    options.Syntax =
        (control & 1) ? torvik::FtpListingSyntax::Mlsd : torvik::FtpListingSyntax::List;
    options.Now = torvik::FtpCalendarDate{2026, 2, 28};
    options.Limits.MaxLineBytes = 256;
    options.Limits.MaxTotalBytes = 1 << 20;
    options.Limits.MaxEntries = 1000;

    const torvik::FtpListing whole = torvik::ParseFtpListing(bytes, options);
    CheckEntries(whole.Entries, options.Limits);

    const size_t piece = 1 + (control >> 1);
    torvik::FtpListingParser parser(options);
    bool ok = true;
    for (size_t at = 0; ok && at < bytes.size(); at += piece) {
        ok = parser.Feed(bytes.substr(at, piece));
        if (parser.BufferedBytes() > options.Limits.MaxLineBytes)
            std::abort();
    }
    if (ok)
        (void)parser.Finish();
    CheckEntries(parser.Entries(), options.Limits);
    // Pieces or not, the same listing gives the same entries.
    if (parser.Status() == whole.Status && parser.Entries().size() != whole.Entries.size())
        std::abort();
    return 0;
}

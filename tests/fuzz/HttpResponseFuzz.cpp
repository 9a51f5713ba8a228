// Feeds arbitrary bytes to the HTTP response head parser in pieces, then the rest to the
// chunked decoder, and every header value to the Content-Range, date, Content-Disposition and
// cookie parsers. None
// may crash, read out of bounds, exceed its limits or return an inconsistent value.

#include "net/CookieJar.h"
#include "net/HttpWire.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

// One jar serves all header values of a response, so cookies from earlier fields are still there
// when later ones are stored.
void CheckValue(const std::string& value, torvik::CookieJar& jar) {
    if (const std::optional<torvik::ContentRange> range = torvik::ParseContentRange(value)) {
        // First and Last are compared only for a satisfied range, and Last only against a known
        // Total. Last is inclusive, so bytes 0-9/10 passes with 9 < 10.
        Check(range->Unsatisfied || range->First <= range->Last);
        Check(!range->Total || range->Unsatisfied || range->Last < *range->Total);
    }
    if (const std::optional<torvik::HttpDate> date = torvik::ParseHttpDate(value)) {
        Check(date->Month >= 1 && date->Month <= 12 && date->Day >= 1 && date->Day <= 31);
        // Seconds are compared instead of text, so the input may be spelled differently from what
        // FormatHttpDate writes.
        const std::optional<torvik::HttpDate> again =
            torvik::ParseHttpDate(torvik::FormatHttpDate(date->UnixSeconds));
        Check(again && again->UnixSeconds == date->UnixSeconds);
    }
    if (const std::optional<std::string> name = torvik::ParseContentDispositionFileName(value))
        Check(!name->empty());
    jar.Store(value, true, "www.example.org", "/dir/file", 1700000000);
    const std::string header =
        jar.CookieHeaderFor(true, "www.example.org", "/dir/file", 1700000000);
    // A CR or LF here would let a stored cookie start a new header line in a request. The explicit
    // length 3 keeps the NUL in the searched set.
    Check(header.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The first byte sets the piece size, 1 to 64, and is not parsed itself: 130 gives 1 + 130 %
    // 64 = 3.
    const size_t piece = size > 0 ? 1 + data[0] % 64 : 1;
    torvik::HttpHeadLimits limits;
    // Limits are small so that short inputs can reach them.
    limits.MaxStatusLine = 512;
    limits.MaxHeaderLine = 1024;
    limits.MaxHeadSize = 8192;
    limits.MaxHeaderCount = 50;
    torvik::ResponseHeadParser parser(limits);
    size_t offset = size > 0 ? 1 : 0;
    while (offset < size && !parser.IsComplete()) {
        const std::string_view next = bytes.substr(offset, piece);
        torvik::NetResult<size_t> used = parser.Feed(next);
        if (!used)
            return 0;
        Check(used.Value() <= next.size());
        Check(parser.HeadBytes() <= limits.MaxHeadSize);
        offset += used.Value();
        // Unused bytes in a piece belong to the body, so offset now points at the first byte for
        // the chunked decoder.
        if (used.Value() < next.size())
            break;
    }
    if (!parser.IsComplete())
        return 0;
    const torvik::HttpResponseHead& head = parser.Head();
    Check(head.StatusCode >= 100 && head.StatusCode <= 999);
    Check(head.Headers.Count() <= limits.MaxHeaderCount);
    torvik::CookieJarLimits cookieLimits;
    // Lower than the 50 headers allowed, so one head can offer more cookies than the jar may hold.
    cookieLimits.MaxTotal = 20;
    torvik::CookieJar jar(cookieLimits);
    for (const torvik::HttpHeader& field : head.Headers.All())
        CheckValue(field.Value, jar);
    Check(jar.Count() <= cookieLimits.MaxTotal);
    (void)torvik::DetermineBodyFraming(head, "GET");

    torvik::ChunkedLimits chunkedLimits;
    chunkedLimits.MaxSizeLine = 64;
    chunkedLimits.MaxTrailerBytes = 256;
    torvik::ChunkedDecoder decoder(chunkedLimits);
    // Smaller than most pieces, so the decoder has to stop on full output and resume in the next
    // call.
    char out[7];
    while (offset < size && !decoder.IsDone()) {
        const size_t n = std::min(piece, size - offset);
        size_t produced = 0;
        torvik::NetResult<size_t> used =
            decoder.Decode(bytes.data() + offset, n, out, sizeof out, produced);
        if (!used)
            return 0;
        Check(used.Value() <= n && produced <= sizeof out);
        if (used.Value() == 0 && produced == 0)
            Check(false); // no progress would loop for ever
        offset += used.Value();
    }
    return 0;
}

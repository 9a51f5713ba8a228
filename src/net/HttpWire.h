#pragma once
// The HTTP/1.0 and HTTP/1.1 wire format, as pure parsers and writers that touch no socket:
// request serialisation (refusing CR, LF and NUL anywhere in the request line or a header),
// an incremental response head parser with hard limits, body framing, an incremental chunked
// decoder, Content-Range and HTTP date parsing, and Basic credentials.
//
// Every limit is checked before bytes are kept, so a hostile server (a 10 MB status line,
// endless headers, a 1 MB chunk-size line) costs bounded memory and ends with
// ResponseTooLarge or ProtocolError.
//
// Thread contract: plain values; a parser or decoder is used by one thread at a time.

#include "net/NetError.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvik {

struct HttpHeader {
    std::string Name;
    std::string Value;
};

// An ordered list of header fields; names compare ignoring ASCII case.
class HttpHeaders {
  public:
    void Add(std::string name, std::string value);
    // Replaces every field of that name by one.
    void Set(std::string name, std::string value);
    void Remove(std::string_view name);
    // Appends a blank and more to the value of the last field (a folded continuation line).
    void AppendToLastValue(std::string_view more);

    // The first field of that name, nullptr when there is none.
    const std::string* Find(std::string_view name) const;
    std::vector<std::string> FindAll(std::string_view name) const;
    bool Has(std::string_view name) const { return Find(name) != nullptr; }
    // Whether any field of that name lists token in its comma-separated value, ignoring case
    // ("Connection: keep-alive, Upgrade" has the token "upgrade").
    bool HasToken(std::string_view name, std::string_view token) const;

    size_t Count() const { return fields_.size(); }
    bool IsEmpty() const { return fields_.empty(); }
    const std::vector<HttpHeader>& All() const { return fields_; }

  private:
    std::vector<HttpHeader> fields_;
};

struct HttpRequest {
    std::string Method = "GET";
    // The request-target, already percent-encoded by the caller: "/path?query" (origin form),
    // "http://host:port/path" (absolute form, through a proxy) or "host:port" (CONNECT).
    std::string Target = "/";
    std::string Version = "HTTP/1.1"; // "HTTP/1.0" or "HTTP/1.1"
    HttpHeaders Headers;
};

// The request head: request line, headers, empty line. InvalidArgument for CR, LF or NUL in any
// part, a method or header name that is not a token, a target with blanks or control
// characters, or a version other than HTTP/1.0 and HTTP/1.1.
[[nodiscard]] NetResult<std::string> SerializeRequest(const HttpRequest& request);

struct HttpResponseHead {
    int VersionMajor = 1;
    int VersionMinor = 1;
    int StatusCode = 0;
    std::string Reason;
    HttpHeaders Headers;

    bool IsHttp11OrLater() const {
        return VersionMajor > 1 || (VersionMajor == 1 && VersionMinor >= 1);
    }
    // 1xx other than 101: an interim answer the client skips.
    bool IsInterim() const { return StatusCode >= 100 && StatusCode < 200 && StatusCode != 101; }
};

struct HttpHeadLimits {
    size_t MaxStatusLine = 8 * 1024;
    size_t MaxHeaderLine = 16 * 1024;
    size_t MaxHeadSize = 64 * 1024;
    size_t MaxHeaderCount = 200;
};

// Parses a response head from bytes fed in any pieces.
class ResponseHeadParser {
  public:
    explicit ResponseHeadParser(HttpHeadLimits limits = HttpHeadLimits()) : limits_(limits) {}

    // Consumes bytes up to the end of the head: all of data while the head goes on, fewer when
    // it ends inside data (the rest belongs to the body). After an error or the end of the
    // head, Feed consumes nothing.
    [[nodiscard]] NetResult<size_t> Feed(std::string_view data);
    bool IsComplete() const { return state_ == State::Complete; }
    bool HasFailed() const { return state_ == State::Failed; }
    // Bytes of the head consumed so far.
    size_t HeadBytes() const { return headBytes_; }
    // Valid once IsComplete().
    const HttpResponseHead& Head() const { return head_; }
    HttpResponseHead TakeHead() { return std::move(head_); }
    // Ready for the next response on the same connection.
    void Reset();

  private:
    enum class State { StatusLine, Headers, Complete, Failed };
    NetStatus TakeLine();
    NetStatus ParseStatusLine(std::string_view line);
    NetStatus ParseHeaderLine(std::string_view line);
    NetError Fail(NetError error);

    HttpHeadLimits limits_;
    State state_ = State::StatusLine;
    std::string line_; // the line being collected, without its LF
    size_t headBytes_ = 0;
    size_t blankLinesBeforeStatus_ = 0;
    HttpResponseHead head_;
};

enum class BodyFraming {
    None,          // no body (HEAD, 1xx, 204, 304, 2xx to CONNECT)
    ContentLength, // exactly Length bytes
    Chunked,       // chunked transfer coding
    UntilClose,    // the body ends when the server closes the connection
};

struct BodyFrame {
    BodyFraming Framing = BodyFraming::None;
    uint64_t Length = 0; // ContentLength only
};

// How the body of a response to method is delimited. ProtocolError for an unreadable
// Content-Length or several different ones.
[[nodiscard]] NetResult<BodyFrame> DetermineBodyFraming(const HttpResponseHead& head,
                                                        std::string_view requestMethod);

// A Content-Length value: decimal digits only (a list of equal values counts as one).
std::optional<uint64_t> ParseContentLength(std::string_view value);

struct ChunkedLimits {
    size_t MaxSizeLine = 4 * 1024; // chunk size with its extensions
    size_t MaxTrailerBytes = 16 * 1024;
};

// Decodes the chunked transfer coding incrementally. An endless chunked body is just a body:
// the caller limits how much it takes.
class ChunkedDecoder {
  public:
    explicit ChunkedDecoder(ChunkedLimits limits = ChunkedLimits()) : limits_(limits) {}

    // Decodes from in into out: returns the input bytes consumed and sets produced to the body
    // bytes written. Stops when out is full, the input is used up or the body ended (IsDone).
    // ProtocolError for a bad chunk size or framing, ResponseTooLarge beyond the limits.
    [[nodiscard]] NetResult<size_t> Decode(const char* in, size_t inSize, char* out, size_t outSize,
                                           size_t& produced);
    bool IsDone() const { return state_ == State::Done; }
    // The body bytes that come next on the wire without framing in between (0 when framing
    // comes next): a caller may read up to this many straight into its own buffer and then
    // report them with ConsumeData, saving a copy.
    uint64_t DataBytesExpected() const { return state_ == State::Data ? chunkLeft_ : 0; }
    void ConsumeData(uint64_t count);
    void Reset() { *this = ChunkedDecoder(limits_); }

  private:
    enum class State { Size, SizeExtension, SizeLf, Data, DataCr, DataLf, Trailer, Done, Failed };
    ChunkedLimits limits_;
    State state_ = State::Size;
    uint64_t chunkLeft_ = 0;
    size_t lineLength_ = 0;
    size_t sizeDigits_ = 0;
    size_t trailerBytes_ = 0;
    bool lastChunk_ = false;
};

// A Content-Range value "bytes first-last/total" or "bytes first-last/*" (total unknown);
// "bytes */total" (the answer to an unsatisfiable range) sets Unsatisfied.
struct ContentRange {
    uint64_t First = 0;
    uint64_t Last = 0;
    std::optional<uint64_t> Total;
    bool Unsatisfied = false;
};

// nullopt unless the value is well formed: unit "bytes" (any case), decimal numbers that fit
// 64 bits, first <= last, and last < total when the total is known.
std::optional<ContentRange> ParseContentRange(std::string_view value);

// A calendar time in UTC.
struct HttpDate {
    int Year = 1970;
    int Month = 1; // 1..12
    int Day = 1;   // 1..31
    int Hour = 0;
    int Minute = 0;
    int Second = 0; // 0..60 (a leap second reads as 60)
    int64_t UnixSeconds = 0;
};

// An HTTP date in any of the three forms servers send: "Sun, 06 Nov 1994 08:49:37 GMT",
// "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994". nullopt otherwise.
std::optional<HttpDate> ParseHttpDate(std::string_view value);
// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string FormatHttpDate(int64_t unixSeconds);

// The file name a Content-Disposition value offers: "filename*" (the extended form
// charset'language'percent-encoded, UTF-8 or ISO-8859-1) before "filename" (a token or a
// quoted string). The bytes as given, in UTF-8, not yet made a safe path component; nullopt
// when the value offers no usable name.
std::optional<std::string> ParseContentDispositionFileName(std::string_view value);

// "Basic <base64 of user:password>" for Authorization or Proxy-Authorization.
std::string BasicCredentials(std::string_view user, std::string_view password);
// Whether a WWW-Authenticate or Proxy-Authenticate value offers the scheme (ignoring case).
bool OffersAuthScheme(std::string_view challenge, std::string_view scheme);

} // namespace torvik

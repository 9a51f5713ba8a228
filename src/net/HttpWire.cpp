/*
 * Turns HTTP/1.x requests into bytes and server bytes back into checked values, without touching a
 * socket. A response passes through in order: ResponseHeadParser collects the head from pieces of
 * any size, DetermineBodyFraming then decides from that head and the request method how the body
 * ends, and ChunkedDecoder removes the framing of a chunked body. Both classes keep their state
 * between calls, so one response can arrive over many reads, and both stay failed once they have
 * refused input. The remaining functions are stateless parsers and formatters for single header
 * values: lengths, ranges, file names, dates and Basic logins. Malformed input gives a NetError or
 * an empty optional, not a guessed value.
 */
#include "net/HttpWire.h"

#include "common/Text.h"
#include "common/TextEncodings.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <openssl/evp.h>

namespace torvik {

namespace {

// Bytes from 0x80 up are in none of the sets and so are refused.
bool IsTokenChar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // strchr also finds the terminating NUL of its string, so without the second test a NUL byte
    // would pass as a token character.
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// An empty text is no token. ParseHeaderLine relies on that to skip lines without a colon.
bool IsToken(std::string_view text) {
    if (text.empty())
        return false;
    for (unsigned char c : text)
        if (!IsTokenChar(c))
            return false;
    return true;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Removes spaces and tabs only; a CR stays. The result is a view into the caller's text and must
// not outlive it.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

// ---- HttpHeaders ----

void HttpHeaders::Add(std::string name, std::string value) {
    // Nothing is checked here: a name or value unfit for the wire is refused later by
    // SerializeRequest. A field with the same name stays, so repeated fields are possible.
    fields_.push_back(HttpHeader{std::move(name), std::move(value)});
}

// Leaves exactly one field of this name, at the end of the list, wherever the old ones stood.
// Remove must run before Add, or it would delete the new field too and would read a name that had
// been moved from.
void HttpHeaders::Set(std::string name, std::string value) {
    Remove(name);
    Add(std::move(name), std::move(value));
}

void HttpHeaders::Remove(std::string_view name) {
    std::erase_if(fields_,
                  [&](const HttpHeader& field) { return EqualsIgnoreCase(field.Name, name); });
}

// Joins a folded line to its field with a single space, so "a" followed by "b" becomes "a b".
// Without any field it does nothing; ParseHeaderLine refuses that case itself.
void HttpHeaders::AppendToLastValue(std::string_view more) {
    if (fields_.empty())
        return;
    fields_.back().Value += ' ';
    fields_.back().Value.append(more);
}

// The first field of that name wins, compared without case. The pointer leads into the stored
// field, so use it before the headers are changed.
const std::string* HttpHeaders::Find(std::string_view name) const {
    for (const HttpHeader& field : fields_)
        if (EqualsIgnoreCase(field.Name, name))
            return &field.Value;
    return nullptr;
}

// Copies the values in the order the fields were added. DetermineBodyFraming needs them all,
// because the last coding and contradictory lengths both matter.
std::vector<std::string> HttpHeaders::FindAll(std::string_view name) const {
    std::vector<std::string> values;
    for (const HttpHeader& field : fields_)
        if (EqualsIgnoreCase(field.Name, name))
            values.push_back(field.Value);
    return values;
}

// Looks through every field of that name and each comma-separated item, so "close" is found in
// "keep-alive, close" and also in a second field. The whole item must match: "close;x" does not.
bool HttpHeaders::HasToken(std::string_view name, std::string_view token) const {
    for (const HttpHeader& field : fields_) {
        if (!EqualsIgnoreCase(field.Name, name))
            continue;
        for (const std::string& item : Split(field.Value, ','))
            if (EqualsIgnoreCase(TrimBlanks(item), token))
                return true;
    }
    return false;
}

// ---- requests ----

NetResult<std::string> SerializeRequest(const HttpRequest& request) {
    // Every part is checked before it is written, and an error returns no text at all, so a caller
    // can't send half a head. Fields go out in stored order and none is added, so the caller must
    // supply Host and the like.
    if (!IsToken(request.Method))
        return NetError(NetErrorKind::InvalidArgument, "the request method is not a token");
    if (request.Target.empty())
        return NetError(NetErrorKind::InvalidArgument, "the request target is empty");
    // A space would end the target early in the request line and a CR or LF would end the line
    // itself. Such characters must already be percent-encoded; bytes from 0x80 up pass as they
    // are.
    for (unsigned char c : request.Target)
        if (c <= 0x20 || c == 0x7F)
            return NetError(NetErrorKind::InvalidArgument,
                            StringPrintf("the request target holds the character 0x%02X", c));
    if (request.Version != "HTTP/1.1" && request.Version != "HTTP/1.0")
        return NetError(NetErrorKind::InvalidArgument, "unsupported HTTP version in the request");
    std::string head;
    head.reserve(256 + request.Target.size());
    head += request.Method;
    head += ' ';
    head += request.Target;
    head += ' ';
    head += request.Version;
    head += "\r\n";
    for (const HttpHeader& field : request.Headers.All()) {
        if (!IsToken(field.Name))
            return NetError(NetErrorKind::InvalidArgument,
                            "the header name \"" + field.Name + "\" is not a token");
        // A CR or LF in a value would end the field and turn the rest into another header or the
        // end of the head. Tab is the one control character allowed.
        for (unsigned char c : field.Value)
            if ((c < 0x20 && c != '\t') || c == 0x7F)
                return NetError(NetErrorKind::InvalidArgument,
                                StringPrintf("the header %s holds the character 0x%02X",
                                             field.Name.c_str(), c));
        head += field.Name;
        head += ": ";
        head += field.Value;
        head += "\r\n";
    }
    // The empty line ends the head; the server waits for more headers until it arrives.
    head += "\r\n";
    return head;
}

// ---- response heads ----

void ResponseHeadParser::Reset() {
    // Every member that carries over between calls is put back, including the failed state, so the
    // parser can take the next response. The limits stay.
    state_ = State::StatusLine;
    line_.clear();
    headBytes_ = 0;
    blankLinesBeforeStatus_ = 0;
    head_ = HttpResponseHead();
}

// Makes the refusal last until Reset and gives up the line buffer's memory. Feed sends each error
// it finds through here.
NetError ResponseHeadParser::Fail(NetError error) {
    state_ = State::Failed;
    line_.clear();
    line_.shrink_to_fit();
    return error;
}

// Takes as much of data as belongs to the head and returns that count. Once the empty line is
// reached the rest is left alone: it is the start of the body and the caller must pass it on.
// After completion a further call uses 0 bytes. A line split over several calls gathers in line_
// until its newline comes.
NetResult<size_t> ResponseHeadParser::Feed(std::string_view data) {
    if (state_ == State::Failed)
        return NetError(NetErrorKind::ProtocolError, "the response head was already refused");
    size_t used = 0;
    while (used < data.size() && state_ != State::Complete) {
        const char* start = data.data() + used;
        const size_t available = data.size() - used;
        const char* newline = static_cast<const char*>(std::memchr(start, '\n', available));
        const size_t take =
            newline != nullptr ? static_cast<size_t>(newline - start) + 1 : available;
        // take counts the newline and content does not: for "ab\r\n" take is 4 and content is 3,
        // with the CR still in it. The head size counts take, the line limit counts content.
        const size_t content = newline != nullptr ? take - 1 : take;
        // +1: the limits count the line's text; its CR comes on top.
        const size_t lineLimit =
            (state_ == State::StatusLine ? limits_.MaxStatusLine : limits_.MaxHeaderLine) + 1;
        // Both limits are tested before the bytes are stored, so a server that never sends a
        // newline can't make line_ grow beyond them.
        if (line_.size() + content > lineLimit)
            return Fail(NetError(NetErrorKind::ResponseTooLarge,
                                 state_ == State::StatusLine
                                     ? StringPrintf("the status line is longer than %zu bytes",
                                                    limits_.MaxStatusLine)
                                     : StringPrintf("a header line is longer than %zu bytes",
                                                    limits_.MaxHeaderLine)));
        if (headBytes_ + take > limits_.MaxHeadSize)
            return Fail(NetError(
                NetErrorKind::ResponseTooLarge,
                StringPrintf("the response head is larger than %zu bytes", limits_.MaxHeadSize)));
        line_.append(start, content);
        headBytes_ += take;
        used += take;
        if (newline != nullptr) {
            NetStatus taken = TakeLine();
            if (!taken)
                return Fail(taken.Error());
        }
    }
    return used;
}

// Handles one finished line according to the state: status line first, then fields, then the empty
// line that completes the head. A lone LF ends a line as well as CR LF, since the CR is removed
// only if present.
NetStatus ResponseHeadParser::TakeLine() {
    // The text is moved out and line_ cleared at once, so the next line starts empty whatever the
    // parsing below returns.
    std::string line = std::move(line_);
    line_.clear();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // A fifth empty line is no longer skipped; it goes to ParseStatusLine, which refuses it as too
    // short.
    if (state_ == State::StatusLine) {
        // A few stray empty lines (left over after a previous body) are tolerated.
        if (line.empty() && blankLinesBeforeStatus_ < 4) {
            ++blankLinesBeforeStatus_;
            return NetStatus::Ok();
        }
        NetStatus parsed = ParseStatusLine(line);
        if (parsed)
            state_ = State::Headers;
        return parsed;
    }
    if (line.empty()) {
        state_ = State::Complete;
        return NetStatus::Ok();
    }
    return ParseHeaderLine(line);
}

NetStatus ResponseHeadParser::ParseStatusLine(std::string_view line) {
    // HTTP/x.y SP 3DIGIT [SP reason]
    if (line.size() < 12 || line.substr(0, 5) != "HTTP/" || !IsAsciiDigit(line[5]) ||
        line[6] != '.' || !IsAsciiDigit(line[7]) || line[8] != ' ')
        return NetError(NetErrorKind::ProtocolError, "the reply is not an HTTP/1.x status line");
    // The first digit can't be 0, so codes run from 100 to 999. The length test above covers these
    // positions: the shortest accepted line, "HTTP/1.1 200", has exactly 12 characters.
    if (!IsAsciiDigit(line[9]) || !IsAsciiDigit(line[10]) || !IsAsciiDigit(line[11]) ||
        line[9] == '0')
        return NetError(NetErrorKind::ProtocolError, "the status line has no valid status code");
    if (line.size() > 12 && line[12] != ' ')
        return NetError(NetErrorKind::ProtocolError, "the status code is followed by junk");
    for (unsigned char c : line)
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return NetError(NetErrorKind::ProtocolError,
                            "the status line holds control characters");
    // Stored before the check because the error text prints them. Only major version 1 goes on;
    // its minor version is kept for the caller to judge.
    head_.VersionMajor = line[5] - '0';
    head_.VersionMinor = line[7] - '0';
    if (head_.VersionMajor != 1)
        return NetError(
            NetErrorKind::ProtocolError,
            StringPrintf("unsupported HTTP version %d.%d", head_.VersionMajor, head_.VersionMinor));
    head_.StatusCode = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    // The reason starts after the space at position 12. It may be missing, with or without that
    // space, and is then empty.
    head_.Reason = line.size() > 13 ? std::string(line.substr(13)) : std::string();
    return NetStatus::Ok();
}

// The line must not be empty, as front() is read below; TakeLine deals with empty lines first.
NetStatus ResponseHeadParser::ParseHeaderLine(std::string_view line) {
    if (line.find('\0') != std::string_view::npos)
        return NetError(NetErrorKind::ProtocolError, "a header line holds a NUL character");
    if (IsBlank(line.front())) {
        // An obsolete folded continuation of the previous field.
        if (head_.Headers.IsEmpty())
            return NetError(NetErrorKind::ProtocolError, "the head starts with a folded line");
        head_.Headers.AppendToLastValue(TrimBlanks(line));
        return NetStatus::Ok();
    }
    // Without a colon the name stays empty, and the token test below leaves before colon + 1 is
    // used. A blank before the colon, as in "Name : x", also makes the name no token, so that line
    // is skipped.
    const size_t colon = line.find(':');
    const std::string_view name =
        colon == std::string_view::npos ? std::string_view() : line.substr(0, colon);
    // Tested before the name is judged, so with a full list even a line that would be skipped
    // fails the head.
    if (head_.Headers.Count() >= limits_.MaxHeaderCount)
        return NetError(
            NetErrorKind::ResponseTooLarge,
            StringPrintf("the response has more than %zu headers", limits_.MaxHeaderCount));
    // A line that is no field at all is skipped, as browsers do; it still counts against the
    // size limits.
    if (!IsToken(name))
        return NetStatus::Ok();
    head_.Headers.Add(std::string(name), std::string(TrimBlanks(line.substr(colon + 1))));
    return NetStatus::Ok();
}

// ---- bodies ----

std::optional<uint64_t> ParseContentLength(std::string_view value) {
    // A length repeated in one field is accepted when all items agree: "42, 42" gives 42, while
    // "42, 43" gives nothing. One bad item spoils the whole value.
    std::optional<uint64_t> length;
    for (const std::string& item : Split(value, ',')) {
        const std::optional<uint64_t> one = ParseDecimal(TrimBlanks(item));
        // No file and no offset lies beyond the signed 64-bit range: such a length is a
        // broken answer, not a size.
        if (!one || *one > static_cast<uint64_t>(INT64_MAX) || (length && *length != *one))
            return std::nullopt;
        length = one;
    }
    return length;
}

NetResult<BodyFrame> DetermineBodyFraming(const HttpResponseHead& head,
                                          std::string_view requestMethod) {
    // The order of the tests decides: answers that have no body by rule come first, then
    // Transfer-Encoding, then Content-Length. A 304 or an answer to HEAD may carry a
    // Content-Length, and waiting for those bytes would hang the connection.
    BodyFrame frame;
    const int status = head.StatusCode;
    if (EqualsIgnoreCase(requestMethod, "HEAD") || (status >= 100 && status < 200) ||
        status == 204 || status == 304)
        return frame;
    // After a successful CONNECT the bytes that follow belong to the tunnel, not to a body.
    if (EqualsIgnoreCase(requestMethod, "CONNECT") && status >= 200 && status < 300)
        return frame;
    // When this field is present any Content-Length is ignored, since it does not describe the
    // framed bytes. The last item of the last field counts: "gzip, chunked" is chunked, "chunked,
    // gzip" runs until the close.
    const std::vector<std::string> codings = head.Headers.FindAll("Transfer-Encoding");
    if (!codings.empty()) {
        // Only a final "chunked" delimits the body; any other coding runs until the close.
        const std::vector<std::string> items = Split(codings.back(), ',');
        if (!items.empty() && EqualsIgnoreCase(TrimBlanks(items.back()), "chunked")) {
            frame.Framing = BodyFraming::Chunked;
            return frame;
        }
        frame.Framing = BodyFraming::UntilClose;
        return frame;
    }
    const std::vector<std::string> lengths = head.Headers.FindAll("Content-Length");
    if (lengths.empty()) {
        frame.Framing = BodyFraming::UntilClose;
        return frame;
    }
    // Separate Content-Length fields must agree, just as items within one field must. A wrong
    // length would cut the body short or take bytes of the next response into it, so a
    // contradiction fails the answer.
    std::optional<uint64_t> length;
    for (const std::string& value : lengths) {
        const std::optional<uint64_t> one = ParseContentLength(value);
        if (!one || (length && *length != *one))
            return NetError(NetErrorKind::ProtocolError,
                            "the response has an invalid or contradictory Content-Length");
        length = one;
    }
    frame.Framing = BodyFraming::ContentLength;
    // length is set here: there is at least one field, and a field without a valid length has
    // returned above.
    frame.Length = *length;
    return frame;
}

// Accounts for chunk data that the caller took without passing it through Decode. It counts only
// inside a chunk's data and at most up to its end; reaching the end makes the decoder expect the
// line break after the chunk.
void ChunkedDecoder::ConsumeData(uint64_t count) {
    if (state_ != State::Data)
        return;
    chunkLeft_ -= std::min(count, chunkLeft_);
    if (chunkLeft_ == 0)
        state_ = State::DataCr;
}

NetResult<size_t> ChunkedDecoder::Decode(const char* in, size_t inSize, char* out, size_t outSize,
                                         size_t& produced) {
    // Returns the input bytes used and sets produced to the body bytes written; either may be less
    // than offered. All progress is in members, so input may break off anywhere, even inside a
    // size line. When an error is returned, produced still counts what was written before it. With
    // no input the call returns 0 in every state.
    produced = 0;
    size_t used = 0;
    auto fail = [this](NetErrorKind kind, const char* text) -> NetError {
        state_ = State::Failed;
        return NetError(kind, text);
    };
    // The size line ended: a chunk's data follows, or after the last chunk the trailer.
    auto endSizeLine = [this] {
        lineLength_ = 0;
        sizeDigits_ = 0;
        // Must be read here, while chunkLeft_ still holds the announced size: a size of 0 marks
        // the last chunk. lineLength_ is cleared because the trailer uses it too, to recognize its
        // empty line.
        lastChunk_ = chunkLeft_ == 0;
        state_ = lastChunk_ ? State::Trailer : State::Data;
    };
    while (used < inSize) {
        switch (state_) {
        case State::Done:
            return used;
        case State::Failed:
            return NetError(NetErrorKind::ProtocolError, "the chunked body was already refused");
        case State::Data: {
            // A full output stops the call only when more data is waiting. Line breaks and size
            // lines need no room and are still consumed, so the end of the body can be reached
            // with the output already full.
            if (produced == outSize)
                return used;
            const size_t count = static_cast<size_t>(
                std::min<uint64_t>(chunkLeft_, std::min(inSize - used, outSize - produced)));
            std::memcpy(out + produced, in + used, count);
            produced += count;
            used += count;
            // At the end of the chunk this is 0 again, which the next size line needs, as it
            // builds its number on this same member.
            chunkLeft_ -= count;
            if (chunkLeft_ == 0)
                state_ = State::DataCr;
            continue;
        }
        default:
            break;
        }
        const char c = in[used++];
        switch (state_) {
        case State::Size: {
            if (++lineLength_ > limits_.MaxSizeLine)
                return fail(NetErrorKind::ResponseTooLarge, "a chunk-size line is too long");
            const int digit = HexDigitValue(c);
            if (digit >= 0) {
                // A value above this has one of its top four bits set, and the shift would push
                // that bit out. Otherwise each digit adds four bits: "1A" gives 1, then 1 * 16 +
                // 10 = 26.
                if (chunkLeft_ > (UINT64_MAX >> 4))
                    return fail(NetErrorKind::ProtocolError, "a chunk size does not fit 64 bits");
                chunkLeft_ = (chunkLeft_ << 4) | static_cast<uint64_t>(digit);
                ++sizeDigits_;
                break;
            }
            // A line such as ";x" or an empty one must not pass as size 0, which would end the
            // body early and look like a clean end.
            if (sizeDigits_ == 0)
                return fail(NetErrorKind::ProtocolError, "a chunk-size line has no size");
            if (c == ';' || IsBlank(c))
                state_ = State::SizeExtension;
            else if (c == '\r')
                state_ = State::SizeLf;
            else if (c == '\n')
                endSizeLine();
            else
                return fail(NetErrorKind::ProtocolError, "a chunk size is not hexadecimal");
            break;
        }
        // The extension's text is dropped up to the LF, its CR included. It still counts against
        // the line limit, so it can't run on forever.
        case State::SizeExtension:
            if (++lineLength_ > limits_.MaxSizeLine)
                return fail(NetErrorKind::ResponseTooLarge, "a chunk-size line is too long");
            if (c == '\n') {
                endSizeLine();
                break;
            }
            if (c == '\0')
                return fail(NetErrorKind::ProtocolError, "a chunk extension holds a NUL");
            break;
        case State::SizeLf:
            if (c != '\n')
                return fail(NetErrorKind::ProtocolError, "a chunk-size line has a stray CR");
            endSizeLine();
            break;
        // Exactly one line break must follow the data, either CR LF or a lone LF. Anything else
        // means that size and data disagree, and reading on would take data for a size line.
        case State::DataCr:
            if (c == '\n') {
                state_ = State::Size;
                break;
            }
            if (c != '\r')
                return fail(NetErrorKind::ProtocolError, "a chunk is longer than its size");
            state_ = State::DataLf;
            break;
        case State::DataLf:
            if (c != '\n')
                return fail(NetErrorKind::ProtocolError, "a chunk is longer than its size");
            state_ = State::Size;
            break;
        // Trailer fields are read and dropped. The CR is not counted in lineLength_, so both CR LF
        // and a lone LF make the empty line that ends the body. Bytes after it are not used; they
        // belong to what follows on the connection.
        case State::Trailer:
            if (++trailerBytes_ > limits_.MaxTrailerBytes)
                return fail(NetErrorKind::ResponseTooLarge, "the chunked trailer is too large");
            if (c == '\n') {
                if (lineLength_ == 0) {
                    state_ = State::Done;
                    return used;
                }
                lineLength_ = 0;
            } else if (c != '\r') {
                ++lineLength_;
            }
            break;
        // The first switch has already dealt with these three states.
        case State::Data:
        case State::Done:
        case State::Failed:
            break;
        }
    }
    return used;
}

// ---- Content-Range ----

namespace {

// The value of an extended parameter: charset'language'percent-encoded bytes.
std::optional<std::string> DecodeExtendedValue(std::string_view value) {
    // In "UTF-8'en'na%C3%AFve.txt" the charset is the text before the first quote, the language
    // between the quotes is ignored, and the rest is decoded. Another charset or a broken percent
    // sequence gives no value, so the caller can fall back to the plain name.
    const size_t quote1 = value.find('\'');
    if (quote1 == std::string_view::npos)
        return std::nullopt;
    const size_t quote2 = value.find('\'', quote1 + 1);
    if (quote2 == std::string_view::npos)
        return std::nullopt;
    const std::string_view charset = value.substr(0, quote1);
    const bool utf8 = EqualsIgnoreCase(charset, "UTF-8");
    if (!utf8 && !EqualsIgnoreCase(charset, "ISO-8859-1"))
        return std::nullopt;
    std::string bytes;
    const std::string_view encoded = value.substr(quote2 + 1);
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            bytes.push_back(encoded[i]);
            continue;
        }
        // Both digits must lie inside the text: a "%" with fewer than two characters after it
        // refuses the whole value.
        if (i + 2 >= encoded.size() || HexDigitValue(encoded[i + 1]) < 0 ||
            HexDigitValue(encoded[i + 2]) < 0)
            return std::nullopt;
        const int byte = HexDigitValue(encoded[i + 1]) * 16 + HexDigitValue(encoded[i + 2]);
        bytes.push_back(static_cast<char>(byte));
        i += 2;
    }
    if (utf8)
        return bytes;
    // Each ISO-8859-1 byte is the code point of the same number, so one from 0x80 up becomes two
    // UTF-8 bytes: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
    std::string converted;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            converted.push_back(c);
        } else {
            converted.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            converted.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return converted;
}

} // namespace

std::optional<std::string> ParseContentDispositionFileName(std::string_view value) {
    // Both forms are collected, since they may come in either order, and the choice is made at the
    // end. Text before the first ";" is the disposition type and is passed over. The name is
    // returned as the server gave it, with path separators if it has them.
    std::optional<std::string> plain;
    std::optional<std::string> extended;
    size_t i = value.find(';');
    while (i != std::string_view::npos && i < value.size()) {
        ++i; // past the ";"
        while (i < value.size() && IsBlank(value[i]))
            ++i;
        const size_t nameBegin = i;
        while (i < value.size() && value[i] != '=' && value[i] != ';')
            ++i;
        const std::string_view name = TrimBlanks(value.substr(nameBegin, i - nameBegin));
        // A parameter without "=" has no value; the loop goes on at its ";" or ends with the text.
        if (i >= value.size() || value[i] == ';')
            continue;
        ++i; // past the "="
        while (i < value.size() && IsBlank(value[i]))
            ++i;
        std::string parameter;
        if (i < value.size() && value[i] == '"') {
            // A quoted string: a backslash takes the next character as it is.
            for (++i; i < value.size() && value[i] != '"'; ++i) {
                if (value[i] == '\\' && i + 1 < value.size())
                    ++i;
                parameter.push_back(value[i]);
            }
            if (i < value.size())
                ++i; // past the closing quote
            // Searches from behind the closing quote, so a ";" inside the quotes stays part of the
            // name: filename="a;b.txt" gives a;b.txt. Without a further ";" this is npos and ends
            // the loop.
            i = value.find(';', i);
        } else {
            const size_t end = std::min(value.find(';', i), value.size());
            parameter.assign(TrimBlanks(value.substr(i, end - i)));
            i = end;
        }
        if (EqualsIgnoreCase(name, "filename*")) {
            // The first value that decodes is kept; after one that does not, a later filename*
            // still gets its chance.
            if (!extended)
                extended = DecodeExtendedValue(parameter);
        } else if (EqualsIgnoreCase(name, "filename") && !plain) {
            plain = std::move(parameter);
        }
    }
    // The extended name is preferred because it states its charset. An empty name counts as none
    // in both forms.
    if (extended && !extended->empty())
        return extended;
    if (plain && !plain->empty())
        return plain;
    return std::nullopt;
}

std::optional<ContentRange> ParseContentRange(std::string_view value) {
    value = TrimBlanks(value);
    size_t unitEnd = 0;
    while (unitEnd < value.size() && !IsBlank(value[unitEnd]))
        ++unitEnd;
    if (!EqualsIgnoreCase(value.substr(0, unitEnd), "bytes"))
        return std::nullopt;
    std::string_view rest = TrimBlanks(value.substr(unitEnd));
    if (unitEnd == value.size() || rest.empty())
        return std::nullopt;
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const std::string_view range = rest.substr(0, slash);
    const std::string_view total = rest.substr(slash + 1);
    ContentRange result;
    if (total != "*") {
        result.Total = ParseDecimal(total);
        if (!result.Total)
            return std::nullopt;
    }
    if (range == "*") {
        if (!result.Total)
            return std::nullopt;
        result.Unsatisfied = true;
        return result;
    }
    const size_t dash = range.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const std::optional<uint64_t> first = ParseDecimal(range.substr(0, dash));
    const std::optional<uint64_t> last = ParseDecimal(range.substr(dash + 1));
    if (!first || !last || *last < *first)
        return std::nullopt;
    // Positions count from 0, so the last byte of a 500-byte file is 499 and "0-500/500" is
    // refused.
    if (result.Total && *last >= *result.Total)
        return std::nullopt;
    result.First = *first;
    result.Last = *last;
    return result;
}

// ---- dates ----

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t year, int month, int day) {
    // The year is taken to start in March, so a leap day falls at its end and month lengths follow
    // one formula. January and February therefore belong to the year before. For 1970-01-01: year
    // 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080, and 4 * 146097 + 135080 - 719468
    // = 0.
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// The inverse of DaysFromCivil, with the same March-based years in 400-year eras of 146097 days.
// For day 0: era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306, mp 10, which gives day 1, month
// 1 and year 369 + 1600 + 1 = 1970.
void CivilFromDays(int64_t days, int& year, int& month, int& day) {
    days += 719468;
    // Division rounds toward zero, so a negative count is shifted first to land in the era below;
    // dayOfEra is then never negative.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Returns 1 to 12, or 0 for an unknown or empty name. ParseHttpDate lets the 0 through while
// scanning and refuses it at the end.
int MonthNumber(std::string_view name) {
    for (int i = 0; i < 12; ++i)
        if (EqualsIgnoreCase(name, kMonths[i]))
            return i + 1;
    return 0;
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month must be 1 to 12, as it indexes the table.
int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// A small cursor over the date text.
class DateScanner {
  public:
    explicit DateScanner(std::string_view text) : text_(text) {}
    void SkipBlanks() {
        while (pos_ < text_.size() && IsBlank(text_[pos_]))
            ++pos_;
    }
    bool Take(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // 1..maxDigits decimal digits.
    bool Number(int maxDigits, int& value, int& digits) {
        value = 0;
        digits = 0;
        while (pos_ < text_.size() && IsAsciiDigit(text_[pos_]) && digits < maxDigits) {
            value = value * 10 + (text_[pos_++] - '0');
            ++digits;
        }
        // Fails when a further digit follows: "123" read with maxDigits 2 is an error, not 12 with
        // a 3 left over. digits lets the caller tell a year "94" from "0094".
        return digits > 0 && !(pos_ < text_.size() && IsAsciiDigit(text_[pos_]));
    }
    // Takes ASCII letters only and returns an empty view when there are none, without moving.
    std::string_view Word() {
        const size_t start = pos_;
        while (pos_ < text_.size() && ((text_[pos_] >= 'a' && text_[pos_] <= 'z') ||
                                       (text_[pos_] >= 'A' && text_[pos_] <= 'Z')))
            ++pos_;
        return text_.substr(start, pos_ - start);
    }
    bool AtEnd() const { return pos_ == text_.size(); }

  private:
    std::string_view text_;
    size_t pos_ = 0;
};

// Reads "8:49:37" as well as "08:49:37" and stops at the first part that does not fit. It checks
// the shape only; ParseHttpDate checks the ranges.
bool ScanTime(DateScanner& scan, HttpDate& date) {
    int digits = 0;
    return scan.Number(2, date.Hour, digits) && scan.Take(':') &&
           scan.Number(2, date.Minute, digits) && scan.Take(':') &&
           scan.Number(2, date.Second, digits);
}

} // namespace

std::optional<HttpDate> ParseHttpDate(std::string_view value) {
    value = TrimBlanks(value);
    DateScanner scan(value);
    HttpDate date;
    int digits = 0;
    const std::string_view weekday = scan.Word();
    if (weekday.size() < 3)
        return std::nullopt;
    // A comma after the weekday tells the two families apart. With it come "Sun, 06 Nov 1994
    // 08:49:37 GMT" and "Sunday, 06-Nov-94 08:49:37 GMT", where the dash after the day marks the
    // second. The weekday itself is not compared with the date.
    if (scan.Take(',')) {
        scan.SkipBlanks();
        if (!scan.Number(2, date.Day, digits))
            return std::nullopt;
        const bool rfc850 = scan.Take('-');
        if (!rfc850)
            scan.SkipBlanks();
        date.Month = MonthNumber(scan.Word());
        if (rfc850 ? !scan.Take('-') : false)
            return std::nullopt;
        if (!rfc850)
            scan.SkipBlanks();
        if (!scan.Number(4, date.Year, digits) || (digits != 2 && digits != 4))
            return std::nullopt;
        // Two digits below 70 fall into the 2000s: 94 becomes 1994 and 37 becomes 2037.
        if (digits == 2)
            date.Year += date.Year < 70 ? 2000 : 1900;
        scan.SkipBlanks();
        if (!ScanTime(scan, date))
            return std::nullopt;
        scan.SkipBlanks();
        const std::string_view zone = scan.Word();
        if (!EqualsIgnoreCase(zone, "GMT") && !EqualsIgnoreCase(zone, "UTC"))
            return std::nullopt;
    } else {
        // asctime: "Sun Nov  6 08:49:37 1994"
        scan.SkipBlanks();
        date.Month = MonthNumber(scan.Word());
        scan.SkipBlanks();
        if (!scan.Number(2, date.Day, digits))
            return std::nullopt;
        scan.SkipBlanks();
        if (!ScanTime(scan, date))
            return std::nullopt;
        // This form names no zone and is taken as GMT like the others. Its year must have four
        // digits.
        scan.SkipBlanks();
        if (!scan.Number(4, date.Year, digits) || digits != 4)
            return std::nullopt;
    }
    scan.SkipBlanks();
    // The month test must stand before DaysInMonth, which would otherwise index its table with -1
    // for an unknown month. Leftover text refuses the date. Second 60 allows a leap second and
    // counts as the first second of the next minute.
    if (!scan.AtEnd() || date.Month == 0 || date.Year < 1601 || date.Day < 1 ||
        date.Day > DaysInMonth(date.Year, date.Month) || date.Hour > 23 || date.Minute > 59 ||
        date.Second > 60)
        return std::nullopt;
    // For 1994-11-06 08:49:37 this is 9075 * 86400 + 31777 = 784111777. The day count is 64-bit,
    // so the product does not overflow for late years.
    date.UnixSeconds = DaysFromCivil(date.Year, date.Month, date.Day) * 86400 + date.Hour * 3600 +
                       date.Minute * 60 + date.Second;
    return date;
}

std::string FormatHttpDate(int64_t unixSeconds) {
    int64_t days = unixSeconds / 86400;
    int64_t secondsOfDay = unixSeconds % 86400;
    // Before 1970 the remainder is negative and has to be taken from the day below: -1 becomes day
    // -1 with 86399 seconds, printed as "Wed, 31 Dec 1969 23:59:59 GMT".
    if (secondsOfDay < 0) {
        secondsOfDay += 86400;
        --days;
    }
    int year = 0;
    int month = 0;
    int day = 0;
    CivilFromDays(days, year, month, day);
    // days % 7 lies between -6 and 6, so adding 11 (4 for Thursday plus 7) keeps the sum positive
    // before the last remainder. Day 0 gives 4 and day -1 gives 3, Wednesday.
    const int weekday = static_cast<int>(((days % 7) + 11) % 7); // 1970-01-01 was a Thursday
    return StringPrintf("%s, %02d %s %04d %02d:%02d:%02d GMT", kWeekdays[weekday], day,
                        kMonths[month - 1], year, static_cast<int>(secondsOfDay / 3600),
                        static_cast<int>(secondsOfDay / 60 % 60),
                        static_cast<int>(secondsOfDay % 60));
}

// ---- authentication ----

std::string BasicCredentials(std::string_view user, std::string_view password) {
    std::string plain;
    plain.reserve(user.size() + password.size() + 1);
    plain.append(user);
    plain += ':';
    plain.append(password);
    // Base64 makes 4 characters of every 3 bytes begun, and EVP_EncodeBlock also writes a NUL
    // after them, hence the + 1. The 9 bytes of "user:pass" need 12 + 1; the resize below then
    // drops the NUL, which must not get into the header.
    std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                       reinterpret_cast<const unsigned char*>(plain.data()),
                                       static_cast<int>(plain.size()));
    encoded.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return "Basic " + encoded;
}

bool OffersAuthScheme(std::string_view challenge, std::string_view scheme) {
    // Challenges are "Scheme param=value, param="quoted", Other ...": a token not followed by
    // "=" names a scheme; parameter values (tokens or quoted strings) are skipped.
    size_t i = 0;
    // In a header that offers Digest with realm="Basic" and then Basic, the quoted word is skipped
    // as a value and only the later scheme name matches.
    const size_t n = challenge.size();
    while (i < n) {
        if (IsBlank(challenge[i]) || challenge[i] == ',') {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < n && IsTokenChar(static_cast<unsigned char>(challenge[end])))
            ++end;
        // A character that can't start a token is stepped over, otherwise the loop would stay on
        // it forever.
        if (end == i) {
            ++i;
            continue;
        }
        const std::string_view token = challenge.substr(i, end - i);
        size_t next = end;
        while (next < n && IsBlank(challenge[next]))
            ++next;
        // Looking past blanks for the "=" is what separates a parameter from a scheme, so "realm =
        // x" is still a parameter.
        if (next < n && challenge[next] == '=') {
            i = next + 1;
            while (i < n && IsBlank(challenge[i]))
                ++i;
            if (i < n && challenge[i] == '"') {
                // A backslash skips the character after it, so an escaped quote does not end the
                // string. With the closing quote missing, i may end up beyond n, which simply ends
                // the outer loop.
                for (++i; i < n && challenge[i] != '"'; ++i)
                    if (challenge[i] == '\\')
                        ++i;
                ++i;
            } else {
                while (i < n && challenge[i] != ',' && !IsBlank(challenge[i]))
                    ++i;
            }
            continue;
        }
        if (EqualsIgnoreCase(token, scheme))
            return true;
        i = end;
    }
    return false;
}

} // namespace torvik

// The HTTP wire format: request serialisation, the response head parser and its limits, body
// framing, the chunked decoder, Content-Range, dates and Basic credentials.

#include "net/HttpWire.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace torvik {
namespace {

using namespace std::string_literals;

// ---- requests ----

TEST(SerializeRequestTest, WritesRequestLineHeadersAndEmptyLine) {
    HttpRequest request;
    request.Method = "GET";
    request.Target = "/files/a%20b.zip?x=1";
    request.Version = "HTTP/1.0";
    request.Headers.Add("Host", "example.org:8080");
    request.Headers.Add("Range", "bytes=1000-");
    NetResult<std::string> head = SerializeRequest(request);
    ASSERT_TRUE(head) << head.Error().Text();
    // The whole text is compared, so the headers must keep the order in which they were added, and
    // the serialiser may not add any of its own.
    EXPECT_EQ(head.Value(), "GET /files/a%20b.zip?x=1 HTTP/1.0\r\nHost: example.org:8080\r\nRange: "
                            "bytes=1000-\r\n\r\n");
}

TEST(SerializeRequestTest, RefusesLineBreaksAndNulAnywhere) {
    struct Case {
        const char* Name;
        std::string Method, Target, HeaderName, HeaderValue;
    };
    // One part is bad in each case and the rest is harmless. A line break would end the current
    // line and let the remaining text pass as another header, as in "/a\nHost: evil"; a blank in
    // the method or target would shift the fields of the request line. The NUL cases need the s
    // suffix, because a plain literal converted to a string would stop at the NUL and leave a
    // valid "/a".
    const std::vector<Case> cases = {
        {"CR in target", "GET", "/a\rb", "X", "1"},
        {"LF in target", "GET", "/a\nHost: evil", "X", "1"},
        {"NUL in target", "GET", "/a\0b"s, "X", "1"},
        {"blank in target", "GET", "/a b", "X", "1"},
        {"CRLF in header value", "GET", "/", "Referer", "http://x/\r\nCookie: stolen"},
        {"LF in header value", "GET", "/", "Referer", "a\nb"},
        {"NUL in header value", "GET", "/", "Referer", "a\0b"s},
        {"CR in header name", "GET", "/", "X\rY", "1"},
        {"colon in header name", "GET", "/", "X:Y", "1"},
        {"blank in method", "GE T", "/", "X", "1"},
        {"LF in method", "GET\n", "/", "X", "1"},
        {"empty target", "GET", "", "X", "1"},
    };
    for (const Case& c : cases) {
        HttpRequest request;
        request.Method = c.Method;
        request.Target = c.Target;
        request.Headers.Add(c.HeaderName, c.HeaderValue);
        NetResult<std::string> head = SerializeRequest(request);
        ASSERT_FALSE(head) << c.Name;
        // The kind matters as well as the failure: the fault lies with the caller's input and not
        // with the network or the server.
        EXPECT_EQ(head.Kind(), NetErrorKind::InvalidArgument) << c.Name;
    }
}

TEST(SerializeRequestTest, RefusesUnknownVersions) {
    HttpRequest request;
    request.Version = "HTTP/2.0";
    EXPECT_EQ(SerializeRequest(request).Kind(), NetErrorKind::InvalidArgument);
}

// ---- response heads ----

const std::string kHead = "HTTP/1.1 206 Partial Content\r\n"
                          "Content-Type: application/zip\r\n"
                          "content-range: bytes 100-199/1000\r\n"
                          "X-Folded: first\r\n"
                          "  second\r\n"
                          "Set-Cookie: a=1\r\n"
                          "Set-Cookie: b=2\r\n"
                          "\r\n";

TEST(ResponseHeadParserTest, ParsesStatusAndHeadersWhateverThePieces) {
    const std::string input = kHead + "BODY";
    // One byte at a time puts a cut at every position, including between CR and LF and just before
    // a folded line. The last size delivers the head and the start of the body together.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, input.size()}) {
        ResponseHeadParser parser;
        size_t offset = 0;
        // Feed returns how many bytes belong to the head. A count below n means that the head
        // ended inside this piece, and the loop must stop there, or body bytes would be offered as
        // head. With one-byte pieces the count is never short, so IsComplete ends the loop
        // instead.
        while (!parser.IsComplete() && offset < input.size()) {
            const size_t n = std::min(piece, input.size() - offset);
            NetResult<size_t> used = parser.Feed(std::string_view(input).substr(offset, n));
            ASSERT_TRUE(used) << used.Error().Text();
            offset += used.Value();
            if (used.Value() < n)
                break;
        }
        ASSERT_TRUE(parser.IsComplete()) << "piece " << piece;
        // The first body bytes stay with the caller, who has to pass them on to the body reader.
        EXPECT_EQ(input.substr(offset), "BODY") << "piece " << piece;
        const HttpResponseHead& head = parser.Head();
        EXPECT_EQ(head.StatusCode, 206);
        EXPECT_EQ(head.Reason, "Partial Content");
        EXPECT_TRUE(head.IsHttp11OrLater());
        ASSERT_NE(head.Headers.Find("CONTENT-RANGE"), nullptr);
        EXPECT_EQ(*head.Headers.Find("Content-Range"), "bytes 100-199/1000");
        // The line break and the two blanks of the folded line become a single space.
        EXPECT_EQ(*head.Headers.Find("x-folded"), "first second");
        // Repeated fields are kept apart. Set-Cookie values could not be split again after
        // joining, since their dates contain commas.
        EXPECT_EQ(head.Headers.FindAll("set-cookie"), (std::vector<std::string>{"a=1", "b=2"}));
    }
}

TEST(ResponseHeadParserTest, AcceptsBareLineFeedsAndHttp10WithoutReason) {
    ResponseHeadParser parser;
    NetResult<size_t> used = parser.Feed("HTTP/1.0 200\nContent-Length: 5\n\nhello");
    ASSERT_TRUE(used);
    ASSERT_TRUE(parser.IsComplete());
    // 13 bytes of status line, 18 of Content-Length and 1 for the empty line, each with its bare
    // LF, make 32; "hello" is not consumed.
    EXPECT_EQ(used.Value(), 32u);
    EXPECT_EQ(parser.Head().StatusCode, 200);
    EXPECT_EQ(parser.Head().Reason, "");
    EXPECT_FALSE(parser.Head().IsHttp11OrLater());
}

TEST(ResponseHeadParserTest, RefusesWhatIsNoHttpStatusLine) {
    // The version needs a major and a minor number and must be 1.x, and the status must be exactly
    // three digits from 100 up, so "20", "2000" and "099" all fail.
    for (const char* line :
         {"ICY 200 OK\r\n\r\n", "HTTP/2 200\r\n\r\n", "HTTP/2.0 200 OK\r\n\r\n",
          "HTTP/1.1 20 OK\r\n\r\n", "HTTP/1.1 2000 OK\r\n\r\n", "HTTP/1.1 abc OK\r\n\r\n",
          "HTTP/1.1 099 Low\r\n\r\n", "<html>hello</html>\r\n\r\n"}) {
        ResponseHeadParser parser;
        NetResult<size_t> used = parser.Feed(line);
        ASSERT_FALSE(used) << line;
        EXPECT_EQ(used.Kind(), NetErrorKind::ProtocolError) << line;
        EXPECT_TRUE(parser.HasFailed());
    }
}

TEST(ResponseHeadParserTest, EndsAHugeStatusLineAtItsLimitInBoundedMemory) {
    // 10 MB of status line in 64 KiB pieces: the parser refuses within the first piece.
    ResponseHeadParser parser;
    const std::string piece(64 * 1024, 'A');
    // An unfinished line is no error: Feed takes it and waits for more.
    ASSERT_TRUE(parser.Feed("HTTP/1.1 200 "));
    NetResult<size_t> used = parser.Feed(piece);
    ASSERT_FALSE(used);
    EXPECT_EQ(used.Kind(), NetErrorKind::ResponseTooLarge);
    // At most 8,193 bytes are counted: the limit of 8 KiB and the byte that crosses it. The rest
    // of the 65,536-byte piece is not stored.
    EXPECT_LE(parser.HeadBytes(), 8 * 1024u + 1);
}

TEST(ResponseHeadParserTest, EnforcesHeaderLineHeadSizeAndCountLimits) {
    struct Case {
        const char* Name;
        std::string Input;
    };
    std::string manyHeaders = "HTTP/1.1 200 OK\r\n";
    // 201 headers are one over the limit of 200, and short enough that neither size limit is
    // reached first.
    for (int i = 0; i < 201; ++i)
        manyHeaders += "X-" + std::to_string(i) + ": 1\r\n";
    std::string bigHead = "HTTP/1.1 200 OK\r\n";
    // About 1,008 bytes a line make roughly 100,800 in total, over 64 KiB. A single line stays far
    // below 16 KiB and 100 headers are within the count, so only the limit on the whole head can
    // refuse this.
    for (int i = 0; i < 100; ++i)
        bigHead += "X-" + std::to_string(i) + ": " + std::string(1000, 'v') + "\r\n";
    const std::vector<Case> cases = {
        {"header line over 16 KiB",
         "HTTP/1.1 200 OK\r\nX-Big: " + std::string(17 * 1024, 'v') + "\r\n\r\n"},
        {"more than 200 headers", manyHeaders + "\r\n"},
        {"head over 64 KiB", bigHead + "\r\n"},
    };
    for (const Case& c : cases) {
        ResponseHeadParser parser;
        NetResult<size_t> used = parser.Feed(c.Input);
        ASSERT_FALSE(used) << c.Name;
        EXPECT_EQ(used.Kind(), NetErrorKind::ResponseTooLarge) << c.Name;
    }
    // Just below the limits is fine.
    ResponseHeadParser parser;
    // "X-Big: " takes seven characters, so the line is exactly 16,384 long without its CRLF: the
    // limit itself is still allowed.
    EXPECT_TRUE(
        parser.Feed("HTTP/1.1 200 OK\r\nX-Big: " + std::string(16 * 1024 - 7, 'v') + "\r\n\r\n"));
    EXPECT_TRUE(parser.IsComplete());
}

TEST(ResponseHeadParserTest, SkipsLinesThatAreNoFieldsAndRefusesNul) {
    ResponseHeadParser parser;
    // A line without a colon and one with an empty name are dropped without failing the response,
    // so of three lines only "A" counts.
    ASSERT_TRUE(parser.Feed("HTTP/1.1 200 OK\r\nthis is junk\r\n: no name\r\nA: 1\r\n\r\n"));
    ASSERT_TRUE(parser.IsComplete());
    EXPECT_EQ(parser.Head().Headers.Count(), 1u);

    ResponseHeadParser withNul;
    // A NUL, unlike junk, fails the whole head. The s suffix keeps the literal from ending at it.
    EXPECT_EQ(withNul.Feed("HTTP/1.1 200 OK\r\nA: 1\0x\r\n\r\n"s).Kind(),
              NetErrorKind::ProtocolError);
}

TEST(HttpHeadersTest, FindsTokensInCommaListsIgnoringCase) {
    HttpHeaders headers;
    headers.Add("Connection", "Keep-Alive, Upgrade");
    // A second field of the same name adds to the list, so a token must be looked for in all of
    // them.
    headers.Add("connection", "TE");
    EXPECT_TRUE(headers.HasToken("CONNECTION", "keep-alive"));
    EXPECT_TRUE(headers.HasToken("Connection", "upgrade"));
    EXPECT_TRUE(headers.HasToken("Connection", "te"));
    EXPECT_FALSE(headers.HasToken("Connection", "close"));
    // Set, unlike Add, removes the earlier fields of that name in any case, which leaves one where
    // there were two.
    headers.Set("CONNECTION", "close");
    EXPECT_EQ(headers.Count(), 1u);
    EXPECT_TRUE(headers.HasToken("Connection", "close"));
}

// ---- framing ----

HttpResponseHead HeadWith(int status, std::vector<std::pair<std::string, std::string>> fields) {
    HttpResponseHead head;
    head.StatusCode = status;
    // Add keeps repeated names apart, which the cases with several Content-Length fields need.
    for (auto& [name, value] : fields)
        head.Headers.Add(name, value);
    return head;
}

TEST(BodyFramingTest, FollowsTheMessageLengthRules) {
    struct Case {
        const char* Name;
        const char* Method;
        HttpResponseHead Head;
        BodyFraming Framing;
        uint64_t Length;
    };
    // The rules apply in order. The method and status come first, so a HEAD or 304 response has no
    // body whatever length it announces. Transfer-Encoding comes next and overrides
    // Content-Length: with chunked as the last coding the body is chunked, with another it runs
    // until the connection closes. Only then does a length count, and equal repeats such as "7, 7"
    // and "7" collapse into one. 5000000000 does not fit in 32 bits. Length stays 0 for all
    // framings but ContentLength.
    const std::vector<Case> cases = {
        {"HEAD has no body", "HEAD", HeadWith(200, {{"Content-Length", "100"}}), BodyFraming::None,
         0},
        {"204", "GET", HeadWith(204, {}), BodyFraming::None, 0},
        {"304", "GET", HeadWith(304, {{"Content-Length", "100"}}), BodyFraming::None, 0},
        {"2xx to CONNECT", "CONNECT", HeadWith(200, {}), BodyFraming::None, 0},
        {"chunked wins over length", "GET",
         HeadWith(200, {{"Content-Length", "5"}, {"Transfer-Encoding", "gzip, chunked"}}),
         BodyFraming::Chunked, 0},
        {"other coding runs to the close", "GET", HeadWith(200, {{"Transfer-Encoding", "gzip"}}),
         BodyFraming::UntilClose, 0},
        {"length", "GET", HeadWith(200, {{"Content-Length", "5000000000"}}),
         BodyFraming::ContentLength, 5000000000ull},
        {"equal repeated lengths", "GET",
         HeadWith(200, {{"Content-Length", "7, 7"}, {"Content-Length", "7"}}),
         BodyFraming::ContentLength, 7},
        {"no length", "GET", HeadWith(200, {}), BodyFraming::UntilClose, 0},
        {"404 with length", "GET", HeadWith(404, {{"Content-Length", "9"}}),
         BodyFraming::ContentLength, 9},
    };
    for (const Case& c : cases) {
        NetResult<BodyFrame> frame = DetermineBodyFraming(c.Head, c.Method);
        ASSERT_TRUE(frame) << c.Name;
        EXPECT_EQ(frame.Value().Framing, c.Framing) << c.Name;
        EXPECT_EQ(frame.Value().Length, c.Length) << c.Name;
    }
}

TEST(BodyFramingTest, RefusesBadOrContradictoryLengths) {
    // Only plain digits are a length, so signs, blanks and an empty value fail. Twenty nines
    // exceed the largest 64-bit value, 18446744073709551615, and must be refused, not wrapped.
    for (const char* value : {"-1", "12a", "", "1 2", "99999999999999999999", "+5"}) {
        NetResult<BodyFrame> frame =
            DetermineBodyFraming(HeadWith(200, {{"Content-Length", value}}), "GET");
        ASSERT_FALSE(frame) << value;
        EXPECT_EQ(frame.Kind(), NetErrorKind::ProtocolError) << value;
    }
    // Two different lengths leave the end of the body unknown, and a wrong choice would make the
    // reader take too little or too much from the connection. Separate fields and a comma list are
    // treated alike.
    EXPECT_FALSE(DetermineBodyFraming(
        HeadWith(200, {{"Content-Length", "5"}, {"Content-Length", "6"}}), "GET"));
    EXPECT_FALSE(DetermineBodyFraming(HeadWith(200, {{"Content-Length", "5, 6"}}), "GET"));
}

// ---- chunked ----

// Decodes all of input in pieces of the given size into out; returns the status.
NetStatus DecodeAll(ChunkedDecoder& decoder, const std::string& input, size_t piece, size_t outSize,
                    std::string& out, size_t* consumed = nullptr) {
    size_t offset = 0;
    std::vector<char> buffer(outSize);
    while (offset < input.size() && !decoder.IsDone()) {
        const size_t n = std::min(piece, input.size() - offset);
        size_t done = 0;
        // A small output buffer can fill before the piece is used up, so the rest is offered again
        // until it is. outSize must be at least 1, or data bytes would have nowhere to go.
        while (done < n && !decoder.IsDone()) {
            size_t produced = 0;
            NetResult<size_t> used = decoder.Decode(input.data() + offset + done, n - done,
                                                    buffer.data(), buffer.size(), produced);
            // On failure the text decoded so far stays in out, but consumed is left unset.
            if (!used)
                return used.Error();
            out.append(buffer.data(), produced);
            done += used.Value();
        }
        offset += done;
    }
    // The offset stops right after the body, so the caller can see what was left over.
    if (consumed != nullptr)
        *consumed = offset;
    return NetStatus::Ok();
}

TEST(ChunkedDecoderTest, DecodesWhateverThePiecesAndOutputSizes) {
    // The sizes are 5 with an extension, 1A (26: a blank and the letters a to y) and 3 written
    // with leading zeros, which makes 34 bytes of data. A trailer follows the closing zero chunk
    // and must be read past but not handed out.
    const std::string input = "5;name=value\r\nhello\r\n1A\r\n "
                              "abcdefghijklmnopqrstuvwxy\r\n0000000000000003\r\nxyz\r\n0\r\n"
                              "Trailer: 1\r\n\r\nNEXT";
    for (size_t piece : {size_t{1}, size_t{3}, size_t{64}}) {
        for (size_t outSize : {size_t{1}, size_t{4}, size_t{100}}) {
            ChunkedDecoder decoder;
            std::string out;
            size_t consumed = 0;
            ASSERT_TRUE(DecodeAll(decoder, input, piece, outSize, out, &consumed));
            EXPECT_TRUE(decoder.IsDone());
            EXPECT_EQ(out, "hello abcdefghijklmnopqrstuvwxyxyz");
            // The decoder may not touch what follows the final empty line: on a kept connection
            // those bytes start the next response.
            EXPECT_EQ(input.substr(consumed), "NEXT") << piece << "/" << outSize;
        }
    }
}

TEST(ChunkedDecoderTest, RefusesBadSizesAndFraming) {
    struct Case {
        const char* Name;
        std::string Input;
        NetErrorKind Kind;
    };
    // The two lines of digits end differently. Zeros keep the value at 0, so only the limit on the
    // line's length stops them, while ones overflow 64 bits at the 17th digit and fail as
    // malformed before that. "10000000000000000" is 2 to the power of 64, the first value that
    // does not fit. In "3\r\nabcd" the "d" stands where the chunk's CR must be.
    const std::vector<Case> cases = {
        {"not hexadecimal", "xyz\r\n", NetErrorKind::ProtocolError},
        {"empty size", "\r\nabc", NetErrorKind::ProtocolError},
        {"negative", "-1\r\n", NetErrorKind::ProtocolError},
        {"over 64 bits", "10000000000000000\r\n", NetErrorKind::ProtocolError},
        {"chunk longer than its size", "3\r\nabcd\r\n", NetErrorKind::ProtocolError},
        {"stray CR in size line", "3\rx\n", NetErrorKind::ProtocolError},
        {"size line of 1 MB of zeros", std::string(1 << 20, '0'), NetErrorKind::ResponseTooLarge},
        {"size line of 1 MB of digits", std::string(1 << 20, '1'), NetErrorKind::ProtocolError},
        {"extension of 1 MB", "1;" + std::string(1 << 20, 'e'), NetErrorKind::ResponseTooLarge},
        {"endless trailer", "0\r\n" + std::string(1 << 20, 't'), NetErrorKind::ResponseTooLarge},
    };
    for (const Case& c : cases) {
        ChunkedDecoder decoder;
        std::string out;
        NetStatus status = DecodeAll(decoder, c.Input, 64 * 1024, 64, out);
        ASSERT_FALSE(status) << c.Name;
        EXPECT_EQ(status.Kind(), c.Kind) << c.Name;
    }
}

TEST(ChunkedDecoderTest, LetsTheCallerReadChunkDataItself) {
    ChunkedDecoder decoder;
    char out[16];
    size_t produced = 0;
    const std::string framing = "A\r\n";
    // Only the size line goes through Decode. The caller can then read the 10 data bytes straight
    // into its own buffer and report them with ConsumeData, which saves a copy.
    ASSERT_TRUE(decoder.Decode(framing.data(), framing.size(), out, sizeof out, produced));
    EXPECT_EQ(produced, 0u);
    EXPECT_EQ(decoder.DataBytesExpected(), 10u);
    decoder.ConsumeData(4);
    EXPECT_EQ(decoder.DataBytesExpected(), 6u);
    decoder.ConsumeData(6);
    // Zero here means that the chunk's data is complete, not the body: the CRLF after it and the
    // next size line must go through Decode again.
    EXPECT_EQ(decoder.DataBytesExpected(), 0u);
    const std::string rest = "\r\n0\r\n\r\n";
    ASSERT_TRUE(decoder.Decode(rest.data(), rest.size(), out, sizeof out, produced));
    EXPECT_TRUE(decoder.IsDone());
}

TEST(ChunkedDecoderTest, HandsOutAnEndlessBodyInBoundedPieces) {
    ChunkedDecoder decoder;
    // Hex 4000 is 16,384 bytes, four times the output buffer, so a chunk takes several calls.
    std::string chunk = "4000\r\n" + std::string(0x4000, 'x') + "\r\n";
    char out[4096];
    uint64_t total = 0;
    // The same decoder goes through all rounds, so its state must return to expecting a size line
    // after each chunk.
    for (int i = 0; i < 1000; ++i) {
        size_t offset = 0;
        while (offset < chunk.size()) {
            size_t produced = 0;
            NetResult<size_t> used = decoder.Decode(chunk.data() + offset, chunk.size() - offset,
                                                    out, sizeof out, produced);
            ASSERT_TRUE(used);
            offset += used.Value();
            total += produced;
        }
    }
    EXPECT_EQ(total, 1000u * 0x4000);
    // No zero chunk has come, so the body is still open however much was read.
    EXPECT_FALSE(decoder.IsDone());
}

// ---- Content-Range ----

TEST(ContentRangeTest, ParsesWellFormedValuesIntoSixtyFourBits) {
    struct Case {
        const char* Value;
        uint64_t First, Last;
        std::optional<uint64_t> Total;
        bool Unsatisfied;
    };
    const std::vector<Case> cases = {
        {"bytes 0-99/100", 0, 99, 100, false},
        {"bytes 1000-4999/5000", 1000, 4999, 5000, false},
        {"bytes 4500000000-4999999999/5000000000", 4500000000ull, 4999999999ull, 5000000000ull,
         false},
        {"bytes 4294967296-4294967296/4294967297", 4294967296ull, 4294967296ull, 4294967297ull,
         false},
        {"bytes 0-18446744073709551614/18446744073709551615", 0, 18446744073709551614ull,
         18446744073709551615ull, false},
        {"bytes 100-199/*", 100, 199, std::nullopt, false},
        {"bytes */5000", 0, 0, 5000, true},
        {"BYTES 1-2/3", 1, 2, 3, false},
        {"  bytes   5-5/6  ", 5, 5, 6, false},
    };
    for (const Case& c : cases) {
        const std::optional<ContentRange> range = ParseContentRange(c.Value);
        ASSERT_TRUE(range) << c.Value;
        EXPECT_EQ(range->First, c.First) << c.Value;
        EXPECT_EQ(range->Last, c.Last) << c.Value;
        EXPECT_EQ(range->Total, c.Total) << c.Value;
        EXPECT_EQ(range->Unsatisfied, c.Unsatisfied) << c.Value;
    }
}

TEST(ContentRangeTest, RefusesMalformedOrImpossibleValues) {
    // Impossible ranges fail like malformed ones: 1000-999 runs backwards, and in 0-100/100 the
    // last valid position would be 99. 18446744073709551616 would wrap to 0 in 64 bits. "bytes="
    // is the form of the Range request header, not of this one.
    for (const char* value :
         {"", "bytes", "bytes ", "0-99/100", "items 0-99/100", "bytes=0-99/100",
          "bytes 1000-999/5000", "bytes 0-100/100", "bytes 0-99", "bytes -5-10/20",
          "bytes 0-99/100x", "bytes */*", "bytes 0-18446744073709551616/5", "bytes 1 -2/3",
          "bytes a-b/c", "bytes 0-9/0"}) {
        EXPECT_FALSE(ParseContentRange(value)) << value;
    }
}

// ---- dates ----

TEST(HttpDateTest, ParsesTheThreeFormsServersSend) {
    // All four texts name the same second. The third carries no zone and is read as GMT; the last
    // shows that letter case and a one-digit day make no difference.
    for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                             "Sun Nov  6 08:49:37 1994", "sun, 6 nov 1994 08:49:37 gmt"}) {
        const std::optional<HttpDate> date = ParseHttpDate(text);
        ASSERT_TRUE(date) << text;
        EXPECT_EQ(date->Year, 1994) << text;
        EXPECT_EQ(date->Month, 11) << text;
        EXPECT_EQ(date->Day, 6) << text;
        EXPECT_EQ(date->Hour, 8) << text;
        EXPECT_EQ(date->Minute, 49) << text;
        EXPECT_EQ(date->Second, 37) << text;
        EXPECT_EQ(date->UnixSeconds, 784111777) << text;
    }
}

TEST(HttpDateTest, MapsTwoDigitYearsAndRefusesImpossibleDates) {
    // Two-digit years need a century: 70 and 94 belong to the 1900s and 35 to the 2000s, so the
    // dividing line must lie above 35 and no higher than 70.
    EXPECT_EQ(ParseHttpDate("Thursday, 01-Jan-70 00:00:00 GMT")->UnixSeconds, 0);
    EXPECT_EQ(ParseHttpDate("Monday, 01-Jan-35 00:00:00 GMT")->Year, 2035);
    // 2000 is divisible by 400 and so a leap year, which a rule that excludes all full centuries
    // would miss.
    EXPECT_EQ(ParseHttpDate("Tue, 29 Feb 2000 12:00:00 GMT")->Day, 29);
    // Another zone is refused, not ignored: reading CET as GMT would be an hour off. A missing
    // zone is refused too in this form, and so is anything after a complete date.
    for (const char* text :
         {"", "yesterday", "Sun, 30 Feb 2001 00:00:00 GMT", "Sun, 06 Nov 1994 24:00:00 GMT",
          "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 CET",
          "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Nov 1994 08:49:37 GMT trailing",
          "Sun, 06 Nov 94a 08:49:37 GMT", "1994-11-06T08:49:37Z"}) {
        EXPECT_FALSE(ParseHttpDate(text)) << text;
    }
}

TEST(HttpDateTest, FormatsWhatItParses) {
    // The values are the epoch, an ordinary date, noon on 29 February 2000 and the last second of
    // 2099, which lies beyond the signed 32-bit range.
    for (int64_t seconds :
         {int64_t{0}, int64_t{784111777}, int64_t{951825600}, int64_t{4102444799}}) {
        const std::string text = FormatHttpDate(seconds);
        const std::optional<HttpDate> date = ParseHttpDate(text);
        ASSERT_TRUE(date) << text;
        EXPECT_EQ(date->UnixSeconds, seconds) << text;
    }
    // The round trip alone would accept any form the parser can read; this fixes the exact text.
    EXPECT_EQ(FormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
}

// ---- authentication ----

TEST(HttpAuthTest, EncodesBasicCredentials) {
    EXPECT_EQ(BasicCredentials("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    // An empty name and password still leave the colon between them, and "Og==" is that colon in
    // base64.
    EXPECT_EQ(BasicCredentials("", ""), "Basic Og==");
}

TEST(HttpAuthTest, FindsOfferedSchemesButNotParameterValues) {
    EXPECT_TRUE(OffersAuthScheme("Basic realm=\"files\"", "basic"));
    // The first "Basic" follows a comma but lies inside quotes, so it is part of the realm; the
    // scheme is the one after the nonce. Splitting at commas without regard to quotes would find
    // the wrong one.
    EXPECT_TRUE(OffersAuthScheme("Digest realm=\"a, Basic\", nonce=1, Basic realm=x", "Basic"));
    // Here the word occurs only as a parameter value, quoted and bare, so Basic is not on offer
    // and credentials should not be sent for it.
    EXPECT_FALSE(OffersAuthScheme("Digest realm=\"Basic\", nonce=Basic", "Basic"));
    EXPECT_FALSE(OffersAuthScheme("Negotiate", "Basic"));
    EXPECT_FALSE(OffersAuthScheme("", "Basic"));
}

} // namespace
} // namespace torvik

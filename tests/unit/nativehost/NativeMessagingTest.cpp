/*
 * Checks the exchange with the browser, from raw frames to the answers. A frame is a 32-bit length
 * in the machine's byte order followed by that many bytes of JSON. ReadNativeFrame cuts the frames
 * out of a stream, ParseFlatJson and JsonQuote read and write the text, and AnswerBrowserRequest
 * turns a request text into its answer. The frame tests use a temporary file in place of the pipe.
 */
#include "nativehost/NativeMessaging.h"

#include "nativehost/NativeHost.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace torvik {
namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// tmpfile deletes its file when it is closed, and the pointer closes it at the end of the test. A
// failed tmpfile gives an empty pointer, for which fclose is not called.
File Scratch() {
    return File(std::tmpfile(), &std::fclose);
}

void PutFrame(std::FILE* f, uint32_t length, const std::string& body) {
    std::fwrite(&length, sizeof length, 1, f);
    std::fwrite(body.data(), 1, body.size(), f);
}

TEST(NativeMessaging, AFrameAboveOneMegabyteIsSkippedAndTheNextOneStillReads) {
    File in = Scratch();
    ASSERT_TRUE(in);
    // One byte over the limit, the smallest size that must be refused.
    const std::string big(kMaxNativeMessageBytes + 1, 'x');
    PutFrame(in.get(), static_cast<uint32_t>(big.size()), big);
    PutFrame(in.get(), 12, "{\"kind\":\"x\"}");
    // A stream opened for update needs a repositioning call between writing and reading; this one
    // also returns to the first frame.
    std::fseek(in.get(), 0, SEEK_SET);
    std::string body;
    // The oversized body has to be consumed as well. Otherwise the next read would take four of
    // its bytes as a length.
    EXPECT_EQ(ReadNativeFrame(in.get(), body), FrameResult::TooLarge);
    ASSERT_EQ(ReadNativeFrame(in.get(), body), FrameResult::Ok);
    EXPECT_EQ(body, "{\"kind\":\"x\"}");
    EXPECT_EQ(ReadNativeFrame(in.get(), body), FrameResult::End);
}

TEST(NativeMessaging, FramesEndCleanlyOnlyBetweenFrames) {
    struct Case {
        const char* Name;
        std::string Bytes;
        FrameResult First;
    };
    // The length 2 with its low byte first, as a little-endian machine stores it. With "{" one
    // byte is missing, with "{}" the frame is complete.
    std::string whole(4, '\0');
    whole[0] = 2;
    const Case cases[] = {
        {"empty input", "", FrameResult::End},
        {"half a length", std::string("\x02\x00", 2), FrameResult::Broken},
        {"short body", whole + "{", FrameResult::Broken},
        {"whole frame", whole + "{}", FrameResult::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        File in = Scratch();
        std::fwrite(c.Bytes.data(), 1, c.Bytes.size(), in.get());
        std::fseek(in.get(), 0, SEEK_SET);
        std::string body;
        EXPECT_EQ(ReadNativeFrame(in.get(), body), c.First);
    }
}

TEST(NativeMessaging, ParsesOnlyFlatObjects) {
    struct Case {
        const char* Text;
        bool Ok;
        const char* Key;
        const char* Value;
    };
    const Case cases[] = {
        {"{\"url\":\"http://a/b.zip\",\"alt\":true}", true, "alt", "true"},
        {" { \"url\" : \"a\\/b\\u00e9\\ud83d\\ude00\" } ", true, "url",
         "a/b\xc3\xa9\xf0\x9f\x98\x80"},
        {"{\"n\":12.5e3}", true, "n", "12.5e3"},
        {"{}", true, "", ""},
        {"{\"a\":{\"b\":1}}", false, "", ""},
        {"{\"a\":[1]}", false, "", ""},
        {"{\"a\":\"x\"} trailing", false, "", ""},
        {"{\"a\":\"\\ud800\"}", false, "", ""},
        {"{\"a\":\"line\nbreak\"}", false, "", ""},
        {"{\"a\":\"open", false, "", ""},
        {"[]", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        const auto fields = ParseFlatJson(c.Text);
        ASSERT_EQ(fields.has_value(), c.Ok);
        if (c.Ok && *c.Key) {
            EXPECT_EQ(fields->at(c.Key), c.Value);
        }
    }
}

TEST(NativeMessaging, QuotesTextAsValidJson) {
    EXPECT_EQ(JsonQuote("a\"b\\c\n\xc3\xa9"), "\"a\\\"b\\\\c\\u000a\xc3\xa9\"");
    EXPECT_EQ(JsonQuote("bad\xff"), "\"bad\\ufffd\"");
    const auto back = ParseFlatJson("{\"k\":" + JsonQuote("x\"\\\n\xe2\x82\xac") + "}");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->at("k"), "x\"\\\n\xe2\x82\xac");
}

TEST(NativeHost, AnswersEveryRequestEvenWithoutARunningTorvik) {
    struct Case {
        const char* Request;
        const char* Answer;
    };
    // A valid request gets a plain false when nothing is running; errors are kept for requests
    // that are themselves wrong. The kind is checked as well as the URL: "shell" has a URL and is
    // still unknown, and "ping" needs none.
    const Case cases[] = {
        {"{\"kind\":\"download\",\"url\":\"http://127.0.0.1/a.zip\"}", "{\"taken\":false}"},
        {"{\"kind\":\"offer\",\"url\":\"http://127.0.0.1/a.zip\"}", "{\"taken\":false}"},
        {"{\"kind\":\"ping\"}", "{\"running\":false}"},
        {"{\"kind\":\"download\"}", "{\"error\":\"no url\"}"},
        {"{\"kind\":\"shell\",\"url\":\"x\"}", "{\"error\":\"unknown request\"}"},
        {"not json", "{\"error\":\"malformed request\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Request);
        EXPECT_EQ(AnswerBrowserRequest(c.Request, ""), c.Answer);
    }
}

} // namespace
} // namespace torvik

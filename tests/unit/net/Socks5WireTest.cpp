// The bytes of a SOCKS 5 exchange: what the client sends, and how the proxy's replies parse,
// including replies cut short and replies that are no SOCKS 5 at all.

#include "net/Socks5Wire.h"

#include <gtest/gtest.h>
#include <string>

namespace torvik {
namespace {

std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

TEST(Socks5WireTest, RequestsCarryTheLoginAndTheServerAsNameOrAddress) {
    EXPECT_EQ(Socks5Greeting(false), Bytes({5, 1, 0}));
    EXPECT_EQ(Socks5Greeting(true), Bytes({5, 2, 0, 2}));
    EXPECT_EQ(Socks5LoginRequest("ab", "xyz"), Bytes({1, 2, 'a', 'b', 3, 'x', 'y', 'z'}));
    EXPECT_EQ(Socks5LoginRequest("ab", ""), Bytes({1, 2, 'a', 'b', 0}));
    EXPECT_FALSE(Socks5LoginRequest("", "pw"));
    EXPECT_FALSE(Socks5LoginRequest(std::string(256, 'u'), "pw"));
    EXPECT_FALSE(Socks5LoginRequest("u", std::string(256, 'p')));
    EXPECT_TRUE(Socks5LoginRequest(std::string(255, 'u'), std::string(255, 'p')));

    EXPECT_EQ(Socks5ConnectRequest("127.0.0.1", 0x1F90),
              Bytes({5, 1, 0, 1, 127, 0, 0, 1, 0x1F, 0x90}));
    EXPECT_EQ(Socks5ConnectRequest("[::1]", 21),
              Bytes({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 21}));
    EXPECT_EQ(Socks5ConnectRequest("a.b", 443), Bytes({5, 1, 0, 3, 3, 'a', '.', 'b', 1, 0xBB}));
    EXPECT_FALSE(Socks5ConnectRequest("", 80));
    EXPECT_FALSE(Socks5ConnectRequest(std::string(256, 'h'), 80));
}

TEST(Socks5WireTest, MethodAndLoginRepliesParse) {
    EXPECT_EQ(ParseSocks5MethodReply(Bytes({5})).State, Socks5Parse::NeedMore);
    const Socks5MethodReply chosen = ParseSocks5MethodReply(Bytes({5, 2}));
    EXPECT_EQ(chosen.State, Socks5Parse::Complete);
    EXPECT_EQ(chosen.Method, socks5::kMethodUserPassword);
    EXPECT_EQ(ParseSocks5MethodReply(Bytes({5, 0xFF})).Method, socks5::kNoAcceptableMethod);
    // A SOCKS 4 or HTTP server answers otherwise.
    EXPECT_EQ(ParseSocks5MethodReply("HTTP/1.1 400").State, Socks5Parse::Malformed);
    EXPECT_EQ(ParseSocks5MethodReply(Bytes({4, 0})).State, Socks5Parse::Malformed);

    EXPECT_EQ(ParseSocks5LoginReply(Bytes({1})).State, Socks5Parse::NeedMore);
    EXPECT_TRUE(ParseSocks5LoginReply(Bytes({1, 0})).Accepted);
    EXPECT_FALSE(ParseSocks5LoginReply(Bytes({1, 1})).Accepted);
    EXPECT_EQ(ParseSocks5LoginReply(Bytes({1, 1})).State, Socks5Parse::Complete);
    EXPECT_EQ(ParseSocks5LoginReply(Bytes({9, 0})).State, Socks5Parse::Malformed);
}

TEST(Socks5WireTest, ConnectRepliesSayHowMuchTheyNeed) {
    struct Case {
        std::string Bytes;
        Socks5Parse State;
        size_t Needed;
        int Code;
        const char* Host;
        uint16_t Port;
    };
    const Case cases[] = {
        {Bytes({5}), Socks5Parse::NeedMore, 5, 0xFF, "", 0},
        {Bytes({5, 0, 0, 1}), Socks5Parse::NeedMore, 5, 0, "", 0},
        {Bytes({5, 0, 0, 1, 10}), Socks5Parse::NeedMore, 10, 0, "", 0},
        {Bytes({5, 0, 0, 1, 10, 0, 0, 7, 0x04, 0x38}), Socks5Parse::Complete, 10, 0, "10.0.0.7",
         1080},
        {Bytes({5, 0, 0, 3, 2, 'h', 'x', 0, 80}), Socks5Parse::Complete, 9, 0, "hx", 80},
        {Bytes({5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1}),
         Socks5Parse::Complete, 22, 0, "::1", 1},
        // A refusal is whole after its code, whatever follows or does not.
        {Bytes({5, 4}), Socks5Parse::Complete, 2, 4, "", 0},
        {Bytes({5, 0, 1, 1}), Socks5Parse::NeedMore, 5, 0, "", 0},
        {Bytes({5, 0, 1, 1, 0}), Socks5Parse::Malformed, 5, 0, "", 0},
        {Bytes({5, 0, 0, 9, 0}), Socks5Parse::Malformed, 5, 0, "", 0},
        {Bytes({4, 90}), Socks5Parse::Malformed, 5, 0xFF, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Bytes));
        const Socks5ConnectReply reply = ParseSocks5ConnectReply(c.Bytes);
        EXPECT_EQ(reply.State, c.State);
        if (c.State != Socks5Parse::Malformed) {
            EXPECT_EQ(reply.Needed, c.Needed);
            EXPECT_EQ(reply.Code, c.Code);
        }
        if (c.State == Socks5Parse::Complete && c.Code == 0) {
            EXPECT_EQ(reply.BoundHost, c.Host);
            EXPECT_EQ(reply.BoundPort, c.Port);
        }
    }
}

} // namespace
} // namespace torvik

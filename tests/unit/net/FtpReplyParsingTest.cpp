/*
 * Checks how replies on the FTP control connection are read. The first two tests take the address
 * and port out of a passive mode reply with ParsePasvReply, the third takes the port out of an
 * extended one with ParseEpsvReply, and the last builds an FtpReply by hand to see how its code
 * and text are classed and carried into an FtpStatus.
 */
#include "net/FtpControl.h"

#include <gtest/gtest.h>

namespace torvik {
namespace {

TEST(FtpPassiveReply, ReadsTheSixNumbersInTheirUsualForms) {
    struct Case {
        const char* Reply;
        const char* Address;
        uint16_t Port;
    };
    // The last two numbers are the high and low byte of the port: 19,137 gives 19 * 256 + 137 =
    // 5001. The brackets are optional, and in a reply of several lines the numbers come from the
    // line that holds them.
    const Case cases[] = {
        {"227 Entering Passive Mode (10,0,0,5,19,137).", "10.0.0.5", 5001},
        {"227 Entering Passive Mode (10,1,2,3,255,255)", "10.1.2.3", 65535},
        {"227 Entering Passive Mode 127,0,0,1,4,4", "127.0.0.1", 1028},
        {"227 =192,168,0,1,0,21", "192.168.0.1", 21},
        {"227 Entering Passive Mode (127, 0, 0, 1, 4, 1)", "127.0.0.1", 1025},
        {"227-Some servers\r\n227 Entering Passive Mode (1,2,3,4,0,1)\r\n", "1.2.3.4", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Reply);
        std::string address;
        uint16_t port = 0;
        ASSERT_TRUE(ParsePasvReply(c.Reply, address, port));
        EXPECT_EQ(address, c.Address);
        EXPECT_EQ(port, c.Port);
    }
}

TEST(FtpPassiveReply, RefusesOctetsAbove255PortZeroAndShortReplies) {
    const char* replies[] = {
        "227 Entering Passive Mode (127,0,0,256,4,4)",
        "227 Entering Passive Mode (127,0,0,1,256,1)",
        "227 Entering Passive Mode (127,0,0,1,1,256)",
        "227 Entering Passive Mode (127,0,0,1,0,0)",
        "227 Entering Passive Mode (127,0,0,1,4)",
        "227 Entering Passive Mode (127,0,0,1,4,)",
        "227 Entering Passive Mode (1270,0,0,1,4,4)",
        "227 Entering Passive Mode (127,0,0,1,4,4444)",
        "227 Entering Passive Mode",
        "227 Entering Passive Mode (,,,,,)",
        "",
    };
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        std::string address = "unchanged";
        uint16_t port = 7;
        EXPECT_FALSE(ParsePasvReply(reply, address, port));
        // A refused reply must leave the caller's port as it was, so a half-read value cannot be
        // used by mistake.
        EXPECT_EQ(port, 7);
    }
}

TEST(FtpExtendedPassiveReply, ReadsThePortBetweenTheDelimiters) {
    uint16_t port = 0;
    ASSERT_TRUE(ParseEpsvReply("229 Entering Extended Passive Mode (|||6446|)", port));
    EXPECT_EQ(port, 6446);
    ASSERT_TRUE(ParseEpsvReply("229 ok (!!!65535!)", port));
    EXPECT_EQ(port, 65535);
    // Three delimiters have to precede the port and one has to follow; 65536 is one above what 16
    // bits hold.
    const char* bad[] = {
        "229 Entering Extended Passive Mode (|||0|)",
        "229 Entering Extended Passive Mode (|||65536|)",
        "229 Entering Extended Passive Mode (||6446|)",
        "229 Entering Extended Passive Mode (|||6446)",
        "229 Entering Extended Passive Mode (|||abc|)",
        "229 Entering Extended Passive Mode",
    };
    for (const char* reply : bad) {
        SCOPED_TRACE(reply);
        EXPECT_FALSE(ParseEpsvReply(reply, port));
    }
}

TEST(FtpReply, GivesItsMessageWithoutLineEnds) {
    FtpReply reply;
    reply.Code = 530;
    reply.Text = "530-No.\r\n530 Bye.\r\n";
    // CR LF becomes a plain line feed, and the last line end is dropped.
    EXPECT_EQ(reply.Message(), "530-No.\n530 Bye.");
    EXPECT_FALSE(reply.IsPositive());
    const FtpStatus refused = FtpStatus::Refused(reply);
    EXPECT_TRUE(refused.IsRefused());
    EXPECT_FALSE(refused.IsOk());
    EXPECT_EQ(refused.Text(), "530-No.\n530 Bye.");
    EXPECT_EQ(refused.Error().Kind, NetErrorKind::ProtocolError);
    reply.Code = 350;
    EXPECT_TRUE(reply.IsPositive());
    // A preliminary reply announces that another will follow, so it does not count as positive
    // yet.
    reply.Code = 150;
    EXPECT_TRUE(reply.IsPreliminary());
    EXPECT_FALSE(reply.IsPositive());
}

} // namespace
} // namespace torvik

// The internet library's user-facing texts: English until a translator is installed, the
// translation while it is, and the arguments filled in order either way.

#include "net/NetText.h"

#include <gtest/gtest.h>

namespace torvik {
namespace {

TEST(NetTextTest, FillsTheArgumentsInTheInstalledLanguage) {
    EXPECT_EQ(NetText(nettext::kSocksRefused, {"p:1080", "h:80", "host unreachable"}),
              "The SOCKS proxy p:1080 refused the connection to h:80: host unreachable");
    EXPECT_EQ(NetText(nettext::kSocksReplyOther, {"9"}), "reply code 9");
    {
        const ScopedNetTextTranslator german([](std::string_view key, std::string_view english) {
            if (key == nettext::kSocksLoginRefused.Key)
                return std::string("Der SOCKS-Proxy %s hat 100%% abgelehnt");
            return std::string(english);
        });
        EXPECT_EQ(NetText(nettext::kSocksLoginRefused, {"p:1080"}),
                  "Der SOCKS-Proxy p:1080 hat 100% abgelehnt");
        EXPECT_EQ(NetText(nettext::kSocksReply4), "host unreachable");
    }
    EXPECT_EQ(NetText(nettext::kSocksLoginRefused, {"p:1080"}),
              "The SOCKS proxy p:1080 refused the user name and password");
    // A conversion without its argument is dropped rather than read from nowhere.
    EXPECT_EQ(NetText(nettext::kSocksRefused, {"p:1080"}),
              "The SOCKS proxy p:1080 refused the connection to : ");
}

} // namespace
} // namespace torvik

#include "cli/Login.h"

#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace torvik {
namespace {

TEST(FindNetrcLoginTest, PicksTheEntryOfTheHostAndLogin) {
    const std::string netrc = "# comments are tokens to nobody\n"
                              "machine files.example.org login alice password \"pass word\"\n"
                              "machine FTP.example.org\n"
                              "  login bob\n"
                              "  password b0b\n"
                              "machine ftp.example.org login carol password c4rol account x\n"
                              "macdef init\n"
                              "machine evil.example.org login mallory password inside-a-macro\n"
                              "\n"
                              "default login anonymous password guest@\n";
    const struct {
        const char* Host;
        const char* User;
        std::optional<std::string> Login;
        std::optional<std::string> Password;
    } cases[] = {
        {"files.example.org", "", "alice", "pass word"},
        {"files.example.org", "alice", "alice", "pass word"},
        {"ftp.example.org", "", "bob", "b0b"},                   // host letter case ignored
        {"ftp.example.org", "carol", "carol", "c4rol"},          // the entry of that login
        {"ftp.example.org", "dave", std::nullopt, std::nullopt}, // default is anonymous only
        {"other.example.org", "", "anonymous", "guest@"},
        {"evil.example.org", "mallory", std::nullopt, std::nullopt}, // macro text is no entry
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Host) + " " + c.User);
        const std::optional<NetrcLogin> found = FindNetrcLogin(netrc, c.Host, c.User);
        ASSERT_EQ(found.has_value(), c.Login.has_value());
        if (found) {
            EXPECT_EQ(found->Login, *c.Login);
            EXPECT_EQ(found->Password, *c.Password);
        }
    }
    EXPECT_FALSE(FindNetrcLogin("", "a", ""));
    EXPECT_FALSE(FindNetrcLogin("machine", "machine", ""));
    EXPECT_FALSE(FindNetrcLogin("login x password y", "a", "")); // no entry to belong to
}

TEST(BlankArgumentPasswordTest, OverwritesOnlyThePasswordInPlace) {
    char argument[] = "ftp://tu:s3cret@127.0.0.1/pub/file.bin";
    EXPECT_TRUE(BlankArgumentPassword(argument));
    EXPECT_STREQ(argument, "ftp://tu:******@127.0.0.1/pub/file.bin");
    char option[] = "--limit";
    EXPECT_FALSE(BlankArgumentPassword(option));
    EXPECT_STREQ(option, "--limit");
    char empty[] = "http://u:@h/";
    EXPECT_FALSE(BlankArgumentPassword(empty)); // nothing to blank
    EXPECT_STREQ(empty, "http://u:@h/");
}

} // namespace
} // namespace torvik

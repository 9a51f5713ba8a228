#include "cli/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace torvik {
namespace {

TEST(ParseRateTest, ReadsNumbersWithTheirUnits) {
    const struct {
        const char* Text;
        std::optional<uint32_t> Rate;
    } cases[] = {
        {"64000", 64000u},
        {"500k", 512000u},
        {"500K", 512000u},
        {"2M", 2097152u},
        {"2m", 2097152u},
        {"1.5M", 1572864u},
        {"2MB/s", 2097152u},
        {"100kB", 102400u},
        {"3G", 3221225472u},
        {"4G", std::nullopt},  // all ones and beyond: the engine's "no limit"
        {"0", std::nullopt},
        {"0.4", std::nullopt}, // rounds down to nothing
        {"", std::nullopt},
        {"k", std::nullopt},
        {"fast", std::nullopt},
        {"1.2.3", std::nullopt},
        {"-5", std::nullopt},
        {"5 M", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseRate(c.Text), c.Rate) << c.Text;
}

TEST(ParseCommandLineTest, TakesOptionsBeforeBetweenAndAfterTheAddresses) {
    const CommandLineResult result = ParseCommandLine(
        {"-q", "http://a/1.bin", "-d", "/tmp/x", "ftp://b/2.bin", "-s16", "--limit=2M",
         "--on-exists=resume", "--on-size-change", "adjust", "--", "-odd-name"});
    ASSERT_TRUE(result.Ok) << result.Problem;
    const CommandLineOptions& o = result.Options;
    EXPECT_EQ(o.Urls, (std::vector<std::string>{"http://a/1.bin", "ftp://b/2.bin", "-odd-name"}));
    EXPECT_EQ(o.Folder, "/tmp/x");
    EXPECT_EQ(o.Sections, 16);
    EXPECT_EQ(o.Limit, 2097152u);
    EXPECT_EQ(o.OnExists, AlreadyExistChoice::Resume);
    EXPECT_EQ(o.OnSizeChange, SizeChangeChoice::Adjust);
    EXPECT_TRUE(o.Quiet);
}

TEST(ParseCommandLineTest, LeavesUnsetOptionsToTheSettings) {
    const CommandLineResult result = ParseCommandLine({"http://a/1.bin"});
    ASSERT_TRUE(result.Ok);
    EXPECT_FALSE(result.Options.Sections);
    EXPECT_FALSE(result.Options.Limit);
    EXPECT_FALSE(result.Options.OnExists);
    EXPECT_FALSE(result.Options.OnSizeChange);
    EXPECT_TRUE(result.Options.Folder.empty());
    EXPECT_FALSE(result.Options.Quiet);
}

TEST(ParseCommandLineTest, RefusesWhatItCannotHonour) {
    const std::vector<std::vector<std::string>> refused = {
        {},                                         // no address
        {"http://a/1.bin", "-s"},                   // value missing
        {"http://a/1.bin", "-s", "0"},
        {"http://a/1.bin", "-s", "32768"},
        {"http://a/1.bin", "-s", "ten"},
        {"http://a/1.bin", "--limit", "0"},
        {"http://a/1.bin", "--on-exists=ask"},      // asking is a setting, not an answer
        {"http://a/1.bin", "--on-size-change=rename"},
        {"http://a/1.bin", "-q=yes"},
        {"http://a/1.bin", "--unknown"},
        {"http://a/1.bin", "http://a/2.bin", "-o", "x"}, // one name for two files
        {"http://a/1.bin", "-d", ""},
    };
    for (const std::vector<std::string>& args : refused) {
        const CommandLineResult result = ParseCommandLine(args);
        EXPECT_FALSE(result.Ok) << ::testing::PrintToString(args);
        EXPECT_FALSE(result.Problem.empty());
    }
}

TEST(ParseCommandLineTest, HelpNeedsNoAddress) {
    const CommandLineResult result = ParseCommandLine({"--help"});
    EXPECT_TRUE(result.Ok);
    EXPECT_TRUE(result.Options.Help);
    EXPECT_NE(UsageText().find("--on-exists"), std::string::npos);
}

} // namespace
} // namespace torvik

namespace torvik {
namespace {

TEST(CommandLineVersionTest, VersionNeedsNoAddress) {
    const CommandLineResult parsed = ParseCommandLine({"--version"});
    ASSERT_TRUE(parsed.Ok) << parsed.Problem;
    EXPECT_TRUE(parsed.Options.Version);
}

} // namespace
} // namespace torvik

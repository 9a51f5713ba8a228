/*
 * Checks how command-line words, rate and duration texts and address lists become typed values,
 * and which inputs are refused. ParseCommandLine returns a result whose Ok flag tells whether
 * Options can be used, with Problem holding the reason for a refusal; the tests therefore look at
 * Ok before they read parsed values. ParseRate and ParseSeconds report a refusal through an empty
 * optional instead, and ParseUrlList simply returns the addresses it finds. Much of the coverage
 * sits in tables of inputs and expected results, so a new case is usually one more row. The tests
 * share no state and can run in any order.
 */
#include "cli/CommandLine.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace torvik {
namespace {

// Units are powers of 1024, upper or lower case, and a fraction is scaled before rounding down:
// "1.5M" is 1.5 * 1048576 = 1572864. "4G" would be 4294967296, one more than a uint32_t can hold,
// so it must be refused and not wrap to 0.
TEST(ParseRateTest, ReadsNumbersWithTheirUnits) {
    const struct {
        const char* Text;
        // An empty optional means the text must be refused, which keeps a refusal distinct from
        // any number.
        std::optional<uint32_t> Rate;
    } cases[] = {
        {"64000", 64000u},       {"500k", 512000u},     {"500K", 512000u},
        {"2M", 2097152u},        {"2m", 2097152u},      {"1.5M", 1572864u},
        {"2MB/s", 2097152u},     {"100kB", 102400u},    {"3G", 3221225472u},
        {"4G", std::nullopt}, // all ones and beyond: the engine's "no limit"
        {"0", std::nullopt},     {"0.4", std::nullopt}, // rounds down to nothing
        {"", std::nullopt},      {"k", std::nullopt},   {"fast", std::nullopt},
        {"1.2.3", std::nullopt}, {"-5", std::nullopt},  {"5 M", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseRate(c.Text), c.Rate) << c.Text;
}

TEST(ParseCommandLineTest, TakesOptionsBeforeBetweenAndAfterTheAddresses) {
    // Mixes the accepted spellings on purpose: a value as the next word, joined to a short option
    // ("-s16"), or after "=". The "--" ends option parsing, so "-odd-name" counts as an address
    // despite its leading dash.
    const CommandLineResult result = ParseCommandLine(
        {"-q", "http://a/1.bin", "-d", "/tmp/x", "ftp://b/2.bin", "-s16", "--limit=2M",
         "--on-exists=resume", "--on-size-change", "adjust", "--", "-odd-name"});
    ASSERT_TRUE(result.Ok) << result.Problem;
    const CommandLineOptions& o = result.Options;
    // Addresses keep their command-line order even with options standing between them.
    EXPECT_EQ(o.Urls, (std::vector<std::string>{"http://a/1.bin", "ftp://b/2.bin", "-odd-name"}));
    EXPECT_EQ(o.Folder, "/tmp/x");
    EXPECT_EQ(o.Sections, 16);
    EXPECT_EQ(o.Limit, 2097152u);
    EXPECT_EQ(o.OnExists, AlreadyExistChoice::Resume);
    EXPECT_EQ(o.OnSizeChange, SizeChangeChoice::Adjust);
    EXPECT_TRUE(o.Quiet);
}

TEST(ParseCommandLineTest, ReadsAttemptsPausesAndThePasswordQuestion) {
    const CommandLineResult result = ParseCommandLine(
        {"http://a/1.bin", "--max-attempts", "3", "--retry-wait=2.5", "--ask-password"});
    ASSERT_TRUE(result.Ok) << result.Problem;
    EXPECT_EQ(result.Options.MaxAttempts, 3u);
    // The option is given in seconds but stored in milliseconds, so 2.5 becomes 2500.
    EXPECT_EQ(result.Options.RetryWaitMs, 2500u);
    EXPECT_TRUE(result.Options.AskPassword);
    // 0 attempts means no limit; a pause of 0 retries at once.
    const CommandLineResult unlimited =
        ParseCommandLine({"http://a/1.bin", "--max-attempts=0", "--retry-wait", "0"});
    ASSERT_TRUE(unlimited.Ok) << unlimited.Problem;
    EXPECT_EQ(unlimited.Options.MaxAttempts, kUnlimited);
    EXPECT_EQ(unlimited.Options.RetryWaitMs, 0u);
}

// The upper bound is inclusive: 86400 seconds give 86400000 ms, while 86401 is refused. Unlike a
// rate, zero is valid here, but a unit suffix or a lone "." is not.
TEST(ParseSecondsTest, ReadsWholeAndDecimalSecondsWithinADay) {
    const struct {
        const char* Text;
        std::optional<uint32_t> Ms;
    } cases[] = {
        {"5", 5000u},         {"0.5", 500u},           {"0", 0u},
        {"86400", 86400000u}, {"86401", std::nullopt}, {"-1", std::nullopt},
        {"", std::nullopt},   {"1s", std::nullopt},    {".", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseSeconds(c.Text), c.Ms) << c.Text;
}

// Options that were not given must read as false, so that a caller can tell "not given" from a
// chosen value and fall back to the settings. Jobs is different: it defaults to 1.
TEST(ParseCommandLineTest, LeavesUnsetOptionsToTheSettings) {
    const CommandLineResult result = ParseCommandLine({"http://a/1.bin"});
    ASSERT_TRUE(result.Ok);
    EXPECT_FALSE(result.Options.Sections);
    EXPECT_FALSE(result.Options.Limit);
    EXPECT_FALSE(result.Options.OnExists);
    EXPECT_FALSE(result.Options.OnSizeChange);
    EXPECT_TRUE(result.Options.Folder.empty());
    EXPECT_FALSE(result.Options.Quiet);
    EXPECT_FALSE(result.Options.MaxAttempts);
    EXPECT_FALSE(result.Options.RetryWaitMs);
    EXPECT_FALSE(result.Options.AskPassword);
}

TEST(ParseCommandLineTest, RefusesWhatItCannotHonour) {
    const std::vector<std::vector<std::string>> refused = {
        {},                       // no address
        {"http://a/1.bin", "-s"}, // value missing
        {"http://a/1.bin", "-s", "0"},
        {"http://a/1.bin", "-s", "32768"},
        {"http://a/1.bin", "-s", "ten"},
        {"http://a/1.bin", "--limit", "0"},
        {"http://a/1.bin", "--on-exists=ask"}, // asking is a setting, not an answer
        {"http://a/1.bin", "--on-size-change=rename"},
        {"http://a/1.bin", "-q=yes"},
        {"http://a/1.bin", "--unknown"},
        {"http://a/1.bin", "http://a/2.bin", "-o", "x"}, // one name for two files
        {"http://a/1.bin", "-d", ""},
        {"http://a/1.bin", "--max-attempts", "many"},
        {"http://a/1.bin", "--max-attempts", "-1"},
        {"http://a/1.bin", "--retry-wait", "soon"},
        {"http://a/1.bin", "--ask-password=yes"},
        {"-i", "list.txt", "-o", "x"}, // one name for a list
        {"-i", ""},
        {"-i"},
        {"-i", "list.txt", "-j", "0"},
        {"-i", "list.txt", "-j", "1001"},
        {"-i", "list.txt", "-j", "many"},
    };
    for (const std::vector<std::string>& args : refused) {
        const CommandLineResult result = ParseCommandLine(args);
        EXPECT_FALSE(result.Ok) << ::testing::PrintToString(args);
        // A refusal must also carry a text, or the user would not learn what was wrong.
        EXPECT_FALSE(result.Problem.empty());
    }
}

// List names and direct addresses go to separate vectors, each in command-line order; how the two
// were interleaved is not kept. A lone "-" after -i is taken as the list's name, not as an option.
TEST(ParseCommandLineTest, ListsStandInForAddressesAndJobsDefaultToOne) {
    const struct {
        std::vector<std::string> Args;
        std::vector<std::string> Lists;
        std::vector<std::string> Urls;
        int Jobs;
    } cases[] = {
        {{"-i", "a.txt"}, {"a.txt"}, {}, 1},
        {{"-i", "-", "-j", "16"}, {"-"}, {}, 16},
        {{"--input-file=a.txt", "-j4", "http://x/1", "-i", "b.txt"},
         {"a.txt", "b.txt"},
         {"http://x/1"},
         4},
        {{"http://x/1", "http://x/2", "--jobs", "2"}, {}, {"http://x/1", "http://x/2"}, 2},
        {{"http://x/1"}, {}, {"http://x/1"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Args));
        const CommandLineResult result = ParseCommandLine(c.Args);
        // A failed ASSERT leaves the whole test, so later rows are not run; the trace above names
        // the row that stopped it.
        ASSERT_TRUE(result.Ok) << result.Problem;
        EXPECT_EQ(result.Options.ListFiles, c.Lists);
        EXPECT_EQ(result.Options.Urls, c.Urls);
        EXPECT_EQ(result.Options.Jobs, c.Jobs);
    }
}

// A line is a comment when its first non-blank character is "#", which is why the indented one is
// skipped while a URL fragment survives. Trimming also removes the "\r" of Windows line ends.
TEST(ParseUrlListTest, TakesOneTrimmedAddressALineAndSkipsBlanksAndComments) {
    const struct {
        const char* Text;
        std::vector<std::string> Urls;
    } cases[] = {
        {"", {}},
        {"http://a/1\nhttp://a/2\n", {"http://a/1", "http://a/2"}},
        {"http://a/1\r\nhttp://a/2", {"http://a/1", "http://a/2"}}, // no line end at the end
        {"  http://a/1 \t\n\n \t \n# a comment\n   # indented comment\nftp://b/2",
         {"http://a/1", "ftp://b/2"}},
        {"http://a/x#fragment\n", {"http://a/x#fragment"}}, // "#" inside a line stays
        {"#only\n#comments", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(ParseUrlList(c.Text), c.Urls);
    }
}

// An empty command line is refused, yet --help alone must succeed.
TEST(ParseCommandLineTest, HelpNeedsNoAddress) {
    const CommandLineResult result = ParseCommandLine({"--help"});
    EXPECT_TRUE(result.Ok);
    EXPECT_TRUE(result.Options.Help);
    // Spot-checks the usage text for these words only; renaming one of them there means changing
    // this list too.
    for (const char* option : {"--on-exists", "--max-attempts", "--retry-wait", "--ask-password",
                               "TORVIK_PASSWORD", ".netrc", "Example"})
        EXPECT_NE(UsageText().find(option), std::string::npos) << option;
}

} // namespace
} // namespace torvik

namespace torvik {
namespace {

// Like --help, --version lifts the rule that an address or list must be given.
TEST(CommandLineVersionTest, VersionNeedsNoAddress) {
    const CommandLineResult parsed = ParseCommandLine({"--version"});
    ASSERT_TRUE(parsed.Ok) << parsed.Problem;
    EXPECT_TRUE(parsed.Options.Version);
}

} // namespace
} // namespace torvik

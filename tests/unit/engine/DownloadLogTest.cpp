/*
 * Checks how the download log turns result codes, errno values and server replies into lines of
 * text. Codes first become text numbers, which a language table turns into words, and numbers are
 * then filled in by the log's own formatter. Tests of finished lines share one loaded English
 * table, while the mapping, formatting and reply-splitting tests need none.
 */
#include "engine/DownloadLog.h"

#include "app/LanguageTable.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace torvik {
namespace {

class DownloadLogTest : public ::testing::Test {
  protected:
    // Runs once before the first test of this suite, so the language folder is read a single time
    // and the tests may only read the table.
    static void SetUpTestSuite() {
        language_ = new LanguageTable;
        ASSERT_TRUE(language_->Discover(std::string(TORVIK_SOURCE_DIR) + "/language"));
        const int english = language_->FindByName("English");
        ASSERT_GE(english, 0);
        ASSERT_TRUE(language_->Load(english));
    }
    static void TearDownTestSuite() {
        delete language_;
        language_ = nullptr;
    }
    static const LanguageTable& Language() { return *language_; }
    static LanguageTable* language_;
};
LanguageTable* DownloadLogTest::language_ = nullptr;

TEST(DownloadLogTables, EveryResultHasItsText) {
    // Text 174 is the fallback: it serves the codes without a text of their own and also an
    // unlisted one such as 999.
    const std::pair<uint32_t, int> table[] = {
        {0, 159},  {3, 156},  {9, 156},  {5, 157},  {7, 171},  {10, 163}, {11, 160},  {12, 161},
        {13, 162}, {14, 164}, {15, 165}, {16, 166}, {19, 167}, {20, 168}, {21, 169},  {22, 170},
        {25, 158}, {28, 172}, {29, 173}, {1, 174},  {2, 174},  {4, 174},  {6, 174},   {8, 174},
        {17, 174}, {18, 174}, {23, 174}, {24, 174}, {26, 174}, {27, 174}, {999, 174},
    };
    for (const auto& [result, text] : table)
        EXPECT_EQ(ResultTextNumber(result), text) << "result " << result;
}

TEST(DownloadLogTables, SystemErrorsMapOntoTheirTexts) {
    const std::pair<int, int> table[] = {
        {ENOENT, 265}, {ENOTDIR, 266}, {EACCES, 269},       {EPERM, 269},  {ENOEXEC, 267},
        {EIO, 270},    {EBUSY, 268},   {ETXTBSY, 268},      {ENOSPC, 271}, {EDQUOT, 271},
        {EINVAL, 272}, {EEXIST, 199},  {ENAMETOOLONG, 272}, {EROFS, 174},  {0, 174},
    };
    for (const auto& [error, text] : table)
        EXPECT_EQ(SystemErrorTextNumber(error), text) << "errno " << error;
}

TEST(DownloadLogFormat, FillsConversionsItselfAndDropsWhatItCannotFill) {
    struct Case {
        const char* Format;
        std::vector<FormatArgument> Arguments;
        const char* Expected;
    };
    // Width, precision and flags are parsed but ignored: "%5.2d" with 7 gives "7", where printf
    // would pad it to "   07". A missing argument or one of the wrong type leaves nothing behind.
    const Case cases[] = {
        {"Waiting %d seconds", {int64_t{5}}, "Waiting 5 seconds"},
        {"%s: %u%%", {std::string("done"), int64_t{40}}, "done: 40%"},
        {"%I64d and %ld and %lu", {int64_t{1}, int64_t{2}, int64_t{3}}, "1 and 2 and 3"},
        {"%n%s%s%s%x", {int64_t{1}}, ""}, // a hostile file never reaches printf
        {"%5.2d|%-3s|", {int64_t{7}, std::string("ab")}, "7|ab|"},
        {"trailing %", {}, "trailing "},
        {"%d", {std::string("text")}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FillFormat(c.Format, c.Arguments), c.Expected) << c.Format;
}

TEST_F(DownloadLogTest, SectionLinesNameTheSectionFromOne) {
    // Sections count from zero in code and from one in the log, so index 0 prints as 1 and index 2
    // as 3.
    EXPECT_EQ(SectionLine(Language(), 0, ResultText(Language(), 14)),
              "[" + Language().Text(179) + " 1] - " + Language().Text(164));
    EXPECT_EQ(WriteErrorLine(Language(), 2, ENOSPC), "[" + Language().Text(179) + " 3] - " +
                                                         Language().Text(567) + " - " +
                                                         Language().Text(271));
}

TEST_F(DownloadLogTest, PauseLinesCarryWholeSeconds) {
    EXPECT_EQ(PauseText(Language(), 5000), FillFormat(Language().Text(178), {int64_t{5}}));
    // The line above fills the same text on both sides and would also pass if the text had no
    // place for the number.
    EXPECT_NE(PauseText(Language(), 5000).find('5'), std::string::npos);
    EXPECT_EQ(NewNameLine(Language(), "a (1).zip"), Language().Text(194) + " \"a (1).zip\"");
}

TEST(DownloadLogServerText, EachLineEndingInCrLfIsOneLine) {
    EXPECT_EQ(ServerTextLines("530 Login incorrect.\r\n530 Bye.\r\nunterminated"),
              (std::vector<std::string>{"530 Login incorrect.", "530 Bye."}));
    // Without a CR LF nothing counts as a line, and an unfinished tail is dropped.
    EXPECT_TRUE(ServerTextLines("no line end").empty());
    const std::string huge(5000, 'x');
    const auto lines = ServerTextLines(huge + "\r\n");
    ASSERT_EQ(lines.size(), 1u);
    // An overlong line is cut to the limit and its rest discarded, not carried into a second line.
    EXPECT_EQ(lines[0].size(), kMaxServerLineLength);
}

} // namespace
} // namespace torvik

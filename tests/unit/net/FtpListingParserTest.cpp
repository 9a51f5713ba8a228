/*
 * Checks how FTP directory listings become entries, first line by line and then as a stream.
 * Single lines go through ParseLine in Unix, MS-DOS and EPLF form; whole texts, MLSD among them,
 * go through ParseFtpListing; the streaming tests call Feed with pieces and then Finish.
 * ListOptions supplies a fixed current date, so guessed years do not depend on the day of the run.
 * The later tests drive the limits on line length, total bytes and entry count, and then random
 * bytes.
 */
#include "net/FtpListingParser.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace torvik {
namespace {

constexpr uint64_t kUnknown = kFtpSizeUnknown;
// Needs more than 32 bits: cut down to 32 it would read 5368709120 - 4294967296 = 1073741824, and
// the size comparisons would fail.
constexpr uint64_t kFiveGiB = 5ull * 1024 * 1024 * 1024;

struct LineCase {
    const char* Line;
    const char* Name;
    bool IsFolder;
    uint64_t Size;
    int Year, Month, Day, Hour, Minute; // Year 0: no time expected
    bool HasTime;
};

// Unix lines with a clock carry no year, so the parser works it out from this date. With the
// default, "Nov  5 09:15" is expected in 2026.
FtpListingOptions ListOptions(int year = 2026, int month = 12, int day = 18) {
    FtpListingOptions options;
    options.Now = FtpCalendarDate{year, month, day};
    return options;
}

void ExpectEntry(const LineCase& c, const FtpListingOptions& options) {
    SCOPED_TRACE(c.Line);
    FtpListEntry e;
    // A failed ASSERT leaves this helper but not the calling test, so the loops over the tables
    // still go on to the next row.
    ASSERT_TRUE(FtpListingParser::ParseLine(c.Line, options, e));
    EXPECT_EQ(e.Name, c.Name);
    EXPECT_EQ(e.IsFolder, c.IsFolder);
    EXPECT_EQ(e.Size, c.Size);
    if (c.Year == 0) {
        EXPECT_FALSE(e.Modified.Known);
        return;
    }
    ASSERT_TRUE(e.Modified.Known);
    EXPECT_EQ(e.Modified.Year, c.Year);
    EXPECT_EQ(e.Modified.Month, c.Month);
    EXPECT_EQ(e.Modified.Day, c.Day);
    EXPECT_EQ(e.Modified.HasTime, c.HasTime);
    if (c.HasTime) {
        EXPECT_EQ(e.Modified.Hour, c.Hour);
        EXPECT_EQ(e.Modified.Minute, c.Minute);
    }
}

TEST(FtpListingParser, ReadsUnixLongListings) {
    // The size is the number just before the date, however many columns come ahead of it. Device
    // rows have their two device numbers there and expect no size. 18446744073709551614 would
    // still fit in 64 bits, yet it is expected as unknown. One blank after the date is a separator
    // and further ones belong to the name. The +0200 zone is read over: 23:59 stays as written.
    const LineCase cases[] = {
        {"-rw-r--r--   1 owner    group        1234 Jan 15 12:34 file.txt", "file.txt", false, 1234,
         2026, 1, 15, 12, 34, true},
        {"drwxr-xr-x   3 ftp      ftp          4096 Mar  3  2021 pub", "pub", true, kUnknown, 2021,
         3, 3, 0, 0, false},
        // No group column, size above 4 GiB.
        {"-rw-r--r--   1 ftp  5368709120 Mar  3  2021 big.iso", "big.iso", false, kFiveGiB, 2021, 3,
         3, 0, 0, false},
        // No link count, owner or group at all.
        {"-rw-r--r-- 77 Jun  1  2024 bare", "bare", false, 77, 2024, 6, 1, 0, 0, false},
        {"-rw-r--r--   1 1000     1000   18446744073709551614 Jan  1  2020 huge", "huge", false,
         kUnknown, 2020, 1, 1, 0, 0, false},
        {"-rw-r--r--   1 owner group 10 Jun 30  2025 my file  name.txt", "my file  name.txt", false,
         10, 2025, 6, 30, 0, 0, false},
        {"-rw-r--r--   1 owner group 10 Jun 30  2025  leading blank", " leading blank", false, 10,
         2025, 6, 30, 0, 0, false},
        {"-rw-r--r--+  1 owner group 1 JUN 30 2025 acl", "acl", false, 1, 2025, 6, 30, 0, 0, false},
        {"crw-rw-rw-   1 root     tty        5,   0 Nov  5 09:15 tty", "tty", false, kUnknown, 2026,
         11, 5, 9, 15, true},
        {"brw-rw----   1 root     disk       8,0 Nov  5  2025 sda", "sda", false, kUnknown, 2025,
         11, 5, 0, 0, false},
        {"-rw-r--r-- 1 owner group 99 2025-06-30 23:59 iso.txt", "iso.txt", false, 99, 2025, 6, 30,
         23, 59, true},
        {"-rw-r--r-- 1 owner group 99 2025-06-30 23:59:58.123456789 +0200 full time", "full time",
         false, 99, 2025, 6, 30, 23, 59, true},
        // A user called like a month does not fool the date search.
        {"-rw-r--r-- 1 jan 100 Jan 15 2020 x", "x", false, 100, 2020, 1, 15, 0, 0, false},
        {"-rw-r--r--\t1\towner\tgroup\t5\tFeb\t2\t2022\ttabs", "tabs", false, 5, 2022, 2, 2, 0, 0,
         false},
    };
    for (const LineCase& c : cases)
        ExpectEntry(c, ListOptions());
}

TEST(FtpListingParser, KeepsTheTargetOfASymbolicLinkApart) {
    FtpListEntry e;
    // The name is split at the arrow, and blanks within either part are kept. The size comes from
    // the line's own column: the target has 10 characters, so 7 cannot have been measured from it.
    ASSERT_TRUE(FtpListingParser::ParseLine(
        "lrwxrwxrwx   1 root     root            7 Jan  1  2020 my bin -> usr/my bin",
        ListOptions(), e));
    EXPECT_EQ(e.Name, "my bin");
    EXPECT_TRUE(e.IsLink);
    EXPECT_FALSE(e.IsFolder);
    EXPECT_EQ(e.LinkTarget, "usr/my bin");
    EXPECT_EQ(e.Size, 7u);
}

struct YearCase {
    FtpCalendarDate Now;
    const char* Date; // "Mon dd"
    int Year;
};

// The newest year wins in which the date exists and lies at most one day after Now. For 18
// December 2026, Dec 19 is one day ahead and stays in 2026, while Dec 20 is two days ahead and
// falls back to 2025. For 1 March 2027, Feb 29 exists in none of 2027, 2026 and 2025, so the
// answer is 2024.
TEST(FtpListingParser, GuessesTheYearOfARecentDateAsTheLatestPastOne) {
    const YearCase cases[] = {
        {{2026, 12, 18}, "Dec 18", 2026},
        {{2026, 12, 18}, "Dec 19", 2026}, // a day ahead: the server's time zone
        {{2026, 12, 18}, "Dec 20", 2025},
        {{2026, 1, 5}, "Dec 31", 2025},
        {{2026, 1, 5}, "Jan  4", 2026},
        {{2026, 12, 31}, "Jan  1", 2027}, // the server already lives in the new year
        {{2026, 12, 31}, "Jan  2", 2026},
        {{2027, 3, 1}, "Feb 29", 2024}, // the last Feb 29 that has passed
        {{2028, 3, 1}, "Feb 29", 2028},
    };
    for (const YearCase& c : cases) {
        const std::string line = std::string("-rw-r--r-- 1 u g 1 ") + c.Date + " 10:00 name";
        SCOPED_TRACE(line);
        FtpListEntry e;
        ASSERT_TRUE(
            FtpListingParser::ParseLine(line, ListOptions(c.Now.Year, c.Now.Month, c.Now.Day), e));
        ASSERT_TRUE(e.Modified.Known);
        EXPECT_EQ(e.Modified.Year, c.Year);
        EXPECT_FALSE(e.Modified.IsUtc);
    }
}

TEST(FtpListingParser, ReadsMsDosAndIisListings) {
    // The month comes first. Two-digit years land in both centuries: 99 is 1999 and 26 is 2026.
    // With AM or PM, 12 counts as zero before PM adds 12, so 12:00AM is 0:00, 12:30PM stays 12:30
    // and 02:55PM is 14:55; without a mark, 23:59 is taken as it stands. Thousands separators drop
    // out of the size.
    const LineCase cases[] = {
        {"12-18-26  02:55PM       <DIR>          name", "name", true, kUnknown, 2026, 12, 18, 14,
         55, true},
        {"01-16-2002  11:04AM              1234 file name.txt", "file name.txt", false, 1234, 2002,
         1, 16, 11, 4, true},
        {"12-01-99  12:00AM   5368709120 midnight.bin", "midnight.bin", false, kFiveGiB, 1999, 12,
         1, 0, 0, true},
        {"06-15-20  12:30PM  <dir>  Program Files", "Program Files", true, kUnknown, 2020, 6, 15,
         12, 30, true},
        {"06-30-2025  23:59   1,234,567 separators.txt", "separators.txt", false, 1234567, 2025, 6,
         30, 23, 59, true},
        {"06-30-2025  11:59 PM  12 spaced mark.txt", "spaced mark.txt", false, 12, 2025, 6, 30, 23,
         59, true},
    };
    for (const LineCase& c : cases)
        ExpectEntry(c, ListOptions());
}

TEST(FtpListingParser, ReadsEplfFacts) {
    FtpListEntry file;
    // The m fact counts seconds since 1970 in UTC: 825718503 is 9556 whole days, which lead to 1
    // March 1996, plus 80103 seconds, which is 22:15:03.
    ASSERT_TRUE(FtpListingParser::ParseLine("+i8388621.48594,m825718503,r,s280,\tdjb.html",
                                            ListOptions(), file));
    EXPECT_EQ(file.Name, "djb.html");
    EXPECT_FALSE(file.IsFolder);
    EXPECT_EQ(file.Size, 280u);
    ASSERT_TRUE(file.Modified.Known);
    EXPECT_TRUE(file.Modified.IsUtc);
    EXPECT_EQ(file.Modified.Year, 1996);
    EXPECT_EQ(file.Modified.Month, 3);
    EXPECT_EQ(file.Modified.Day, 1);
    EXPECT_EQ(file.Modified.Hour, 22);
    EXPECT_EQ(file.Modified.Minute, 15);
    EXPECT_EQ(file.Modified.Second, 3);

    FtpListEntry folder;
    ASSERT_TRUE(
        FtpListingParser::ParseLine("+i8388621.50690,m824255907,/,\t514", ListOptions(), folder));
    EXPECT_EQ(folder.Name, "514");
    EXPECT_TRUE(folder.IsFolder);
    EXPECT_EQ(folder.Size, kUnknown);

    FtpListEntry big;
    ASSERT_TRUE(FtpListingParser::ParseLine("+r,s5368709120,\tbig", ListOptions(), big));
    EXPECT_EQ(big.Size, kFiveGiB);
    EXPECT_FALSE(big.Modified.Known);
}

TEST(FtpListingParser, ReadsMlsdFactsAndDropsTheFolderItself) {
    FtpListingOptions options = ListOptions();
    options.Syntax = FtpListingSyntax::Mlsd;
    // The facts end at the first blank, so later blanks and semicolons belong to the name. Fact
    // names and type values match in either case, and the fraction .123 is read over. A folder's
    // sizd fact is not taken as its size.
    const std::string listing =
        "type=cdir;modify=20260101000000; .\r\n"
        "type=pdir;modify=20260101000000; ..\r\n"
        "type=file;size=5368709120;modify=20260102030405;perm=r; big file.bin\r\n"
        "type=dir;sizd=4096;modify=20260102030405; sub\r\n"
        "Type=File;Size=1;Modify=20261231235959.123; case.txt\r\n"
        "type=OS.unix=slink:/etc/target;size=3; link\r\n"
        "type=file;size=2; semi;colon name\r\n";
    const FtpListing result = ParseFtpListing(listing, options);
    ASSERT_EQ(result.Status, FtpListingStatus::Ok);
    ASSERT_EQ(result.Entries.size(), 5u);
    const FtpListEntry& big = result.Entries[0];
    EXPECT_EQ(big.Name, "big file.bin");
    EXPECT_EQ(big.Size, kFiveGiB);
    EXPECT_FALSE(big.IsFolder);
    EXPECT_TRUE(big.Modified.IsUtc);
    EXPECT_EQ(big.Modified.Year, 2026);
    EXPECT_EQ(big.Modified.Hour, 3);
    EXPECT_EQ(big.Modified.Second, 5);
    EXPECT_EQ(result.Entries[1].Name, "sub");
    EXPECT_TRUE(result.Entries[1].IsFolder);
    EXPECT_EQ(result.Entries[1].Size, kUnknown);
    EXPECT_EQ(result.Entries[2].Name, "case.txt");
    EXPECT_EQ(result.Entries[2].Size, 1u);
    EXPECT_EQ(result.Entries[2].Modified.Month, 12);
    EXPECT_TRUE(result.Entries[3].IsLink);
    EXPECT_EQ(result.Entries[3].LinkTarget, "/etc/target");
    EXPECT_EQ(result.Entries[4].Name, "semi;colon name");
    // The cdir and pdir lines, which stand for the listed folder and its parent, count as skipped:
    // 7 lines give 5 entries.
    EXPECT_EQ(result.SkippedLines, 2u);
}

TEST(FtpListingParser, SkipsLinesThatNameNoEntry) {
    // Some rows are readable but give nothing to list, such as the total line and the dot folders.
    // Others break one part of a form: 13:55PM fails because a 12-hour clock ends at 12, and the
    // EPLF lines lack the type fact or the tab.
    const char* lines[] = {
        "total 123",
        "drwxr-xr-x   2 u g 4096 Jan  1  2020 .",
        "drwxr-xr-x   2 u g 4096 Jan  1  2020 ..",
        "-rw-r--r--   1 u g 1 Foo  1  2020 bad month",
        "-rw-r--r--   1 u g 1 Jan 32  2020 bad day",
        "-rw-r--r--   1 u g 1 Jan  1 25:00 bad clock",
        "-rw-r--r--   1 u g 1 Jan  1  2020 ",
        "-rw-r--r--   1 u g 1 Jan  1  2020",
        "-rw-r--r--   1 u g size Jan  1  2020 no size",
        "13-40-26  02:55PM  <DIR>  bad dos date",
        "12-18-26  13:55PM  <DIR>  bad dos clock",
        "+i1,m2\tneither file nor folder",
        "+r,s1 no tab",
        "Hello, this is not a listing line",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        FtpListEntry e;
        EXPECT_FALSE(FtpListingParser::ParseLine(line, ListOptions(), e));
    }
    // A name that could never be sent back in a command is dropped.
    FtpListEntry e;
    std::string withNul = "-rw-r--r-- 1 u g 1 Jan  1  2020 a";
    // Appended as a single character, because text built from a C string would end at the NUL and
    // the line would then look valid.
    withNul += '\0';
    withNul += 'b';
    EXPECT_FALSE(FtpListingParser::ParseLine(withNul, ListOptions(), e));
    EXPECT_FALSE(
        FtpListingParser::ParseLine("-rw-r--r-- 1 u g 1 Jan  1  2020 a\rb", ListOptions(), e));
}

TEST(FtpListingParser, ParsesAMixedListingInPiecesOfAnySize) {
    // Seven lines: the entries are a, b and c, the skipped ones are the total, the dot folder and
    // junk, and the blank line counts as neither.
    const std::string listing = "total 8\r\n"
                                "drwxr-xr-x   2 ftp ftp 4096 Jan  1  2020 .\r\n"
                                "-rw-r--r--   1 ftp ftp 5368709120 Jan  1  2020 a\r\n"
                                "\r\n"
                                "junk\n"
                                "12-18-26  02:55PM       <DIR>          b\n"
                                "+r,s3,\tc"; // no line end at the very end
    // Where the text is cut must not change the result. Piece size 1 parts each CR from its LF,
    // and the largest size delivers the listing in one call.
    for (size_t piece = 1; piece <= listing.size(); ++piece) {
        FtpListingParser parser(ListOptions());
        for (size_t at = 0; at < listing.size(); at += piece)
            ASSERT_TRUE(parser.Feed(std::string_view(listing).substr(at, piece)));
        // Without this call c would stay pending, as no line end follows it.
        ASSERT_TRUE(parser.Finish());
        ASSERT_EQ(parser.Entries().size(), 3u) << "piece " << piece;
        EXPECT_EQ(parser.Entries()[0].Size, kFiveGiB);
        EXPECT_EQ(parser.Entries()[1].Name, "b");
        EXPECT_EQ(parser.Entries()[2].Name, "c");
        EXPECT_EQ(parser.SkippedLines(), 3u);
    }
}

TEST(FtpListingParser, SkipsAMegabyteLineWithoutHoldingIt) {
    FtpListingParser parser(ListOptions());
    const std::string chunk(4096, 'x');
    ASSERT_TRUE(parser.Feed("-rw-r--r-- 1 u g 1 Jan  1  2020 "));
    // 256 chunks of 4096 bytes add 1 MiB to the one line. The buffer is measured after each chunk,
    // since it has to stay bounded while the line is still growing.
    for (int i = 0; i < 256; ++i) {
        ASSERT_TRUE(parser.Feed(chunk));
        ASSERT_LE(parser.BufferedBytes(), FtpListingLimits{}.MaxLineBytes);
    }
    ASSERT_TRUE(parser.Feed("\r\n-rw-r--r-- 1 u g 2 Jan  1  2020 after\r\n"));
    ASSERT_TRUE(parser.Finish());
    ASSERT_EQ(parser.Entries().size(), 1u);
    EXPECT_EQ(parser.Entries()[0].Name, "after");
    EXPECT_EQ(parser.SkippedLines(), 1u);

    // The same line delivered at once.
    const std::string whole = "-rw-r--r-- 1 u g 1 Jan  1  2020 " + std::string(1 << 20, 'y') +
                              "\n-rw-r--r-- 1 u g 2 Jan  1  2020 after\n";
    const FtpListing listing = ParseFtpListing(whole, ListOptions());
    ASSERT_EQ(listing.Status, FtpListingStatus::Ok);
    ASSERT_EQ(listing.Entries.size(), 1u);
    EXPECT_EQ(listing.Entries[0].Name, "after");
}

TEST(FtpListingParser, EndsAnEndlessListingAtTheByteCap) {
    FtpListingOptions options = ListOptions();
    // Raised out of reach so that the byte cap is what stops the listing.
    options.Limits.MaxEntries = 1u << 30;
    FtpListingParser parser(options);
    const std::string line = "-rw-r--r--   1 ftp ftp 1 Jan  1  2020 again\r\n";
    std::string block;
    for (int i = 0; i < 1000; ++i)
        block += line;
    uint64_t fed = 0;
    // Feed returns false once the cap is reached. The check inside keeps a parser without a cap
    // from looping here forever: fed grows by 45000 bytes a round.
    while (parser.Feed(block)) {
        fed += block.size();
        ASSERT_LE(fed, options.Limits.MaxTotalBytes) << "no limit was hit";
    }
    EXPECT_EQ(parser.Status(), FtpListingStatus::TooLarge);
    EXPECT_LE(parser.BytesSeen(), options.Limits.MaxTotalBytes);
    // The failure sticks: even one short line is refused now, and Finish does not turn it into
    // success.
    EXPECT_FALSE(parser.Feed(line));
    EXPECT_FALSE(parser.Finish());
    EXPECT_STRNE(FtpListingStatusText(parser.Status()), "");
}

TEST(FtpListingParser, EndsAListingWithTooManyEntries) {
    FtpListingOptions options = ListOptions();
    options.Limits.MaxEntries = 10;
    std::string listing;
    // Eleven lines against a limit of ten: the last one changes the status, and the ten entries
    // before it are kept.
    for (int i = 0; i < 11; ++i)
        listing += "-rw-r--r-- 1 u g 1 Jan  1  2020 f" + std::to_string(i) + "\n";
    const FtpListing result = ParseFtpListing(listing, options);
    EXPECT_EQ(result.Status, FtpListingStatus::TooManyEntries);
    EXPECT_EQ(result.Entries.size(), 10u);
}

TEST(FtpListingParser, SurvivesBinaryGarbage) {
    // A fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 random(1234);
    for (int round = 0; round < 200; ++round) {
        std::string bytes(random() % 4096, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        // Sprinkle pieces of real lines in so that the deeper paths run too.
        if (round % 2 == 0)
            bytes.insert(random() % (bytes.size() + 1), "\n-rw-r--r-- 1 u g 9 Jan  1 10:00 ");
        // The leading line feed starts a new line, and the random bytes behind the piece take the
        // place of a name. Rounds divisible by 6 get both pieces.
        if (round % 3 == 0)
            bytes.insert(random() % (bytes.size() + 1), "\n12-18-26  02:55PM  <DIR>  ");
        for (FtpListingSyntax syntax : {FtpListingSyntax::List, FtpListingSyntax::Mlsd}) {
            FtpListingOptions options = ListOptions();
            options.Syntax = syntax;
            const FtpListing result = ParseFtpListing(bytes, options);
            EXPECT_EQ(result.Status, FtpListingStatus::Ok);
            for (const FtpListEntry& e : result.Entries) {
                EXPECT_FALSE(e.Name.empty());
                EXPECT_EQ(e.Name.find('\n'), std::string::npos);
            }
        }
    }
}

TEST(FtpListingParser, ReadsTimeValuesOfMdtmReplies) {
    FtpListTime t;
    ASSERT_TRUE(ParseFtpTimeValue("20260228235958", t));
    EXPECT_EQ(t.Year, 2026);
    EXPECT_EQ(t.Month, 2);
    EXPECT_EQ(t.Day, 28);
    EXPECT_EQ(t.Second, 58);
    EXPECT_TRUE(t.IsUtc);
    EXPECT_FALSE(ParseFtpTimeValue("20260229000000", t)); // not a leap year
    EXPECT_FALSE(ParseFtpTimeValue("2026022823595", t));
    EXPECT_FALSE(ParseFtpTimeValue("20261301000000", t));
    // Hours end at 23, so 24 is not taken as midnight of the next day.
    EXPECT_FALSE(ParseFtpTimeValue("20260101240000", t));
    EXPECT_TRUE(ParseFtpTimeValue("20260101000000.5", t));
}

} // namespace
} // namespace torvik

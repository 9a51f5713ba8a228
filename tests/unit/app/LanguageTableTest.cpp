#include "app/LanguageTable.h"

#include "unit/app/LanguageTestFiles.h"
#include "unit/platform/ScratchFolder.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace torvik {
namespace {

using test::ScratchFolder;
using test::ValidStrings;
using test::WriteBytes;
using test::WriteLanguageFile;

constexpr int kCount = LanguageTable::kStringCount;

// Gives each test its own folder and an empty table, so no test sees the files or the loaded
// language of another.
class LanguageTableTest : public ::testing::Test {
  protected:
    std::string Path(const std::string& fileName) const { return folder_ / fileName; }

    // Discovers the folder and loads the file of the given language name.
    void DiscoverAndLoad(const std::string& name) {
        // The ASSERT macros need a function that returns void. A failure leaves this helper only;
        // the calling test goes on.
        ASSERT_TRUE(table_.Discover(folder_.Path()));
        const int index = table_.FindByName(name);
        ASSERT_GE(index, 0);
        ASSERT_TRUE(table_.Load(index));
    }

    ScratchFolder folder_;
    LanguageTable table_;
};

TEST_F(LanguageTableTest, LoadsAFileOf617StringsListedUnderItsName) {
    WriteLanguageFile(Path("english.lng"), "English", ValidStrings(kCount));

    ASSERT_TRUE(table_.Discover(folder_.Path()));
    EXPECT_EQ(table_.FileCount(), 1);
    EXPECT_EQ(table_.NameAt(0), "English");
    EXPECT_EQ(table_.FileNameAt(0), "english.lng");
    EXPECT_EQ(table_.PathAt(0), Path("english.lng"));
    // Discover lists files without loading one: the index stays -1, the count is 0 and lookups
    // give an empty text.
    EXPECT_EQ(table_.CurrentIndex(), -1);
    EXPECT_EQ(table_.StringCount(), 0);
    EXPECT_EQ(table_.Text(0), "");

    ASSERT_TRUE(table_.Load(0));
    EXPECT_EQ(table_.StringCount(), kCount);
    EXPECT_EQ(table_.CurrentIndex(), 0);
    EXPECT_EQ(table_.Text(0), "String 0");
    EXPECT_EQ(table_.Text(616), "String 616");
    // ValidStrings adds the declared conversion to a formatted string, because a file without it
    // would not load.
    EXPECT_EQ(table_.Text(178), "String 178 %d");
    // Numbers run from 0 to 616. One past the end and a negative number both give an empty text.
    EXPECT_EQ(table_.Text(617), "");
    EXPECT_EQ(table_.Text(-1), "");
    EXPECT_EQ(table_.LastLoadReport().Problem, LanguageLoadProblem::None);
}

// Combines the fixture with a count as parameter, so that one test body serves several wrong file
// sizes.
class WrongCountTest : public LanguageTableTest, public ::testing::WithParamInterface<int> {};

TEST_P(WrongCountTest, IsRefusedAndTheLoadedTableStays) {
    WriteLanguageFile(Path("a.lng"), "Good", ValidStrings(kCount, "Good "));
    WriteLanguageFile(Path("b.lng"), "Bad", ValidStrings(GetParam(), "Bad "));
    // The good file must be loaded first, so that the refusal has something to preserve. It has
    // index 0 because a.lng is listed before b.lng.
    DiscoverAndLoad("Good");

    EXPECT_FALSE(table_.Load(table_.FindByName("Bad")));
    EXPECT_EQ(table_.StringCount(), kCount);
    EXPECT_EQ(table_.CurrentIndex(), 0);
    EXPECT_EQ(table_.Text(5), "Good 5");
    const LanguageLoadReport report = table_.LastLoadReport();
    EXPECT_EQ(report.Problem, LanguageLoadProblem::WrongCount);
    // The report gives the count found in the refused file, while StringCount of the table still
    // gives that of the loaded one.
    EXPECT_EQ(report.StringCount, GetParam());
}

// One string too few, one too many, a single one, and a file with nothing but its name line.
INSTANTIATE_TEST_SUITE_P(Counts, WrongCountTest, ::testing::Values(616, 618, 1, 0));

TEST_F(LanguageTableTest, CommentAndEmptyLinesDoNotShiftTheNumbering) {
    // The name is the first line that is neither empty nor a comment, so it may stand below both.
    // A line with only a carriage return counts as empty.
    std::string text = ";comment before the name\n\r\n\nName\r\n";
    const std::vector<std::string> strings = ValidStrings(kCount);
    for (size_t n = 0; n < strings.size(); ++n) {
        // The periods 7 and 11 spread comments and empty lines unevenly; at 0, 77 and further
        // multiples both come before the same string. Line endings alternate as well, so neither
        // kind may leave a trace in the text.
        if (n % 7 == 0)
            text += "; a comment between strings\n";
        if (n % 11 == 0)
            text += "\n\r\n";
        text += strings[n] + (n % 2 ? "\r\n" : "\n");
    }
    // The last comment has no line feed, which must not turn it into a string.
    WriteBytes(Path("x.lng"), text + "; trailing comment");
    DiscoverAndLoad("Name");

    for (int n = 0; n < kCount; ++n)
        ASSERT_EQ(table_.Text(n), strings[static_cast<size_t>(n)]) << n;
}

TEST_F(LanguageTableTest, ALineOfOneBlankIsAString) {
    std::vector<std::string> strings = ValidStrings(kCount);
    // Only a line without any character is skipped. If the blank were dropped too, the file would
    // have 616 strings and be refused.
    strings[5] = " ";
    WriteLanguageFile(Path("x.lng"), "Name", strings);
    DiscoverAndLoad("Name");

    EXPECT_EQ(table_.Text(5), " ");
    EXPECT_EQ(table_.Text(6), "String 6");
}

TEST_F(LanguageTableTest, LinesStartingWithSemicolonAreNeverStrings) {
    std::vector<std::string> strings = ValidStrings(kCount);
    // Each of these would be the 618th string if it counted.
    for (const char* line : {";", ";String", "; %s", ";;"}) {
        std::vector<std::string> withComment = strings;
        // The line goes into the middle, not the end: counted as a string it would raise the total
        // to 618 and move "String 100" to 101.
        withComment.insert(withComment.begin() + 100, line);
        WriteLanguageFile(Path("x.lng"), "Name", withComment);
        // A fresh table for each line, so that an earlier success can't hide a refused load.
        LanguageTable table;
        ASSERT_TRUE(table.Discover(folder_.Path()));
        ASSERT_TRUE(table.Load(0)) << line;
        EXPECT_EQ(table.Text(100), "String 100") << line;
    }
    // A semicolon after a blank is ordinary text.
    strings[100] = " ;not a comment";
    WriteLanguageFile(Path("x.lng"), "Name", strings);
    DiscoverAndLoad("Name");
    EXPECT_EQ(table_.Text(100), " ;not a comment");
}

TEST_F(LanguageTableTest, FindByNameGivesTheFirstOfTwoFilesWithTheSameName) {
    // Written in another order than their names sort, which shows that the list follows the file
    // names and not the order of creation. The index of a file, and with it the winner among equal
    // names, depends on this.
    WriteLanguageFile(Path("b-second.lng"), "Same", ValidStrings(kCount, "Second "));
    WriteLanguageFile(Path("a-first.lng"), "Same", ValidStrings(kCount, "First "));
    WriteLanguageFile(Path("c-other.lng"), "Other", ValidStrings(kCount));
    ASSERT_TRUE(table_.Discover(folder_.Path()));

    ASSERT_EQ(table_.FileCount(), 3);
    EXPECT_EQ(table_.FileNameAt(0), "a-first.lng");
    EXPECT_EQ(table_.FileNameAt(1), "b-second.lng");
    EXPECT_EQ(table_.FindByName("Same"), 0);
    EXPECT_EQ(table_.FindByName("Other"), 2);
    EXPECT_EQ(table_.FindByName("same"), -1); // names compare case-sensitively
    EXPECT_EQ(table_.FindByName("Missing"), -1);
    ASSERT_TRUE(table_.Load(table_.FindByName("Same")));
    EXPECT_EQ(table_.Text(3), "First 3");
}

// The extension is matched without regard to case, and a folder is left out even when its name
// fits. Files without a name line are not listed, as there would be nothing to show for them.
TEST_F(LanguageTableTest, ListsOnlyLanguageFilesThatHaveANameLine) {
    WriteLanguageFile(Path("good.lng"), "Good", ValidStrings(kCount));
    WriteLanguageFile(Path("upper.LNG"), "Upper", ValidStrings(kCount));
    WriteBytes(Path("no-name.lng"), "; only comments\n\n;and empty lines\r\n\n");
    WriteBytes(Path("empty.lng"), "");
    WriteLanguageFile(Path("other.txt"), "Text file", ValidStrings(kCount));
    std::filesystem::create_directory(Path("folder.lng"));
    // The name line and its line feed add five bytes to kMaxFileBytes, so the file is just over
    // the limit.
    WriteBytes(Path("huge.lng"), "Huge\n" + std::string(LanguageTable::kMaxFileBytes, 'x'));

    ASSERT_TRUE(table_.Discover(folder_.Path()));
    ASSERT_EQ(table_.FileCount(), 2);
    EXPECT_EQ(table_.NameAt(0), "Good");
    EXPECT_EQ(table_.NameAt(1), "Upper");
    EXPECT_EQ(table_.NameAt(2), "");
}

TEST_F(LanguageTableTest, DiscoverFindsNothingInAMissingOrEmptyFolder) {
    // A missing folder and one without language files give the same answer, false, and leave the
    // list empty. Any index is then out of range for Load.
    EXPECT_FALSE(table_.Discover(folder_ / "missing"));
    EXPECT_FALSE(table_.Discover(folder_.Path()));
    EXPECT_EQ(table_.FileCount(), 0);
    EXPECT_FALSE(table_.Load(0));
    EXPECT_EQ(table_.LastLoadReport().Problem, LanguageLoadProblem::NoSuchFile);
}

TEST_F(LanguageTableTest, DiscoverAddsTheFilesOfAFurtherFolderOnce) {
    std::filesystem::create_directory(Path("one"));
    std::filesystem::create_directory(Path("two"));
    WriteLanguageFile(Path("one/x.lng"), "One", ValidStrings(kCount));
    WriteLanguageFile(Path("two/x.lng"), "Two", ValidStrings(kCount));

    // Each call adds to the list instead of replacing it. The two files share the name x.lng but
    // lie in different folders, so both are kept.
    ASSERT_TRUE(table_.Discover(Path("one")));
    ASSERT_TRUE(table_.Discover(Path("two")));
    // The same folder spelled with a slash at the end must not list its file a second time.
    ASSERT_TRUE(table_.Discover(Path("one") + "/"));
    ASSERT_EQ(table_.FileCount(), 2);
    EXPECT_EQ(table_.NameAt(0), "One");
    EXPECT_EQ(table_.NameAt(1), "Two");
}

TEST_F(LanguageTableTest, NeverChangesTheCurrentFolder) {
    WriteLanguageFile(Path("x.lng"), "Name", ValidStrings(kCount));
    // The working folder belongs to the whole process, so a change made while reading files would
    // alter relative paths everywhere else.
    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    DiscoverAndLoad("Name");
    char after[4096];
    ASSERT_NE(::getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);
}

TEST_F(LanguageTableTest, AFileThatVanishedAfterDiscoverIsRefused) {
    WriteLanguageFile(Path("a.lng"), "A", ValidStrings(kCount, "A "));
    WriteLanguageFile(Path("b.lng"), "B", ValidStrings(kCount, "B "));
    DiscoverAndLoad("A");
    // The list still holds the file at index 1. Load reads it from disk again, so it has to cope
    // with a file that has gone since Discover.
    std::filesystem::remove(Path("b.lng"));

    EXPECT_FALSE(table_.Load(1));
    EXPECT_EQ(table_.LastLoadReport().Problem, LanguageLoadProblem::CannotRead);
    EXPECT_EQ(table_.Text(1), "A 1");
    EXPECT_EQ(table_.CurrentIndex(), 0);
}

TEST_F(LanguageTableTest, AFileThatLostItsNameLineIsRefused) {
    WriteLanguageFile(Path("a.lng"), "A", ValidStrings(kCount, "A "));
    WriteLanguageFile(Path("b.lng"), "B", ValidStrings(kCount, "B "));
    DiscoverAndLoad("A");
    // Overwritten after Discover, because a file without a name line would not be listed and could
    // not be loaded by index. What Discover found earlier does not stand in for the check in Load.
    WriteBytes(Path("b.lng"), ";\n\n");

    EXPECT_FALSE(table_.Load(1));
    EXPECT_EQ(table_.LastLoadReport().Problem, LanguageLoadProblem::NoNameLine);
    EXPECT_EQ(table_.Text(1), "A 1");
}

// A text to place at one string number, and whether that number accepts it. The same text may be
// valid at one number and refused at another.
struct FormatCase {
    int Number;
    const char* Text;
    bool Valid;
};

void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.Number << (c.Valid ? " accepts " : " refuses ") << c.Text;
}

class FormatCheckTest : public LanguageTableTest,
                        public ::testing::WithParamInterface<FormatCase> {};

// A string the program fills in must keep exactly its conversions; a bad one refuses the file.
TEST_P(FormatCheckTest, RefusesAFileWhoseFormattedStringHasOtherConversions) {
    const FormatCase& c = GetParam();
    // The rule is checked directly first and then through a file, so that a failure shows whether
    // the rule or its use in Load is at fault.
    EXPECT_EQ(LanguageTable::IsFormatValid(c.Number, c.Text), c.Valid);

    WriteLanguageFile(Path("a.lng"), "Good", ValidStrings(kCount, "Good "));
    std::vector<std::string> strings = ValidStrings(kCount, "Test ");
    // Only this string differs from a valid file, so a refusal can have no other cause.
    // BadStringNumber must then point at it.
    strings[static_cast<size_t>(c.Number)] = c.Text;
    WriteLanguageFile(Path("b.lng"), "Test", strings);
    DiscoverAndLoad("Good");

    const bool loaded = table_.Load(table_.FindByName("Test"));
    EXPECT_EQ(loaded, c.Valid);
    if (loaded) {
        EXPECT_EQ(table_.Text(c.Number), c.Text);
        // The remaining checks are for a refused file and would fail after a successful load.
        return;
    }
    const LanguageLoadReport report = table_.LastLoadReport();
    EXPECT_EQ(report.Problem, LanguageLoadProblem::BadFormat);
    EXPECT_EQ(report.BadStringNumber, c.Number);
    // The expected text is built with the same helper, because a formatted string carries its
    // conversion behind the number and "Good 178" alone would not match.
    EXPECT_EQ(table_.Text(c.Number), ValidStrings(kCount, "Good ")[static_cast<size_t>(c.Number)]);
    EXPECT_EQ(table_.CurrentIndex(), 0);
}

// Flags, width and precision are free for a translator, as are the integer letters; the number,
// kinds and order of conversions are not. The limit for a width is 255, so "%255d" passes and
// "%999d" does not. String 144 has no declared conversions and accepts any text, since it is never
// passed through the formatter.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatCheckTest,
    ::testing::Values(
        // 178 takes one integer.
        FormatCase{178, "Waiting %d s", true}, FormatCase{178, "Waiting %5d s", true},
        FormatCase{178, "%-3i%% left", true}, FormatCase{178, "%u", true},
        FormatCase{178, "%x", true}, FormatCase{178, "100%% and %d", true},
        FormatCase{178, "Waiting %s s", false}, FormatCase{178, "Waiting %d %s", false},
        FormatCase{178, "Waiting %d %d", false}, FormatCase{178, "Waiting", false},
        FormatCase{178, "Waiting 100%", false}, FormatCase{178, "%*d", false},
        FormatCase{178, "%1$d", false}, FormatCase{178, "%ld", false},
        FormatCase{178, "%lld", false}, FormatCase{178, "%hd", false},
        FormatCase{178, "%d%n", false}, FormatCase{178, "%p", false}, FormatCase{178, "%c", false},
        FormatCase{178, "%m %d", false}, FormatCase{178, "%999d", false},
        FormatCase{178, "%.300d", false}, FormatCase{178, "%255d", true},
        // 592 takes two texts in this order.
        FormatCase{592, "%s (%s)", true}, FormatCase{592, "%-10.3s %s", true},
        FormatCase{592, "%s", false}, FormatCase{592, "%d %s", false},
        FormatCase{592, "%s %s %s", false},
        // 442 takes two integers.
        FormatCase{442, "below %d b/s for %d", true}, FormatCase{442, "below %s for %d", false},
        // Strings that are never formatted are shown as they stand.
        FormatCase{144, "50% done", true}, FormatCase{144, "%s %n %*d", true}));

TEST_F(LanguageTableTest, ReadsWindows1252AsUtf8) {
    std::vector<std::string> strings = ValidStrings(kCount);
    // The literals are split because a hex escape takes in every hex digit that follows: without
    // the break, the e after \xDF would become part of the escape.
    strings[0] = "Gr\xF6\xDF"
                 "e \x80 \x93quoted\x94 \x81";
    WriteLanguageFile(Path("x.lng"),
                      "Fran\xE7"
                      "ais",
                      strings);
    ASSERT_TRUE(table_.Discover(folder_.Path()));
    EXPECT_EQ(table_.NameAt(0), "Fran\xC3\xA7"
                                "ais");
    ASSERT_TRUE(table_.Load(0));
    // Bytes that Windows-1252 places elsewhere than Latin-1 need the mapping: 0x80 becomes the
    // euro sign and 0x93 and 0x94 the curly quotes. 0x81 has no character there and becomes the
    // replacement character U+FFFD.
    EXPECT_EQ(table_.Text(0), "Gr\xC3\xB6\xC3\x9F"
                              "e \xE2\x82\xAC \xE2\x80\x9Cquoted\xE2\x80\x9D "
                              "\xEF\xBF\xBD");
}

TEST(LanguageText, KeepsValidUtf8AndDropsItsByteOrderMark) {
    EXPECT_EQ(LanguageTable::ToUtf8("\xEF\xBB\xBF"
                                    "Gr\xC3\xB6\xC3\x9F"
                                    "e"),
              "Gr\xC3\xB6\xC3\x9F"
              "e");
    // A valid sequence of four bytes passes unchanged.
    EXPECT_EQ(LanguageTable::ToUtf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
    // Overlong forms, surrogates and truncated sequences are not UTF-8.
    EXPECT_EQ(LanguageTable::ToUtf8("\xC0\xAF"), "\xC3\x80\xC2\xAF");
    // The three bytes have the shape of UTF-8 but would encode a surrogate. Each is therefore read
    // as Windows-1252 on its own: ED gives C3 AD, A0 gives C2 A0 and 80 gives the three bytes of
    // the euro sign.
    EXPECT_EQ(LanguageTable::ToUtf8("\xED\xA0\x80"), "\xC3\xAD\xC2\xA0\xE2\x82\xAC");
    EXPECT_EQ(LanguageTable::ToUtf8("a\xC3"), "a\xC3\x83");
}

TEST(LanguageText, SplitsAtLineFeedsAndDropsOneCarriageReturnAndNulBytes) {
    using namespace std::string_literals;
    // The s suffix keeps the length of the literal; as a plain C string the text would end at the
    // NUL byte. "one" is followed by two carriage returns and loses only the one next to the line
    // feed. The last line counts although no line feed ends it.
    const LanguageText text = LanguageTable::ParseLanguageText("Name\r\none\r\r\ntw\0o\nlast"s);
    ASSERT_TRUE(text.HasName);
    EXPECT_EQ(text.Name, "Name");
    ASSERT_EQ(text.Strings.size(), 3u);
    EXPECT_EQ(text.Strings[0], "one\r");
    EXPECT_EQ(text.Strings[1], "two");
    EXPECT_EQ(text.Strings[2], "last");
}

TEST_F(LanguageTableTest, LookupsOnOtherThreadsStaySafeWhileLoadsRun) {
    WriteLanguageFile(Path("a.lng"), "A", ValidStrings(kCount, "A "));
    WriteLanguageFile(Path("b.lng"), "B", ValidStrings(kCount, "B "));
    // A language must be loaded before the readers start, as they count an empty text as bad.
    DiscoverAndLoad("A");

    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::atomic<long> lookups{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run; the rest is
        // shared by reference and outlives them through the join below.
        readers.emplace_back([&, t] {
            int n = t;
            while (!stop.load()) {
                // 617 is prime, so steps of 37 visit every number before one repeats.
                n = (n + 37) % kCount;
                const std::string text = table_.Text(n);
                const std::string tail = " " + std::to_string(n);
                // rfind with position 0 only tests the start of the text. The end is left open
                // because formatted strings have a conversion after the number.
                const bool fromA = text.rfind("A" + tail, 0) == 0;
                const bool fromB = text.rfind("B" + tail, 0) == 0;
                if (!fromA && !fromB)
                    bad.fetch_add(1);
                // A load may come between these calls and the one above, so they check only what
                // holds for both languages.
                if (table_.StringCount() != kCount || table_.TextWithoutAmpersands(n).empty())
                    bad.fetch_add(1);
                lookups.fetch_add(1);
            }
        });
    }
    // The loads begin once the readers run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits until lookups are under way, or the loads could be over before a reader has run. The
    // deadline keeps stuck readers from hanging the test; the count checked at the end then
    // reports them.
    while (lookups.load() < 100 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    bool allLoaded = true;
    for (int i = 0; i < 200; ++i)
        allLoaded = table_.Load(i % 2) && allLoaded;
    const long duringLoads = lookups.load();
    // The readers stop and are joined before the first check. Leaving the test with a thread still
    // joinable would end the whole process.
    stop.store(true);
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_TRUE(allLoaded);
    EXPECT_GE(duringLoads, 100);
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(table_.CurrentIndex(), 1);
    EXPECT_EQ(table_.Text(7), "B 7");
}

// A text with markers and the same text as it should read without them.
struct AmpersandCase {
    const char* Text;
    const char* Plain;
};

void PrintTo(const AmpersandCase& c, std::ostream* out) {
    *out << c.Text;
}

class AmpersandTest : public ::testing::TestWithParam<AmpersandCase> {};

TEST_P(AmpersandTest, TextWithoutAmpersandsDropsTheAcceleratorMarkers) {
    EXPECT_EQ(RemoveAmpersands(GetParam().Text), GetParam().Plain);
}

// A pair stands for one real ampersand and a single one is dropped. In "a&&&b" the first two give
// "&" and the third is a marker before b, so "a&b" remains. A marker with nothing behind it is
// dropped too.
INSTANTIATE_TEST_SUITE_P(Cases, AmpersandTest,
                         ::testing::Values(AmpersandCase{"&File", "File"},
                                           AmpersandCase{"E&xit", "Exit"},
                                           AmpersandCase{"Save && exit", "Save & exit"},
                                           AmpersandCase{"a&&&b", "a&b"},
                                           AmpersandCase{"trailing&", "trailing"},
                                           AmpersandCase{"none", "none"}, AmpersandCase{"&", ""}));

TEST_F(LanguageTableTest, TextWithoutAmpersandsReadsTheLoadedString) {
    std::vector<std::string> strings = ValidStrings(kCount);
    strings[12] = "E&xit";
    WriteLanguageFile(Path("x.lng"), "Name", strings);
    DiscoverAndLoad("Name");

    EXPECT_EQ(table_.Text(12), "E&xit");
    // The stored string keeps its marker for menus; the plain form is made on lookup.
    EXPECT_EQ(table_.TextWithoutAmpersands(12), "Exit");
    EXPECT_EQ(table_.TextWithoutAmpersands(617), "");
}

TEST_F(LanguageTableTest, NamedStringsFollowTheNumberedOnesAndFallBackToEnglish) {
    std::vector<std::string> strings = ValidStrings(kCount);
    // The section line comes after all 617 numbered strings. It and the lines below it do not
    // count towards the total, so the file still loads.
    strings.push_back("[Named]");
    strings.push_back("status.queued=In der Warteschlange");
    strings.push_back("status.retrying=Neuer Versuch in %d s");
    strings.push_back("status.bad=Kaputt %s %d");
    // A line without an equals sign has no key. It is passed over and does not make the load fail.
    strings.push_back("no equals sign here");
    WriteLanguageFile(Path("de.lng"), "Deutsch", strings);
    ASSERT_TRUE(table_.Discover(folder_.Path()));
    ASSERT_TRUE(table_.Load(0));
    EXPECT_EQ(table_.StringCount(), kCount);
    struct Case {
        const char* Key;
        const char* English;
        const char* Expected;
    };
    // Named takes the program's English text as both the fallback and the pattern for conversions.
    // "status.bad" has the kinds s and d in the file but only d in the program, so the English
    // text is returned; a missing key ends the same way.
    const Case cases[] = {
        {"status.queued", "Queued", "In der Warteschlange"},
        {"status.retrying", "Retrying in %d s", "Neuer Versuch in %d s"},
        // Conversions that differ from the program's text never reach a formatter.
        {"status.bad", "Broken %d", "Broken %d"},
        {"status.missing", "Complete", "Complete"},
    };
    for (const Case& c : cases) {
        // Adds the key to a failure message, since all cases share one line.
        SCOPED_TRACE(c.Key);
        EXPECT_EQ(table_.Named(c.Key, c.English), c.Expected);
    }
}

TEST_F(LanguageTableTest, AFileWithoutNamedStringsAnswersWithTheEnglishText) {
    WriteLanguageFile(Path("en.lng"), "English", ValidStrings(kCount));
    ASSERT_TRUE(table_.Discover(folder_.Path()));
    ASSERT_TRUE(table_.Load(0));
    // The section is optional: the file loads without it, and a lookup returns the text passed by
    // the caller.
    EXPECT_EQ(table_.Named("status.queued", "Queued"), "Queued");
}

} // namespace
} // namespace torvik

/*
 * Checks the three layers that turn a translated string into filled text: the table that declares
 * which conversions a numbered string takes, the scanner that reads the conversions of a text, and
 * the formatter that puts arguments in. Conversions are reduced to the kinds d, s and f, which is
 * what the table and the scanner have in common. The formatter is tested with formats that do not
 * fit their arguments, since it has to give a defined result for them too. The last test takes a
 * string from a file through Discover and Load into FormatText.
 */
#include "app/LanguageFormats.h"

#include "app/LanguageTable.h"
#include "unit/app/LanguageTestFiles.h"
#include "unit/platform/ScratchFolder.h"

#include <cstdint>
#include <gtest/gtest.h>

namespace torvik {
namespace {

TEST(LanguageFormats, TableIsSortedAndEveryEntryIsItsOwnValidFormat) {
    const auto table = FormattedStrings();
    ASSERT_FALSE(table.empty());
    for (size_t i = 0; i < table.size(); ++i) {
        const FormattedString& entry = table[i];
        EXPECT_GE(entry.Number, 0);
        EXPECT_LT(entry.Number, LanguageTable::kStringCount);
        if (i > 0) {
            // Strictly rising numbers also rule out two entries for one string.
            EXPECT_LT(table[i - 1].Number, entry.Number);
        }
        EXPECT_EQ(entry.Kinds.find_first_not_of("dsf"), std::string_view::npos) << entry.Number;
        // ASSERT rather than EXPECT, because the next line dereferences the optional and must not
        // run when it is empty.
        ASSERT_TRUE(DeclaredKinds(entry.Number));
        EXPECT_EQ(*DeclaredKinds(entry.Number), entry.Kinds);
    }
    EXPECT_EQ(*DeclaredKinds(289), "d");
    EXPECT_EQ(*DeclaredKinds(592), "ss");
    EXPECT_FALSE(DeclaredKinds(0));
    EXPECT_FALSE(DeclaredKinds(179)); // "Section" is an argument of a line, never a format
    EXPECT_FALSE(DeclaredKinds(-1));
}

// One scanner input with its expected result. Kinds is compared only when Ok is true, so the
// refused cases leave it empty.
struct ScanCase {
    const char* Text;
    bool Ok;
    const char* Kinds;
};

// gtest finds this overload by its name and uses it to show the parameter in messages; it has to
// stay in the namespace of ScanCase.
void PrintTo(const ScanCase& c, std::ostream* out) {
    *out << c.Text;
}

class ScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanTest, FindsTheKindsOfTheConversionsInOrder) {
    const ConversionScan scan = ScanConversions(GetParam().Text);
    EXPECT_EQ(scan.Ok, GetParam().Ok);
    if (scan.Ok) {
        EXPECT_EQ(scan.Kinds, GetParam().Kinds);
    }
}

// All floating-point letters give f and flags do not change the kind. "%%" yields no kind, so
// "%%%d" is a literal percent sign followed by one d. Positional arguments, a star and length
// modifiers are refused, as are a width of 256 and one with too many digits for an integer.
INSTANTIATE_TEST_SUITE_P(Cases, ScanTest,
                         ::testing::Values(ScanCase{"plain", true, ""}, ScanCase{"100%%", true, ""},
                                           ScanCase{"%d of %s", true, "ds"},
                                           ScanCase{"%.*g", false, ""},
                                           ScanCase{"%+08.3f %E %a", true, "fff"},
                                           ScanCase{"%'d", true, "d"}, ScanCase{"%", false, ""},
                                           ScanCase{"50%", false, ""}, ScanCase{"%%%d", true, "d"},
                                           ScanCase{"%2$s %1$s", false, ""},
                                           ScanCase{"%zu", false, ""}, ScanCase{"%n", false, ""},
                                           ScanCase{"%q", false, ""}, ScanCase{"%256s", false, ""},
                                           ScanCase{"%99999999999999999999d", false, ""}));

TEST(FormatString, FillsConversionsOfTheRightKind) {
    EXPECT_EQ(FormatString("Waiting %d seconds", {5}), "Waiting 5 seconds");
    // Width 5 pads 42 with three blanks on the left, the minus flag pads "ab" on the right, and
    // the precision rounds to two decimals.
    EXPECT_EQ(FormatString("[%5d|%-4s|%.2f]", {42, "ab", 1.5}), "[   42|ab  |1.50]");
    EXPECT_EQ(FormatString("%s (%s)", {std::string("1.3"), std::string_view("96")}), "1.3 (96)");
    EXPECT_EQ(FormatString("100%% of %d", {7}), "100% of 7");
    EXPECT_EQ(FormatString("%x %X %o", {255, 255, 8}), "ff FF 10");
    EXPECT_EQ(FormatString("%.3s", {"abcdef"}), "abc");
}

TEST(FormatString, KeepsThirtyTwoBitValuesAsPrintfReadsThem) {
    // An int of -1 wraps at 32 bits to 4294967295; widened to 64 bits first, it would print
    // 18446744073709551615. The other lines show that larger values are not cut to 32 bits.
    EXPECT_EQ(FormatString("%u", {-1}), "4294967295");
    EXPECT_EQ(FormatString("%d", {4294967295u}), "4294967295");
    EXPECT_EQ(FormatString("%d", {int64_t{-5000000000}}), "-5000000000");
    EXPECT_EQ(FormatString("%u", {uint64_t{18000000000000000000u}}), "18000000000000000000");
}

TEST(FormatString, NeverTrustsTheFormat) {
    // Wrong kinds give the argument's plain text, never a read of the wrong type.
    EXPECT_EQ(FormatString("Waiting %s s", {5}), "Waiting 5 s");
    EXPECT_EQ(FormatString("Name %d", {"file.zip"}), "Name file.zip");
    EXPECT_EQ(FormatString("%f", {3}), "3");
    // Missing arguments leave their conversion out; surplus arguments are dropped.
    EXPECT_EQ(FormatString("%d and %d", {1}), "1 and ");
    EXPECT_EQ(FormatString("only", {1, "x"}), "only");
    // Unsafe or unknown conversions are skipped and consume nothing.
    EXPECT_EQ(FormatString("a%nb %d", {9}), "ab 9");
    EXPECT_EQ(FormatString("%p|%s", {"x"}), "|x");
    // The star takes no argument as its width, so 4 is still free for the plain %d and 5 is left
    // over.
    EXPECT_EQ(FormatString("%*d|%d", {4, 5}), "|4");
    EXPECT_EQ(FormatString("%1$s", {"x"}), "");
    EXPECT_EQ(FormatString("%99999d", {1}), "");
    EXPECT_EQ(FormatString("%ld", {1}), "");
    EXPECT_EQ(FormatString("trailing %", {1}), "trailing ");
    EXPECT_EQ(FormatString("%lld|%hhd|%zu|%d", {1}), "|||1");
    // "% d" is an integer conversion with the blank flag, as in printf.
    EXPECT_EQ(FormatString("50% done", {}), "50one");
    EXPECT_EQ(FormatString("50%% done", {}), "50% done");
}

TEST(FormatString, BoundsTheLongestField) {
    const std::string wide = FormatString("%255.255f", {1e300});
    // 1e300 has 301 digits before the point; with the point and 255 decimals that makes 557
    // characters. The result must not be cut at some smaller buffer size.
    EXPECT_GT(wide.size(), 255u + 300u);
    EXPECT_EQ(FormatString("%255s", {"x"}).size(), 255u);
}

TEST(FormatText, FormatsTheLoadedString) {
    test::ScratchFolder folder;
    // The string at 178 must keep exactly one integer conversion, or Load refuses the whole file.
    std::vector<std::string> strings = test::ValidStrings(LanguageTable::kStringCount);
    strings[178] = "Pausing %d seconds";
    test::WriteLanguageFile(folder / "x.lng", "Name", strings);
    LanguageTable table;
    ASSERT_TRUE(table.Discover(folder.Path()));
    ASSERT_TRUE(table.Load(0));

    EXPECT_EQ(FormatText(table, 178, {5}), "Pausing 5 seconds");
    // 700 lies beyond the last string, so the table gives an empty text and the argument is
    // dropped.
    EXPECT_EQ(FormatText(table, 700, {5}), "");
}

} // namespace
} // namespace torvik

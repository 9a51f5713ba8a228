// The language files that ship with the program.

#include "app/LanguageFormats.h"
#include "app/LanguageTable.h"
#include "common/AtomicFile.h"
#include "common/Text.h"

#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>

namespace torvik {
namespace {

// The count each language must reach in SetUp. As the tests index english_ and german_ with
// numbers below this value, a shorter file has to fail there first.
constexpr int kCount = LanguageTable::kStringCount;

// The macro comes from the build and points at the source tree, so the tests read the files as
// they are checked in. The std::string wrapper is needed because the folder is appended with +.
const std::string kLanguageFolder = std::string(TORVIK_SOURCE_DIR) + "/language";

// Copies the strings out of the table, because the next load replaces them. An unknown name or a
// refused file gives an empty vector, which the size checks in SetUp turn into a failure. The
// table keeps the language loaded last.
std::vector<std::string> LoadAll(LanguageTable& table, const std::string& name) {
    std::vector<std::string> strings;
    const int index = table.FindByName(name);
    if (index < 0 || !table.Load(index))
        return strings;
    for (int n = 0; n < table.StringCount(); ++n)
        strings.push_back(table.Text(n));
    return strings;
}

class ShippedLanguages : public ::testing::Test {
  protected:
    // English is loaded before German, so each test body starts with German as the loaded language
    // of table_. A failed ASSERT here makes gtest skip the test body, which is why the bodies can
    // index both vectors without checking their sizes.
    void SetUp() override {
        ASSERT_TRUE(table_.Discover(kLanguageFolder));
        english_ = LoadAll(table_, "English");
        ASSERT_EQ(english_.size(), static_cast<size_t>(kCount)) << Report();
        german_ = LoadAll(table_, "Deutsch");
        ASSERT_EQ(german_.size(), static_cast<size_t>(kCount)) << Report();
    }

    // Describes the latest load attempt for a failed size check. The problem is an enum without a
    // printed form here, so it appears as its number.
    std::string Report() const {
        const LanguageLoadReport r = table_.LastLoadReport();
        return "problem " + std::to_string(static_cast<int>(r.Problem)) + ", strings " +
               std::to_string(r.StringCount) + ", bad string " + std::to_string(r.BadStringNumber);
    }

    LanguageTable table_;
    std::vector<std::string> english_;
    std::vector<std::string> german_;
};

// The lookup goes by the name line inside the file, not by the file name: "Deutsch" is found
// although its file is called German.lng.
TEST_F(ShippedLanguages, EnglishIsTheFirstFileSoThatItIsTheFallback) {
    EXPECT_EQ(table_.FindByName("English"), 0);
    EXPECT_EQ(table_.FileNameAt(0), "English.lng");
    EXPECT_GE(table_.FindByName("Deutsch"), 1);
}

TEST_F(ShippedLanguages, BothAreUtf8) {
    for (const char* file : {"English.lng", "German.lng"}) {
        const FileReadResult read = ReadWholeFile(kLanguageFolder + "/" + file);
        ASSERT_TRUE(read.Ok) << file;
        // ToUtf8 drops a byte order mark and converts text that is not valid UTF-8. An unchanged
        // result therefore shows both that the bytes are valid and that no mark stands in front.
        EXPECT_EQ(LanguageTable::ToUtf8(read.Data), read.Data) << file;
    }
}

TEST_F(ShippedLanguages, EveryFormattedStringHasItsConversions) {
    // Kinds is compared as a whole, so the order counts too: a translation that swaps a number and
    // a text gives "sd" instead of "ds" and fails.
    for (const FormattedString& entry : FormattedStrings()) {
        const auto n = static_cast<size_t>(entry.Number);
        EXPECT_EQ(ScanConversions(english_[n]).Kinds, entry.Kinds) << entry.Number;
        EXPECT_EQ(ScanConversions(german_[n]).Kinds, entry.Kinds) << entry.Number;
    }
}

TEST_F(ShippedLanguages, GermanKeepsTheConversionsAndMarkersOfEnglish) {
    for (size_t n = 0; n < english_.size(); ++n) {
        const ConversionScan en = ScanConversions(english_[n]);
        const ConversionScan de = ScanConversions(german_[n]);
        // Covers the strings outside the format table as well. Plain text with a percent sign may
        // fail the scan, which is accepted as long as both languages give the same result.
        EXPECT_EQ(en.Ok, de.Ok) << n;
        EXPECT_EQ(en.Kinds, de.Kinds) << n;
        // Counts raw ampersands, so an escaped pair "&&" counts as two and breaks the limit of one
        // below.
        const auto markers = [](const std::string& s) {
            return std::count(s.begin(), s.end(), '&');
        };
        EXPECT_EQ(markers(english_[n]) > 0, markers(german_[n]) > 0)
            << n << ": " << english_[n] << " / " << german_[n];
        EXPECT_LE(markers(english_[n]), 1) << n;
        EXPECT_LE(markers(german_[n]), 1) << n;
        EXPECT_NE(english_[n], "") << n;
        EXPECT_NE(german_[n], "") << n;
    }
}

// "String 123", "TODO", "Text 5": a word of that kind and a number at most.
bool IsPlaceholder(const std::string& text) {
    // The words must be lower case, since the start of the text is lowered before the comparison.
    // "String 123" matches "string" and leaves " 123", only blanks and digits, so it is a
    // placeholder. "Stringent" leaves "ent" and is not. A bare "Text" leaves nothing and counts as
    // one.
    for (const char* word : {"string", "text", "todo", "zeichenkette", "fixme"}) {
        const size_t length = std::char_traits<char>::length(word);
        if (text.size() < length || ToLowerAscii(text.substr(0, length)) != word)
            continue;
        const std::string rest = text.substr(length);
        if (rest.find_first_not_of(" 0123456789") == std::string::npos)
            return true;
    }
    return false;
}

TEST_F(ShippedLanguages, NoStringIsAPlaceholder) {
    // These two checks test the helper itself. Without them the loop would also pass if
    // IsPlaceholder returned false for everything.
    EXPECT_TRUE(IsPlaceholder("String 123"));
    EXPECT_FALSE(IsPlaceholder("Stringent"));
    for (size_t n = 0; n < english_.size(); ++n) {
        EXPECT_FALSE(IsPlaceholder(english_[n])) << n;
        EXPECT_FALSE(IsPlaceholder(german_[n])) << n;
    }
}

TEST_F(ShippedLanguages, NoMenuAcceleratorIsUsedTwiceInAMenu) {
    // The menus of the main window, as the program builds them.
    const std::vector<std::vector<int>> menus = {
        {13, 14, 15, 16, 17, 18, 64, 40, 75},          // menu bar with the views' menus
        {2, 12},                                       // File
        {3, 4, 5},                                     // Edit
        {19, 20, 21, 25, 26},                          // View
        {9, 27, 22, 23},                               // Options
        {6, 7, 8, 10, 28, 29},                         // Traffic usage
        {30, 31, 32, 33, 34, 35, 11},                  // Help
        {44, 45, 46, 47, 59, 60, 61, 62, 65},          // downloads list
        {48, 66, 67, 68, 49},                          // scheduler
        {63, 69, 51, 52, 70, 71, 72},                  // site explorer
        {53, 73, 74, 54},                              // sites
        {76, 77, 78, 79, 80, 81, 82, 83},              // groups tree
        {36, 37, 38, 44, 79, 80, 6, 7, 8, 10, 11, 12}, // notification area
    };
    // The keys are collected afresh for each menu and language, because the same letter may serve
    // in different menus. A new menu entry in the program needs its string number in the list
    // above to be covered.
    for (const std::vector<std::string>* language : {&english_, &german_}) {
        for (const std::vector<int>& menu : menus) {
            std::vector<char> keys;
            for (const int n : menu) {
                const std::string& text = (*language)[static_cast<size_t>(n)];
                const size_t at = text.find('&');
                // A string without a marker has no accelerator, and a marker at the very end has
                // no letter to read.
                if (at == std::string::npos || at + 1 >= text.size())
                    continue;
                // Lowering makes "&File" and "&find" clash on 'f'. The cast to unsigned char is
                // required, because bytes of UTF-8 letters can be negative as char and tolower is
                // undefined for such values.
                const char key =
                    static_cast<char>(std::tolower(static_cast<unsigned char>(text[at + 1])));
                // Counted before the key is added, so the first use passes and the message names
                // the later string that repeats it.
                EXPECT_EQ(std::count(keys.begin(), keys.end(), key), 0) << n << ": " << text;
                keys.push_back(key);
            }
        }
    }
}

struct KnownText {
    int Number;
    const char* English;
};

// A few fixed points: a shifted block would move them.
TEST_F(ShippedLanguages, KnownStringsStandAtTheirNumbers) {
    // The total alone can't show a shift. If one string were added before 106 and another removed
    // after 121, the file would still have the right count, but "Other" would stand at 107 and
    // fail here.
    const KnownText known[] = {
        {6, "&Light"},
        {7, "&Medium"},
        {8, "&Heavy"},
        {12, "E&xit"},
        {39, "Downloads"},
        {40, "Scheduler"},
        {95, "Cancel"},
        {106, "Other"},
        {117, "Lowest"},
        {121, "Highest"},
        {123, "Incorrect input"},
        {136, "Error"},
        {142, "Name"},
        {148, "Comment"},
        {151, "Time"},
        {153, "Information"},
        {159, "OK"},
        {174, "Unknown error"},
        {179, "Section"},
        {285, "b"},
        {286, "Kb"},
        {287, "Mb"},
        {288, "s"},
        {342, "Ask"},
        {343, "Rewrite"},
        {347, "Adjust"},
        {372, "Keep the file"},
        {426, "Once"},
        {427, "Sunday"},
        {433, "Saturday"},
        {444, "Never"},
        {509, "minutes"},
        {512, "days"},
        {574, "Yes"},
        {575, "No"},
        {612, "About Torvik"},
    };
    for (const KnownText& k : known)
        EXPECT_EQ(english_[static_cast<size_t>(k.Number)], k.English) << k.Number;
}

TEST_F(ShippedLanguages, FormattedStringsReadWellWhenFilled) {
    // SetUp leaves German loaded, and FormatText reads whatever the table holds, so English must
    // be loaded again before these checks.
    ASSERT_TRUE(table_.Load(table_.FindByName("English")));
    EXPECT_EQ(FormatText(table_, 178, {5}), "Waiting 5 seconds before the next attempt");
    EXPECT_EQ(FormatText(table_, 289, {10}),
              "Please enter a number greater than 0 and not less than 10.");
    EXPECT_EQ(FormatText(table_, 592, {"1.3", "96"}), "Torvik 1.3 (build 96) is available.");
    EXPECT_EQ(table_.TextWithoutAmpersands(44), "Create new download");
    ASSERT_TRUE(table_.Load(table_.FindByName("Deutsch")));
    EXPECT_EQ(FormatText(table_, 178, {5}), "Warte 5 Sekunden bis zum nächsten Versuch");
    EXPECT_EQ(table_.TextWithoutAmpersands(12), "Beenden");
}

} // namespace
} // namespace torvik

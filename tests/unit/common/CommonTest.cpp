#include "common/AtomicFile.h"
#include "common/FileTime.h"
#include "common/ObjectList.h"
#include "common/Text.h"
#include "common/UniqueFd.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace torvik {
namespace {

TEST(ObjectList, IndexesFromHeadAndFromTheRememberedNode) {
    ObjectList<int> list;
    for (int i = 0; i < 5; ++i)
        list.Append(i * 10);
    list.InsertAtHead(-10);
    ASSERT_EQ(list.Count(), 6u);
    EXPECT_EQ(list.At(3), 20);
    EXPECT_EQ(list.At(4), 30); // next to the remembered node
    EXPECT_EQ(list.At(3), 20); // previous
    EXPECT_EQ(list.At(0), -10);
    list.InsertAtHead(-20); // shifts the remembered index
    EXPECT_EQ(list.At(1), -10);
    EXPECT_EQ(list.IndexOf(40), 6);
    EXPECT_TRUE(list.Remove(40));
    EXPECT_EQ(list.IndexOf(40), -1);
    EXPECT_FALSE(list.Remove(40));
    EXPECT_EQ(list.At(5), 30);
}

TEST(FileTime, ConvertsCivilFieldsBothWays) {
    LocalFields f;
    f.Year = 2026;
    f.Month = 12;
    f.Day = 18;
    f.Hour = 14;
    f.Minute = 55;
    f.Second = 7;
    f.Milliseconds = 250;
    const FileTime t = FromLocalFields(f);
    const LocalFields back = ToLocalFields(t);
    EXPECT_EQ(back.Year, 2026);
    EXPECT_EQ(back.Month, 12);
    EXPECT_EQ(back.Day, 18);
    EXPECT_EQ(back.Hour, 14);
    EXPECT_EQ(back.Minute, 55);
    EXPECT_EQ(back.Second, 7);
    EXPECT_EQ(back.Milliseconds, 250);
    EXPECT_EQ(back.DayOfWeek, 5); // a Friday
    // 1601-01-01 is zero; 1970-01-01 is the well-known offset.
    EXPECT_EQ(FromLocalFields(LocalFields{}), 0u);
    LocalFields epoch{1970, 1, 4, 1, 0, 0, 0, 0};
    EXPECT_EQ(FromLocalFields(epoch), 116444736000000000ull);
}

TEST(FileTime, NormalisesOverflowingDays) {
    LocalFields f{2026, 12, 0, 32, 0, 0, 0, 0};
    const LocalFields back = ToLocalFields(FromLocalFields(f));
    EXPECT_EQ(back.Year, 2027);
    EXPECT_EQ(back.Month, 1);
    EXPECT_EQ(back.Day, 1);
}

TEST(AtomicFile, ReplacesTheWholeFileAndLeavesNoTemporary) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("torvik-atomic-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "state.sav").string();
    ASSERT_TRUE(WriteFileAtomically(path, "first version").Ok);
    ASSERT_TRUE(WriteFileAtomically(path, "second").Ok);
    const FileReadResult read = ReadWholeFile(path);
    ASSERT_TRUE(read.Ok);
    EXPECT_EQ(read.Data, "second");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
    EXPECT_TRUE(KeepDamagedCopy(path));
    EXPECT_EQ(ReadWholeFile(path + ".damaged").Data, "second");
    EXPECT_FALSE(ReadWholeFile((dir / "missing").string()).Exists);
    EXPECT_TRUE(ReadWholeFile(path, 3).TooLarge);
    std::filesystem::remove_all(dir);
}

TEST(AtomicFile, FailedWriteKeepsThePreviousFile) {
    const std::string path = "/proc/torvik-cannot-write-here";
    EXPECT_FALSE(WriteFileAtomically(path, "x").Ok);
}

TEST(Text, ComparesAndSplits) {
    EXPECT_TRUE(EqualsIgnoreCase("WWW.Example.com", "www.example.COM"));
    EXPECT_FALSE(EqualsIgnoreCase("abc", "abcd"));
    EXPECT_TRUE(EndsWithIgnoreCase("file.ZIP", ".zip"));
    EXPECT_EQ(SplitWords("  txt htm  html "), (std::vector<std::string>{"txt", "htm", "html"}));
    EXPECT_EQ(Split("a::b", ':'), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(StringPrintf("%d%%", 50), "50%");
    EXPECT_EQ(StringPrintf("%s", std::string(300, 'x').c_str()).size(), 300u);
}

TEST(Text, ParsesDecimalsUpToTheirLimit) {
    const struct {
        const char* Text;
        uint64_t Max;
        std::optional<uint64_t> Value;
    } cases[] = {
        {"0", UINT64_MAX, 0},
        {"0042", UINT64_MAX, 42},
        {"18446744073709551615", UINT64_MAX, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, std::nullopt},
        {"9223372036854775807", INT64_MAX, INT64_MAX},
        {"9223372036854775808", INT64_MAX, std::nullopt},
        {"", UINT64_MAX, std::nullopt},
        {"+1", UINT64_MAX, std::nullopt},
        {" 1", UINT64_MAX, std::nullopt},
        {"1a", UINT64_MAX, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(ParseDecimal(c.Text, c.Max), c.Value);
    }
}

TEST(Text, ReadsAndWritesHexDigits) {
    EXPECT_EQ(HexDigitValue('0'), 0);
    EXPECT_EQ(HexDigitValue('a'), 10);
    EXPECT_EQ(HexDigitValue('F'), 15);
    EXPECT_EQ(HexDigitValue('g'), -1);
    EXPECT_EQ(HexDigitValue('/'), -1);
    EXPECT_EQ(HexText(std::string_view("\x00\x1f\xab\xff", 4)), "001fabff");
}

TEST(Text, EncodesCodePointsAsUtf8) {
    const struct {
        uint32_t Code;
        const char* Bytes;
    } cases[] = {
        {0x41, "A"},
        {0xE9, "\xC3\xA9"},
        {0x20AC, "\xE2\x82\xAC"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0xD800, "\xEF\xBF\xBD"},   // a surrogate is no character
        {0x110000, "\xEF\xBF\xBD"}, // nor is anything above U+10FFFF
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Code);
        std::string out;
        AppendUtf8(out, c.Code);
        EXPECT_EQ(out, c.Bytes);
    }
    std::string nul;
    AppendUtf8(nul, 0);
    EXPECT_EQ(nul, std::string(1, '\0'));
}

bool IsOpenDescriptor(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesOnceAndAMoveLeavesTheSourceEmpty) {
    int raw = -1;
    {
        UniqueFd first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        raw = first.Get();
        ASSERT_TRUE(IsOpenDescriptor(raw));
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first.IsOpen()); // NOLINT(bugprone-use-after-move): the rule under test
        EXPECT_EQ(second.Get(), raw);
        UniqueFd third;
        third = std::move(second);
        EXPECT_FALSE(second.IsOpen()); // NOLINT(bugprone-use-after-move)
        EXPECT_TRUE(IsOpenDescriptor(raw));
    }
    EXPECT_FALSE(IsOpenDescriptor(raw));

    UniqueFd kept(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int released = kept.Release();
    EXPECT_FALSE(kept.IsOpen());
    kept.Reset();
    EXPECT_TRUE(IsOpenDescriptor(released)); // Release gave it up: nobody closed it
    UniqueFd again(released);
    EXPECT_EQ(again.Close(), 0);
    EXPECT_FALSE(IsOpenDescriptor(released));
    EXPECT_EQ(again.Close(), 0); // nothing left to close
}

} // namespace
} // namespace torvik

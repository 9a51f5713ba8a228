#include "cli/ProgressLine.h"

#include "app/LanguageTable.h"

#include <gtest/gtest.h>

namespace torvik {
namespace {

class ProgressLineTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        language_ = new LanguageTable;
        ASSERT_TRUE(language_->Discover(std::string(TORVIK_SOURCE_DIR) + "/language"));
        ASSERT_TRUE(language_->Load(language_->FindByName("English")));
    }
    static void TearDownTestSuite() {
        delete language_;
        language_ = nullptr;
    }
    static LanguageTable* language_;
};

LanguageTable* ProgressLineTest::language_ = nullptr;

TEST_F(ProgressLineTest, ShowsPercentSizeSpeedTimeLeftAndSections) {
    ProgressFigures figures;
    figures.Size = 3072000;
    figures.Done = 1536000;
    figures.Speed = 20480;
    figures.Active = 3;
    figures.Total = 4;
    EXPECT_EQ(ProgressLineText(*language_, figures),
              "50% [1500Kb]  Size 3000 Kb  Speed 20 Kb/s  Time left 00:01:15  Sections 3/4");
}

TEST_F(ProgressLineTest, LeavesTheTimeOutWithoutSpeedOrSize) {
    ProgressFigures stalled;
    stalled.Size = 10000000;
    stalled.Done = 0;
    stalled.Total = 2;
    EXPECT_EQ(ProgressLineText(*language_, stalled),
              "0% [0b]  Size 9766 Kb  Speed 0 b/s  Sections 0/2");

    ProgressFigures unknown;
    unknown.Size = -1;
    unknown.Done = 123456;
    unknown.Speed = 1000;
    unknown.Active = 1;
    unknown.Total = 1;
    EXPECT_EQ(ProgressLineText(*language_, unknown), "121Kb  Size ?  Speed 1000 b/s  Sections 1/1");
}

TEST(FitToColumnsTest, CutsWholeCharacters) {
    EXPECT_EQ(FitToColumns("abcdef", 4), "abcd");
    EXPECT_EQ(FitToColumns("abc", 10), "abc");
    // "ü" is two bytes but one column.
    EXPECT_EQ(FitToColumns("\xc3\xbc\xc3\xbc\xc3\xbc", 2), "\xc3\xbc\xc3\xbc");
}

} // namespace
} // namespace torvik

#include "app/ContextHelp.h"

#include "app/LanguageTable.h"
#include "unit/app/LanguageTestFiles.h"
#include "unit/platform/ScratchFolder.h"

#include <gtest/gtest.h>
#include <map>

namespace torvik {
namespace {

class ContextHelpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::WriteLanguageFile(folder_ / "a.lng", "A",
                                test::ValidStrings(LanguageTable::kStringCount, "A "));
        test::WriteLanguageFile(folder_ / "b.lng", "B",
                                test::ValidStrings(LanguageTable::kStringCount, "B "));
        ASSERT_TRUE(language_.Discover(folder_.Path()));
        ASSERT_TRUE(language_.Load(0));
    }

    // Visible controls by id; a control missing here is hidden.
    ContextHelp::ControlGeometry Geometry() const {
        return [this](int id) -> std::optional<ScreenRect> {
            const auto it = controls_.find(id);
            if (it == controls_.end())
                return std::nullopt;
            return it->second;
        };
    }

    test::ScratchFolder folder_;
    LanguageTable language_;
    std::map<int, ScreenRect> controls_;
};

constexpr HelpTopic kTable[] = {{1021, 242}, {1007, 242}, {1022, 243}, {1006, 244}};

TEST_F(ContextHelpTest, FindsTheFirstVisibleControlUnderThePoint) {
    controls_[1021] = {10, 10, 60, 30};
    controls_[1007] = {10, 10, 200, 30}; // overlaps its label; the label comes first
    controls_[1006] = {0, 40, 200, 60};

    ContextHelp help;
    ASSERT_TRUE(help.Request(language_, kTable, 20, 20, Geometry()));
    EXPECT_EQ(help.ControlId(), 1021);
    EXPECT_EQ(help.Text(), "A 242");
    EXPECT_EQ(help.X(), 20);
    EXPECT_EQ(help.Y(), 20);

    ASSERT_TRUE(help.Request(language_, kTable, 100, 29, Geometry()));
    EXPECT_EQ(help.ControlId(), 1007);
    ASSERT_TRUE(help.Request(language_, kTable, 0, 40, Geometry()));
    EXPECT_EQ(help.Text(), "A 244");
}

TEST_F(ContextHelpTest, HiddenControlsAndPointsOutsideGiveNoHelp) {
    controls_[1006] = {0, 40, 200, 60};
    ContextHelp help;
    // 1022 is hidden; the right and bottom edges lie outside a rectangle.
    EXPECT_FALSE(help.Request(language_, kTable, 200, 50, Geometry()));
    EXPECT_FALSE(help.Request(language_, kTable, 50, 60, Geometry()));
    EXPECT_FALSE(help.HasTopic());
    EXPECT_EQ(help.Text(), "");
}

TEST_F(ContextHelpTest, TextsComeFromTheStringsLoadedAtTheRequest) {
    controls_[1022] = {0, 0, 10, 10};
    ContextHelp help;
    ASSERT_TRUE(help.Request(language_, kTable, 5, 5, Geometry()));
    EXPECT_EQ(help.Text(), "A 243");
    ASSERT_TRUE(language_.Load(1));
    ASSERT_TRUE(help.Request(language_, kTable, 5, 5, Geometry()));
    EXPECT_EQ(help.Text(), "B 243");

    const std::vector<HelpText> texts = ContextHelp::Resolve(language_, kTable);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[3].ControlId, 1006);
    EXPECT_EQ(texts[3].Text, "B 244");
}

} // namespace
} // namespace torvik

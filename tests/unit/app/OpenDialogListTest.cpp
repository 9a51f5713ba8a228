/*
 * Tests the list of open dialogs, which pairs the address of a dialog with the callback that
 * closes it. CloseAll calls from the newest entry to the oldest, and a callback may take entries
 * off the list during that walk.
 */
#include "app/OpenDialogList.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace torvik {
namespace {

TEST(OpenDialogList, ClosesTheInnermostDialogFirst) {
    OpenDialogList dialogs;
    std::vector<std::string> closed;
    int outer = 0, middle = 0, inner = 0;
    dialogs.Add(&outer, [&] { closed.push_back("outer"); });
    dialogs.Add(&middle, [&] { closed.push_back("middle"); });
    dialogs.Add(&inner, [&] { closed.push_back("inner"); });
    dialogs.CloseAll();
    EXPECT_EQ(closed, (std::vector<std::string>{"inner", "middle", "outer"}));
}

TEST(OpenDialogList, DialogsGoneBeforeTheirTurnAreSkipped) {
    OpenDialogList dialogs;
    std::vector<std::string> closed;
    int sheet = 0, page = 0, question = 0;
    dialogs.Add(&sheet, [&] {
        closed.push_back("sheet");
        EXPECT_TRUE(dialogs.Remove(&sheet));
    });
    dialogs.Add(&page, [&] { closed.push_back("page"); });
    // Closing the question also closes the page it belongs to; both leave the list at once.
    dialogs.Add(&question, [&] {
        closed.push_back("question");
        EXPECT_TRUE(dialogs.Remove(&question));
        // The page goes before its turn comes, so its callback must not run and "page" is absent
        // from the expected order.
        EXPECT_TRUE(dialogs.Remove(&page));
    });
    dialogs.CloseAll();
    EXPECT_EQ(closed, (std::vector<std::string>{"question", "sheet"}));
    EXPECT_EQ(dialogs.Count(), 0u);
}

// The second Add of &a replaces its entry and puts it last: the count stays 2 and a closes before
// b, giving {1, 2}. These callbacks remove nothing, so a is still listed after CloseAll.
TEST(OpenDialogList, ShownAgainMovesToTheEnd) {
    OpenDialogList dialogs;
    std::vector<int> closed;
    int a = 1, b = 2;
    dialogs.Add(&a, [&] { closed.push_back(a); });
    dialogs.Add(&b, [&] { closed.push_back(b); });
    dialogs.Add(&a, [&] { closed.push_back(a); });
    EXPECT_EQ(dialogs.Count(), 2u);
    dialogs.CloseAll();
    EXPECT_EQ(closed, (std::vector<int>{1, 2}));
    EXPECT_TRUE(dialogs.Contains(&a));
    EXPECT_TRUE(dialogs.Remove(&a));
    EXPECT_FALSE(dialogs.Remove(&a));
    EXPECT_FALSE(dialogs.Contains(&a));
}

} // namespace
} // namespace torvik

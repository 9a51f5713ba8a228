#include "common/Check.h"

#include <gtest/gtest.h>

namespace torvik {
namespace {

// Active in every build (this one too): a broken rule ends the program with its text.
TEST(CheckDeathTest, ABrokenRuleEndsTheProgramWithItsTextAndPlace) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int sections = 2;
    EXPECT_DEATH(TORVIK_CHECK(sections == 0, "sections are cleared while a section thread runs"),
                 "CheckTest.cpp:[0-9]+: check failed: sections are cleared while a section "
                 "thread runs \\(sections == 0\\)");
}

TEST(Check, AKeptRuleGoesOnWithoutASideEffect) {
    int evaluated = 0;
    TORVIK_CHECK(++evaluated == 1, "evaluated once");
    EXPECT_EQ(evaluated, 1);
}

} // namespace
} // namespace torvik

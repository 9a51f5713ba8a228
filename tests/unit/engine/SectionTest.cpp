#include "engine/Section.h"

#include <gtest/gtest.h>

namespace torvik {
namespace {

SectionRecord Range(int64_t start, int64_t position, int64_t end,
                    SectionState state = SectionState::Stopped) {
    SectionRecord r;
    r.Start = start;
    r.Position = position;
    r.End = end;
    r.State = state;
    return r;
}

TEST(Section, ASplitCutsAtItsPointOrAtWhatTheSectionHasReadPastIt) {
    struct Case {
        const char* Name;
        int64_t Claimed; // bytes read past the position when the cut comes
        int64_t SplitPoint;
        int64_t OldEnd; // returned: kUnknownSize when nothing was left to split off
        int64_t NewEnd;
    };
    const Case cases[] = {
        {"ahead of the claim", 100, 600, 1000, 600},
        {"behind the claim", 700, 600, 1000, 700},
        {"everything read", 1000, 600, kUnknownSize, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Section section(Range(0, 0, 1000));
        ASSERT_EQ(section.ClaimRead(0, static_cast<size_t>(c.Claimed)),
                  static_cast<size_t>(c.Claimed));
        EXPECT_EQ(section.CutAt(c.SplitPoint), c.OldEnd);
        EXPECT_EQ(section.End(), c.NewEnd);
    }
}

TEST(Section, AReadIsClippedAtTheEndASplitMoved) {
    Section section(Range(0, 0, 1000));
    ASSERT_EQ(section.CutAt(400), 1000);
    EXPECT_EQ(section.ClaimRead(300, 500), 100u);
    EXPECT_EQ(section.Claim(), 400);
    EXPECT_EQ(section.ClaimRead(400, 500), 0u);
}

TEST(Section, AShrunkFileEndsTheSectionsBeyondItAndFinishesThoseThatReachedIt) {
    Section reached(Range(500, 900, 1000));
    EXPECT_TRUE(reached.ShrinkTo(800));
    EXPECT_EQ(reached.Snapshot(), Range(500, 800, 800, SectionState::Done));

    Section beyond(Range(900, 950, 1000));
    EXPECT_TRUE(beyond.ShrinkTo(800));
    EXPECT_EQ(beyond.Snapshot(), Range(800, 800, 800, SectionState::Done));

    Section within(Range(0, 100, 500));
    EXPECT_FALSE(within.ShrinkTo(800));
    EXPECT_EQ(within.Snapshot(), Range(0, 100, 500));
}

TEST(Section, ALocalFileCutShortSendsThePositionBackButNotBeforeTheStart) {
    Section done(Range(0, 1000, 1000, SectionState::Done));
    EXPECT_TRUE(done.KeepWithin(600));
    EXPECT_EQ(done.Snapshot(), Range(0, 600, 1000, SectionState::Stopped));

    Section later(Range(700, 900, 1000));
    EXPECT_TRUE(later.KeepWithin(600));
    EXPECT_EQ(later.Position(), 700);
}

} // namespace
} // namespace torvik

/*
 * Checks three rule functions with tables and small selections: which downloads a tree item shows,
 * which commands a selection of downloads enables or ticks, and which group commands a tree item
 * disables. Plain facts go in and plain values come out, so nothing has to be opened or stored
 * first. The tests share no state and can run in any order.
 */
#include "manager/DownloadsViewRules.h"

#include <gtest/gtest.h>

namespace torvik {
namespace {

TEST(DownloadsViewRulesTest, TreeItemsShowTheirDownloads) {
    // The three flags act as running, completed and scheduled, as the rows of those states below
    // show. The last entry spells its group "video", so the row with "VIDEO" has to match two
    // spellings.
    const EntryFilterFacts video{"Video", true, false, false};
    const EntryFilterFacts other{"Other", false, true, false};
    const EntryFilterFacts scheduled{"video", false, false, true};
    const struct {
        TreeItemKind Kind;
        const char* Group;
        bool Video, Other, Scheduled;
    } cases[] = {
        {TreeItemKind::GroupsRoot, "", true, true, true},
        {TreeItemKind::StatesRoot, "", true, true, true},
        {TreeItemKind::Group, "VIDEO", true, false, true},
        {TreeItemKind::OtherGroup, "", false, true, false},
        {TreeItemKind::Completed, "", false, true, false},
        {TreeItemKind::Running, "", true, false, false},
        {TreeItemKind::Stopped, "", false, false, true},
        {TreeItemKind::Scheduled, "", false, false, true},
        {TreeItemKind::None, "", false, false, false},
    };
    // A scheduled download that is not running appears under Stopped as well as Scheduled, so the
    // state items may overlap. OtherGroup gets an empty group name and still has to find the entry
    // stored under "Other".
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Kind));
        EXPECT_EQ(ItemShowsEntry(c.Kind, c.Group, video), c.Video);
        EXPECT_EQ(ItemShowsEntry(c.Kind, c.Group, other), c.Other);
        EXPECT_EQ(ItemShowsEntry(c.Kind, c.Group, scheduled), c.Scheduled);
    }
}

TEST(DownloadsViewRulesTest, ListMenuFollowsTheSelection) {
    MenuState none = DownloadsMenuState({});
    // Walking the whole command list means that a command added to it is expected to be disabled
    // for an empty selection.
    for (int command : kDownloadsMenuCommands)
        EXPECT_EQ(none.IsEnabled(command), command == kCmdDownloadsCreate) << command;

    // The third flag is the one behind the tick of kCmdDownloadsStartAutomatically.
    const SelectedEntryFacts running{true, false, true};
    const SelectedEntryFacts complete{false, true, true};
    const SelectedEntryFacts stopped{false, false, false};

    MenuState one = DownloadsMenuState({running});
    EXPECT_FALSE(one.IsEnabled(kCmdDownloadsStart));
    EXPECT_TRUE(one.IsEnabled(kCmdDownloadsStop));
    EXPECT_TRUE(one.IsEnabled(kCmdDownloadsSchedule));
    EXPECT_FALSE(one.IsEnabled(kCmdDownloadsLaunchFile));
    EXPECT_TRUE(one.IsChecked(kCmdDownloadsStartAutomatically));

    // A completed download can be launched but neither started, stopped nor scheduled.
    MenuState done = DownloadsMenuState({complete});
    EXPECT_FALSE(done.IsEnabled(kCmdDownloadsStart));
    EXPECT_FALSE(done.IsEnabled(kCmdDownloadsStop));
    EXPECT_FALSE(done.IsEnabled(kCmdDownloadsSchedule));
    EXPECT_TRUE(done.IsEnabled(kCmdDownloadsLaunchFile));

    // The running entry rules out Start and the stopped one rules out Stop, so both are disabled.
    // The tick also goes, because only one of the two entries has the flag.
    MenuState mixed = DownloadsMenuState({running, stopped});
    EXPECT_FALSE(mixed.IsEnabled(kCmdDownloadsStart));
    EXPECT_FALSE(mixed.IsEnabled(kCmdDownloadsStop));
    EXPECT_FALSE(mixed.IsChecked(kCmdDownloadsStartAutomatically));
    EXPECT_TRUE(mixed.IsEnabled(kCmdDownloadsDelete));
    EXPECT_TRUE(mixed.IsEnabled(kCmdDownloadsProperties));
    EXPECT_TRUE(mixed.IsEnabled(kCmdDownloadsOpenFolder));
    EXPECT_TRUE(DownloadsMenuState({stopped}).IsEnabled(kCmdDownloadsStart));
}

TEST(DownloadsViewRulesTest, GroupsMenuFollowsTheItemUnderTheMouse) {
    const struct {
        TreeItemKind Kind;
        std::set<int> Disabled;
    } cases[] = {
        {TreeItemKind::None,
         {kCmdGroupDelete, kCmdGroupStartAll, kCmdGroupStopAll, kCmdGroupDeleteAll,
          kCmdGroupDeleteSuccessful, kCmdGroupOpenFolder, kCmdGroupProperties}},
        {TreeItemKind::GroupsRoot, {kCmdGroupProperties, kCmdGroupDelete, kCmdGroupOpenFolder}},
        {TreeItemKind::Group, {}},
        {TreeItemKind::OtherGroup, {kCmdGroupDelete}},
        {TreeItemKind::StatesRoot, {kCmdGroupProperties, kCmdGroupDelete, kCmdGroupOpenFolder}},
        {TreeItemKind::Completed,
         {kCmdGroupProperties, kCmdGroupDelete, kCmdGroupOpenFolder, kCmdGroupStartAll,
          kCmdGroupStopAll, kCmdGroupDeleteAll}},
        {TreeItemKind::Running,
         {kCmdGroupProperties, kCmdGroupDelete, kCmdGroupOpenFolder, kCmdGroupDeleteSuccessful}},
        {TreeItemKind::Stopped,
         {kCmdGroupProperties, kCmdGroupDelete, kCmdGroupOpenFolder, kCmdGroupDeleteSuccessful}},
        {TreeItemKind::Scheduled,
         {kCmdGroupProperties, kCmdGroupDelete, kCmdGroupOpenFolder, kCmdGroupDeleteSuccessful}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Kind));
        // The sets are compared whole, so one disabled command too many fails just as a missing
        // one does.
        EXPECT_EQ(GroupsMenuState(c.Kind).Disabled, c.Disabled);
    }
}

} // namespace
} // namespace torvik
